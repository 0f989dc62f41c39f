/*
 * Draws the map's routes as cards in a bottom sheet and turns clicks into changes of the map's
 * state. refresh() is the hub: it reads the screen's state, drops the old body and builds new
 * buttons and cards from it. The show, hide and eye handlers change the state first and then call
 * refresh(), so rows are replaced and not updated in place; a tap on a card selects its route and
 * closes the sheet. Rename, delete and new route are awaited in plannedListRun(), which refreshes
 * when they finish. The handlers hold sheet and map as QPointers, because either can be gone by
 * then.
 */
#include "routes/planned_route_list.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "l10n/app_texts.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "routes/cruise_map_route_lists.h"
#include "routes/full_screen_routing_map_screen.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace velmar
{
namespace
{

constexpr int kPlannedListIconSize = 24;
constexpr int kPlannedListButtonSize = 48;
// Same width as an icon button, so the eye mark of the selected card lines up with the eye buttons
// of the other cards.
constexpr int kPlannedListMarkWidth = 48;
constexpr int kPlannedListGap = 16;
constexpr double kPlannedListCardRadius = 12.0;
constexpr double kPlannedListSelectedDarken = 0.1;

QColor plannedListInk()
{
    // The body style may carry no colour of its own; an invalid QColor would give a wrong style
    // sheet and icon tint, so the theme's text colour steps in.
    const QColor text = textStyleBody().color;
    return text.isValid() ? text : themeTextColor();
}

QString plannedListLabelCss(TextStyle style, const QColor &color)
{
    // `style` is a copy, so the shared body or title style keeps its own colour.
    style.color = color;
    return QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css());
}

// A round icon button of the community set in `color`.
QToolButton *plannedListIconButton(
    const QString &objectName, QStringView icon, const QColor &color, const QString &toolTip, const QColor &ink)
{
    // Made without a parent: the layout that takes the button hands it to the card, which then
    // owns it.
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    // Button and glyph scale together. At a scale of 1.5 the button is 72 pixels wide and its
    // glyph 36, so the glyph stays half the button.
    const int size = qRound(kPlannedListButtonSize * iconScale());
    const int glyph = qRound(kPlannedListIconSize * iconScale());
    button->setFixedSize(size, size);
    button->setIcon(mdiIcon(icon, color, glyph));
    button->setIconSize(QSize(glyph, glyph));
    button->setToolTip(toolTip);
    // The button shows no text, so the tooltip doubles as the name that screen readers announce.
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    // A radius of half the size makes the hover and focus fill a circle. The first arg() fills %1,
    // the lowest marker, and the second call fills %2 and %3 together. Alpha 28 of 255 is about 11
    // percent for hover, 48 about 19 percent for focus.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:focus { background: %3; }")
                              .arg(size / 2)
                              .arg(cssRgba(withAlpha(ink, 28)), cssRgba(withAlpha(ink, 48))));
    return button;
}

// A flat text button with a leading icon in the theme's accent colour.
QPushButton *plannedListTextButton(const QString &objectName, QStringView icon, bool mdi, const QString &label)
{
    const QColor accent = themeAccentColor();
    auto *button = new QPushButton(label);
    button->setObjectName(objectName);
    button->setFlat(true);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // one that the user did not mean.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    const int glyph = qRound(20 * iconScale());
    // `mdi` picks the icon set in which the name is looked up: "plus" comes from the community
    // set, "layers" and "visibility_off" from the Material one.
    button->setIcon(mdi ? mdiIcon(icon, accent, glyph) : materialIcon(icon, accent, glyph));
    button->setIconSize(QSize(glyph, glyph));
    TextStyle style = textStyleBodyBold();
    style.color = accent;
    // All four values go into one arg() call, which replaces the markers in a single pass, so a
    // percent sign inside the style's css is not taken for a marker. The disabled label uses the
    // text ink at alpha 97, about 38 percent, instead of the accent.
    button->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; border-radius: 8px; padding: 8px 12px;"
                                         " background: transparent; text-align: left; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:focus { background: %3; }"
                                         "QPushButton:disabled { color: %4; }")
                              .arg(style.css(),
                                   cssRgba(withAlpha(accent, 24)),
                                   cssRgba(withAlpha(accent, 44)),
                                   cssRgba(withAlpha(plannedListInk(), 97))));
    return button;
}

