/*
 * Builds the registration form and carries a new account from the typed entries to a signed-in
 * user, in two phases. On the page, submit() runs validate(), which leaves the new record in
 * m_newUser, sends the sign-up and hands address, password and record to listenForConfirmation().
 * The second phase starts when the confirmation flag turns true: onRegistrationConfirmed() signs
 * in, merges the entries into the row and sets the current user. The page is usually closed by
 * then, so the phases share a static RegistrationState instead of members. Code after a wait
 * checks a QPointer before it touches the page.
 */
#include "auth/register_screen.h"

#include "app/app_state.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "auth/auth_redirect.h"
#include "backend/database_backend_supabase.h"
#include "l10n/language_selector.h"
#include "platform/async/async.h"
#include "platform/async/busy_guard.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <optional>

namespace velmar
{
namespace
{

// Sent with the sign-up as the target of the confirmation link, so it has to match where the local
// redirect server listens.
const QString kConfirmationRedirect = QStringLiteral("http://localhost:3000/callback");

// A sign-up of this run whose confirmation has not been handled yet. The password stays in memory only until
// the confirmation has signed the user in.
struct PendingRegistration {
    // The page that started the sign-up; null once that page is destroyed, which the completion
    // has to cope with.
    QPointer<QWidget> context;
    QString password;
    // Carries the id given by the auth service, not the one validate() made up.
    UserData record;
};

// Shared by the static methods of RegisterScreen. There is one slot, so a second sign-up replaces
// the first.
struct RegistrationState {
    std::optional<PendingRegistration> pending;
    QMetaObject::Connection listener; // valid while the confirmation flag is listened to
    // True from the start of a completion to its end; keeps a second change of the flag from
    // starting another one during the waits.
    bool running = false;
};

// Created on first use and kept until the program ends, so it outlives every page.
RegistrationState &registration()
{
    static RegistrationState state;
    return state;
}

void logConfirmationFailure(const QString &text)
{
    AppState::instance().logger().error(QStringLiteral("RegisterScreen - onRegistrationConfirmed: ") + text);
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

bool isValidEmail(const QString &text)
{
    // \w written out: the address takes ASCII word characters only.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*@[a-zA-Z0-9-]+(\\.[a-zA-Z0-9-]+)*(\\.[a-zA-Z]{2,})$"));
    return pattern.match(text).hasMatch();
}

RegisterScreen::RegisterScreen(QWidget *parent)
    : AuthPage(QStringLiteral("register"), 480, parent)
{
    setObjectName(QStringLiteral("registerScreen"));
    m_helpButton = new HelpButton(HelpTopic::registration);
    appBar()->setActions({m_helpButton});

    m_languageSelector = new LanguageSelector();
    cardLayout()->addWidget(m_languageSelector);

    const AppTexts &texts = AppState::instance().texts;
    // Enter submits from the address and the two password fields only; the optional fields above
    // are created without this handler.
    const auto submitOnEnter = [this] {
        startSubmit();
    };
    auto *fields = new QVBoxLayout();
    fields->setSpacing(10);
    m_name = textInput(texts.firstAndSurnameOptional);
    m_street = textInput(texts.streetOptional);
    m_postcode = textInput(texts.postcodeOptional);
    m_city = textInput(texts.cityOptional);
    m_phone = textInput(texts.phonenumberOptional);
    m_email = textInput(texts.accountEmailAddress, submitOnEnter);
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_password = passwordInput(texts.password, &m_passwordEye, submitOnEnter);
    m_passwordRepeat = passwordInput(texts.passwordRepeat, &m_passwordRepeatEye, submitOnEnter);
    // The order of this list is both the order on the page and the tab order, so a new field has
    // to be put in its visual place.
    const QList<QPair<AppTextFormField *, const char *>> named{{m_name, "nameInput"},
                                                               {m_street, "streetInput"},
                                                               {m_postcode, "postcodeInput"},
                                                               {m_city, "cityInput"},
                                                               {m_phone, "phoneInput"},
                                                               {m_email, "emailInput"},
                                                               {m_password, "passwordInput"},
                                                               {m_passwordRepeat, "passwordRepeatInput"}};
    QWidget *previous = nullptr;
    for (const auto &[field, name] : named) {
        field->setObjectName(QLatin1String(name));
        fields->addWidget(field);
        // The first field has no predecessor; from the second on, each editor is chained to the
        // one before it.
        if (previous != nullptr) {
            setTabOrder(previous, field->editor());
        }
        previous = field->editor();
    }
    cardLayout()->addLayout(fields);

    cardLayout()->addSpacing(4);
    m_registerButton = accentButton(QStringLiteral("registerButton"));
    connect(m_registerButton, &QPushButton::clicked, this, &RegisterScreen::startSubmit);
    cardLayout()->addWidget(m_registerButton);
    // After the loop `previous` is the editor of the repeated password, so Tab leads from there to
    // the button.
    setTabOrder(previous, m_registerButton);

    setFocusProxy(m_name);
    // Has to follow the creation of the fields and the button, which it dereferences. It also
    // gives the button and the app bar their first text.
    retranslate();
    restyleAll();
}

void RegisterScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    appBar()->setTitle(texts.registerButton);
    // Pairs each field with its text again; a field added in the constructor needs an entry here
    // too, or it keeps its old label when the texts change.
    const QList<QPair<AppTextFormField *, QString>> labels{{m_name, texts.firstAndSurnameOptional},
                                                           {m_street, texts.streetOptional},
                                                           {m_postcode, texts.postcodeOptional},
                                                           {m_city, texts.cityOptional},
                                                           {m_phone, texts.phonenumberOptional},
                                                           {m_email, texts.accountEmailAddress},
                                                           {m_password, texts.password},
                                                           {m_passwordRepeat, texts.passwordRepeat}};
    for (const auto &[field, label] : labels) {
        field->setLabel(label);
    }
    m_registerButton->setText(texts.registerButton);
}

void RegisterScreen::restyle()
{
    styleAccentButton(m_registerButton, u"accountPlus");
}

// Bridge from a click or Enter to the coroutine. Nobody evaluates the result, as submit() shows
// its own messages.
void RegisterScreen::startSubmit()
{
    QCoro::connect(submit(), this, [] {});
}

// Runs the local checks first and asks the backend only when they pass. `problem` holds the
// message of the first failure, and m_newUser is written only on full success, so a failed attempt
// leaves the earlier record in place.
QCoro::Task<bool> RegisterScreen::validate()
{
    QPointer<RegisterScreen> self(this);
    const QString email = m_email->text().trimmed();
    // Spaces at the ends do not count as part of the password. submit() has to trim the same way,
    // or it would sign up with a password that was never checked.
    const QString password = m_password->text().trimmed();
    const QString repeat = m_passwordRepeat->text().trimmed();
    const AppTexts &texts = AppState::instance().texts;
    std::optional<QString> problem;
    if (!isValidEmail(email)) {
        problem = texts.emailAddressNotCorrect;
    } else if (newPasswordProblem(password, repeat)) {
        // Registration names both possible problems in one text of its own.
        problem = texts.passwordsEnteredNotMatchShorter;
    }
    if (!problem) {
        const DataAccessCall call{self.data(), true};
        auto check = UserData::userCheckIfExists(call, email.toLower());
        const bool exists = co_await std::move(check);
        // The page may have been destroyed during the query; no member may be used before this
        // check.
        if (!self) {
            co_return false;
        }
        if (exists) {
            // The page was closed while the query ran, so the check fails without a message.
            if (!isOpen()) {
                co_return false;
            }
            problem = AppState::instance().texts.userEmailAlreadyExists;
        }
    }
    if (problem) {
        const AppTexts &current = AppState::instance().texts;
        auto notice = showInfoDialog(this, *problem, current.errorRegisterProcess);
        co_await std::move(notice);
        co_return false;
    }

    UserData user = UserData::filled();
    // Provisional: submit() replaces it with the id the auth service assigns.
    user.id = newUuid();
    // This one stays: onRegistrationConfirmed() writes it to the row, even over the session id of
    // a loaded record.
    user.sessionId = newUuid();
    user.language = AppState::instance().user.language;
    // Read once, so that both dates of a new account are exactly equal.
    const PreciseDateTime now{QDateTime::currentDateTime()};
    user.created_at = now;
    user.lastLoggedIn = now;
    // The auth service and the row keep addresses in lower case; the record does too.
    user.email = email.toLower();
    // The optional entries are taken as typed, without trimming, and may be empty.
    user.name = m_name->text();
    user.address = m_street->text();
    user.postcode = m_postcode->text();
    user.city = m_city->text();
    user.accountState = AccountState::active;
    user.denyAllSocialContacts = true;
    user.passPortValidUntil.reset();
    m_newUser = user;
    co_return true;
}

// Everything needed after the sign-up is copied into locals first, because the page can disappear
// during each wait. Once the service has answered, the confirmation is prepared even without a
// page; only the notice and the closing depend on it.
QCoro::Task<> RegisterScreen::submit()
{
    // A second click or Enter during a running sign-up ends here, so one form cannot sign up twice
    // at the same time.
    if (m_submitting) {
        co_return;
    }
    QPointer<RegisterScreen> self(this);
    // Lives as long as the coroutine, so m_submitting also covers the time the dialogs are open.
    const auto done = busyUntilDone(this, &RegisterScreen::m_submitting);
    auto validation = validate();
    // `self` is evaluated after the wait, when validation has succeeded but the page may be gone.
    if (!co_await std::move(validation) || !self) {
        co_return;
    }
    const QString password = m_password->text().trimmed();
    UserData record = m_newUser;

    // C++ does not allow co_await inside a catch block, so the exception is kept and shown after
    // it.
    std::exception_ptr failure;
    try {
        // Only the name and the language travel with the sign-up; street, postcode and city wait
        // in the record until the confirmation.
        const QJsonObject metadata{{QStringLiteral("name"), record.name},
                                   {QStringLiteral("language"), appLanguageCode(record.language)}};
        SafeLoaderOverlay::forContext(this).show();
        auto signUp = DatabaseBackendSupabase::instance().client().auth().signUp(
            record.email, password, metadata, kConfirmationRedirect);
        const AuthResponse answer = co_await std::move(signUp);
        if (self) {
            SafeLoaderOverlay::forContext(self).hide();
        }
        // An answer without a user is passed as an empty id. The next line dereferences the user
        // and relies on this check.
        requireAnsweredUser(answer.user ? answer.user->id : QString());
        record.id = answer.user->id;
        // Must come before the flag is set below: it stores the pending sign-up and clears the
        // flag, so a true value set earlier would be lost.
        listenForConfirmation(self.data(), password, record);
        // Without confirmations (a backend that confirms at once) the sign-up already holds a session: the
        // account is confirmed, and the registration completes now.
        const bool confirmedAlready = answer.session.has_value();
        if (confirmedAlready) {
            authRedirectNotifiers().registrationConfirmed.setValue(true);
        }
        // The sign-up stands, but without an open page there is nobody to notify and nothing to
        // close.
        if (!self || !self->isOpen()) {
            co_return;
        }
        const AppTexts &texts = AppState::instance().texts;
        const QString message = confirmedAlready ? texts.registrationConfirmed
                                                 : texts.emailConfirmationLinkSent + QStringLiteral(" ") + record.email;
        auto notice = showInfoDialog(this, message, texts.registerButton);
        co_await std::move(notice);
        if (self && self->isOpen()) {
            // Emitted while the page is still open, with the address from the record, which is
            // already in lower case.
            Q_EMIT self->registered(record.email);
            self->closePage();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        auto shown = self->showFailure(AppState::instance().texts.somethingWentWrongDuringRegistration, failure);
        co_await std::move(shown);
    }
}

// The sign-up is stored before the flag is touched, so whoever reacts to the flag finds it. On a
// later call, clearing the flag may wake the existing listener, which returns at once because the
// value is false.
void RegisterScreen::listenForConfirmation(QPointer<QWidget> context, QString password, UserData record)
{
    RegistrationState &state = registration();
    state.pending = PendingRegistration{std::move(context), std::move(password), std::move(record)};
    ValueNotifier<bool> &confirmed = authRedirectNotifiers().registrationConfirmed;
    confirmed.setValue(false);
    // Connected once and then kept for later sign-ups. The notifier itself is the receiver, so
    // closing the page does not end the connection.
    if (!state.listener) {
        state.listener = QObject::connect(&confirmed, &ValueNotifierSignals::changed, &confirmed, [] {
            startDetached(RegisterScreen::onRegistrationConfirmed());
        });
    }
}

bool RegisterScreen::confirmationPending()
{
    return registration().pending.has_value();
}

// Leaves the listener connected; stopListeningForTests() removes that.
void RegisterScreen::resetForTests()
{
    registration().pending.reset();
    registration().running = false;
}

void RegisterScreen::stopListeningForTests()
{
    RegistrationState &state = registration();
    QObject::disconnect(state.listener);
    // An empty connection tests as false, which lets the next listenForConfirmation() connect
    // again.
    state.listener = {};
}

// Completes the account in a fixed order: sign in, read the row, merge, save, then publish the
// user in AppState. Until the row has been read the pending sign-up is kept, so an early failure
// can be repeated with the next link.
QCoro::Task<> RegisterScreen::onRegistrationConfirmed()
{
    RegistrationState &state = registration();
    ValueNotifier<bool> &confirmed = authRedirectNotifiers().registrationConfirmed;
    // Setting the flag back to false also counts as a change and ends here, as does a change
    // during a running completion.
    if (!confirmed.value() || state.running) {
        co_return;
    }
    if (!state.pending) {
        // A link of an earlier run or of another device: the account is complete at the backend already,
        // and the user signs in on the sign-in page.
        confirmed.setValue(false);
        co_return;
    }
    state.running = true;
    // Runs on every way out, exceptions included. Without it one failed sign-in would leave
    // `running` set and block all later links.
    const auto done = qScopeGuard([] {
        registration().running = false;
        authRedirectNotifiers().registrationConfirmed.setValue(false);
    });
    // A copy, because the pending entry is reset below while its values are still needed, and a
    // new sign-up may replace it during the waits.
    const PendingRegistration pending = *state.pending;
    SupabaseClient &client = DatabaseBackendSupabase::instance().client();
    try {
        auto signIn = client.auth().signInWithPassword(pending.record.email, pending.password);
        co_await std::move(signIn);
    } catch (...) {
        logConfirmationFailure(errorText(std::current_exception()));
        co_return;
    }
    const DataAccessCall call{pending.context, true};
    auto load = DatabaseBackendSupabase::instance().userDataLoadWithIdStrict(call, pending.record.id);
    // Two levels: an empty outer optional means the read failed, an empty inner one that the read
    // worked but there is no such row.
    const std::optional<std::optional<UserData>> loaded = co_await std::move(load);
    if (!loaded) {
        // The row could not be read: saving the record built here could overwrite the one the backend made.
        // The sign-up waits for the next link (the failure is logged by the load).
        co_return;
    }
    // Signed in and the row read: the password is not needed any more.
    state.pending.reset();

    UserData user;
    if (!*loaded) {
        // A backend that does not create the row with the account: the record built here becomes the row.
        user = pending.record;
    } else {
        user = **loaded;
        // The row holds what the sign-up sent; the rest of the page's entries join it.
        for (auto [field, entered] : {std::pair{&user.address, pending.record.address},
                                      std::pair{&user.postcode, pending.record.postcode},
                                      std::pair{&user.city, pending.record.city}}) {
            // A value in the row wins: with "Kiel" stored, an entered "Bonn" is ignored; with an
            // empty city, "Bonn" is taken.
            if (field->isEmpty()) {
                *field = entered;
            }
        }
        // The name went along with the sign-up, so this matters only when the row came back
        // without it.
        if (user.name.isEmpty()) {
            user.name = pending.record.name;
        }
    }
    user.sessionId = pending.record.sessionId;
    auto save = UserData::userDataSaveAndChange(call, user);
    (void)co_await std::move(save);
    // UserData::rowForm() has no session id column, so the id is written by a call of its own.
    auto session = DatabaseBackendSupabase::instance().userSetSessionId(call, user.sessionId);
    co_await std::move(session);

    AppState &app = AppState::instance();
    // Published only after the backend calls, so the rest of the application sees the merged
    // record, never a half-built one.
    app.user = user;
    app.userLastLoggedIn = user.email;
    const QString rememberKey = QStringLiteral("userLastLoggedIn");
    auto remember = app.preferences().setString(rememberKey, user.email);
    warnUnlessSettingWritten(app.logger(), co_await std::move(remember), rememberKey);
    // Follows the language of the merged record, which may come from the row rather than from this
    // page.
    startDetached(app.texts.setLanguage(user.language));
}

} // namespace velmar
