// The light and sound identification pages when the seamark catalogue cannot be read: the user is told so
// and the page closes instead of showing its progress indicator for ever.

#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "reference/lights/ui/light_character_identifier.h"
#include "reference/seamarks/seamark_catalog.h"
#include "reference/seamarks/sound_signal_identifier.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include <functional>

namespace velmar::identifier_catalogue_failure_test
{

// Fixture in which every catalogue read throws, so a page meets the failure as soon as it loads
// its data.
class IdentifierCatalogueFailure : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        (void)initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        // A catalogue kept from an earlier test would spare the page the read, and the throwing
        // reader would never be asked.
        resetSeamarkCatalogForTests();
        setSeamarkAssetReaderForTests([](const QString &path) -> QByteArray {
            throw SeamarkCatalogError(QStringLiteral("missing ") + path);
        });
        root = test::showRoot(QSize(500, 800));
    }

    void TearDown() override
    {
        // The window closes while the throwing reader is still installed; the reader, the
        // catalogue and the transition switch are process-wide and go back afterwards for the next
        // test.
        test::closeRoot(root);
        setSeamarkAssetReaderForTests({});
        resetSeamarkCatalogForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    std::unique_ptr<MainApp> root;
};

TEST_F(IdentifierCatalogueFailure, ThePageSaysSoAndCloses)
{
    // A row holds a factory, not a page, so each page is built only when its turn comes.
    const struct {
        const char *name;
        std::function<QWidget *()> create;
        QString title;
    } cases[] = {
        {"light identifier",
         [] {
             return static_cast<QWidget *>(new LightCharacterIdentifier());
         },
         AppState::instance().texts.identifyLightCharacter},
        {"sound identifier",
         [] {
             return static_cast<QWidget *>(new SoundSignalIdentifier());
         },
         AppState::instance().texts.identifySoundSignal},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // QPointer turns null when the page is deleted, so the wait below can look at it without
        // touching freed memory.
        QPointer<QWidget> page = c.create();
        root->navigator()->push(page);
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).title, c.title);
        EXPECT_EQ(test::dialogTexts(dialog).message, QStringLiteral("The catalogue could not be loaded."));
        test::pressClose(dialog);
        // Closing may take some turns of the event loop, which qWaitFor runs; deletion of the page
        // or another page on top both count.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return page.isNull() || root->navigator()->top() != page;
            },
            test::scaledMs()));
    }
}

} // namespace velmar::identifier_catalogue_failure_test