// Runs one of the map's route operations, then draws the sheet anew while it is still open.
QCoro::Task<> plannedListRun(QPointer<FullScreenRoutingMapScreen> screen,
                             QPointer<PlannedRouteListSheet> sheet,
                             QCoro::Task<> operation)
{
    // The operation may wait on the user for a long time, and sheet or map can be destroyed
    // meanwhile. Both pointers are therefore tested after the await, not before. The task returns
    // no result, so the sheet is drawn anew even if nothing was changed.
    co_await std::move(operation);
    if (screen && sheet) {
        sheet->refresh();
    }
}

// The sheet's column: as high as its rows at the sheet's width, so that it scrolls only when they do not fit.
class PlannedListColumn : public QWidget
{
public:
    // The width stays what the layout needs, but no least height is asked for. The rows hold
    // word-wrapped labels whose height depends on the width, which a plain minimum size cannot
    // express.
    [[nodiscard]] QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }
};

} // namespace

// ---- PlannedRouteCard ----

PlannedRouteCard::PlannedRouteCard(
    const PlannedRoute &route, bool selected, bool switchedOn, bool skipper, std::function<void()> onTap)
    : TappableWidget(std::move(onTap))
    , m_routeId(route.id)
    , m_selected(selected)
    , m_iconName(selected ? QStringLiteral("checkCircle") : QStringLiteral("mapMarkerPath"))
{
    const AppTexts &texts = AppState::instance().texts;
    setObjectName(QStringLiteral("plannedRouteCard"));
    // All cards share one object name; this property tells them apart and holds the same id as
    // routeId().
    setProperty("plannedRouteId", route.id);
    // The card fills the sheet's width but takes no spare height, so a short list is not
    // stretched.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The selected route's card takes the route colour; its contents are white on it.
    m_background = selected ? darkenColor(FullScreenRoutingMapScreen::routeColor(), kPlannedListSelectedDarken)
                            : themeSurfaceColor();
    // Icon, labels, rename and delete buttons and the hover shade all take this ink, so it has to
    // be set before any of them is made.
    m_ink = selected ? QColor(Qt::white) : plannedListInk();
    const QColor amber = swatches::amber().primary;
    setAccessibleName(route.name.isEmpty() ? texts.routeName : route.name);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(12);
    const int glyph = qRound(kPlannedListIconSize * iconScale());
    auto *icon = new QLabel();
    icon->setObjectName(QStringLiteral("plannedRouteCardIcon"));
    // The pixmap is coloured here once and for all. A change of colour or scale reaches it only
    // through a new card, which refresh() makes.
    icon->setPixmap(mdiPixmap(m_iconName, m_ink, glyph));
    icon->setFixedSize(glyph, glyph);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout();
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    // A route without a name shows the generic route name, the same fallback as in the accessible
    // name above.
    m_title = new QLabel(route.name.isEmpty() ? texts.routeName : route.name);
    m_title->setObjectName(QStringLiteral("plannedRouteCardTitle"));
    // Plain text keeps a name such as "<b>Bay</b>" as it was typed; by default a label would guess
    // at rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setStyleSheet(plannedListLabelCss(textStyleBody(), m_ink));
    lines->addWidget(m_title);
    m_subtitle = new QLabel(plannedRouteListSubtitle(route, texts));
    m_subtitle->setObjectName(QStringLiteral("plannedRouteCardSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setStyleSheet(plannedListLabelCss(textStyleSmallBold(), m_ink));
    lines->addWidget(m_subtitle);
    row->addLayout(lines, 1);

    // Exactly one of m_eyeMark and m_eye is set, so callers must test eyeButton() for null before
    // connecting to it.
    if (selected) {
        // Always drawn: the mark only says so.
        m_eyeMark = new QLabel();
        m_eyeMark->setObjectName(QStringLiteral("plannedRouteCardEyeMark"));
        m_eyeMark->setPixmap(mdiPixmap(u"eye", amber, glyph));
        m_eyeMark->setFixedSize(qRound(kPlannedListMarkWidth * iconScale()), glyph);
        m_eyeMark->setAlignment(Qt::AlignCenter);
        row->addWidget(m_eyeMark, 0, Qt::AlignVCenter);
    } else {
        // A switched-on route gets an open amber eye, a switched-off one the crossed eye in the
        // card's ink.
        m_eye = plannedListIconButton(QStringLiteral("plannedRouteCardEye"),
                                      switchedOn ? u"eye" : u"eyeOff",
                                      switchedOn ? amber : m_ink,
                                      texts.showHidePlannedRoute,
                                      m_ink);
        // The button keeps no checked state of its own. Whether the route is on lives in the map's
        // switchedOnRouteIds; a click changes that set and refresh() replaces the card, this
        // property included.
        m_eye->setCheckable(false);
        m_eye->setProperty("switchedOn", switchedOn);
        row->addWidget(m_eye, 0, Qt::AlignVCenter);
    }
    if (skipper) {
        m_rename = plannedListIconButton(
            QStringLiteral("plannedRouteCardRename"), u"pencil", m_ink, texts.renameAction, m_ink);
        m_delete =
            plannedListIconButton(QStringLiteral("plannedRouteCardDelete"), u"delete", m_ink, texts.deleteEntry, m_ink);
        row->addWidget(m_rename, 0, Qt::AlignVCenter);
        row->addWidget(m_delete, 0, Qt::AlignVCenter);
    }
}

QString PlannedRouteCard::title() const
{
    return m_title->text();
}

QString PlannedRouteCard::subtitle() const
{
    return m_subtitle->text();
}

void PlannedRouteCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A raised card: a soft shade under it, then the card.
    const QRectF card = QRectF(rect()).adjusted(1.0, 1.0, -1.0, -2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 28));
    // The card leaves one pixel free at the top and sides and two at the bottom, which gives the
    // shade its room. In a widget 70 pixels high the card ends at 68 and the shade, moved down by
    // 1.5, at 69.5, so it is not cut off.
    painter.drawRoundedRect(card.translated(0.0, 1.5), kPlannedListCardRadius, kPlannedListCardRadius);
    painter.setBrush(m_background);
    painter.drawRoundedRect(card, kPlannedListCardRadius, kPlannedListCardRadius);
    // One veil of ink covers hover and focus. Focus wins when both hold: alpha 36 instead of 18.
    if (underMouse() || hasFocus()) {
        painter.setBrush(withAlpha(m_ink, hasFocus() ? 36 : 18));
        painter.drawRoundedRect(card, kPlannedListCardRadius, kPlannedListCardRadius);
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(m_ink, 160), 2.0));
        // The pen is 2 wide and centred on its path, so the path is moved in by 1 to keep the
        // whole ring on the card.
        painter.drawRoundedRect(card.adjusted(1.0, 1.0, -1.0, -1.0), kPlannedListCardRadius, kPlannedListCardRadius);
    }
}

