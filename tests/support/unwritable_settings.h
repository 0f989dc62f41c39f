#pragma once

#include "app/app_state.h"
#include "platform/settings/settings_store.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

namespace velmar::test
{

// Gives the application a settings store whose file can never be written: the folder it would go into is a
// plain file, which not even root can write into. It starts with the values of the store it replaces (the
// fixture's service hosts among them); every write keeps its value in memory and reports failure. The
// fixture's reset puts the usual store back.
class UnwritableSettings
{
public:
    UnwritableSettings()
    {
        const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
        QFile file(blocker);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        std::unique_ptr<SettingsStore> store;
        runTask([](QString path, SettingsStore *from, std::unique_ptr<SettingsStore> *out) -> QCoro::Task<> {
            std::unique_ptr<SettingsStore> opened = co_await SettingsStore::open(path);
            for (const QString &key : from->keys()) {
                const QJsonValue value = from->value(key);
                if (value.isString()) {
                    (void)co_await opened->setString(key, value.toString());
                } else if (value.isBool()) {
                    (void)co_await opened->setBool(key, value.toBool());
                } else if (value.isDouble()) {
                    (void)co_await opened->setDouble(key, value.toDouble());
                } else if (const std::optional<QStringList> list = from->getStringList(key)) {
                    (void)co_await opened->setStringList(key, *list);
                }
            }
            *out = std::move(opened);
        }(blocker + QStringLiteral("/settings.json"), &AppState::instance().preferences(), &store));
        EXPECT_TRUE(store != nullptr);
        if (store) {
            AppState::instance().setPreferences(std::move(store));
        }
    }

    UnwritableSettings(const UnwritableSettings &) = delete;
    UnwritableSettings &operator=(const UnwritableSettings &) = delete;

private:
    QTemporaryDir m_dir;
};

// Waits for the "Save failed" dialog saying that the settings could not be saved on this device (in the
// current language) and closes it as the user does; false when none was shown in time.
[[nodiscard]] inline bool closeSettingsNotSavedDialog()
{
    const AppTexts &texts = AppState::instance().texts;
    AppDialog *dialog = nullptr;
    const bool shown = QTest::qWaitFor(
        [&dialog, &texts] {
            dialog = shownDialog();
            const DialogTexts shownTexts = dialogTexts(dialog);
            return dialog != nullptr && shownTexts.title == texts.saveFailed
                   && shownTexts.message == texts.settingsNotSavedOnDevice;
        },
        int(scaled(std::chrono::seconds(5)).count()));
    if (shown) {
        pressClose(dialog);
    }
    return shown;
}

} // namespace velmar::test
