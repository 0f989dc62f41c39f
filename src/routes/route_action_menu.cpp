/*
 * Works out which actions a route allows and offers them in a dialog that hands back the chosen
 * one as a string. routeActionEntries() turns the situation into an ordered list without touching
 * any widget; RouteActionMenu::fill() makes one row for each entry, and a tap closes the dialog
 * with that entry's result. showRouteActionMenu() awaits this and returns the string, so carrying
 * out the action is left to its caller. A language change runs fill() again on the same stored
 * situation.
 */
#include "routes/route_action_menu.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/tappable_widget.h"
#include "l10n/app_texts.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace velmar
{
namespace
{

constexpr int kRouteActionIconSize = 24;
constexpr int kRouteActionContentWidth = 420;
// Material red accent 200: the recording notice's icon.
const QColor kRouteActionRecordingRed(0xFF, 0x52, 0x52);

QColor routeActionInk()
{
    // Falls back to the theme's text colour when the body style has no valid colour.
    const QColor text = textStyleBody().color;
    return text.isValid() ? text : themeTextColor();
}

// One row of the menu: icon and label; a tap closes the menu with the row's result. The notice row takes no
// tap and no focus.
class RouteActionRow : public TappableWidget
{
public:
    RouteActionRow(const RouteActionEntry &entry, std::function<void()> onTap)
        : TappableWidget(std::move(onTap))
        , m_notice(entry.isNotice())
    {
        // The notice carries an empty result, so it gets a fixed suffix to keep its object name
        // distinct.
        setObjectName(QStringLiteral("routeAction_") + (m_notice ? QStringLiteral("notice") : entry.result));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(16);
        const QColor ink = routeActionInk();
        const QColor iconColour = m_notice ? kRouteActionRecordingRed : ink;
        const int iconSize = qRound(kRouteActionIconSize * iconScale());
        auto *icon = new QLabel();
        // The entry says which icon set its name belongs to; both sets are rendered at the same
        // size.
        icon->setPixmap(entry.materialIcon ? materialIconPixmap(entry.icon, iconColour, iconSize)
                                           : mdiPixmap(entry.icon, iconColour, iconSize));
        icon->setFixedSize(iconSize, iconSize);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto *label = new QLabel(entry.label);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        TextStyle style = textStyleBody();
        style.color = ink;
        label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
        row->addWidget(label, 1);
        setAccessibleName(entry.label);
        if (m_notice) {
            // A tap on the notice would close the menu with an empty result. Without focus the
            // keyboard passes it by, and with the attribute below the mouse does too.
            setFocusPolicy(Qt::NoFocus);
            setCursor(Qt::ArrowCursor);
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At rest nothing is painted and the dialog's background shows through. Otherwise one tint
        // is drawn, stronger for focus (28) than for hover (16).
        if (m_notice || (!underMouse() && !hasFocus())) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(routeActionInk(), hasFocus() ? 28 : 16));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    bool m_notice;
};

} // namespace

QList<RouteActionEntry> routeActionEntries(const RouteActionSituation &s, const AppTexts &texts)
{
    const bool canEdit = s.canEdit();
    const bool sailing = s.routeType == RouteType::sailing;
    // Needs a route without an event, and either an explicit event list or a connection: offline
    // without such a list the row is left out.
    const bool canAttach = s.canAttachEvents && canEdit && !s.hasEvent && (s.explicitEventList || s.online);
    const bool canMerge = canEdit && !s.explicitList && sailing && s.sailingRouteCount >= 2;
    // Three points are the fewest that leave one between the two ends.
    const bool canSplit = canEdit && !s.explicitList && sailing && s.pointCount >= 3;
    const bool canUnmerge = canEdit && !s.explicitList && s.unmergeable;
    // Unlike merge, split and undo, extending is not ruled out by an explicit list.
    const bool canExtend = canEdit && sailing && s.pointCount >= 2;
    const bool ownList = canEdit && !s.explicitList;

    QList<RouteActionEntry> entries;
    // Added without any condition, so the list is never empty and its first entry is never the
    // notice; fill() relies on this when it sets the focus. Example: an editable sailing route of
    // 2 points, online, event allowed but none attached, the only one of its kind, not merged,
    // recorded or from an explicit list, gives hide, attach, extend at start, extend at end,
    // repair and remove.
    entries.append({RouteActionResult::hide, texts.hide, QStringLiteral("visibility_off"), true});
    if (s.recording) {
        entries.append({QString(), texts.routeBeingRecordedEditDelete, QStringLiteral("recordRec"), false});
    }
    if (s.hasEvent && s.canOpenEvents) {
        entries.append({RouteActionResult::showEvent, texts.openAttachedEvent, QStringLiteral("alertCircle"), false});
    }
    if (canAttach) {
        // Start or end changes only the label; the result is the same for both, so the caller has
        // to know the point itself.
        entries.append({RouteActionResult::attachEvent,
                        s.atStart ? texts.attachEventStartPoint : texts.attachEventEndPoint,
                        QStringLiteral("alertCircleOutline"),
                        false});
    }
    if (canMerge) {
        entries.append({RouteActionResult::merge, texts.mergeWithRoute, QStringLiteral("merge_type"), true});
    }
    if (canUnmerge) {
        entries.append({RouteActionResult::unmerge, texts.undoMerge, QStringLiteral("undo"), true});
    }
    if (canSplit) {
        entries.append({RouteActionResult::split, texts.splitRoute, QStringLiteral("contentCut"), false});
    }
    if (canExtend) {
        entries.append(
            {RouteActionResult::extendStart, texts.extendRouteAtStart, QStringLiteral("rayStartArrow"), false});
        entries.append({RouteActionResult::extendEnd, texts.extendRouteAtEnd, QStringLiteral("rayEndArrow"), false});
    }
    if (ownList) {
        entries.append({RouteActionResult::repair, texts.removeOutliers, QStringLiteral("auto_fix_high"), true});
        entries.append({RouteActionResult::remove, texts.deleteEntry, QStringLiteral("delete"), true});
    }
    return entries;
}

RouteActionMenu::RouteActionMenu(QWidget *context, RouteActionSituation situation)
    : AppDialog(context)
    , m_situation(situation)
{
    setObjectName(QStringLiteral("routeActionMenu"));
    setContentWidth(kRouteActionContentWidth);
    m_column = new QWidget();
    m_column->setObjectName(QStringLiteral("routeActionColumn"));
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setContent(m_column, ContentHeight::content);
    // Made without a text, since fill() sets it in the current language and sets it again after a
    // change.
    m_cancel = addTextAction(QString());
    m_cancel->setObjectName(QStringLiteral("routeActionCancel"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    fill();
}

void RouteActionMenu::fill()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.routeAction);
    m_cancel->setText(texts.cancel);
    // Deleted at once, which works because fill() runs from the constructor and from a language
    // change, not from a row's own tap. The first call finds no rows.
    qDeleteAll(m_rows);
    m_rows.clear();
    // The situation is the copy taken when the menu was made, so a refill gives the same rows in
    // new words even if the route has changed since.
    m_entries = routeActionEntries(m_situation, texts);
    for (const RouteActionEntry &entry : std::as_const(m_entries)) {
        // The tap action keeps its own copy, because m_entries is replaced at the next fill.
        const QString result = entry.result;
        auto *row = new RouteActionRow(entry, [this, result] {
            closeWith(result);
        });
        m_layout->addWidget(row);
        m_rows.append(row);
    }
    if (!m_rows.isEmpty()) {
        // Puts the keyboard on the first row; after a language change the focus returns there too.
        m_rows.constFirst()->setFocus();
    }
}

void RouteActionMenu::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_layout != nullptr) {
        fill();
    }
}

QCoro::Task<QString> showRouteActionMenu(QWidget *context, RouteActionSituation situation)
{
    auto *menu = new RouteActionMenu(context, situation);
    // Suspends here until the dialog is closed.
    const QVariant chosen = co_await openDialog(menu);
    // A QVariant without a value becomes an empty string, so callers should take an empty result
    // as no choice.
    co_return chosen.toString();
}

} // namespace velmar
