/*
 * Paints a rounded box with the current label and opens a QMenu of the items on a left press or
 * one of four keys. The items and value set by the owner feed label(), which the size hint and the
 * painting both read. Each opening builds a fresh menu from the items of that moment. A choice
 * passes the item's value to the callback and leaves m_value alone, so the box shows it only once
 * the owner calls setValue.
 */
#include "app/widgets/menu_dropdown.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "platform/ui/icon_font.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace velmar
{
namespace
{

constexpr int kHorizontalPadding = 12;
constexpr int kArrowGap = 4;
constexpr int kHeight = 36;
// What a squeezed box still shows of its label.
const QString kShortestLabel = QStringLiteral("Xxxx…");

QColor borderColor()
{
    QColor c = themeTextColor();
    c.setAlphaF(0.3f);
    return c;
}

int arrowSize()
{
    return qRound(24 * iconScale());
}

} // namespace

MenuDropdown::MenuDropdown(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Maximum makes sizeHint() the widest the layout may give, while minimumSizeHint() is how far
    // it may squeeze the box.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void MenuDropdown::setItems(QList<MenuDropdownItem> items)
{
    m_items = std::move(items);
    updateGeometry();
    update();
}

void MenuDropdown::setValue(QVariant value)
{
    m_value = std::move(value);
    updateGeometry();
    update();
}

void MenuDropdown::setOnChanged(std::function<void(const QVariant &)> onChanged)
{
    m_onChanged = std::move(onChanged);
    setCursor(m_onChanged ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MenuDropdown::setDropdownWidth(std::optional<int> width)
{
    m_width = width;
    updateGeometry();
}

void MenuDropdown::setMenuWidth(std::optional<int> width)
{
    m_menuWidth = width;
}

QString MenuDropdown::label() const
{
    // An unset value gives an empty label even if an item carries an unset value as well.
    if (!m_value.isValid()) {
        return {};
    }
    for (const MenuDropdownItem &item : m_items) {
        if (item.value == m_value) {
            return item.label;
        }
    }
    return {};
}

// With an icon scale of 1 the arrow is 24 wide, so a label of 100 needs 12 * 2 + 100 + 4 + 24 =
// 152.
int MenuDropdown::widthAround(int textWidth)
{
    return kHorizontalPadding * 2 + textWidth + kArrowGap + arrowSize();
}

// The inverse of widthAround(): a box 152 wide less the fixed 52 leaves 100 for the label. It goes
// negative when the box is narrower than its fixed parts.
int MenuDropdown::labelRoom() const
{
    return width() - widthAround(0);
}

QSize MenuDropdown::sizeHint() const
{
    const QFontMetrics metrics(textStyleBody().font());
    int widest = metrics.horizontalAdvance(label());
    for (const MenuDropdownItem &item : m_items) {
        widest = qMax(widest, metrics.horizontalAdvance(item.label));
    }
    // The set width is only a floor under the measured one. The height grows with the font: a font
    // height of 18 gives 34 and stays at 36, one of 24 gives 40.
    return {qMax(m_width.value_or(0), widthAround(widest)), qMax(kHeight, metrics.height() + 16)};
}

QSize MenuDropdown::minimumSizeHint() const
{
    const QSize full = sizeHint();
    const int least = widthAround(QFontMetrics(textStyleBody().font()).horizontalAdvance(kShortestLabel));
    // Short labels can need less than the shortest sample, and the minimum must not exceed the
    // preferred width.
    return {qMin(full.width(), least), full.height()};
}

void MenuDropdown::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The text scales with the window: the size the layout holds is measured again with every rebuild.
    followRebuilds(this, m_followsRebuilds, [this] {
        updateGeometry();
        update();
    });
}

void MenuDropdown::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half of the 1.5 pen, so that the whole stroke falls inside the widget instead of
    // being clipped at its edges.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setPen(QPen(hasFocus() ? themeTextColor() : borderColor(), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 12, 12);

    const int arrow = arrowSize();
    const QRect arrowRect(width() - kHorizontalPadding - arrow, (height() - arrow) / 2, arrow, arrow);
    const QRect textRect(kHorizontalPadding, 0, labelRoom(), height());
    const TextStyle style = textStyleBody();
    painter.setFont(style.font());
    painter.setPen(themeTextColor());
    const QString text = QFontMetrics(style.font()).elidedText(label(), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
    painter.drawPixmap(arrowRect, materialIconPixmap(u"arrow_drop_down", themeTextColor(), arrow));
}

void MenuDropdown::mousePressEvent(QMouseEvent *event)
{
    // The base class ignores the press, so it travels on to the parent widget.
    if (event->button() != Qt::LeftButton || !m_onChanged) {
        QWidget::mousePressEvent(event);
        return;
    }
    openAt(event->globalPosition().toPoint());
}

void MenuDropdown::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        if (m_onChanged) {
            // A key press has no pointer position, so the menu opens at the box's lower left
            // corner.
            openAt(mapToGlobal(QPoint(0, height())));
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void MenuDropdown::openAt(const QPoint &globalPosition)
{
    // One menu at a time: m_menu stays set until aboutToHide clears it.
    if (m_menu != nullptr) {
        return;
    }
    const AppColors &colors = AppState::instance().colors;
    auto *menu = new QMenu(this);
    m_menu = menu;
    const QColor surface = colors.surface.isValid() ? colors.surface : palette().window().color();
    const QColor text = themeTextColor();
    // HexArgb keeps the alpha in the style sheet; the default name() would drop it and turn the 30
    // % border and the faint selection opaque.
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; border: 1.5px solid %2; border-radius: 12px; padding: 6px 0; }"
                       "QMenu::item { color: %3; padding: 8px 20px; font-size: %4px; }"
                       "QMenu::item:selected { background: %5; }")
            .arg(surface.name(QColor::HexArgb), borderColor().name(QColor::HexArgb), text.name(QColor::HexArgb))
            .arg(qRound(13 * fontScale()))
            .arg(QColor(text.red(), text.green(), text.blue(), 30).name(QColor::HexArgb)));
    if (m_menuWidth) {
        menu->setFixedWidth(*m_menuWidth);
    }
    // A point outside all screens yields null, and the menu then gets no height limit.
    if (const QScreen *screen = QGuiApplication::screenAt(globalPosition)) {
        menu->setMaximumHeight(screen->size().height() / 2);
    }
    QAction *current = nullptr;
    for (const MenuDropdownItem &item : std::as_const(m_items)) {
        QAction *action = menu->addAction(item.label);
        action->setData(item.value);
        // The first match wins among items with equal values, as in label().
        if (item.value == m_value && current == nullptr) {
            current = action;
        }
    }
    if (current != nullptr) {
        menu->setActiveAction(current);
    }
    connect(menu, &QMenu::triggered, this, [this](QAction *action) {
        // Checked again because the owner may have removed the callback while the menu was open.
        if (m_onChanged) {
            m_onChanged(action->data());
        }
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        if (m_menu == menu) {
            m_menu = nullptr;
        }
        // Deletion waits for the event loop, since the menu is still emitting this signal and its
        // triggered signal, which reads the action's data, can follow the hiding.
        menu->deleteLater();
    });
    // popup() returns at once, so the choice arrives through the connections above, which must be
    // in place first.
    menu->popup(globalPosition);
}

} // namespace velmar
