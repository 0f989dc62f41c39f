/*
 * Shows the int1 section, symbol, plate and abbreviation screens in a real window and checks what
 * they list, draw and do on taps, drags, wheel turns and keys. The fixture first loads a small
 * catalogue through a replaced reader, because the screens read the process-wide lists, and then
 * opens the root window. A test pushes a page on the root's navigator, inspects its rows or sends
 * input, and where a tap should open another page waits for that page to come on top. Colours and
 * language come from AppState, and two tests change them.
 */
#include "reference/int1/int1_screens.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "reference/int1/int1_catalog.h"
#include "reference/int1/int1_widgets.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace velmar::int1_screens_test
{

// Sections: K with two symbols (one without picture), Q with a plate and a symbol, P with neither, and
// N with only a plate. The pictures are shipped ones (360 and 1080 px wide), one name is missing.
const QHash<QString, QByteArray> kScreenFiles{
    {QStringLiteral("assets/int1/int1_structure.json"), R"({
        "sections": [{"letter": "K"}, {"letter": "P"}, {"letter": "Q"}, {"letter": "N"}],
        "entries": [
            {"id": "K1", "section": "K", "symbol": "plate_buoy_shapes.png"},
            {"id": "K2", "section": "K", "symbol": ""},
            {"id": "Q1", "section": "Q", "symbol": "no_such_picture.png"}
        ],
        "plates": [{"id": "Q-plate", "section": "Q", "image": "plate_buoy_shapes.png"},
                   {"id": "N-plate", "section": "N", "image": "buoy_can.png"}]
    })"},
    {QStringLiteral("assets/int1/int1_abbreviations.json"), R"([
        {"abbreviation": "AIS", "entries": ["K2"], "international": true},
        {"abbreviation": "Rk", "entries": ["K1"], "reference": "K"},
        {"abbreviation": "Bn", "entries": ["nowhere", "K1"]},
        {"abbreviation": "Fl"}
    ])"},
    {QStringLiteral("assets/int1/int1_texts_en.json"), R"({
        "sections": {"K": "Rocks and wrecks", "P": "Lights", "Q": "Buoys", "N": "Areas"},
        "entries": {"K1": "A rock", "K2": "A wreck", "Q1": "A buoy", "Q-plate": "Buoy shapes", "N-plate": "Areas"},
        "terms": {"AIS": "Automatic identification", "Rk": "Rock, rocky", "Bn": "Beacon", "Fl": "Flashing, Chaise"}
    })"},
};

// Nothing is caught here: the files are meant to load, so an error should reach the code that runs
// the task.
QCoro::Task<> loadScreenCatalog()
{
    auto task = loadInt1Catalog();
    co_await std::move(task);
}

// Each test gets the catalogue above loaded in English, the light theme and a window of its own.
// AppState, the reader and the transition switch are shared by the process, so SetUp sets them all
// and TearDown puts the last two back.
class Int1Screens : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        setInt1AssetReaderForTests([](const QString &path) -> std::optional<QByteArray> {
            const auto found = kScreenFiles.constFind(path);
            if (found == kScreenFiles.constEnd()) {
                return std::nullopt;
            }
            return *found;
        });
        test::runTask(loadScreenCatalog());
        // The tests index the symbols as 0 to 2 without a check. A fatal failure in SetUp keeps
        // gtest from running the test body.
        ASSERT_EQ(int1Symbols().size(), 3);
        root = test::showRoot(QSize(700, 900));
    }

    void TearDown() override
    {
        // The window and its pages close first, while the state they were built on is still in
        // place.
        test::closeRoot(root);
        setInt1AssetReaderForTests({});
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Gives the page to the root's navigator, then lets pending events run so that layout is done
    // before the caller looks at it. The caller gets back its concrete type.
    template <typename Page>
    Page *push(Page *page)
    {
        root->navigator()->push(page);
        QCoreApplication::processEvents();
        return page;
    }

    // Waits until the navigator's top page is a `Page` and gives it.
    template <typename Page>
    Page *waitForTop()
    {
        Page *found = nullptr;
        // EXPECT, since gtest's ASSERT macros need a function without a return value. On a timeout
        // the result is null, so callers have to check it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                found = qobject_cast<Page *>(root->navigator()->top());
                return found != nullptr;
            },
            test::scaledMs()));
        return found;
    }

    QStringList rowKinds(const Int1Page *page)
    {
        QStringList kinds;
        for (QWidget *row : page->rows()) {
            kinds << row->objectName();
        }
        return kinds;
    }

    std::unique_ptr<MainApp> root;
};

