#include "auth/change_password_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "auth/offline_session.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/async/busy_guard.h"
#include "platform/async/errors.h"
#include "platform/supabase/supabase_client.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{

std::function<QWidget *()> ChangePasswordScreen::homePageFactory;

ChangePasswordScreen::ChangePasswordScreen(QWidget *parent)
    : AuthPage(QStringLiteral("changePassword"), 480, parent)
{
    setObjectName(QStringLiteral("changePasswordScreen"));
    appBar()->setBackVisible(false);
    // The help button for the password-change topic takes its place in the action row once the help pages
    // exist.

    auto *heading = new QHBoxLayout();
    heading->setSpacing(14);
    m_lockIcon = new QLabel(card());
    m_lockIcon->setObjectName(QStringLiteral("lockIcon"));
    heading->addWidget(m_lockIcon, 0, Qt::AlignTop);
    m_message = new QLabel(card());
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    // One line stands level with the icon; more lines start at its top.
    m_message->setMinimumHeight(44);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    heading->addWidget(m_message, 1);
    cardLayout()->addLayout(heading);

    const auto submitOnEnter = [this] {
        startSubmit();
    };
    const AppTexts &texts = AppState::instance().texts;
    m_password = passwordInput(texts.password, &m_passwordEye, submitOnEnter);
    m_password->setObjectName(QStringLiteral("passwordInput"));
    cardLayout()->addWidget(m_password);
    m_passwordRepeat = passwordInput(texts.passwordRepeat, &m_passwordRepeatEye, submitOnEnter);
    m_passwordRepeat->setObjectName(QStringLiteral("passwordRepeatInput"));
    cardLayout()->addWidget(m_passwordRepeat);

    cardLayout()->addSpacing(6);
    m_changeButton = accentButton(QStringLiteral("changePasswordButton"));
    connect(m_changeButton, &QPushButton::clicked, this, &ChangePasswordScreen::startSubmit);
    cardLayout()->addWidget(m_changeButton);

    // The eye buttons stay out of the Tab chain: Tab walks password, repeat, button.
    setTabOrder(m_password->editor(), m_passwordRepeat->editor());
    setTabOrder(m_passwordRepeat->editor(), m_changeButton);
    // Whoever focuses the page (the navigator does on push) lands in the first input.
    setFocusProxy(m_password);
    retranslate();
    restyleAll();
}

void ChangePasswordScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    appBar()->setTitle(texts.changePassword);
    m_message->setText(texts.pleaseChangeYourPassword);
    m_password->setLabel(texts.password);
    m_passwordRepeat->setLabel(texts.passwordRepeat);
    m_changeButton->setText(texts.changePassword);
}

void ChangePasswordScreen::restyle()
{
    styleBadge(m_lockIcon, u"shieldKeyOutline");
    styleLeadText(m_message);
    styleAccentButton(m_changeButton, u"lockReset");
}

void ChangePasswordScreen::startSubmit()
{
    QCoro::connect(submit(), this, [] {});
}

void ChangePasswordScreen::openHomePage()
{
    QWidget *home = homePageFactory ? homePageFactory() : new StartPage();
    Navigator *navigator = Navigator::of(this);
    // The home page grows over this one; then this page leaves the stack beneath it.
    startDetached([](QCoro::Task<QVariant> push) -> QCoro::Task<> {
        co_await std::move(push);
    }(pushPage(this, home)));
    if (navigator != nullptr) {
        navigator->remove(Navigator::pageOf(this));
    }
}

QCoro::Task<> ChangePasswordScreen::submit()
{
    if (m_submitting) {
        co_return;
    }
    QPointer<ChangePasswordScreen> self(this);
    const auto done = busyUntilDone(this, &ChangePasswordScreen::m_submitting);
    const QString password = m_password->text().trimmed();
    const QString repeat = m_passwordRepeat->text().trimmed();
    if (const std::optional<QString> problem = newPasswordProblem(password, repeat)) {
        auto notice = showInfoDialog(this, *problem, AppState::instance().texts.unfortunatelyErrorOccurred);
        co_await std::move(notice);
        co_return;
    }

    std::exception_ptr failure;
    try {
        UserAttributes attributes;
        attributes.password = password;
        // The request can take a while; the overlay keeps a second press (and the inputs) away meanwhile.
        SafeLoaderOverlay::forContext(this).show();
        const AuthUser user = co_await DatabaseBackendSupabase::instance().client().auth().updateUser(attributes);
        if (self) {
            SafeLoaderOverlay::forContext(self).hide();
        }
        requireAnsweredUser(user.id);
        // The backend clears the flag in the user's row itself once the stored password has changed, and a
        // client cannot write it; the save keeps the rest of the row in step with the record.
        UserData &current = AppState::instance().user;
        current.mustChangePassword = false;
        const UserData record = current;
        const DataAccessCall call{self.data(), true};
        // A failed save is logged by the data access; the password has changed all the same.
        const bool saved = co_await UserData::userDataSaveAndChange(call, record);
        Q_UNUSED(saved);
        // The offline sign-in must not keep accepting the old password.
        const bool rehashed = co_await OfflineSession::replacePasswordHash(record.email, password);
        Q_UNUSED(rehashed);
        if (!self || !self->isOpen()) {
            co_return;
        }
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.passwordChangedSuccessfully, texts.changePassword);
        if (!self || !self->isOpen()) {
            co_return;
        }
        openHomePage();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        auto shown = self->showFailure(AppState::instance().texts.errorOccurredWhileSendingPassword, failure);
        co_await std::move(shown);
    }
}

} // namespace velmar
