/*
 * Lets a user ask for a password-reset link by mail and then set a new password. Asking for the
 * link clears an unfinished reset and installs the listener on the shared code notifier. A code
 * arriving there is exchanged for a session, whose address is stored before the shared reset mode
 * goes on. An open page follows that mode and swaps its address field for two password fields.
 * Saving needs the recovered session: it updates the account, renews the offline hash, ends the
 * session and only then turns the mode off.
 */
#include "auth/password_recovery_screen.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/offline_session.h"
#include "auth/register_screen.h"
#include "auth/session_end.h"
#include "backend/database_backend_supabase.h"
#include "l10n/language_selector.h"
#include "platform/async/async.h"
#include "platform/async/busy_guard.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "platform/ui/icon_font.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// Sent along with the mail request as the target of the link. The loopback host leads the browser
// back to the machine it runs on, so the link has to be opened on the computer where the app is
// running.
const QString kResetRedirect = QStringLiteral("http://localhost:3000/reset-callback");

// Holds the one connection to the code notifier for the whole process. It starts as a
// default-constructed handle, and disconnecting that merely returns false, so the first
// watchResetCode needs no special case.
QMetaObject::Connection &resetCodeListener()
{
    static QMetaObject::Connection connection;
    return connection;
}

} // namespace

// A plain string without a change signal: the page reads it again only in showMode. Code that sets
// it must therefore do so before switching the reset mode on, or the page shows the previous text.
QString &recoveredSessionEmail()
{
    static QString email;
    return email;
}

// The old connection is dropped before anything else, so repeated calls never leave two listeners
// that would both try to exchange the same code, and the clearing below does not start a
// redemption.
void watchResetCode(bool resetState)
{
    AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
    QObject::disconnect(resetCodeListener());
    if (resetState) {
        notifiers.passwordResetMode.setValue(false);
        notifiers.resetCode.setValue(QString());
        notifiers.resetLinkInvalid.setValue(false);
        recoveredSessionEmail().clear();
    }
    // The notifier is also the context object, so the connection does not depend on any page and a
    // code is redeemed even when no recovery page is open.
    resetCodeListener() =
        QObject::connect(&notifiers.resetCode, &ValueNotifierSignals::changed, &notifiers.resetCode, [] {
            startDetached(CallbackHandler::redeemResetCode());
        });
    // A code set before the connection was made sends no further signal, so it is picked up here.
    // The mode check keeps a code that was already exchanged from being sent again while its reset
    // is still open. After a call with resetState the code is empty and this is skipped.
    if (!notifiers.resetCode.value().isEmpty() && !notifiers.passwordResetMode.value()) {
        startDetached(CallbackHandler::redeemResetCode());
    }
}

// Leaves the values of the shared notifiers untouched; only the connection and the stored address
// go.
void resetPasswordRecoveryForTests()
{
    QObject::disconnect(resetCodeListener());
    recoveredSessionEmail().clear();
}

QCoro::Task<> CallbackHandler::redeemResetCode()
{
    AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
    const QString code = notifiers.resetCode.value();
    // Emptying the code after a failure changes the notifier and so leads back into this function
    // through the listener; this check ends that second pass.
    if (code.isEmpty()) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto exchange = DatabaseBackendSupabase::instance().client().auth().exchangeCodeForSession(code);
        const AuthSession session = co_await std::move(exchange);
        // The address has to be in place before the mode changes, because the change makes an open
        // page run showMode, which copies the address into its label.
        recoveredSessionEmail() = session.user.email;
        notifiers.passwordResetMode.setValue(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The invalid-link flag is raised last, so code reacting to it finds the mode off and the
        // code already emptied.
        notifiers.passwordResetMode.setValue(false);
        notifiers.resetCode.setValue(QString());
        notifiers.resetLinkInvalid.setValue(true);
        AppState::instance().logger().error(QStringLiteral("CallbackHandler - redeemResetCode: ") + errorText(failure));
    }
}

