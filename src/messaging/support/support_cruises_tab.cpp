/*
 * Shows the support console's cruises as cards and runs what a supporter can do with one: open it,
 * ask its creator for access, or delete it. refresh() turns the screen's state into a filtered
 * snapshot from which the list builds its cards on demand. Clicks start coroutines that change the
 * backend first and the shared state afterwards, then have the tabs redrawn. The tab can be
 * destroyed while a coroutine waits, so each one checks a QPointer before touching members again.
 * Cruises opened under a grant join the global list only while a hub needs them.
 */
#include "messaging/support/support_cruises_tab.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "cruises/cruise_screen_joins.h"
#include "cruises/global_cruise_list.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support/support_console.h"
#include "messaging/support_data.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

const QString kCruisesTabClass = QStringLiteral("SupportScreen - ");
const QString kCruiseDateFormat = QStringLiteral("dd.MM.yyyy");
// Ties the card's button to its handler: refresh() puts this id on the action, and the
// actionTriggered slot compares against it.
const QString kCruiseDeleteAction = QStringLiteral("delete");

Logger &cruisesLog()
{
    return AppState::instance().logger();
}

// How many hubs the console holds open per cruise that it put into the global list for them: the cruise
// leaves the list when the last of them closes.
QHash<QString, int> &hubsOpenUnderGrant()
{
    // Static rather than a member: the count is shared between tab objects and survives the tab
    // that opened a hub, so the last hub to close can still remove the cruise.
    static QHash<QString, int> open;
    return open;
}

// A start in 1900 or earlier is treated like a missing one. Both the subtitle and the row's line
// count ask this function, which keeps the card's height in step with its text.
bool cruiseHasDateLine(const SupportCruiseRow &row)
{
    return row.startDateTime && row.startDateTime->date().year() > 1900;
}

} // namespace

// `search` must already be lower-cased, as only the fields are converted here. The order of the
// rows is kept.
QList<SupportCruiseRow> filteredSupportCruises(const QList<SupportCruiseRow> &rows, const QString &search)
{
    if (search.isEmpty()) {
        return rows;
    }
    QList<SupportCruiseRow> shown;
    for (const SupportCruiseRow &row : rows) {
        if (row.name.toLower().contains(search) || row.creatorName.toLower().contains(search)
            || row.creatorEmail.toLower().contains(search)) {
            shown.append(row);
        }
    }
    return shown;
}

// The first grant met for a cruise wins. The state holds grants newest request first, so this
// keeps the latest one; a list in another order would let an old answer decide. Grants of other
// supporters are skipped.
QHash<QString, SupportAccessGrant> supportGrantsByCruise(const QList<SupportAccessGrant> &grants, const QString &userId)
{
    QHash<QString, SupportAccessGrant> byCruise;
    for (const SupportAccessGrant &grant : grants) {
        if (grant.supportUserId == userId && !byCruise.contains(grant.cruisesId)) {
            byCruise.insert(grant.cruisesId, grant);
        }
    }
    return byCruise;
}

// A cruise found in `cruises` is judged by its crew alone: the user must be a crew member marked
// as creator, and the answer is final even when the e-mail would match. Only a cruise that isn't
// in that list falls back to comparing e-mails, without regard to case or outer blanks.
bool isOwnSupportCruise(const SupportCruiseRow &row,
                        const QList<CruisesData> &cruises,
                        const QString &userId,
                        const QString &email)
{
    for (const CruisesData &cruise : cruises) {
        if (cruise.id != row.id) {
            continue;
        }
        return !userId.isEmpty() && std::any_of(cruise.crew.cbegin(), cruise.crew.cend(), [&userId](const CrewData &m) {
            return m.creator && m.userId == userId;
        });
    }
    const QString mine = email.trimmed().toLower();
    // An empty e-mail never matches; otherwise a user without one would own the cruises that lack
    // a creator e-mail.
    return !mine.isEmpty() && mine == row.creatorEmail.trimmed().toLower();
}

