/*
 * Takes a new e-mail address, asks the auth service to change it and then ends the session on this
 * device. Enter and the button both reach submit() through startSubmit(); it checks the input,
 * sends the request, raises the emailChangePending notifier and awaits signOut(). Errors thrown on
 * that path are collected in submit() and shown on the page if it still exists. The current
 * address and all texts are read from the shared AppState.
 */
#include "auth/email_change_screen.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "auth/auth_redirect.h"
#include "auth/session_end.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/busy_guard.h"
#include "platform/async/errors.h"
#include "platform/supabase/supabase_client.h"
#include "utils/color_utils.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace velmar
{

EmailChangeScreen::EmailChangeScreen(QWidget *parent)
    : AuthPage(QStringLiteral("emailChange"), 480, parent)
{
    setObjectName(QStringLiteral("emailChangeScreen"));
    m_helpButton = new HelpButton(HelpTopic::settingsUser);
    appBar()->setActions({m_helpButton});

    m_badge = new QLabel(card());
    cardLayout()->addWidget(m_badge, 0, Qt::AlignHCenter);
    m_explanation = new QLabel(card());
    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_explanation->setTextFormat(Qt::PlainText);
    m_explanation->setAlignment(Qt::AlignHCenter);
    addFullWidthText(m_explanation);

    m_current = new QLabel(card());
    m_current->setObjectName(QStringLiteral("currentEmail"));
    // The label shows an address taken from the user record; plain text keeps characters such as
    // "<" from being read as markup.
    m_current->setTextFormat(Qt::PlainText);
    m_current->setWordWrap(true);
    m_current->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cardLayout()->addWidget(m_current);

    AppTextFormFieldOptions options;
    options.label = AppState::instance().texts.newEmailAddress;
    options.maxLines = 1;
    options.keyboardKind = KeyboardKind::emailAddress;
    options.icon = InputIcon{QStringLiteral("email"), InputIcon::Font::material};
    options.showIcon = true;
    options.onSubmitted = [this](const QString &) {
        startSubmit();
    };
    options.look.lineWidth = 1;
    options.look.focusedLineWidth = 2;
    m_newEmail = new AppTextFormField(std::move(options), card());
    m_newEmail->setObjectName(QStringLiteral("newEmailInput"));
    cardLayout()->addWidget(m_newEmail);

    cardLayout()->addSpacing(4);
    m_button = accentButton(QStringLiteral("changeEmailButton"));
    connect(m_button, &QPushButton::clicked, this, &EmailChangeScreen::startSubmit);
    cardLayout()->addWidget(m_button);

    setTabOrder(m_newEmail->editor(), m_button);
    setFocusProxy(m_newEmail);
    // Has to follow the creation of the widgets: retranslate() and restyle() use the label, input
    // and button pointers without a null check.
    retranslate();
    restyleAll();
}

void EmailChangeScreen::retranslate()
{
    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    appBar()->setTitle(texts.changeEmail);
    m_explanation->setText(texts.enterNewEmailAddress);
    m_current->setText(texts.accountEmailAddress + QStringLiteral(": ") + state.user.email);
    m_newEmail->setLabel(texts.newEmailAddress);
    m_button->setText(texts.changeEmail);
}

void EmailChangeScreen::restyle()
{
    const AppState &state = AppState::instance();
    // Falls back to the widget palette while the application's colour set holds no valid text
    // colour, so the style sheets below always get a usable one.
    const QColor text = state.colors.text.isValid() ? state.colors.text : palette().windowText().color();
    TextStyle body = textStyleBody();
    body.color = text;
    m_explanation->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(body.css()));
    TextStyle current = textStyleBodyBold();
    current.color = withAlpha(text, 200);
    m_current->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(current.css()));
    styleBadge(m_badge, u"emailEditOutline");
    styleAccentButton(m_button, u"emailEdit");
}

void EmailChangeScreen::startSubmit()
{
    QCoro::connect(submit(), this, [] {});
}

QCoro::Task<> EmailChangeScreen::submit()
{
    // Enter can arrive again while a dialog or the request is still pending; the flag makes that
    // second call return before it touches anything.
    if (m_busy) {
        co_return;
    }
    // The page may be destroyed during any await below. From then on this pointer is null, so it
    // is tested before the page is used again.
    QPointer<EmailChangeScreen> self(this);
    // Held in a local for the whole coroutine, so the early returns after a notice release the
    // flag just as the normal end does.
    const auto done = busyUntilDone(this, &EmailChangeScreen::m_busy);
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    const QString email = m_newEmail->text().trimmed();
    const AppTexts &texts = AppState::instance().texts;
    if (!pattern.match(email).hasMatch()) {
        auto notice = showInfoDialog(this, texts.enterValidEMailAddress, texts.unfortunatelyErrorOccurred);
        co_await std::move(notice);
        co_return;
    }
    if (email.toLower() == AppState::instance().user.email.toLower()) {
        auto notice = showInfoDialog(this, texts.newEmailAddressIdentical, texts.unfortunatelyErrorOccurred);
        co_await std::move(notice);
        co_return;
    }

    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // dialog is awaited after the try block.
    std::exception_ptr failure;
    try {
        UserAttributes attributes;
        attributes.email = email;
        SafeLoaderOverlay::forContext(this).show();
        auto update = DatabaseBackendSupabase::instance().client().auth().updateUser(attributes);
        co_await std::move(update);
        if (self) {
            SafeLoaderOverlay::forContext(self).hide();
        }
        // The change is requested: this device signs out whether or not the page is still shown.
        authRedirectNotifiers().emailChangePending.setValue(true);
        // The pointer is null when the page was closed during the request; the sign-out still
        // runs, only without a widget as its context.
        auto end = signOut(QPointer<QWidget>(self.data()));
        co_await std::move(end);
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers a failed request as well as the AppError that signOut() throws. With the page gone
    // there is no place for the dialog, and the coroutine just ends.
    if (failure && self) {
        auto shown = self->showFailure(AppState::instance().texts.errorChangingEmail, failure);
        co_await std::move(shown);
    }
}

QCoro::Task<> EmailChangeScreen::signOut(QPointer<QWidget> context)
{
    auto end = signOutOnThisDevice(std::move(context), QStringLiteral("EmailChangeScreen - signOut"));
    // Only this outcome is turned into an error; with any other result the function returns
    // normally and submit() finishes without a message.
    if (co_await std::move(end) == SignOutFailure::secretStore) {
        // The change is requested, but the user stays signed in here: no sign-in page is to show the notice.
        authRedirectNotifiers().emailChangePending.setValue(false);
        throw AppError(AppState::instance().texts.secretStoreUnavailable);
    }
}

} // namespace velmar