// Takes the current mode at construction, so a page opened after the code was redeemed starts with
// the password fields. The widgets of both modes are created once here, and showMode only switches
// their visibility.
PasswordRecoveryScreen::PasswordRecoveryScreen(QString email, QWidget *parent)
    : AuthPage(QStringLiteral("passwordRecovery"), 480, parent)
    , m_resetMode(authRedirectNotifiers().passwordResetMode.value())
{
    setObjectName(QStringLiteral("passwordRecoveryScreen"));
    m_helpButton = new HelpButton(HelpTopic::passwordChange);
    appBar()->setActions({m_helpButton});

    m_languageSelector = new LanguageSelector();
    cardLayout()->addWidget(m_languageSelector);

    const AppTexts &texts = AppState::instance().texts;
    const auto actOnEnter = [this] {
        startAction();
    };
    m_email = textInput(texts.emailOrUserName, actOnEnter);
    m_email->setObjectName(QStringLiteral("emailInput"));
    m_email->setText(email);
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    cardLayout()->addWidget(m_email);

    m_recoveredRow = new QWidget(card());
    m_recoveredRow->setObjectName(QStringLiteral("recoveredEmail"));
    auto *recovered = new QHBoxLayout(m_recoveredRow);
    recovered->setContentsMargins(0, 0, 0, 0);
    recovered->setSpacing(10);
    m_recoveredIcon = new QLabel(m_recoveredRow);
    m_recoveredEmail = new QLabel(m_recoveredRow);
    // Plain text keeps QLabel from interpreting an address that looks like markup.
    m_recoveredEmail->setTextFormat(Qt::PlainText);
    m_recoveredEmail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    recovered->addWidget(m_recoveredIcon, 0, Qt::AlignVCenter);
    recovered->addWidget(m_recoveredEmail, 1, Qt::AlignVCenter);
    cardLayout()->addWidget(m_recoveredRow);

    m_message = new QLabel(card());
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextFormat(Qt::PlainText);
    addFullWidthText(m_message);
    m_password = passwordInput(texts.password, &m_passwordEye, actOnEnter);
    m_password->setObjectName(QStringLiteral("passwordInput"));
    cardLayout()->addWidget(m_password);
    m_passwordRepeat = passwordInput(texts.passwordRepeat, &m_passwordRepeatEye, actOnEnter);
    m_passwordRepeat->setObjectName(QStringLiteral("passwordRepeatInput"));
    cardLayout()->addWidget(m_passwordRepeat);

    cardLayout()->addSpacing(4);
    m_button = accentButton(QStringLiteral("recoveryButton"));
    connect(m_button, &QPushButton::clicked, this, &PasswordRecoveryScreen::startAction);
    cardLayout()->addWidget(m_button);

    connect(&authRedirectNotifiers().passwordResetMode, &ValueNotifierSignals::changed, this, [this] {
        m_resetMode = authRedirectNotifiers().passwordResetMode.value();
        showMode();
    });
    showMode();
    restyleAll();
}

// Applies m_resetMode to the whole page: visible fields, tab order and focus target. It ends with
// retranslate and restyle because the title, the button text and the button icon depend on the
// mode too.
void PasswordRecoveryScreen::showMode()
{
    m_email->setVisible(!m_resetMode);
    m_recoveredRow->setVisible(m_resetMode);
    m_recoveredEmail->setText(recoveredSessionEmail());
    for (QWidget *widget : std::initializer_list<QWidget *>{m_message, m_password, m_passwordRepeat}) {
        widget->setVisible(m_resetMode);
    }
    if (m_resetMode) {
        setTabOrder(m_password->editor(), m_passwordRepeat->editor());
        setTabOrder(m_passwordRepeat->editor(), m_button);
        setFocusProxy(m_password);
    } else {
        setTabOrder(m_email->editor(), m_button);
        setFocusProxy(m_email);
    }
    retranslate();
    restyle();
}

void PasswordRecoveryScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    appBar()->setTitle(m_resetMode ? texts.changePassword : texts.passwordChangeLinkSend);
    const QList<QPair<AppTextFormField *, QString>> labels{
        {m_email, texts.emailOrUserName}, {m_password, texts.password}, {m_passwordRepeat, texts.passwordRepeat}};
    for (const auto &[field, label] : labels) {
        field->setLabel(label);
    }
    m_message->setText(texts.pleaseChangeYourPassword);
    m_button->setText(m_resetMode ? texts.changePassword : texts.passwordChangeLinkSend);
}

void PasswordRecoveryScreen::restyle()
{
    const AppColors &colors = AppState::instance().colors;
    // Falls back to the widget's palette when the theme has no valid text colour. The icon size
    // below is rounded to whole pixels: at a scale of 1.25, 22 becomes 27.5 and then 28.
    const QColor text = colors.text.isValid() ? colors.text : palette().windowText().color();
    m_recoveredIcon->setPixmap(materialIconPixmap(u"email", text, qRound(22 * iconScale())));
    TextStyle style = textStyleBodyBold();
    style.color = text;
    m_recoveredEmail->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(style.css()));
    styleLeadText(m_message);
    styleAccentButton(m_button, m_resetMode ? u"lockReset" : u"emailFast");
}

// Shared by the button and the Enter key. Destroying the page drops only the empty continuation,
// not the running coroutine, which is why both actions check a QPointer after waiting.
void PasswordRecoveryScreen::startAction()
{
    if (m_resetMode) {
        QCoro::connect(setNewPassword(), this, [] {});
    } else {
        QCoro::connect(sendResetLink(), this, [] {});
    }
}