TEST_F(Int1Screens, SectionScreenListsPlatesHeadingThenSymbols)
{
    struct Case {
        const char *letter;
        QStringList kinds;
    };

    // The heading depends on the plates, not on the symbols: K has no plate and no heading, N has
    // one plate and gets the heading with nothing below it.
    const QList<Case> cases{
        {"Q", {"int1PlateCard", "int1ChartSymbolsHeading", "int1SymbolTile"}},
        {"K", {"int1SymbolTile", "int1SymbolTile"}},
        {"N", {"int1PlateCard", "int1ChartSymbolsHeading"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.letter);
        auto *screen = push(new Int1SectionScreen(QString::fromLatin1(c.letter)));
        EXPECT_EQ(rowKinds(screen), c.kinds);
        root->navigator()->pop();
    }
    auto *screen = push(new Int1SectionScreen(QStringLiteral("Q")));
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Q — Buoys"));
    EXPECT_EQ(screen->rows().at(1)->property("text").toString(), QStringLiteral("Chart symbols"));
    EXPECT_EQ(qobject_cast<Int1PlateCard *>(screen->rows().at(0))->captionLabel()->text(),
              QStringLiteral("Buoy shapes"));
}

// The plate and the symbol pictures sit on white in either theme, with the caption in black.
TEST_F(Int1Screens, PictureCardsStayWhiteInTheDarkTheme)
{
    // Changed before the page is built, so its cards are created under the dark colours.
    applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::dark);
    auto *section = push(new Int1SectionScreen(QStringLiteral("Q")));
    auto *plate = qobject_cast<Int1PlateCard *>(section->rows().at(0));
    auto *tile = qobject_cast<Int1SymbolTile *>(section->rows().at(2));
    ASSERT_TRUE(plate && tile);
    const QImage plateShot = plate->grab().toImage();
    EXPECT_EQ(plateShot.pixelColor(plateShot.width() / 2, 4), QColor(Qt::white));
    const QImage tileShot = tile->grab().toImage();
    // The box position is in logical units while the grabbed image counts device pixels. At a
    // ratio of 2, a box at (10, 10) gives the point (40, 13) and the pixel (80, 26).
    const QPoint inBox = tile->pictureBox()->geometry().topLeft() + QPoint(30, 3);
    EXPECT_EQ(tileShot.pixelColor(inBox * tileShot.devicePixelRatio()), QColor(Qt::white));
    EXPECT_NE(tileShot.pixelColor(QPoint(tileShot.width() / 2, 4)), QColor(Qt::white)) << "the tile is a theme card";
}

TEST_F(Int1Screens, SectionListCountsSymbolsAndPlatesAndSkipsEmptySections)
{
    auto *holder = new QWidget();
    auto *list = new Int1SectionList(holder);
    list->resize(600, 600);
    push(holder);
    QStringList letters;
    QStringList counts;
    for (Int1SectionCard *card : list->cards()) {
        letters << card->letter();
        counts << card->countLabel()->text();
    }
    // P has neither symbols nor plates and is left out. Q counts one symbol and one plate, hence
    // 2; N counts its single plate.
    EXPECT_EQ(letters, (QStringList{"K", "Q", "N"}));
    EXPECT_EQ(counts, (QStringList{"2", "2", "1"}));
    EXPECT_EQ(list->cards().at(0)->titleLabel()->text(), QStringLiteral("Rocks and wrecks"));

    list->cards().at(1)->tap();
    Int1SectionScreen *section = waitForTop<Int1SectionScreen>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->letter(), QStringLiteral("Q"));
}

TEST_F(Int1Screens, SymbolTilesAndScreens)
{
    auto *section = push(new Int1SectionScreen(QStringLiteral("K")));
    const QList<QWidget *> rows = section->rows();
    auto *withPicture = qobject_cast<Int1SymbolTile *>(rows.at(0));
    auto *without = qobject_cast<Int1SymbolTile *>(rows.at(1));
    ASSERT_TRUE(withPicture && without);

    // The 1080 px picture is decoded at 360 px for the 60 px box.
    ASSERT_NE(withPicture->picture(), nullptr);
    EXPECT_EQ(withPicture->picture()->image().width(), kInt1TileDecodeWidth);
    // The height follows the width: 1080 to 360 is a third, so 157 stands for about 471 source
    // pixels.
    EXPECT_EQ(withPicture->picture()->image().height(), 157);
    // An empty picture name gives no picture widget, but the box keeps its 60 by 60 size.
    EXPECT_EQ(without->picture(), nullptr);
    EXPECT_EQ(without->pictureBox()->size(), QSize(60, 60));
    EXPECT_EQ(without->idLabel()->text(), QStringLiteral("K2"));
    EXPECT_EQ(without->textLabel()->fullText(), QStringLiteral("A wreck"));

    without->tap();
    Int1SymbolScreen *screen = waitForTop<Int1SymbolScreen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("K2"));
    auto *none = screen->findChild<QLabel *>(QStringLiteral("int1NoIllustration"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("No illustration"));
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("int1SymbolSection"))->text(),
              QStringLiteral("K — Rocks and wrecks"));
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("int1SymbolText"))->text(), QStringLiteral("A wreck"));
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("int1SymbolSource"))->text(),
              AppState::instance().texts.sourceNoaaUSChart);

    auto *pictured = push(new Int1SymbolScreen(int1Symbols().at(0)));
    EXPECT_EQ(pictured->findChild<QLabel *>(QStringLiteral("int1NoIllustration")), nullptr);
    EXPECT_NE(pictured->findChild<Int1FitPicture *>(QStringLiteral("int1SymbolPicture")), nullptr);
}

