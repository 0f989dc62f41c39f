/*
 * Checks what the entry sheet shows for a full entry, for one with nothing but an id, and for one
 * with a very long name. Each test builds a SeamarkCatalogEntry by hand and passes it to the
 * sheet, so no catalogue is loaded. The parts are then looked up by object name, which makes those
 * names a contract between the sheet and these tests. Fixed wording comes from the texts in
 * AppState, which have to be filled before the comparisons.
 */
#include "reference/seamarks/seamark_entry_sheet.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "reference/seamarks/seamark_graphic.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLabel>
#include <QTest>

namespace velmar::seamark_entry_sheet_test
{

using test::AppFixture;

class SeamarkEntrySheetPage : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        (void)initAssets();
        // Fills in the English wording that the expected headings and badges are compared with;
        // setting the language field alone would not be the same step.
        AppState::instance().texts.fill(AppLanguages::en);
    }

    // Every optional part is filled, so a test can take one away or replace it. The region is a
    // parameter because the badge depends on it.
    static SeamarkCatalogEntry buoyEntry(SeamarkRegion region)
    {
        SeamarkCatalogEntry entry;
        entry.id = QStringLiteral("portA");
        entry.category = SeamarkCategory::lateral;
        entry.region = region;
        entry.graphic = std::make_shared<const QJsonObject>(
            QJsonDocument::fromJson(R"({"type":"buoy","shape":"can","bands":["red"],"lightColor":"red"})").object());
        entry.lightCharacter = QStringLiteral("Fl R 4s");
        entry.name = QStringLiteral("Port-hand mark");
        entry.description = QStringLiteral("Red can.");
        entry.behavior = QStringLiteral("Keep it to port.");
        entry.mnemonic = QStringLiteral("Port wine is red.");
        return entry;
    }
};

TEST_F(SeamarkEntrySheetPage, RegionBadgeOnlyForOneRegion)
{
    struct Case {
        SeamarkRegion region;
        QString badge; // empty: no badge
    };

    const QList<Case> cases{
        {SeamarkRegion::both, QString()},
        {SeamarkRegion::a, QStringLiteral("IALA region A")},
        {SeamarkRegion::b, QStringLiteral("IALA region B")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(seamarkRegionName(c.region).toStdString());
        SeamarkEntrySheet sheet(buoyEntry(c.region));
        // findChild returns null when there is no such label. For region both the badge must not
        // exist at all; an empty or hidden label would fail the test.
        auto *badge = sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryRegionBadge"));
        if (c.badge.isEmpty()) {
            EXPECT_EQ(badge, nullptr);
        } else {
            ASSERT_NE(badge, nullptr);
            EXPECT_EQ(badge->text(), c.badge);
        }
    }
}

TEST_F(SeamarkEntrySheetPage, ShowsEveryPartOfAFullEntry)
{
    SeamarkEntrySheet sheet(buoyEntry(SeamarkRegion::a));
    EXPECT_EQ(sheet.appBar()->title(), QStringLiteral("Port-hand mark"));
    auto *graphic = sheet.findChild<SeamarkGraphic *>();
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->side(), 200);
    // This compares pointers, so a copy of the JSON with equal contents would not pass.
    EXPECT_EQ(graphic->graphic(), sheet.entry().graphic) << "the entry's own graphic object";
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryLightText"))->text(),
              QStringLiteral("<b>Light character</b>: Fl R 4s"));
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryDescription"))->text(), QStringLiteral("Red can."));
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryBehaviourHeading"))->text(),
              QStringLiteral("Behaviour"));
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryBehaviourText"))->text(),
              QStringLiteral("Keep it to port."));
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryMnemonicText"))->text(),
              QStringLiteral("Mnemonic: Port wine is red."));

    // The sheet is not built again: its existing labels have to take up the new language. The
    // heading and the badge are looked up once more, so the test also holds if the sheet replaces
    // the labels.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryBehaviourHeading"))->text(),
              QStringLiteral("Verhalten"));
    EXPECT_EQ(sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryRegionBadge"))->text(),
              QStringLiteral("IALA-Region A"));
}

TEST_F(SeamarkEntrySheetPage, AnEntryWithoutTextsShowsThePictureAndAnEmptyDescription)
{
    // Apart from the id the entry keeps its default values. The description label is still
    // created, with empty text, while the optional parts below must have no widget.
    SeamarkCatalogEntry entry;
    entry.id = QStringLiteral("unknown");
    SeamarkEntrySheet sheet(entry);
    EXPECT_NE(sheet.findChild<SeamarkGraphic *>(), nullptr);
    auto *description = sheet.findChild<QLabel *>(QStringLiteral("seamarkEntryDescription"));
    ASSERT_NE(description, nullptr);
    EXPECT_TRUE(description->text().isEmpty());
    for (const char *part :
         {"seamarkEntryRegionBadge", "seamarkEntryLightCharacter", "seamarkEntryBehaviour", "seamarkEntryMnemonic"}) {
        EXPECT_EQ(sheet.findChild<QWidget *>(QLatin1String(part)), nullptr) << part;
    }
    EXPECT_TRUE(sheet.appBar()->title().isEmpty());
}

TEST_F(SeamarkEntrySheetPage, ALongNameIsCutInTheAppBar)
{
    SeamarkCatalogEntry entry = buoyEntry(SeamarkRegion::both);
    entry.name = QStringLiteral("Restricted in her ability to manoeuvre: ball, diamond, ball, as seen from ahead");
    SeamarkEntrySheet sheet(entry);
    // The width is what forces the cut: the title can be shortened only after the sheet has been
    // laid out at 390 pixels. Hence the wait for the window and the extra round of events before
    // the label is read.
    sheet.resize(390, 700);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QCoreApplication::processEvents();
    ElidedLabel *title = nullptr;
    for (ElidedLabel *label : sheet.appBar()->findChildren<ElidedLabel *>()) {
        // The full text identifies the title, since the app bar may hold other elided labels and
        // the shown text is already cut.
        if (label->fullText() == entry.name) {
            title = label;
        }
    }
    ASSERT_NE(title, nullptr);
    EXPECT_NE(title->shownText(), entry.name);
    EXPECT_TRUE(title->shownText().endsWith(QStringLiteral("…")));
    EXPECT_FALSE(title->shownText().contains(QLatin1Char('\n')));
    EXPECT_LE(sheet.appBar()->height(), 80) << "one line, not wrapped";
}

} // namespace velmar::seamark_entry_sheet_test