// On a bad address the result comes only after the notice has been awaited. No member is used
// after that wait, so the caller must check for itself whether the page still exists.
QCoro::Task<bool> PasswordRecoveryScreen::checkEmail()
{
    if (isValidEmail(m_email->text().trimmed())) {
        co_return true;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto notice = showInfoDialog(this, texts.emailAddressNotCorrect, texts.errorRegisterProcess);
    co_await std::move(notice);
    co_return false;
}

QCoro::Task<> PasswordRecoveryScreen::sendResetLink()
{
    // Enter can start the action again while a request or notice is pending; the flag turns such a
    // second start into a no-op.
    if (m_busy) {
        co_return;
    }
    QPointer<PasswordRecoveryScreen> self(this);
    const auto done = busyUntilDone(this, &PasswordRecoveryScreen::m_busy);
    auto check = checkEmail();
    if (!co_await std::move(check) || !self) {
        co_return;
    }
    const QString email = m_email->text().trimmed();
    std::exception_ptr failure;
    try {
        // Runs after the address check, so a mistyped address leaves an earlier reset alone, and
        // before the request, so the listener is in place before the new link can be used.
        watchResetCode(true);
        SafeLoaderOverlay::forContext(this).show();
        auto request =
            DatabaseBackendSupabase::instance().client().auth().resetPasswordForEmail(email.toLower(), kResetRedirect);
        co_await std::move(request);
        if (!self) {
            co_return;
        }
        SafeLoaderOverlay::forContext(self).hide();
        // If the page was closed during the request, neither the notice nor a second close
        // follows.
        if (!self->isOpen()) {
            co_return;
        }
        const AppTexts &texts = AppState::instance().texts;
        const QString message = texts.emailPasswordChangeLinkSent + QStringLiteral(" ") + email + QStringLiteral("\n\n")
                                + texts.ifNoEmailArrivesCheck;
        auto notice = showInfoDialog(this, message, texts.passwordChangeLinkSend);
        co_await std::move(notice);
        if (self && self->isOpen()) {
            self->closePage();
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is kept and shown
        // after the block.
        failure = std::current_exception();
    }
    if (failure && self) {
        auto shown = self->showFailure(AppState::instance().texts.somethingWentWrongDuringRegistration, failure);
        co_await std::move(shown);
    }
}

QCoro::Task<> PasswordRecoveryScreen::setNewPassword()
{
    if (m_busy) {
        co_return;
    }
    QPointer<PasswordRecoveryScreen> self(this);
    const auto done = busyUntilDone(this, &PasswordRecoveryScreen::m_busy);
    // Outer spaces are removed before both the check and the update: typing " Harbour7 " sets
    // "Harbour7".
    const QString password = m_password->text().trimmed();
    const QString repeat = m_passwordRepeat->text().trimmed();
    if (const std::optional<QString> problem = newPasswordProblem(password, repeat)) {
        auto notice = showInfoDialog(this, *problem, AppState::instance().texts.unfortunatelyErrorOccurred);
        co_await std::move(notice);
        co_return;
    }

    std::exception_ptr failure;
    try {
        SupabaseAuth &auth = DatabaseBackendSupabase::instance().client().auth();
        UserAttributes attributes;
        attributes.password = password;
        SafeLoaderOverlay::forContext(this).show();
        auto update = auth.updateUser(attributes);
        // From here the work goes on even if the page is destroyed, because the hash renewal and
        // the sign-out use only local values. The address for the hash comes from this answer, as
        // the page's address field may be empty in reset mode. A false result of the renewal is
        // ignored, since it is also the normal answer when no offline hash exists for the address.
        const AuthUser user = co_await std::move(update);
        if (self) {
            SafeLoaderOverlay::forContext(self).hide();
        }
        requireAnsweredUser(user.id);
        // The backend clears a demanded password change in the user's row itself when the password changes.
        // The offline sign-in must not keep accepting the old password.
        auto rehash = OfflineSession::replacePasswordHash(user.email, password);
        (void)co_await std::move(rehash);
        // The recovered session was only for setting the password: the user signs in with the new one, and
        // no session of this account stays behind on the sign-in page.
        auto signOut = endBackendSessionHere(QStringLiteral("PasswordRecoveryScreen - setNewPassword"));
        co_await std::move(signOut);
        recoveredSessionEmail().clear();
        // The mode is shared, so it must be switched off even without a page; otherwise the next
        // page would open with password fields although the session has ended.
        if (!self || !self->isOpen()) {
            authRedirectNotifiers().passwordResetMode.setValue(false);
            co_return;
        }
        const AppTexts &texts = AppState::instance().texts;
        auto notice = showInfoDialog(this, texts.passwordWouldBeChanged, texts.passwordChange);
        co_await std::move(notice);
        // Switched off only after the notice, because the change immediately turns an open page
        // back into the link request form.
        authRedirectNotifiers().passwordResetMode.setValue(false);
        if (self && self->isOpen()) {
            self->closePage();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure before the mode was switched off leaves it on, so the password fields stay
    // available for another try.
    if (failure && self) {
        auto shown = self->showFailure(AppState::instance().texts.somethingWentWrongDuringRegistration, failure);
        co_await std::move(shown);
    }
}

} // namespace velmar