// Own cruises are green without a status text, an active grant is green and a pending one orange.
// In the remaining cases the colour stays invalid, meaning none of its own. Colour and text are
// judged at the same `now`, so they can't disagree around the moment a grant ends.
SupportCruiseAccess supportCruiseAccess(bool own, const std::optional<SupportAccessGrant> &grant, const QDateTime &now)
{
    if (own) {
        return {QColor(0x4C, 0xAF, 0x50), QString()};
    }
    if (!grant) {
        return {QColor(), AppState::instance().texts.noAccess};
    }
    QColor color;
    if (grant->isActive(now)) {
        color = QColor(0x4C, 0xAF, 0x50);
    } else if (grant->status == SupportAccessStatus::pending) {
        color = QColor(0xFF, 0x98, 0x00);
    }
    return {color, grant->statusText(now)};
}

// The creator line is there even when it is empty; the date and status lines appear only when they
// have content. Without an end date the second line stops after the dash. The line count given to
// the model in refresh() must follow the same rules.
QString supportCruiseSubtitle(const SupportCruiseRow &row, const QString &statusText)
{
    QString subtitle = row.creatorName;
    if (!row.creatorEmail.isEmpty()) {
        subtitle += QStringLiteral(" (") + row.creatorEmail + u')';
    }
    if (cruiseHasDateLine(row)) {
        subtitle += u'\n' + row.startDateTime->toString(kCruiseDateFormat) + QStringLiteral(" – ");
        if (row.endDateTime) {
            subtitle += row.endDateTime->toString(kCruiseDateFormat);
        }
    }
    if (!statusText.isEmpty()) {
        subtitle += u'\n' + statusText;
    }
    return subtitle;
}

// The result tells the caller whether it put the cruise there, and so whether taking it out again
// is its business. An entry already present is left as it is.
bool addCruiseToGlobalList(const CruisesData &cruise)
{
    if (cruiseListContains(cruise.id)) {
        return false;
    }
    globalCruiseList().append(cruise);
    return true;
}

// Each entry forwards to the real data or navigation call. The constructor takes single entries
// from here, so a caller can replace one service and leave the others empty.
SupportCruisesServices SupportCruisesServices::defaults()
{
    SupportCruisesServices services;
    services.loadGrants = [](QPointer<QWidget> context, bool showLoader) {
        return SupportAccessGrant::supportAccessGrantsLoad(std::move(context), showLoader);
    };
    services.requestAccess = [](QPointer<QWidget> context, QString cruiseId, QString reason) {
        return SupportAccessGrant::supportAccessRequest(std::move(context), std::move(cruiseId), std::move(reason));
    };
    services.deleteCruise = [](QPointer<QWidget> context, QString cruiseId) {
        return SupportData::supportCruiseDelete(std::move(context), std::move(cruiseId));
    };
    services.loadCruise = [](QPointer<QWidget> context, QString cruiseId) {
        return CruisesData::cruisesDataLoadWithId(std::move(context), std::move(cruiseId), true);
    };
    services.openHub = [](QWidget *context, CruisesData cruise) {
        return cruiseScreenJoins().openCruiseHub(context, std::move(cruise), [] {});
    };
    return services;
}