TEST_F(Int1Screens, MissingPictureShowsTheBrokenImagePlaceholder)
{
    // Symbol 2 is Q1, whose file does not exist. The tile lives on the stack, without a page or a
    // tap action.
    Int1SymbolTile tile(int1Symbols().at(2), {});
    ASSERT_NE(tile.picture(), nullptr);
    EXPECT_FALSE(tile.picture()->image().isNull());
    // The width tells the placeholder from a decoded picture, which in the tile test above is
    // exactly kInt1TileDecodeWidth wide.
    EXPECT_LT(tile.picture()->image().width(), kInt1TileDecodeWidth);
}

TEST_F(Int1Screens, PlateViewerZoomsAndPansUpToEightTimes)
{
    auto *section = push(new Int1SectionScreen(QStringLiteral("Q")));
    qobject_cast<Int1PlateCard *>(section->rows().at(0))->tap();
    Int1PlateViewer *viewer = waitForTop<Int1PlateViewer>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->appBar()->title(), QStringLiteral("Buoy shapes"));
    Int1ZoomView *view = viewer->view();
    // The fitted rectangle depends on the view's final size, so it is taken only once the window
    // is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QRectF fitted = view->pictureRect();
    EXPECT_LE(fitted.width(), view->width() + 0.5);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);

    // Dragging at zoom 1 moves nothing: the picture fits.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(view, QPoint(260, 240));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(260, 240));
    EXPECT_EQ(view->pan(), QPointF());

    const QPointF centre = QRectF(view->rect()).center();
    // Twenty steps of 120, one wheel notch each, are more than needed; the zoom has to stop
    // exactly at its limit. The pointer is at the centre, so the picture grows evenly and the pan
    // stays zero.
    for (int notch = 0; notch < 20; ++notch) {
        QWheelEvent wheel(centre,
                          view->mapToGlobal(centre),
                          QPoint(),
                          QPoint(0, 120),
                          Qt::NoButton,
                          Qt::NoModifier,
                          Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(view, &wheel);
    }
    EXPECT_DOUBLE_EQ(view->zoom(), Int1ZoomView::kMaxZoom);
    EXPECT_NEAR(view->pictureRect().width(), fitted.width() * 8, 0.5);

    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(view, QPoint(150, 170));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(150, 170));
    // The pan equals the drag: 150 - 200 = -50 and 170 - 200 = -30.
    EXPECT_EQ(view->pan(), QPointF(-50, -30));

    // Panning stops at the picture's edge.
    view->panBy(QPointF(100000, 100000));
    // The huge step is cut so that the left and top edges of the picture meet those of the view.
    EXPECT_NEAR(view->pictureRect().left(), 0.0, 0.5);
    EXPECT_NEAR(view->pictureRect().top(), 0.0, 0.5);

    // Left has no room here; Right shows more of the right side, which moves the picture's left
    // edge below zero.
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_NEAR(view->pictureRect().left(), 0.0, 0.5);
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_LT(view->pictureRect().left(), -1.0);
    QTest::keyClick(view, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(view->zoom(), Int1ZoomView::kMaxZoom);
    // More presses than needed: the zoom stops at 1 and the pan goes back to zero, since a fitted
    // picture has nothing to move.
    for (int press = 0; press < 20; ++press) {
        QTest::keyClick(view, Qt::Key_Minus);
    }
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);
    EXPECT_EQ(view->pan(), QPointF());
}

// Skips rows that are not cards, such as the "No results" label, and keeps the order shown.
QStringList shownAbbreviations(const Int1AbbreviationsScreen *screen)
{
    QStringList names;
    for (QWidget *row : screen->rows()) {
        if (row->objectName() == QLatin1StringView("int1AbbreviationCard")) {
            names << row->property("abbreviation").toString();
        }
    }
    return names;
}

