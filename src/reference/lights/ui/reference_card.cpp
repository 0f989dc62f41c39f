/*
 * Draws the raised card and handles its taps, and supplies the colours, page frames, columns and
 * scroll areas that reference pages are put together from. The card's look comes from elevation,
 * radius and border: their setters clamp negative values to zero and repaint, and those that
 * change the room needed also recompute the row's margins. Mouse and keyboard input both end in
 * tap(), and whether a tap action was given decides if the card reacts at all. The helper
 * functions return unparented widgets or the layout the caller is to fill.
 */
#include "reference/lights/ui/reference_card.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/page_background.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{

namespace
{

// The room kept free around the surface for the shadow: a little at the sides, more below.
constexpr int kReferenceCardSideRoom = 4;

} // namespace

ReferenceCard::ReferenceCard(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_row(new QHBoxLayout(this))
{
    // isTappable() reads m_onTap, which the initialiser list has already filled; the parameter
    // itself has been moved from by now.
    setAttribute(Qt::WA_Hover, isTappable());
    if (isTappable()) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    m_row->setSpacing(14);
    updateMargins();
}

void ReferenceCard::setElevation(int elevation)
{
    m_elevation = qMax(0, elevation);
    updateMargins();
    update();
}

void ReferenceCard::setRadius(int radius)
{
    // The radius takes no room in the layout, so a repaint is enough.
    m_radius = qMax(0, radius);
    update();
}

void ReferenceCard::setBorder(std::optional<QColor> color, int width)
{
    m_borderColor = color;
    // Without a colour the width is kept but borderWidth() reports 0, so it adds nothing to the
    // margins.
    m_borderWidth = qMax(0, width);
    updateMargins();
    update();
}

void ReferenceCard::updateMargins()
{
    // These margins have to match the surface inset in paintEvent(). At elevation 3 without a
    // border they are 18 px at the sides, 12 above and 15 below; the surface is inset by 4, 2 and
    // 5, which leaves 14 px beside the content and 10 above and below it. A border of 2 px adds 2
    // to each.
    const int inner = 14 + borderWidth();
    m_row->setContentsMargins(kReferenceCardSideRoom + inner,
                              kReferenceCardSideRoom / 2 + inner - 4,
                              kReferenceCardSideRoom + inner,
                              kReferenceCardSideRoom / 2 + m_elevation + inner - 4);
}

void ReferenceCard::tap()
{
    if (m_onTap) {
        m_onTap();
    }
}

void ReferenceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = QRectF(rect()).adjusted(
        kReferenceCardSideRoom, kReferenceCardSideRoom / 2.0, -kReferenceCardSideRoom, -(m_elevation + 2.0));

    // The shadow: layers that grow and fade, moved down by about half the elevation.
    painter.setPen(Qt::NoPen);
    // At least one layer, so a card at elevation 0 keeps a faint edge and the division by the
    // layer count below is valid.
    const int layers = qMax(1, m_elevation);
    // The widest and faintest layer comes first and the narrower ones add to it, so the shadow
    // darkens towards the card. At elevation 3 the spreads are 2.4, 1.6 and 0.8 px with alphas of
    // 9, 12 and 16, by integer division.
    for (int i = layers; i >= 1; --i) {
        const double spread = i * 0.8;
        const QRectF layer = surface.translated(0, m_elevation * 0.5).adjusted(-spread, -spread / 2, spread, spread);
        painter.setBrush(QColor(0, 0, 0, 6 + 10 * (layers - i + 1) / layers));
        painter.drawRoundedRect(layer, m_radius + spread, m_radius + spread);
    }

    QColor fill = themeSurfaceColor();
    if (m_hovered || m_pressed) {
        fill = darkenColor(fill, AppState::instance().colors.brightness == Brightness::dark ? -0.04 : 0.04);
    }
    painter.setBrush(fill);
    if (m_borderColor && m_borderWidth > 0) {
        painter.setPen(QPen(*m_borderColor, m_borderWidth));
        // A pen straddles its path, so the path moves in by half the width: a 2 px border is inset
        // by 1 px and its outer edge lies on the surface's edge.
        const double half = m_borderWidth / 2.0;
        painter.drawRoundedRect(surface.adjusted(half, half, -half, -half), m_radius, m_radius);
    } else {
        painter.drawRoundedRect(surface, m_radius, m_radius);
    }
    // Drawn last, so the focus ring lies on top of a coloured border.
    if (hasFocus() && isTappable()) {
        painter.setPen(QPen(themeAccentColor(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(surface.adjusted(1, 1, -1, -1), m_radius, m_radius);
    }
}

void ReferenceCard::mousePressEvent(QMouseEvent *event)
{
    if (isTappable() && event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
        // Accepting the press keeps the mouse with this card until the release, even when the
        // pointer leaves it.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ReferenceCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (isTappable() && event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        update();
        event->accept();
        // Dragging off the card before letting go cancels the tap. The pressed state is cleared
        // first in either case, and tap() comes last, so nothing here uses the card after the
        // action has run.
        if (rect().contains(event->position().toPoint())) {
            tap();
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ReferenceCard::keyPressEvent(QKeyEvent *event)
{
    if (isTappable() && isActivationKey(event)) {
        event->accept();
        // A key taps when it goes down, whereas the mouse taps on release.
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ReferenceCard::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (isTappable()) {
        m_hovered = true;
        update();
    }
}

void ReferenceCard::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Cleared without asking isTappable(), as an inert card never sets it.
    m_hovered = false;
    update();
}

QColor referenceControlColor()
{
    const AppColors &colors = AppState::instance().colors;
    const QColor control = colors.brightness == Brightness::dark ? colors.accent : colors.primary;
    // An unset theme colour is invalid, and dark blue stands in for it.
    return control.isValid() ? control : QColor(0xFF1A2E52);
}

QColor referenceOnControlColor(const QColor &control)
{
    // Lightness is the mean of the largest and smallest channel. For the fallback 1A2E52 that is
    // (82 + 26) / 2 = 54 of 255, or 0.21, which gives white; exactly 0.6 still gives white.
    return control.lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
}

ReferenceCard *makeSeamarkEntryCard(const QString &name, const QString &lightCharacter, std::function<void()> onTap)
{
    auto *card = new ReferenceCard(std::move(onTap));
    card->setObjectName(QStringLiteral("seamarkEntryCard"));
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *title = new QLabel(name);
    title->setObjectName(QStringLiteral("seamarkEntryCardTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    // Fonts and colours are read once here, so a card that should follow a theme change has to be
    // made again.
    title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
    texts->addWidget(title);
    // Without a light character no label is added, so the name does not share the height with an
    // empty line.
    if (!lightCharacter.isEmpty()) {
        auto *subtitle = new QLabel(lightCharacter);
        subtitle->setObjectName(QStringLiteral("seamarkEntryCardSubtitle"));
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setWordWrap(true);
        subtitle->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
        texts->addWidget(subtitle);
    }
    card->row()->addLayout(texts, 1);
    auto *chevron = new QLabel();
    chevron->setObjectName(QStringLiteral("seamarkEntryCardChevron"));
    chevron->setPixmap(mdiPixmap(u"chevronRight", themeTextColor(), 24));
    card->row()->addWidget(chevron, 0, Qt::AlignVCenter);
    return card;
}

QVBoxLayout *buildReferencePageFrame(QWidget *page, AppBar *appBar)
{
    // The page must not have a layout yet, as a widget accepts only one. The layout makes the page
    // the owner of the app bar and the background.
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    return bodyLayout;
}

void styleReferenceBarButton(QToolButton *button, const QString &objectName, QStringView icon)
{
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(26, 26));
    // The white is independent of the theme, so the icon needs no restyling.
    button->setIcon(mdiIcon(icon, Qt::white, 26));
}

QVBoxLayout *makeCentredReferenceColumn(QWidget *page, const QString &objectName, int maxWidth)
{
    page->setObjectName(objectName);
    auto *centred = new QHBoxLayout(page);
    centred->setContentsMargins(16, 16, 16, 0);
    auto *columnWidget = new QWidget();
    columnWidget->setMaximumWidth(maxWidth);
    // The column gets nearly all the width up to maxWidth, and beyond that the equal outer
    // stretches centre it. On a 432 px page 400 remain inside the margins, of which the column
    // takes about 392.
    centred->addStretch(1);
    centred->addWidget(columnWidget, 100);
    centred->addStretch(1);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

QScrollArea *makeTransparentReferenceScroll(const QString &objectName, QVBoxLayout *&content)
{
    auto *scroll = new QScrollArea();
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area, its viewport and the content widget can each paint a background, so all three have
    // to be made transparent for the page to show through.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#%1 { background: transparent; }").arg(objectName));
    auto *widget = new QWidget();
    // This name has to match the selector in the next style sheet, or the rule would not apply.
    widget->setObjectName(objectName + QStringLiteral("Content"));
    widget->setStyleSheet(QStringLiteral("QWidget#%1Content { background: transparent; }").arg(objectName));
    scroll->setWidget(widget);
    content = new QVBoxLayout(widget);
    return scroll;
}

QCoro::Task<> closeAfterCatalogueFailure(QWidget *page, QString title)
{
    // The page may be closed while the dialog is open, so it is watched across the wait. The title
    // is taken by value because the coroutine can outlive the caller's string.
    QPointer<QWidget> self(page);
    auto notice = showInfoDialog(page, AppState::instance().texts.catalogueCouldNotBeLoaded, title);
    co_await std::move(notice);
    if (!self) {
        co_return;
    }
    // A page inside a navigator is removed from it; one without a navigator is closed as a widget.
    if (Navigator *navigator = Navigator::of(self)) {
        navigator->remove(self);
    } else {
        self->close();
    }
}

} // namespace velmar
