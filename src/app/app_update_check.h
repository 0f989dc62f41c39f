#pragma once

#include "app/app_version_policy.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace velmar
{

class AppDialog;

// After an online sign-in: compares the installed version with the brand's policy and, when it is older
// than the minimum or the recommended version, offers the product's update page. Never blocks: the prompt
// can always be closed with "Later".
class AppUpdateCheck
{
public:
    // Completes when the check and any prompt are over; never fails (failures are logged). A version below
    // the minimum is prompted at every call; one below only the recommended version once per run.
    static QCoro::Task<> run(QWidget *context);

    // Whether the prompt for a recommended (not minimum) version was shown in this run; never reset.
    static inline bool recommendedPromptShown = false;
};

// The policy of `brandKey` as the backend keeps it (empty texts when there is none or the load failed).
QCoro::Task<AppVersionPolicy> loadVersionPolicy(QString brandKey);

// The application version of this build (QCoreApplication::applicationVersion); raises an AppError when
// the application has none.
[[nodiscard]] QString installedAppVersion();

// The part before the first "+", trimmed, split at "."; each piece read as an integer with an optional
// sign, 0 where it does not read as one. Never empty: an empty text gives [0].
[[nodiscard]] QList<qint64> parseVersion(const QString &text);
// -1, 0 or +1; missing positions count as 0, so "2.0" equals "2.0.0".
[[nodiscard]] int compareVersions(const QString &a, const QString &b);
// False for a policy of blanks only (no policy); else whether `installed` is older than `policy`.
[[nodiscard]] bool isBelowVersion(const QString &installed, const QString &policy);

// The product web site's update page in the signed-in user's language.
[[nodiscard]] QString updatePageUrl();

// The update prompt, built but not opened: "Later" closes it, "Update now" opens `pageUrl` in the browser
// and then closes it (it stays open when the page cannot be opened).
[[nodiscard]] AppDialog *
buildUpdatePrompt(QWidget *context, const QString &installed, const QString &required, const QString &pageUrl);
// Opens the prompt over `context` and completes when it is closed.
QCoro::Task<> showUpdatePrompt(QWidget *context, QString installed, QString required, QString pageUrl);

} // namespace velmar
