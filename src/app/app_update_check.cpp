/*
 * Compares the installed version with the brand's policy and offers the update page when it is too
 * old. run() reads the version, awaits the policy, decides whether the minimum or the recommended
 * version is missed, and then awaits the dialog. The parsing and comparing helpers keep no state;
 * the dialog takes its texts and colours from AppState. What carries over from one run to the next
 * is recommendedPromptShown, and an exception from any step ends in the log.
 */
#include "app/app_update_check.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "backend/database_backend_supabase.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kIconSize = 28;
constexpr int kIconGap = 8;
constexpr int kVersionsGap = 12;
constexpr int kButtonRadius = 8;
constexpr int kButtonLabelPadding = 8;

QLabel *textLabel(const QString &text, const TextStyle &style, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    // QLabel guesses the format by default; as plain text, a version from the policy row is shown
    // as it stands, even if it looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

QWidget *promptTitle(const QString &text)
{
    auto *title = new QWidget();
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kIconGap);
    auto *icon = new QLabel(title);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(
        mdiPixmap(u"update", colorOr(AppState::instance().colors.highlight, QColor(0xFFFFC107)), kIconSize));
    icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    QLabel *label = textLabel(text, dialogTitleStyle(), QStringLiteral("title"), title);
    row->addWidget(label, 1, Qt::AlignVCenter);
    return title;
}

QWidget *promptContent(const QString &installed, const QString &required)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        textLabel(texts.newerVersionAppAvailableUpdate, textStyleBody(), QStringLiteral("message"), content));
    column->addSpacing(kVersionsGap);
    QString versions = texts.installedAndRequiredVersion;
    // Filled by name, so a translation may put the two in either order: "{current} / {required}"
    // becomes "1.2.0 / 1.3.0".
    versions.replace(QStringLiteral("{current}"), installed).replace(QStringLiteral("{required}"), required);
    column->addWidget(textLabel(versions, textStyleSmallBold(), QStringLiteral("versions"), content));
    // Takes up the spare height, which keeps both labels together at the top.
    column->addStretch(1);
    return content;
}

void styleFilledButton(QPushButton *button)
{
    const AppColors &colors = AppState::instance().colors;
    const QColor background = colorOr(colors.primary, QColor(0xFF1A2E52));
    // The dark primary lies close to the dark card: a faint outline keeps the button's shape visible.
    const QString border = colors.brightness == Brightness::dark
                               ? QStringLiteral("1px solid %1").arg(cssRgba(withAlpha(colors.text, 60)))
                               : QStringLiteral("none");
    button->setFlat(false);
    // Each arg call fills the lowest markers left, so the order of the calls matters: %1 to %3,
    // then %4, then %5, then %6 to %8. The side padding comes to 16 + 8 = 24 px. The pressed rule
    // stands last because a clicked button is also hovered and usually focused, and among equally
    // specific rules the last one wins.
    button->setStyleSheet(
        QStringLiteral("QPushButton { %1 background: %2; border: %3; border-radius: %4px;"
                       " padding: 8px %5px; min-height: 20px; }"
                       "QPushButton:hover { background: %6; }"
                       "QPushButton:focus { background: %7; }"
                       "QPushButton:pressed { background: %8; }")
            .arg(textStyleBodyAccent().css(), cssRgba(background), border)
            .arg(kButtonRadius)
            .arg(16 + kButtonLabelPadding)
            .arg(cssRgba(background.lighter(130)), cssRgba(background.lighter(140)), cssRgba(background.darker(120))));
}

} // namespace

QCoro::Task<> AppUpdateCheck::run(QWidget *contextWidget)
{
    // Turns null when the widget is destroyed, which can happen while the policy is loading; hence
    // the second test after the await.
    QPointer<QWidget> context(contextWidget);
    Logger &logger = AppState::instance().logger();
    try {
        const QString installed = installedAppVersion();
        if (context == nullptr) {
            co_return;
        }
        const std::optional<BrandAssetFolder> &folder = AppState::instance().brandAssetFolder;
        if (!folder.has_value()) {
            // Caught at the end of this method: without a brand the check ends with a log line and
            // no prompt.
            throw AppError(QStringLiteral("the brand is not set"));
        }
        const AppVersionPolicy policy = co_await loadVersionPolicy(folder->name);
        const bool belowMinimum = isBelowVersion(installed, policy.minVersion);
        const bool belowRecommended = isBelowVersion(installed, policy.recommendedVersion);
        if (!belowMinimum && !belowRecommended) {
            co_return;
        }
        if (!belowMinimum) {
            if (recommendedPromptShown) {
                co_return;
            }
            // Set before the prompt is awaited, so another run that starts while the dialog is
            // open stops at the test above. Falling below the minimum skips this block and leaves
            // the flag alone.
            recommendedPromptShown = true;
        }
        // The minimum goes first when both are missed: installed 1.2.0 with minimum 1.3.0 and
        // recommended 1.5.0 asks for 1.3.0.
        const QString required = belowMinimum ? policy.minVersion : policy.recommendedVersion;
        logger.warning(
            QStringLiteral("AppUpdateCheck: installed %1, required %2, forced false").arg(installed, required));
        if (context == nullptr) {
            co_return;
        }
        co_await showUpdatePrompt(context, installed, required, updatePageUrl());
    } catch (...) {
        logger.error(QStringLiteral("AppUpdateCheck - run: ") + errorText(std::current_exception()));
    }
}

