/*
 * Finds the application's open dialogs, reads their texts and closes them on behalf of a test. The
 * waiting functions poll shownDialog() through QTest::qWaitFor, which keeps events running, with
 * time-outs stretched by scaled(). The waits for a certain title or message share
 * waitForShownDialog(), which compares what dialogTexts() reads from the dialog on top.
 */
#include "support/shown_dialogs.h"

#include "app/widgets/dialogs.h"
#include "support/test_env.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

namespace velmar::test
{

AppDialog *shownDialog()
{
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? nullptr : open.last();
}

AppDialog *waitForDialog(std::chrono::milliseconds timeout)
{
    (void)QTest::qWaitFor(
        [] {
            return shownDialog() != nullptr;
        },
        static_cast<int>(scaled(timeout).count()));
    // Looked up again after the wait, so a time-out needs no case of its own: it gives null.
    return shownDialog();
}

namespace
{

// The shown dialog once `matches` holds for it; null when it does not in time.
template <typename Matches>
AppDialog *waitForShownDialog(Matches matches, std::chrono::milliseconds timeout)
{
    AppDialog *found = nullptr;
    (void)QTest::qWaitFor(
        [&found, &matches] {
            AppDialog *shown = shownDialog();
            // Set anew on each poll, so an earlier candidate is never kept. The null check comes
            // first because a missing dialog reads as empty texts, which would match an empty
            // wanted title.
            found = shown != nullptr && matches(dialogTexts(shown)) ? shown : nullptr;
            return found != nullptr;
        },
        static_cast<int>(scaled(timeout).count()));
    return found;
}

} // namespace

AppDialog *waitForDialogTitled(const QString &title, std::chrono::milliseconds timeout)
{
    return waitForShownDialog(
        [&title](const DialogTexts &shown) {
            return shown.title == title;
        },
        timeout);
}

AppDialog *waitForDialogShowing(const DialogTexts &texts, std::chrono::milliseconds timeout)
{
    return waitForShownDialog(
        [&texts](const DialogTexts &shown) {
            return shown.title == texts.title && shown.message == texts.message;
        },
        timeout);
}

bool waitForNoDialog(std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(
        [] {
            return shownDialog() == nullptr;
        },
        static_cast<int>(scaled(timeout).count()));
}

DialogTexts dialogTexts(const AppDialog *dialog)
{
    DialogTexts texts;
    if (dialog == nullptr) {
        return texts;
    }
    // Labels are found by object name; when one is missing, its text stays empty.
    if (const auto *title = dialog->findChild<QLabel *>(QStringLiteral("title"))) {
        texts.title = title->text();
    }
    if (const auto *message = dialog->findChild<QLabel *>(QStringLiteral("message"))) {
        texts.message = message->text();
    }
    return texts;
}

void pressClose(AppDialog *dialog)
{
    if (dialog == nullptr) {
        return;
    }
    // The click may lead to the dialog's deletion, so the wait below asks this guard instead of
    // the raw pointer; hidden and destroyed both count as closed.
    QPointer<AppDialog> guard(dialog);
    if (auto *close = dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))) {
        close->click();
    }
    (void)QTest::qWaitFor(
        [guard] {
            return guard == nullptr || !guard->isVisible();
        },
        static_cast<int>(scaled(std::chrono::seconds(2)).count()));
    // The code that awaited the dialog goes on from the event loop.
    QTest::qWait(5);
}

} // namespace velmar::test