// ---- PlannedRouteListSheet ----

PlannedRouteListSheet::PlannedRouteListSheet(FullScreenRoutingMapScreen *screen)
    : AppDialog(screen)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("plannedRouteList"));
    setPlacement(AppDialog::Placement::bottomSheet);
    // The content widget and the header are made once and stay for the sheet's life; only the body
    // under them is replaced.
    m_content = new PlannedListColumn();
    m_content->setObjectName(QStringLiteral("plannedRouteListContent"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel();
    m_title->setObjectName(QStringLiteral("plannedRouteListTitle"));
    m_title->setTextFormat(Qt::PlainText);
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    m_close = new QToolButton();
    m_close->setObjectName(QStringLiteral("plannedRouteListClose"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFocusPolicy(Qt::StrongFocus);
    connect(m_close, &QToolButton::clicked, this, [this] {
        closeWith({});
    });
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    m_column->addLayout(header);
    setContent(m_content, AppDialog::ContentHeight::content);
    // Has to come last: refresh() writes to the title, the close button and the column made above.
    refresh();
}

void PlannedRouteListSheet::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    // Texts are copied into the widgets when they are built, so a new language needs a full
    // redraw.
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    }
}

void PlannedRouteListSheet::refresh()
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor ink = plannedListInk();
    setWindowTitle(texts.routes);
    // The header widgets survive a refresh, so their texts, colours and sizes are set again here
    // and not in the constructor.
    m_title->setText(texts.routes);
    m_title->setStyleSheet(plannedListLabelCss(textStyleTitle(), ink));
    const int glyph = qRound(kPlannedListIconSize * iconScale());
    const int closeSize = qRound(kPlannedListButtonSize * iconScale());
    m_close->setFixedSize(closeSize, closeSize);
    m_close->setIcon(materialIcon(u"close", ink, glyph));
    m_close->setIconSize(QSize(glyph, glyph));
    m_close->setToolTip(texts.close);
    m_close->setAccessibleName(texts.close);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                          "QToolButton:hover { background: %2; }"
                                          "QToolButton:focus { background: %3; }")
                               .arg(closeSize / 2)
                               .arg(cssRgba(withAlpha(ink, 28)), cssRgba(withAlpha(ink, 48))));

    // Everything under the header is drawn anew; the old rows go once the event that changed them has ended.
    if (m_body != nullptr) {
        // Clicks on the body's own buttons lead here, so deleting it at once would destroy a
        // button that is still emitting its signal. Until the deferred delete happens the old body
        // is still in the layout; hiding it keeps it from taking up space beside the new one.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget(m_content);
    m_body->setObjectName(QStringLiteral("plannedRouteListBody"));
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_column->addWidget(m_body);
    // These pointed into the old body. Whatever is not built below stays null, which is how the
    // accessors report a missing button or hint.
    m_showAll = nullptr;
    m_hideAll = nullptr;
    m_empty = nullptr;
    m_newRoute = nullptr;
    m_cards.clear();

    FullScreenRoutingMapScreen *screen = m_screen.data();
    // Without the map there is no state to draw, so only the header is left.
    if (screen == nullptr) {
        return;
    }
    const RoutingMapState &state = screen->state();
    const bool skipper = screen->cruise().hasSkipperRights;
    // The handlers below capture these by value. The signal connections also end with the sheet,
    // but a card's tap action is a plain function with no such link, so the pointer test is its
    // only guard.
    QPointer<PlannedRouteListSheet> self(this);
    QPointer<FullScreenRoutingMapScreen> map(screen);

    if (state.routes.isEmpty()) {
        m_empty = new QLabel(texts.noRoutesYetTapNew);
        m_empty->setObjectName(QStringLiteral("plannedRouteListEmpty"));
        m_empty->setTextFormat(Qt::PlainText);
        m_empty->setWordWrap(true);
        m_empty->setContentsMargins(0, kPlannedListGap, 0, kPlannedListGap);
        m_empty->setStyleSheet(plannedListLabelCss(textStyleBody(), ink));
        column->addWidget(m_empty);
    } else {
        auto *switches = new QHBoxLayout();
        switches->setContentsMargins(0, 0, 0, 0);
        switches->setSpacing(8);
        m_showAll = plannedListTextButton(QStringLiteral("plannedRouteListShowAll"), u"layers", false, texts.showAll);
        // With a single route the button is drawn but disabled.
        m_showAll->setEnabled(state.routes.size() >= 2);
        connect(m_showAll, &QPushButton::clicked, this, [self, map] {
            if (!self || !map) {
                return;
            }
            QSet<QString> all;
            // The set is built from every loaded route, the selected one included, and replaces
            // the old set as a whole. as_const keeps the loop from detaching the shared list.
            for (const PlannedRoute &route : std::as_const(map->state().routes)) {
                all.insert(route.id);
            }
            map->state().switchedOnRouteIds = all;
            map->rebuild();
            self->refresh();
        });
        m_hideAll =
            plannedListTextButton(QStringLiteral("plannedRouteListHideAll"), u"visibility_off", false, texts.hideAll);
        // Enabled only while there is something to hide: another route on the map, or a selected
        // one, which is drawn even if it is not in the switched-on set.
        m_hideAll->setEnabled(!screen->otherVisibleRoutes().isEmpty() || state.selectedRoute() != nullptr);
        connect(m_hideAll, &QPushButton::clicked, this, [self, map] {
            if (!self || !map) {
                return;
            }
            // Clearing the set does not hide the selected route, so the selection has to go as
            // well.
            map->state().switchedOnRouteIds.clear();
            // With no route selected, the restore takes every query point off the map.
            map->selectRoute(std::nullopt);
            self->refresh();
        });
        switches->addWidget(m_showAll);
        switches->addWidget(m_hideAll);
        switches->addStretch(1);
        column->addLayout(switches);

        for (const PlannedRoute &route : state.routes) {
            // Copied because the handlers run long after this loop, when `route` no longer refers
            // to anything; they find the route again by its id.
            const QString id = route.id;
            const bool selected = state.selectedRouteId == id;
            auto *card =
                new PlannedRouteCard(route, selected, state.switchedOnRouteIds.contains(id), skipper, [self, map, id] {
                    if (!self || !map) {
                        return;
                    }
                    // The sheet closes right after the selection, so no refresh is needed here.
                    map->selectRoute(id);
                    self->closeWith({});
                });
            if (QToolButton *eye = card->eyeButton()) {
                connect(eye, &QToolButton::clicked, this, [self, map, id] {
                    if (!self || !map) {
                        return;
                    }
                    QSet<QString> &on = map->state().switchedOnRouteIds;
                    // remove() tells whether the id was in the set, which makes this a toggle:
                    // with A and B on, a click on B leaves A, and the next click puts B back.
                    if (!on.remove(id)) {
                        on.insert(id);
                    }
                    map->rebuild();
                    self->refresh();
                });
            }
            if (QToolButton *rename = card->renameButton()) {
                connect(rename, &QToolButton::clicked, this, [self, map, id] {
                    if (self && map) {
                        // Nobody awaits the task, so it is started detached; it carries its own
                        // copies of the guarded pointers.
                        startDetached(plannedListRun(map, self, map->rename(id)));
                    }
                });
            }
            if (QToolButton *remove = card->deleteButton()) {
                connect(remove, &QToolButton::clicked, this, [self, map, id] {
                    if (self && map) {
                        startDetached(plannedListRun(map, self, map->deleteRoute(id)));
                    }
                });
            }
            column->addWidget(card);
            m_cards.append(card);
        }
    }

    // Stands outside the branch above, so a skipper with no routes yet gets this button below the
    // hint.
    if (skipper) {
        m_newRoute = plannedListTextButton(QStringLiteral("plannedRouteListNew"), u"plus", true, texts.newRoute);
        connect(m_newRoute, &QPushButton::clicked, this, [self, map] {
            if (self && map) {
                startDetached(plannedListRun(map, self, map->newRoute()));
            }
        });
        auto *row = new QHBoxLayout();
        row->setContentsMargins(0, 4, 0, 0);
        row->addWidget(m_newRoute);
        row->addStretch(1);
        column->addLayout(row);
    }
    // A child added to a parent that is already on screen is not visible at once by itself. With
    // the body shown, updateGeometry() reports that the content's height may have changed, for
    // instance after a route was deleted.
    m_body->show();
    m_content->updateGeometry();
}

} // namespace velmar
