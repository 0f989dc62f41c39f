/*
 * Paints the bottom bar and builds one clickable item per destination, turning clicks, keys and
 * Alt shortcuts into itemSelected with a position. The items are thrown away and built anew when
 * the list, the highlight or the colours change, whereas the shortcuts are made once and look up
 * the position when pressed. A position has a meaning only against the list last given to
 * setItems().
 */
#include "home/home_navigation_bar.h"

#include "app/app_state.h"
#include "app/widgets/cards.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

const QColor kAmber(0xFFFFC107);

QString iconName(HomeDestination destination)
{
    // There is no default case, so a compiler can warn when a destination is added; settings
    // leaves the switch and takes the return below, which gives the function a value on every
    // path.
    switch (destination) {
    case HomeDestination::cruises:
        return QStringLiteral("sailBoat");
    case HomeDestination::navigation:
        return QStringLiteral("navigation");
    case HomeDestination::settings:
        break;
    }
    return QStringLiteral("cogOutline");
}

QString label(HomeDestination destination)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (destination) {
    case HomeDestination::cruises:
        return texts.cruisesCruise;
    case HomeDestination::navigation:
        return texts.navigationGeneral;
    case HomeDestination::settings:
        break;
    }
    return texts.settings;
}

// One destination: the icon over its label; a click reports the item.
class NavigationItem : public QWidget
{
public:
    NavigationItem(HomeDestination destination, bool highlighted, std::function<void()> onTap)
        : m_destination(destination)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("homeNavigationItem"));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        // The accessible description carries the item's hint key ("hint:t").
        setAccessibleDescription(QStringLiteral("hint:") + HomeNavigationBar::hintKey(destination));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 6, 8, 6);
        column->setSpacing(2);
        auto *icon = new QLabel();
        icon->setObjectName(QStringLiteral("homeNavigationIcon"));
        icon->setAlignment(Qt::AlignCenter);
        const QColor iconColor = highlighted ? kAmber : iconOnPrimary();
        const int size = highlighted ? 32 : 30;
        icon->setPixmap(mdiPixmap(iconName(destination), iconColor, size));
        // The height is that of the larger icon, so a 30 px icon takes the same room as the
        // highlighted 32 px one and the labels stay on one line across the bar.
        icon->setFixedHeight(32);
        icon->setProperty("iconSize", size);
        column->addWidget(icon);
        m_text = new QLabel();
        m_text->setObjectName(QStringLiteral("homeNavigationLabel"));
        m_text->setAlignment(Qt::AlignCenter);
        m_text->setTextFormat(Qt::PlainText);
        m_text->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; font-weight: 700; }")
                                  .arg(cssRgba(highlighted ? kAmber : iconOnPrimary())));
        column->addWidget(m_text);
        retranslate();
    }

    // Only the texts are renewed here; the colours went into the pixmap and the style sheet at
    // construction, so a new colour needs a new item.
    void retranslate()
    {
        const QString name = label(m_destination);
        setAccessibleName(name);
        setToolTip(name + QStringLiteral(" (Alt+") + HomeNavigationBar::hintKey(m_destination).toUpper()
                   + QLatin1Char(')'));
        m_text->setText(name);
    }

    static QColor iconOnPrimary()
    {
        const QColor color = AppState::instance().colors.iconOnPrimary;
        return color.isValid() ? color : QColor(Qt::white);
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::LanguageChange) {
            retranslate();
        }
    }

    void paintEvent(QPaintEvent *) override
    {
        // The ground appears only under the mouse or with keyboard focus. The enter and leave
        // handlers ask for the repaint themselves; on a focus change QWidget does so.
        if (!m_hovered && !hasFocus()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 28));
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 12, 12);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A press that is released outside the item does not count as a click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onTap();
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (isActivationKey(event)) {
            m_onTap();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }

    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }

private:
    HomeDestination m_destination;
    std::function<void()> m_onTap;
    QLabel *m_text = nullptr;
    bool m_hovered = false;
};

} // namespace

HomeNavigationBar::HomeNavigationBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("homeNavigationBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    // A shortcut is made for each destination, also for one that is not offered now. The position
    // is looked up on activation, so a changed list needs no new shortcuts, and an absent
    // destination gives -1 and is ignored.
    for (const HomeDestination destination :
         {HomeDestination::cruises, HomeDestination::navigation, HomeDestination::settings}) {
        auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Alt+") + hintKey(destination).toUpper()), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, destination] {
            const qsizetype index = m_destinations.indexOf(destination);
            if (index >= 0 && isVisible()) {
                Q_EMIT itemSelected(static_cast<int>(index));
            }
        });
    }
}

QString HomeNavigationBar::hintKey(HomeDestination destination)
{
    switch (destination) {
    case HomeDestination::cruises:
        return QStringLiteral("t");
    case HomeDestination::navigation:
        return QStringLiteral("n");
    case HomeDestination::settings:
        break;
    }
    return QStringLiteral("e");
}

void HomeNavigationBar::setItems(const QList<HomeDestination> &destinations, int highlighted)
{
    // The home screen calls this on every rebuild; the early return keeps the items, and with them
    // keyboard focus and hover, when nothing has changed.
    if (destinations == m_destinations && highlighted == m_highlighted && !m_items.isEmpty()) {
        return;
    }
    m_destinations = destinations;
    m_highlighted = highlighted;
    rebuildItems();
}

void HomeNavigationBar::rebuildItems()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    // takeAt() hands over the layout item, stretches included, and deleting that does not delete
    // its widget. The widget is hidden now and deleted later because a click on an item can lead
    // back here while that item's own handler is still running; deleting it at once would destroy
    // the object under its handler.
    while (QLayoutItem *item = row->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_items.clear();
    row->addStretch(1);
    for (qsizetype i = 0; i < m_destinations.size(); ++i) {
        const int index = static_cast<int>(i);
        auto *item = new NavigationItem(m_destinations.at(i), index == m_highlighted, [this, index] {
            Q_EMIT itemSelected(index);
        });
        item->setMinimumWidth(96);
        item->setMaximumWidth(180);
        item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Stretch 1 at each end and 2 per item: with 600 px free, three items make 8 parts of 75
        // px, so each item gets 150 px, within its limits of 96 and 180.
        row->addWidget(item, 2);
        // Shown now, not on the layout's next pass: the bar never stands empty after a restyle.
        if (isVisible()) {
            item->show();
        }
        m_items << item;
    }
    row->addStretch(1);
}

void HomeNavigationBar::restyle()
{
    // Goes past the comparison in setItems(): the items have their colours built in, so they must
    // be made anew although list and highlight are the same.
    rebuildItems();
    update();
}

void HomeNavigationBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor primary = AppState::instance().colors.primary;
    painter.fillRect(rect(), primary.isValid() ? primary : QColor(0xFF1A2E52));
}

} // namespace velmar