// The row is taken by value because the coroutine keeps its parameters while it waits, when the
// caller's list may have changed. Returns the reason as typed, blanks included, or nothing when
// the dialog ends without one.
QCoro::Task<std::optional<QString>> showRequestAccessDialog(QWidget *context, SupportCruiseRow row)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("supportRequestAccessDialog"));
    dialog->setWindowTitle(texts.requestAccess);
    auto *title = new QLabel(texts.requestAccess);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }")
                             .arg(TextStyle{QColor(0xFF, 0xC1, 0x07), 20 * iconScale()}.css()));
    dialog->setTitleWidget(title);

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *name = new QLabel(row.name.isEmpty() ? QStringLiteral("—") : row.name);
    name->setObjectName(QStringLiteral("supportRequestCruiseName"));
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    column->addWidget(name);
    auto *creator = new QLabel(row.creatorName);
    creator->setObjectName(QStringLiteral("supportRequestCreator"));
    creator->setWordWrap(true);
    creator->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css()));
    column->addWidget(creator);
    column->addSpacing(10);
    AppTextFormFieldOptions options;
    options.label = texts.reasonForTheRequest;
    options.keyboardKind = KeyboardKind::multiline;
    options.minLines = 2;
    options.maxLines = 5;
    options.icon = InputIcon{QStringLiteral("message")};
    options.showIcon = true;
    auto *reason = new AppTextFormField(options);
    reason->setObjectName(QStringLiteral("supportRequestReason"));
    column->addWidget(reason);
    dialog->setContent(content, AppDialog::ContentHeight::content);

    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("supportRequestCancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(false);
    });
    QPushButton *request = dialog->addTextAction(texts.requestAccess);
    request->setObjectName(QStringLiteral("supportRequestSend"));
    request->setIcon(mdiIcon(u"shieldAccount", request->palette().color(QPalette::ButtonText), 20));
    QObject::connect(request, &QPushButton::clicked, dialog, [dialog, reason] {
        // A reason of blanks asks nothing: the dialog stays for a real one.
        const QString text = reason->text();
        if (!text.trimmed().isEmpty()) {
            dialog->closeWith(text);
        }
    });
    auto open = openDialog(dialog);
    const QVariant result = co_await std::move(open);
    // The result's type carries the decision: sending closes with a string, cancelling with a
    // bool. A dialog ended without a string therefore counts as cancelled too.
    if (result.typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return result.toString();
}

