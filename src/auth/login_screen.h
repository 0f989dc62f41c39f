#pragma once

#include "platform/async/async.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace velmar
{

class AppBar;
class AppTextFormField;
class ConnectionStatusChip;
class HelpButton;
class LanguageSelector;

// The sign-in page: the first page after start-up and the page every sign-out returns to. It takes an
// e-mail address and a password, keeps probing whether the internet is reachable (every 5 seconds) and then
// signs in online or from the offline snapshot, tries the automatic sign-in with the stored password once it
// knows whether it is online, offers the offline sign-in while a snapshot exists for the typed address, and
// shows the notices that the redirect server's flags ask for.
//
// The stored password ("supabase_key" in the secret store) is used only while automatic sign-in is on, or
// after a biometric confirmation where the platform offers one; otherwise Login needs a typed password.
class LoginScreen : public QWidget
{
    Q_OBJECT

public:
    explicit LoginScreen(QWidget *parent = nullptr);
    ~LoginScreen() override;

    // Makes this page the one that start-up shows first and that a lost session returns to.
    static void install();

    // One probe of the internet connection; updates the badge and the path of the Login button. Never fails.
    QCoro::Task<> checkConnectivity();
    // Whether an offline snapshot exists for the typed address (shows or hides the offline button).
    QCoro::Task<> checkOfflineSnapshot();
    // Starts the local redirect server unless it runs; does not wait for it.
    void ensureRedirectServer();
    // "Register" and "Password ?": the redirect server for the e-mailed links, then the page (the recovery
    // page with the typed address).
    void openRegistration();
    void openPasswordRecovery();

    // The Login button: offline sign-in while the probe found no internet, else the online sign-in followed
    // by the post-login sequence. Completes when all of that is over.
    QCoro::Task<> login();
    // The post-login sequence after a successful online sign-in with `password`; it ends by replacing this
    // page with the change-password page or the home screen.
    QCoro::Task<> afterLogin(QString password);
    // The sign-in from the offline snapshot with the trimmed inputs.
    QCoro::Task<> loginOffline(QString email, QString password);
    // Reads the automatic-login setting and, where it may be used, the stored password; with automatic
    // sign-in on it waits for the first connectivity probe and signs in.
    QCoro::Task<> autoLogin();

    [[nodiscard]] bool isOnline() const { return m_isOnline; }

    [[nodiscard]] bool offlineDataAvailable() const { return m_offlineDataAvailable; }

    [[nodiscard]] bool automaticLogin() const { return m_automaticLogin; }

    [[nodiscard]] bool useBiometrics() const { return m_useBiometrics; }

    [[nodiscard]] bool hasStoredPassword() const { return m_storedPassword.has_value(); }

    [[nodiscard]] bool obscurePassword() const { return m_obscurePassword; }

    [[nodiscard]] AppTextFormField *emailField() const { return m_email; }

    [[nodiscard]] AppTextFormField *passwordField() const { return m_password; }

    [[nodiscard]] QToolButton *eyeButton() const { return m_eye; }

    [[nodiscard]] QPushButton *loginButton() const { return m_loginButton; }

    [[nodiscard]] QPushButton *offlineButton() const { return m_offlineButton; }

    [[nodiscard]] QPushButton *passwordRecoveryButton() const { return m_recoveryButton; }

    [[nodiscard]] QPushButton *registerButton() const { return m_registerButton; }

    [[nodiscard]] ConnectionStatusChip *statusChip() const { return m_statusChip; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // Replaceable parts, for tests.
    struct Hooks {
        // The connectivity probe; none: a TCP connection to the deployment's probe host.
        std::function<QCoro::Task<bool>()> probe;
        // Told the name of each step of the post-login sequence as it starts.
        std::function<void(const QString &step)> onStep;
    };

    [[nodiscard]] static Hooks &hooks();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void restyle();
    // Brings badge, Login button and offline button in line with the state.
    void rebuild();
    // Whether the page still stands in its navigator (always true outside one).
    [[nodiscard]] bool isShown() const;
    // Closes this page and opens `next` in its place.
    void replaceWith(QWidget *next);
    void toggleObscurePassword();
    void afterFirstFrame();
    void resetLinkInvalidChanged();
    // Once a reset code has been redeemed: the recovery page in its reset mode.
    void passwordResetModeChanged();
    void openPage(QWidget *page);
    // Back from a registration: the new address, an empty and hidden password.
    void showRegisteredAccount(const QString &email);
    void step(const QString &name);
    // The password to use when none was typed: the stored one where automatic sign-in or a biometric
    // confirmation allows it.
    [[nodiscard]] bool storedPasswordUsable() const;
    void forgetStoredPassword();

    AppBar *m_appBar = nullptr;
    ConnectionStatusChip *m_statusChip = nullptr;
    HelpButton *m_helpButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_card = nullptr;
    QLabel *m_logo = nullptr;
    LanguageSelector *m_languageSelector = nullptr;
    AppTextFormField *m_email = nullptr;
    AppTextFormField *m_password = nullptr;
    QToolButton *m_eye = nullptr;
    QPushButton *m_loginButton = nullptr;
    QPushButton *m_offlineButton = nullptr;
    QPushButton *m_recoveryButton = nullptr;
    QPushButton *m_registerButton = nullptr;

    bool m_obscurePassword = true;
    bool m_automaticLogin = false;
    bool m_useBiometrics = false;
    std::optional<QString> m_storedPassword;
    bool m_isOnline = true;
    bool m_offlineDataAvailable = false;
    QTimer m_connectivityTimer;
    bool m_probeRunning = false;
    // Completed by the first connectivity probe; the automatic sign-in waits for it.
    std::shared_ptr<Completion<bool>> m_firstProbe;
    int m_snapshotCheck = 0;
    int m_signInsRunning = 0;
    bool m_shownOnce = false;
    bool m_rebuildConnected = false;
};

} // namespace velmar