// Takes the key by value, so the coroutine frame holds its own copy while the load is suspended.
QCoro::Task<AppVersionPolicy> loadVersionPolicy(QString brandKey)
{
    co_return co_await DatabaseBackendSupabase::instance().appVersionPolicyLoad(brandKey);
}

QString installedAppVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // Blanks alone count as no version, but any other text is returned untrimmed; parseVersion
    // trims what it compares.
    if (version.trimmed().isEmpty()) {
        throw AppError(QStringLiteral("the application has no version"));
    }
    return version;
}

QList<qint64> parseVersion(const QString &text)
{
    // " 1.4.x+17" is cut to "1.4.x" and gives [1, 4, 0]. A piece too large for qint64 fails to
    // convert and becomes 0 as well.
    const QString core = text.section(QLatin1Char('+'), 0, 0).trimmed();
    if (core.isEmpty()) {
        return {0};
    }
    QList<qint64> parts;
    for (const QString &piece : core.split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 value = piece.trimmed().toLongLong(&ok, 10);
        parts.append(ok ? value : 0);
    }
    return parts;
}

int compareVersions(const QString &a, const QString &b)
{
    const QList<qint64> left = parseVersion(a);
    const QList<qint64> right = parseVersion(b);
    const qsizetype length = qMax(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        // The default of 0 pads the shorter list. "1.10" against "1.9.3" is equal at the first
        // position, then 10 > 9 returns 1, where comparing the texts would put "1.10" first.
        const qint64 l = left.value(i, 0);
        const qint64 r = right.value(i, 0);
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    return 0;
}

bool isBelowVersion(const QString &installed, const QString &policy)
{
    if (policy.trimmed().isEmpty()) {
        return false;
    }
    // Strictly older: "2.0" installed under the policy "2.0.0" compares as 0 and is not below it.
    return compareVersions(installed, policy) < 0;
}

QString updatePageUrl()
{
    QString base = deployment::value(deployment::websiteBaseUrl);
    // The path appended below brings its own slash, so a base ending in "//" must lose both.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QStringLiteral("/try-sailing.html") + QStringLiteral("?lang=")
           + appLanguageCode(AppState::instance().user.language);
}

AppDialog *
buildUpdatePrompt(QWidget *context, const QString &installed, const QString &required, const QString &pageUrl)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("updatePromptDialog"));
    dialog->setWindowTitle(texts.updateAvailable);
    dialog->setTitleWidget(promptTitle(texts.updateAvailable));
    dialog->setContent(promptContent(installed, required), AppDialog::ContentHeight::content);

    QPushButton *later = dialog->addTextAction(texts.later);
    later->setObjectName(QStringLiteral("laterButton"));
    // The body style is put in front of the existing sheet, so rules already there come later and
    // win over equally specific ones. The other button's sheet is replaced as a whole by
    // styleFilledButton.
    later->setStyleSheet(QStringLiteral("QPushButton { %1 }").arg(textStyleBody().css()) + later->styleSheet());
    QPushButton *updateNow = dialog->addTextAction(texts.updateNow);
    updateNow->setObjectName(QStringLiteral("updateNowButton"));
    styleFilledButton(updateNow);

    QObject::connect(later, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(false);
    });
    // Copies `pageUrl`, because the click comes after this function has returned and its reference
    // parameter is gone. With the dialog as context object, the connection ends when the dialog is
    // destroyed.
    QObject::connect(updateNow, &QPushButton::clicked, dialog, [dialog, pageUrl] {
        if (!openExternalLink(pageUrl)) {
            AppState::instance().logger().warning(
                QStringLiteral("AppUpdateCheck - showUpdatePrompt: the update page could not be opened"));
            return;
        }
        dialog->closeWith(true);
    });
    updateNow->setFocus();
    return dialog;
}

QCoro::Task<> showUpdatePrompt(QWidget *context, QString installed, QString required, QString pageUrl)
{
    // Whatever value the dialog closes with is dropped here, so run() ends the same way after
    // either button.
    co_await openDialog(buildUpdatePrompt(context, installed, required, pageUrl));
}

} // namespace velmar