TEST_F(Int1Screens, AbbreviationsSearchOpensAndClosesEmpty)
{
    auto *screen = push(new Int1AbbreviationsScreen());
    EXPECT_FALSE(screen->searchMode());
    EXPECT_FALSE(screen->searchField()->isVisible());
    EXPECT_EQ(screen->titleLabel()->text(), QStringLiteral("Abbreviations"));
    EXPECT_EQ(shownAbbreviations(screen), (QStringList{"AIS", "Rk", "Bn", "Fl"}));

    QTest::mouseClick(screen->searchButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->searchMode());
    EXPECT_TRUE(screen->searchField()->isVisible());
    EXPECT_EQ(screen->searchField()->placeholderText(), QStringLiteral("Number, abbreviation or term…"));
    // The field and query() keep the spaces as typed; only the filter trims them. "ais" matches
    // AIS itself and Fl through "Chaise".
    QTest::keyClicks(screen->searchField(), QStringLiteral("  ais "));
    EXPECT_EQ(screen->query(), QStringLiteral("  ais "));
    EXPECT_EQ(shownAbbreviations(screen), (QStringList{"AIS", "Fl"}));

    screen->searchField()->setText(QStringLiteral("zzz"));
    ASSERT_EQ(screen->rows().size(), 1);
    EXPECT_EQ(screen->rows().at(0)->objectName(), QStringLiteral("int1AbbreviationsNoResults"));
    EXPECT_EQ(qobject_cast<QLabel *>(screen->rows().at(0))->text(), QStringLiteral("No results"));

    // The same button closes the search, which must also clear the query; otherwise a hidden
    // filter would keep cutting the list.
    QTest::mouseClick(screen->searchButton(), Qt::LeftButton);
    EXPECT_FALSE(screen->searchMode());
    EXPECT_EQ(screen->query(), QString());
    EXPECT_EQ(screen->searchField()->text(), QString());
    EXPECT_EQ(shownAbbreviations(screen).size(), 4);

    QTest::mouseClick(screen->searchButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->searchMode());
    EXPECT_EQ(screen->searchField()->text(), QString());
    EXPECT_EQ(shownAbbreviations(screen).size(), 4);
}

TEST_F(Int1Screens, AbbreviationRowsLinkOnlyToKnownSymbols)
{
    auto *screen = push(new Int1AbbreviationsScreen());
    QHash<QString, Int1Card *> cards;
    for (QWidget *row : screen->rows()) {
        cards.insert(row->property("abbreviation").toString(), qobject_cast<Int1Card *>(row));
    }
    const auto meaning = [&](const char *name) {
        return cards.value(QString::fromLatin1(name))
            ->findChild<QLabel *>(QStringLiteral("int1AbbreviationMeaning"))
            ->text();
    };
    EXPECT_EQ(meaning("Rk"), QStringLiteral("Rock, rocky  ·  See K"));
    EXPECT_EQ(meaning("AIS"), QStringLiteral("Automatic identification"));
    EXPECT_NE(cards.value(QStringLiteral("AIS"))->findChild<QLabel *>(QStringLiteral("int1InternationalBadge")),
              nullptr);
    EXPECT_EQ(cards.value(QStringLiteral("Rk"))->findChild<QLabel *>(QStringLiteral("int1InternationalBadge")),
              nullptr);

    // "Bn" names an unknown symbol first, "Fl" none: no chevron, and a tap does nothing.
    for (const char *name : {"Bn", "Fl"}) {
        Int1Card *card = cards.value(QString::fromLatin1(name));
        EXPECT_FALSE(card->isTappable()) << name;
        EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("int1Chevron")), nullptr) << name;
        QTest::mouseClick(card, Qt::LeftButton);
        // Lets a page that the tap might have opened come on top before the check.
        QCoreApplication::processEvents();
        EXPECT_EQ(root->navigator()->top(), screen) << name;
    }

    // Rk names K1 first, which exists, so this card opens that symbol.
    Int1Card *rock = cards.value(QStringLiteral("Rk"));
    EXPECT_NE(rock->findChild<QLabel *>(QStringLiteral("int1Chevron")), nullptr);
    QTest::mouseClick(rock, Qt::LeftButton);
    Int1SymbolScreen *symbol = waitForTop<Int1SymbolScreen>();
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->symbol().id, QStringLiteral("K1"));
}

TEST_F(Int1Screens, ScreensFollowTheLanguage)
{
    auto *screen = push(new Int1AbbreviationsScreen());
    // The open screen is not pushed again: changing the texts alone has to update it, before the
    // next line runs.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(screen->titleLabel()->text(), QStringLiteral("Abkürzungen"));
    // The row is fetched after the change, in case the rows were rebuilt. Row 1 is Rk, and only
    // the end is compared, the part that comes from the app's texts.
    const QLabel *meaning = screen->rows().at(1)->findChild<QLabel *>(QStringLiteral("int1AbbreviationMeaning"));
    EXPECT_TRUE(meaning->text().endsWith(QStringLiteral("Siehe K"))) << meaning->text().toStdString();
}

} // namespace velmar::int1_screens_test