// `screen` may be null; the tab then has no state to show and refresh() returns at once. The
// services are completed before the signals are connected, so a handler never meets an empty
// function.
SupportCruisesTab::SupportCruisesTab(SupportScreen *screen, SupportCruisesServices services, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_services(std::move(services))
    , m_summary(new QLabel())
    , m_list(new SupportCardList())
    , m_empty(new QLabel())
{
    setObjectName(QStringLiteral("supportCruisesTab"));
    const SupportCruisesServices fallback = SupportCruisesServices::defaults();
    if (!m_services.loadGrants) {
        m_services.loadGrants = fallback.loadGrants;
    }
    if (!m_services.requestAccess) {
        m_services.requestAccess = fallback.requestAccess;
    }
    if (!m_services.deleteCruise) {
        m_services.deleteCruise = fallback.deleteCruise;
    }
    if (!m_services.loadCruise) {
        m_services.loadCruise = fallback.loadCruise;
    }
    if (!m_services.openHub) {
        m_services.openHub = fallback.openHub;
    }

    m_summary->setObjectName(QStringLiteral("supportCruisesSummary"));
    m_list->setObjectName(QStringLiteral("supportCruisesList"));
    m_empty->setObjectName(QStringLiteral("supportCruisesEmpty"));
    // The pages of this stack are addressed by the numeric values of ListPhase, here and in
    // phase(), so the two orders must stay the same.
    m_area = SupportScreen::buildListArea(m_list, m_empty);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(SupportScreen::buildSummaryCard(m_summary));
    column->addWidget(m_area, 1);

    QPointer<SupportCruisesTab> self(this);
    connect(m_list, &SupportCardList::rowActivated, this, [self](const QString &cruiseId) {
        if (self) {
            // The slot does not wait for the coroutine, which goes on after it returns; openCruise
            // therefore keeps its own guard on the tab.
            startDetached(self->openCruise(cruiseId));
        }
    });
    connect(m_list, &SupportCardList::actionTriggered, this, [self](const QString &cruiseId, const QString &action) {
        if (self && action == kCruiseDeleteAction) {
            startDetached(self->deleteCruise(cruiseId));
        }
    });
    if (screen != nullptr) {
        // The page draws its tabs again after every load, search and change of its state.
        connect(screen, &SupportScreen::stateChanged, this, &SupportCruisesTab::refresh);
    }
    restyle();
    // The screen may have loaded before this tab connected to it, so the first drawing can't wait
    // for a signal.
    refresh();
}

SupportScreen::ListPhase SupportCruisesTab::phase() const
{
    return static_cast<SupportScreen::ListPhase>(m_area->currentIndex());
}

// Answers from the user and the global list at the moment of the call, so adding or removing a
// cruise there can change the result for the same row.
bool SupportCruisesTab::isOwnCruise(const SupportCruiseRow &row) const
{
    const UserData &user = AppState::instance().user;
    return isOwnSupportCruise(row, globalCruiseList(), user.id, user.email);
}

// Returns a copy, which stays valid for coroutines that wait while a reload replaces the list.
// Without a screen, or for an unknown id, there is no row.
std::optional<SupportCruiseRow> SupportCruisesTab::rowOf(const QString &cruiseId) const
{
    if (!m_screen) {
        return std::nullopt;
    }
    for (const SupportCruiseRow &row : m_screen->state().cruises) {
        if (row.id == cruiseId) {
            return row;
        }
    }
    return std::nullopt;
}

// Rebuilds the grant lookup, the filtered rows, the summary and the model together, so they
// describe one state. openCruise reads the grant lookup made here.
void SupportCruisesTab::refresh()
{
    if (!m_screen) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    const SupportConsoleState &state = m_screen->state();
    m_grantsByCruise = supportGrantsByCruise(state.grants, AppState::instance().user.id);
    m_shown = filteredSupportCruises(state.cruises, m_screen->searchText());
    m_summary->setText(supportSummaryLine(static_cast<int>(m_shown.size()), texts.cruisesMessaging));
    // The two functions given to the model run later, when a row is measured or painted. They hold
    // their own snapshot of rows and grants, so their positions fit the row count given with them.
    // Qt's containers share their data, so this copies no rows.
    const QList<SupportCruiseRow> shown = m_shown;
    const QHash<QString, SupportAccessGrant> grants = m_grantsByCruise;
    const QPointer<SupportCruisesTab> self(this);
    const auto own = [self](const SupportCruiseRow &row) {
        return self && self->isOwnCruise(row);
    };
    m_list->cards()->reset(
        static_cast<int>(shown.size()),
        [shown, grants, own](int at) {
            const SupportCruiseRow &row = shown.at(at);
            const auto grant = grants.constFind(row.id);
            const SupportCruiseAccess access = supportCruiseAccess(
                own(row), grant == grants.cend() ? std::nullopt : std::optional<SupportAccessGrant>(*grant));
            SupportCard card;
            card.key = row.id;
            card.icon = QStringLiteral("directions_boat");
            card.iconColor = access.color;
            card.title = row.name.isEmpty() ? QStringLiteral("—") : row.name;
            card.subtitle = supportCruiseSubtitle(row, access.statusText);
            card.actions.append(
                {kCruiseDeleteAction, QStringLiteral("delete"), QColor(), AppState::instance().texts.deleteEntry});
            return card;
        },
        [shown, own](int at) {
            const SupportCruiseRow &row = shown.at(at);
            // One line for the creator, one for the dates if shown, one for the status unless the
            // cruise is the user's own. Someone else's dated cruise gives 1 + 1 + 1 = 3, an own
            // one without dates 1. This has to match supportCruiseSubtitle, or the card's height
            // won't fit its text.
            return 1 + (cruiseHasDateLine(row) ? 1 : 0) + (own(row) ? 0 : 1);
        });
    // Only the time before the first full load shows the loading page; later reloads keep the list
    // in view because `loaded` stays set.
    if (!state.loaded) {
        m_area->setCurrentIndex(static_cast<int>(SupportScreen::ListPhase::loading));
    } else {
        m_empty->setText(texts.noResultsMessaging);
        m_area->setCurrentIndex(
            static_cast<int>(m_shown.isEmpty() ? SupportScreen::ListPhase::empty : SupportScreen::ListPhase::list));
    }
}

// The labels take their look from style sheets, but the cards are painted, so the viewport needs
// an explicit repaint.
void SupportCruisesTab::restyle()
{
    const QString bodyCss = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css());
    m_empty->setStyleSheet(bodyCss);
    m_summary->setStyleSheet(bodyCss);
    m_list->viewport()->update();
}

void SupportCruisesTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // After a rebuild both calls are needed: restyle() renews the label styles, while refresh()
    // renews the texts and drops the cards built earlier, which the model would otherwise keep.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        refresh();
    });
}

// Ends normally even when the load throws, so callers go on with the grants they had. On success
// the redraw has to reach refresh(), since openCruise looks in m_grantsByCruise straight
// afterwards.
QCoro::Task<> SupportCruisesTab::reloadGrants(bool showLoader)
{
    QPointer<SupportCruisesTab> self(this);
    QList<SupportAccessGrant> grants;
    bool loaded = true;
    try {
        auto load = m_services.loadGrants(QPointer<QWidget>(this), showLoader);
        grants = co_await std::move(load);
    } catch (...) {
        // The grants shown stay; the data access logs its own failures and answers an empty list instead.
        loaded = false;
        cruisesLog().warning(kCruisesTabClass + QStringLiteral("reloadGrants: ") + errorText(std::current_exception()));
    }
    // `self` comes first because m_screen is a member and may be read only while the tab exists. A
    // failed load stops here too, so it can't replace the shown grants with an empty list.
    if (!self || !m_screen || !loaded) {
        co_return;
    }
    m_screen->mutableState().grants = std::move(grants);
    m_screen->refreshTabs();
}

// An own cruise is loaded and opened directly. For another's, the grants are reloaded first: an
// active one leads on to the hub, a pending one to a notice, and a missing or otherwise inactive
// one to the request dialog.
QCoro::Task<> SupportCruisesTab::openCruise(QString cruiseId)
{
    QPointer<SupportCruisesTab> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const std::optional<SupportCruiseRow> row = rowOf(cruiseId);
    if (!row) {
        co_return;
    }
    const bool own = isOwnCruise(*row);
    if (!own) {
        // The decision rests on the creator's current answer, not on the one of the last load.
        auto reload = reloadGrants(true);
        co_await std::move(reload);
        if (!self) {
            co_return;
        }
        // This iterator is used only up to the next co_await. A refresh during a wait replaces the
        // hash and would leave it dangling.
        const auto grant = m_grantsByCruise.constFind(cruiseId);
        const bool active = grant != m_grantsByCruise.cend() && grant->isActive();
        if (!active) {
            if (grant != m_grantsByCruise.cend() && grant->status == SupportAccessStatus::pending) {
                auto info = showInfoDialog(this, texts.requestStillWaitingCruiseCreator, texts.requestAccess);
                co_await std::move(info);
                co_return;
            }
            // Sending a request doesn't open the cruise in the same run; the user activates the
            // row again once access is granted.
            auto ask = requestAccess(cruiseId);
            co_await std::move(ask);
            co_return;
        }
    }
    std::optional<CruisesData> cruise;
    try {
        auto load = m_services.loadCruise(QPointer<QWidget>(this), cruiseId);
        cruise = co_await std::move(load);
    } catch (...) {
        cruisesLog().error(kCruisesTabClass + QStringLiteral("openCruise: ") + errorText(std::current_exception()));
        cruise.reset();
    }
    if (!self) {
        co_return;
    }
    // A load that threw and one that found nothing end in the same notice: the first leaves no
    // value, the second may also be a record with an empty id.
    if (!cruise || cruise->id.isEmpty()) {
        auto info = showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.support);
        co_await std::move(info);
        co_return;
    }
    // The hub and the screens it opens find their cruise in the global list. One read under a grant leaves
    // the list when its hub closes: kept, it could become the active cruise and be saved from this user's
    // screens.
    const QString id = cruise->id;
    const bool added = addCruiseToGlobalList(*cruise);
    // Opening a cruise twice under a grant: the first hub adds it and counts 1, the second finds
    // it listed but counted and makes it 2. Closing one leaves 1 and the cruise stays; closing the
    // other gives 0 and removes it. A cruise listed for another reason has no count here, so it is
    // never taken out.
    const bool underGrant = !own && (added || hubsOpenUnderGrant().contains(id));
    if (underGrant) {
        ++hubsOpenUnderGrant()[id];
    }
    auto open = m_services.openHub(this, *cruise);
    co_await std::move(open);
    // There is no check of `self` here on purpose: these lines use only locals and global lists,
    // and the cruise must leave the list even when the tab was closed before the hub.
    if (underGrant && --hubsOpenUnderGrant()[id] <= 0) {
        hubsOpenUnderGrant().remove(id);
        removeCruiseFromGlobalList(id);
    }
}

