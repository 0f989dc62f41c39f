/*
 * Asks for an e-mail address and a name, sends the invitation to the backend and closes with the
 * result. showCrewInviteDialog opens the dialog and awaits the value that invite passes to
 * closeWith. invite runs as a detached coroutine, started by the button or by submitting the name,
 * and m_busy keeps a second one from starting during a request. A failed request leaves the dialog
 * open with a message, so the user can correct the input and try again.
 */
#include "cruises/crew_invite_dialog.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/ui/icon_font.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{

CrewInviteDialog::CrewInviteDialog(QWidget *context, QString cruiseId)
    : AppDialog(context)
    , m_cruiseId(std::move(cruiseId))
    , m_email(nullptr)
    , m_name(nullptr)
    , m_error(new QLabel())
    , m_close(nullptr)
    , m_invite(nullptr)
{
    setObjectName(QStringLiteral("crewInviteDialog"));
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.inviteCrewMember);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *intro = new QLabel(texts.registeredVelmarUsersJoinCrew);
    intro->setObjectName(QStringLiteral("message"));
    intro->setWordWrap(true);
    // Colour and size are written into the style sheet as they are at this moment; 14 px at a font
    // scale of 1.5 becomes 21 px.
    intro->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; }")
                             .arg(themeTextColor().name())
                             .arg(qRound(14 * fontScale())));
    column->addWidget(intro);

    AppTextFormFieldOptions email;
    email.maxLines = 1;
    email.label = texts.emailAddress;
    email.keyboardKind = KeyboardKind::emailAddress;
    email.icon = InputIcon{QStringLiteral("emailOutline"), InputIcon::Font::mdi};
    email.showIcon = true;
    // The name field does not exist yet when this lambda is made; m_name is read only when the
    // address is submitted, after the constructor has built the field.
    email.onSubmitted = [this](const QString &) {
        m_name->editor()->setFocus();
    };
    m_email = new AppTextFormField(email);
    m_email->setObjectName(QStringLiteral("inviteEmailField"));
    column->addWidget(m_email);

    AppTextFormFieldOptions name;
    name.maxLines = 1;
    name.label = texts.cruiseName;
    name.keyboardKind = KeyboardKind::name;
    name.icon = InputIcon{QStringLiteral("accountOutline"), InputIcon::Font::mdi};
    name.showIcon = true;
    name.onSubmitted = [this](const QString &) {
        // setBusy disables the buttons but not the fields, so submitting the name can still fire
        // during a request and needs this test.
        if (!m_busy) {
            startDetached(invite());
        }
    };
    m_name = new AppTextFormField(name);
    m_name->setObjectName(QStringLiteral("inviteNameField"));
    column->addWidget(m_name);

    m_error->setObjectName(QStringLiteral("inviteError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; }")
                               .arg(AppState::instance().colors.error.name())
                               .arg(qRound(13 * fontScale())));
    // While hidden, the label takes no room in the column; setError shows it once there is a text.
    m_error->hide();
    column->addWidget(m_error);
    setContentWidth(500);
    setContent(content, ContentHeight::content);

    m_close = addIconAction(u"closeCircleOutline", texts.close);
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    m_invite = addTextAction(texts.invite);
    m_invite->setObjectName(QStringLiteral("inviteButton"));
    m_invite->setIcon(mdiIcon(u"sendOutline", themeTextColor(), 20));
    connect(m_invite, &QPushButton::clicked, this, [this] {
        if (!m_busy) {
            startDetached(invite());
        }
    });
    m_email->editor()->setFocus();
}

// Needs both buttons, which the constructor builds after the fields. The close button is disabled
// too, so that it cannot end the dialog in the middle of a request.
void CrewInviteDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_close->setEnabled(!busy);
    m_invite->setEnabled(!busy);
}

void CrewInviteDialog::setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QCoro::Task<> CrewInviteDialog::invite()
{
    if (m_busy) {
        co_return;
    }
    // The dialog may be deleted while the request is awaited. This guarded pointer lives in the
    // coroutine's own frame and turns null in that case, so it can be tested without touching the
    // dialog.
    QPointer<CrewInviteDialog> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString email = m_email->text().trimmed().toLower();
    static const QRegularExpression form(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (!form.match(email).hasMatch()) {
        setError(texts.enterValidEmailAddress);
        co_return;
    }
    setError(QString());
    // Set before the first co_await, so a second trigger already finds m_busy true. An address
    // refused above never gets this far and leaves the buttons enabled.
    setBusy(true);
    std::optional<CrewInviteResult> result;
    QString failure;
    try {
        const DataAccessCall call{QPointer<QWidget>(this), true};
        auto send = DatabaseBackendSupabase::instance().crewInvite(call, m_cruiseId, email, m_name->text().trimmed());
        result = co_await std::move(send);
    } catch (...) {
        // result stays empty on this path, which is what leads to the messages below.
        failure = errorText(std::current_exception());
    }
    // The order matters: isVisible is a call on the dialog itself and may be made only once self
    // shows that it still exists. If the dialog is gone or hidden, the outcome is dropped without
    // a message.
    if (!self || !isVisible()) {
        co_return;
    }
    setBusy(false);
    if (result) {
        closeWith(QVariant::fromValue(*result));
        co_return;
    }
    // The general message stands unless the error text contains one of the two codes. contains
    // finds a code inside a longer text, and if both were present, the later test would win.
    QString message = texts.invitationCouldNotSent;
    if (failure.contains(QLatin1String("EMAIL_INVALID"))) {
        message = texts.enterValidEmailAddress;
    }
    if (failure.contains(QLatin1String("CRUISE_NOT_SAVED"))) {
        message = texts.saveCruiseFirstBeforeInviting;
    }
    setError(message);
}

QCoro::Task<std::optional<CrewInviteResult>> showCrewInviteDialog(QWidget *context, QString cruiseId)
{
    auto *dialog = new CrewInviteDialog(context, std::move(cruiseId));
    const QVariant value = co_await openDialog(dialog);
    // Without a CrewInviteResult the dialog ended with no invitation made known to it; failures
    // were shown inside the dialog and are not passed on to the caller.
    if (!value.isValid() || !value.canConvert<CrewInviteResult>()) {
        co_return std::nullopt;
    }
    co_return value.value<CrewInviteResult>();
}

} // namespace velmar