// Asks for a reason, sends it, reloads the grants and then confirms. Cancelling the dialog sends
// nothing, and a failed request ends with a notice and leaves the grants as they were.
QCoro::Task<> SupportCruisesTab::requestAccess(QString cruiseId)
{
    QPointer<SupportCruisesTab> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const std::optional<SupportCruiseRow> row = rowOf(cruiseId);
    if (!row) {
        co_return;
    }
    auto ask = showRequestAccessDialog(this, *row);
    const std::optional<QString> reason = co_await std::move(ask);
    if (!reason || !self) {
        co_return;
    }
    // C++ forbids co_await inside a catch block, so the failure is only noted there and the notice
    // is shown after it.
    bool failed = false;
    try {
        // The dialog refuses a reason of blanks but hands back the raw text, so the outer blanks
        // are removed here.
        auto request = m_services.requestAccess(QPointer<QWidget>(this), cruiseId, reason->trimmed());
        (void)co_await std::move(request);
    } catch (...) {
        failed = true;
        cruisesLog().error(kCruisesTabClass + QStringLiteral("requestAccess: ") + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        auto info = showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_await std::move(info);
        co_return;
    }
    // The row turns orange with the date of the request.
    auto reload = reloadGrants(false);
    // A reload that fails is logged inside reloadGrants and doesn't stop the confirmation below,
    // as the request itself has gone out by then.
    co_await std::move(reload);
    if (!self) {
        co_return;
    }
    auto info = showInfoDialog(this, texts.requestSentCruiseCreator, texts.requestAccess);
    co_await std::move(info);
}

// The backend deletes first, and the row leaves the local list only after that succeeded; on
// failure the list still shows the cruise. The copied row serves only for the name in the
// question.
QCoro::Task<> SupportCruisesTab::deleteCruise(QString cruiseId)
{
    QPointer<SupportCruisesTab> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const std::optional<SupportCruiseRow> row = rowOf(cruiseId);
    if (!row) {
        co_return;
    }
    auto ask = showConfirmDialog(texts.cancel,
                                 texts.yes,
                                 row->name + QStringLiteral("\n\n") + texts.permanentlyDeleteThisCruise,
                                 this,
                                 texts.deleteEntry);
    const bool confirmed = co_await std::move(ask);
    if (!confirmed || !self) {
        co_return;
    }
    bool failed = false;
    try {
        auto remove = m_services.deleteCruise(QPointer<QWidget>(this), cruiseId);
        co_await std::move(remove);
    } catch (...) {
        failed = true;
        cruisesLog().error(kCruisesTabClass + QStringLiteral("deleteCruise: ") + errorText(std::current_exception()));
    }
    // By now the deletion is done. Without the tab or its screen there is no list left to correct,
    // so nothing more is needed.
    if (!self || !m_screen) {
        co_return;
    }
    if (failed) {
        auto info = showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_await std::move(info);
        co_return;
    }
    // Found again by id: a reload may have replaced the list meanwhile. The Users tab's counts follow.
    SupportConsoleState &state = m_screen->mutableState();
    // If a reload has already dropped the cruise, nothing matches and the list stays as it is.
    state.cruises.removeIf([&cruiseId](const SupportCruiseRow &r) {
        return r.id == cruiseId;
    });
    // Must come before the redraw: the user cards read the prepared counts, not the cruise list,
    // and would still include the deleted cruise.
    state.rebuildCruiseCounts();
    m_screen->refreshTabs();
}

} // namespace velmar
