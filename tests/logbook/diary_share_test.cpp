// Sharing a diary entry: the picture mosaic, the caption, the card and its picture file, and the share screen
// with its pictures fetched from a scripted backend.
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/snack_bar.h"
#include "backend/scripted_backend.h"
#include "logbook/diary_share_card.h"
#include "logbook/diary_share_screen.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/images/image_cache.h"
#include "support/shown_root.h"
#include "support/temp_path_guard.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace velmar
{
namespace
{

// This is both the id of the sample entries and the middle of the expected file name. It has to
// keep the form of a plain UUID, because diaryShareFileName refuses other ids and the share tests
// would then find no file.
const QString kShareUuid = QStringLiteral("6b0f4a3e-2c1d-4e5f-9a8b-7c6d5e4f3a2b");
// The closing line of each caption made for AppBrand::velmar. The fourth tag is the brand's own;
// the other four are the same for the second brand.
const QString kShareHashtags = QStringLiteral("#sailing #segeln #törn #velmar #sailinglife");

// Midnight on 1 January 1900 stands for "no date": the caption and the card leave the date out for
// it instead of printing 01.01.1900.
QDateTime shareNoDate()
{
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0));
}

// Zut on 12 June 2025 with the weather and miles of a fine day; the caption's example.
DiaryEntriesData shareExampleEntry()
{
    DiaryEntriesData entry;
    entry.id = kShareUuid;
    entry.entryDate = QDateTime(QDate(2025, 6, 12), QTime(18, 30));
    entry.title = QStringLiteral("Kornati");
    entry.text = QStringLiteral("Great day");
    entry.placeName = QStringLiteral("Zut");
    // The values are not whole, so that the expected texts show the rounding: 24.2 becomes 24 °C,
    // 12.4 becomes 12 kn, gusts of 18.1 become ↑18, 23.44 miles become 23.4 sm, and 315 degrees
    // read as NW.
    entry.temperatureC = 24.2;
    entry.windSpeedKnots = 12.4;
    entry.windGustKnots = 18.1;
    entry.windDirectionDegrees = 315;
    entry.milesOfDay = 23.44;
    return entry;
}

// An entry with nothing in it, not even a date.
DiaryEntriesData shareBareEntry()
{
    DiaryEntriesData entry;
    entry.id = kShareUuid;
    entry.entryDate = shareNoDate();
    return entry;
}

// Encodes a picture of one colour in memory, as the backend would send it. PNG is lossless, so the
// colour survives the trip, and the default 40 by 30 size covers pixel (5, 5), which the screen
// tests read.
QByteArray shareSolidPng(const QColor &color, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The position gives the picture its colour: "p1" is served in the first one, "p6" in the last.
// Reordering the list is harmless as long as the handler and the tests both index it.
const QColor kShareColors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan};

// Allows each channel to be off by up to 11, which absorbs small differences from scaling and
// drawing. The colours in kShareColors differ by 255 in at least one channel, so the tolerance
// cannot take one for another.
bool shareSameColor(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12
           && std::abs(a.blue() - b.blue()) < 12;
}

TEST(DiaryShareMosaic, CellsOfOneToFourPicturesTwoApart)
{
    const QRectF area(0, 0, 360, 250);
    // Two columns with a gap of 2 share 360 - 2 = 358 points. The large cell takes two thirds of
    // that, about 238.67, and the column beside it keeps about 119.33.
    const qreal third = 358.0 * 2 / 3;

    // Halves come from the same sum: (360 - 2) / 2 = 179 wide with the second column at 181, and
    // (250 - 2) / 2 = 124 high with the second row at 126. No pictures give no cells.
    const struct {
        int count;
        QList<QRectF> cells;
    } cases[] = {
        {0, {}},
        {1, {QRectF(0, 0, 360, 250)}},
        {2, {QRectF(0, 0, 179, 250), QRectF(181, 0, 179, 250)}},
        {3,
         {QRectF(0, 0, third, 250), QRectF(third + 2, 0, 358 - third, 124), QRectF(third + 2, 126, 358 - third, 124)}},
        {4, {QRectF(0, 0, 179, 124), QRectF(181, 0, 179, 124), QRectF(0, 126, 179, 124), QRectF(181, 126, 179, 124)}},
        // More pictures lay out the first four.
        {6, {QRectF(0, 0, 179, 124), QRectF(181, 0, 179, 124), QRectF(0, 126, 179, 124), QRectF(181, 126, 179, 124)}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(diaryPictureMosaic(c.count, area, 2), c.cells);
    }
    // Three: the large cell is twice as wide as the column beside it.
    const QList<QRectF> three = diaryPictureMosaic(3, area, 2);
    EXPECT_NEAR(three.at(0).width(), 2 * three.at(1).width(), 1e-9);
}

// Fills in the English texts before each test, since expected strings such as "(untitled)" are
// compared word for word.
class DiaryShareTexts : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
    }
};

// The caption is built from blocks: title, text, facts and hashtags, with an empty line between
// them. A block with nothing to say disappears together with its empty line, so a caption never
// begins with a blank one in these cases.
TEST_F(DiaryShareTexts, CaptionLinesFollowWhatTheEntryHolds)
{
    // Starts from the bare entry each time, so whatever appears above the hashtags comes from the
    // fields that the case sets.
    const auto with = [](auto change) {
        DiaryEntriesData entry = shareBareEntry();
        change(entry);
        return entry;
    };
    const QDateTime june12(QDate(2025, 6, 12), QTime(9, 0));

    // The lines are the caption split at its line breaks, so a missing or doubled empty line shows
    // up as a list difference. A break inside the entry's own text splits too, as in "Calm" and
    // "at anchor".
    const struct {
        const char *label;
        DiaryEntriesData entry;
        QStringList lines;
    } cases[] = {
        {"the example",
         shareExampleEntry(),
         {"Kornati",
          "",
          "Great day",
          "",
          "📍 Zut · 12.06.2025",
          "🌬 24 °C  ·  12 kn NW (↑18)  ·  ⚓ 23.4 sm",
          "",
          kShareHashtags}},
        {"nothing: the hashtags alone", shareBareEntry(), {kShareHashtags}},
        {"a date alone",
         with([&](DiaryEntriesData &e) {
             // Without a place the date gets its own 📅 sign. With one, the line starts with 📍 and
             // the date follows the place after a dot.
             e.entryDate = june12;
         }),
         {"📅 12.06.2025", "", kShareHashtags}},
        {"a place without date",
         with([](DiaryEntriesData &e) {
             e.placeName = "Zut";
         }),
         {"📍 Zut", "", kShareHashtags}},
        {"a text alone begins the caption",
         with([](DiaryEntriesData &e) {
             e.text = "Calm\nat anchor";
         }),
         {"Calm", "at anchor", "", kShareHashtags}},
        {"gusts and direction alone give no weather",
         with([](DiaryEntriesData &e) {
             // Gusts and direction only qualify a wind speed. With no speed and no temperature
             // there is nothing to attach them to, and the weather line is dropped.
             e.windGustKnots = 25;
             e.windDirectionDegrees = 90;
         }),
         {kShareHashtags}},
        {"miles alone, one decimal",
         with([](DiaryEntriesData &e) {
             // 5.04 is cut to one decimal and keeps its zero: "5.0", not "5".
             e.milesOfDay = 5.04;
         }),
         {"⚓ 5.0 sm", "", kShareHashtags}},
        {"the temperature alone",
         with([](DiaryEntriesData &e) {
             // A half is rounded away from zero, so 18.5 reads 19.
             e.temperatureC = 18.5;
         }),
         {"🌬 19 °C", "", kShareHashtags}},
        {"title and facts",
         with([&](DiaryEntriesData &e) {
             e.title = "Day 3";
             e.placeName = "Zut";
             e.entryDate = june12;
         }),
         {"Day 3", "", "📍 Zut · 12.06.2025", "", kShareHashtags}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(diaryShareCaption(c.entry, AppBrand::velmar).split(u'\n'), c.lines);
    }

    // The second brand: its own label on the card and its own hashtag.
    EXPECT_EQ(diaryBrandLabel(AppBrand::tidewright), "Tide & Wright");
    EXPECT_EQ(diaryShareCaption(shareBareEntry(), AppBrand::tidewright),
              "#sailing #segeln #törn #tidewright #sailinglife");
    // DiaryShareScreen::caption takes no brand, so the brand has to be set in the application
    // state first. The space after the tag in the check makes sure the whole tag matches, not just
    // its beginning.
    AppState::instance().brand = AppBrand::tidewright;
    EXPECT_TRUE(DiaryShareScreen::caption(shareBareEntry()).contains("#tidewright "));
}

// The id becomes part of a path, so the whole of it must be a UUID. Letter case does not matter
// and is carried over into the file name unchanged.
TEST(DiaryShareFile, OnlyAUuidNamesTheFile)
{
    EXPECT_EQ(diaryShareFileName(kShareUuid), QString("diary_" + kShareUuid + ".png"));
    EXPECT_EQ(diaryShareFileName(kShareUuid.toUpper()), QString("diary_" + kShareUuid.toUpper() + ".png"));
    // Near misses matter as much as plain paths here: the UUID in braces, which Qt's own QUuid
    // would read, and a UUID with something before or after it. Each yields an empty optional,
    // which leaves the caller without a name to write to.
    const QStringList refused = {QString(),
                                 QStringLiteral("../../home/user/.bashrc"),
                                 QStringLiteral("entry-1"),
                                 QString("{" + kShareUuid + "}"),
                                 QString(kShareUuid + "/x"),
                                 QString("x" + kShareUuid)};
    for (const QString &id : refused) {
        EXPECT_FALSE(diaryShareFileName(id).has_value()) << id.toStdString();
    }
}

// The heading falls back from the title to the place and then to the "(untitled)" text; the badge
// falls back from the ship's name to the cruise's.
TEST_F(DiaryShareTexts, CardContentFallsBackForHeadingPlaceAndBadge)
{
    CruisesData cruise;
    cruise.name = QStringLiteral("Kornati 2025");
    // Two different ways to have no ship name: here the optional ship is not set at all, while
    // namelessShip holds a ship whose name was never filled in. Both must end at the cruise's
    // name.
    CruisesData shipless = cruise;
    CruisesData namelessShip = cruise;
    namelessShip.ship = ShipData();
    CruisesData withShip = cruise;
    withShip.ship = ShipData();
    withShip.ship->name = QStringLiteral("Morska Vila");

    DiaryEntriesData placeOnly = shareBareEntry();
    placeOnly.placeName = QStringLiteral("Zut");
    DiaryEntriesData dateOnly = shareBareEntry();
    dateOnly.entryDate = QDateTime(QDate(2025, 6, 12), QTime(9, 0));
    // A gust without a wind speed, so the weather line is expected to stay empty although the
    // entry holds a wind value.
    dateOnly.windGustKnots = 20;

    // When the place serves as the heading it is still repeated in the place line, which is why
    // "Zut" is expected twice in the second case.
    const struct {
        const char *label;
        CruisesData cruise;
        DiaryEntriesData entry;
        QString heading, placeLine, weatherLine, milesText, badgeName;
    } cases[] = {
        {"everything",
         withShip,
         shareExampleEntry(),
         "Kornati",
         "Zut · 12.06.2025",
         "24 °C  ·  12 kn NW (↑18)",
         "23.4 sm",
         "Morska Vila"},
        {"a place as heading, no ship", shipless, placeOnly, "Zut", "Zut", "", "", "Kornati 2025"},
        {"untitled, a ship without name", namelessShip, dateOnly, "(untitled)", "12.06.2025", "", "", "Kornati 2025"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const DiaryShareCardContent content = DiaryShareCardContent::of(c.cruise, c.entry, {});
        EXPECT_EQ(content.heading, c.heading);
        EXPECT_EQ(content.placeLine, c.placeLine);
        EXPECT_EQ(content.weatherLine, c.weatherLine);
        EXPECT_EQ(content.milesText, c.milesText);
        EXPECT_EQ(content.badgeName, c.badgeName);
        EXPECT_EQ(content.brandLabel, "Velmar");
    }
}

TEST_F(DiaryShareTexts, CardLaysOutOnlyWhatThereIs)
{
    DiaryShareCardContent full;
    full.heading = QStringLiteral("Kornati");
    full.placeLine = QStringLiteral("Zut · 12.06.2025");
    full.weatherLine = QStringLiteral("24 °C");
    full.milesText = QStringLiteral("23.4 sm");
    full.text = QStringLiteral("Great day");
    full.badgeName = QStringLiteral("Morska Vila");
    full.brandLabel = QStringLiteral("Velmar");
    // The reference for the heights below: each variant is this content with one thing taken away
    // or added.
    const DiaryShareCard card(full);

    DiaryShareCardContent noMiles = full;
    // Weather and miles share a row, so both have to go before the card gets shorter.
    noMiles.weatherLine.clear();
    noMiles.milesText.clear();
    DiaryShareCardContent noPlace = full;
    noPlace.placeLine.clear();
    DiaryShareCardContent withPictures = full;
    // The pictures are far smaller than their cells on purpose: the cells follow from the number
    // of pictures, not from their size. Their pixels are never drawn here, so they need no fill.
    withPictures.images = {QImage(10, 10, QImage::Format_RGB32), QImage(10, 10, QImage::Format_RGB32)};

    EXPECT_TRUE(card.pictureCells().isEmpty());
    EXPECT_LT(DiaryShareCard(noMiles).height(), card.height()) << "no weather and no miles: no row for them";
    EXPECT_LT(DiaryShareCard(noPlace).height(), card.height());
    EXPECT_TRUE(DiaryShareCard(noPlace).placeLines().isEmpty());
    const DiaryShareCard pictured(withPictures);
    EXPECT_EQ(pictured.pictureCells(), diaryPictureMosaic(2, QRectF(0, 0, 360, 250), 2));
    // The picture area adds exactly its own 250 points, with no extra spacing.
    EXPECT_DOUBLE_EQ(pictured.height(), card.height() + 250);

    // A long heading stops after four lines, a long place line after two, a long ship name after two; each
    // ends in an ellipsis.
    DiaryShareCardContent wordy = full;
    // 30 times 11 characters make 330, far more than four lines of a 360 point card can hold. The
    // place line gets 380 characters and the ship name 240 for the same reason.
    wordy.heading = QStringLiteral("A long day ").repeated(30);
    wordy.placeLine = QStringLiteral("Somewhere far away ").repeated(20);
    wordy.badgeName = QStringLiteral("Morska Vila ").repeated(20);
    const DiaryShareCard cut(wordy);
    for (const QStringList &lines : {cut.headingLines(), cut.placeLines(), cut.badgeNameLines()}) {
        // Has to stop the test when a list is empty, because last() needs an element.
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    }
    EXPECT_EQ(cut.headingLines().size(), 4);
    EXPECT_EQ(cut.placeLines().size(), 2);
    EXPECT_EQ(cut.badgeNameLines().size(), 2);
    // A heading that fits is left as it is, without an ellipsis.
    EXPECT_EQ(card.headingLines(), QStringList{"Kornati"});
}

TEST_F(DiaryShareTexts, RenderedCardIs1080WideWithEachPictureInItsCell)
{
    DiaryShareCardContent content;
    content.heading = QStringLiteral("Kornati");
    content.badgeName = QStringLiteral("Morska Vila");
    content.brandLabel = QStringLiteral("Velmar");
    // A wide and a tall picture: each covers its cell whatever its shape.
    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QImage tall(100, 300, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    QImage square(50, 50, QImage::Format_RGB32);
    square.fill(Qt::green);
    // The order decides the cells: the wide picture goes to the large cell on the left, the tall
    // one to the upper cell of the column and the square one below it.
    content.images = {wide, tall, square};
    const DiaryShareCard card(content);

    // The card is laid out 360 points wide and drawn at three pixels a point, which gives the 1080
    // pixels.
    const QImage image = card.render(DiaryShareCard::kSharePixelRatio);
    EXPECT_EQ(image.width(), 1080);
    // The height need not be a whole number of pixels; it is rounded up so that the last partial
    // row is kept.
    EXPECT_EQ(image.height(), int(std::ceil(card.height() * 3)));
    const QList<QRectF> cells = card.pictureCells();
    ASSERT_EQ(cells.size(), 3);
    const QColor expected[] = {Qt::red, Qt::blue, Qt::green};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QRectF cell = cells.at(i);
        // Besides the centre, two opposite corners are probed. A picture fitted inside its cell
        // instead of covering it would leave at least one pair of sides blank there. The probes
        // stay one point inside, away from edge pixels that may be blended.
        for (const QPointF at : {cell.center(), cell.topLeft() + QPointF(1, 1), cell.bottomRight() - QPointF(1, 1)}) {
            // Cells are in card points and the picture is in pixels, hence the factor: the centre
            // of the large cell, about (119.33, 125), is read at pixel (358, 375).
            EXPECT_TRUE(shareSameColor(image.pixelColor((at * 3).toPoint()), expected[i])) << at.x() << "," << at.y();
        }
    }
    // The gap between the large cell and the column is left white.
    const QPointF gap(cells.at(0).right() + 1, 100);
    // The gap runs from about 238.67 to 240.67, so its middle at 239.67 lands on pixel 719, clear
    // of both neighbours.
    EXPECT_EQ(image.pixelColor((gap * 3).toPoint()), QColor(Qt::white));
}

// The share screen over a scripted backend that serves picture "p<N>" in colour N (PNG); pictures named in
// `missing` are answered 404, those in `broken` with bytes that are no picture.
class DiaryShareScreenTest : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        tmp = std::make_unique<test::TempPathGuard>();
        server->setHandler([this](const Request &request) {
            Answer answer{404, "{}", {{"Content-Type", "application/json"}}, 0};
            // Has to agree with the storage name and id that pictures() puts in its records; a
            // request for another path gets the 404 above.
            const QByteArray prefix = "/storage/v1/object/cruisesPictures/c1/";
            if (request.method == "GET" && request.path().startsWith(prefix)) {
                const QString name = QString::fromUtf8(request.path().mid(prefix.size()));
                // Noted before the answer is chosen, so pictures answered 404 or with broken bytes
                // are listed as well.
                fetched << name;
                // "p3" gives index 2. A name without a number gives -1, which the range check
                // below turns into a 404.
                const int index = name.mid(1).toInt() - 1;
                if (broken.contains(name)) {
                    // Status and content type look right, so the failure can only come from
                    // decoding the bytes.
                    answer = Answer{200, "no picture", {{"Content-Type", "image/png"}}, delayMs};
                } else if (!missing.contains(name) && index >= 0 && index < 6) {
                    answer = Answer{200, shareSolidPng(kShareColors[index]), {{"Content-Type", "image/png"}}, delayMs};
                }
            }
            return answer;
        });
        // Stands in for the "Save as…" dialog, which would otherwise wait for a user. It notes the
        // proposed name and gives the scripted answer.
        setSaveAsPrompter([this](QWidget *, QString name) {
            return answerSaveAs(this, std::move(name));
        });
        root = test::showRoot(QSize(900, 800));
        // Comes last, so that tests counting log lines see none from the setup.
        AppState::instance().logger().clearHistory();
    }

    // Closes the window first, while the backend and the prompter that its screens may use still
    // exist. The prompter holds a pointer to this fixture and must be removed before the fixture
    // goes away.
    void TearDown() override
    {
        test::closeRoot(root);
        setSaveAsPrompter({});
        tmp.reset();
        test::ScriptedBackend::TearDown();
    }

    // A static coroutine that gets the fixture as a parameter: parameters are copied into the
    // coroutine's frame and outlast the wait, while the captures of a lambda coroutine would live
    // in the lambda object.
    static QCoro::Task<std::optional<QString>> answerSaveAs(DiaryShareScreenTest *self, QString name)
    {
        self->proposedNames << name;
        if (self->saveAsWaitMs > 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(self->saveAsWaitMs));
        }
        // Read after the wait, so a test may still change the answer while the prompt is pending.
        // An empty answer means the user cancelled.
        const std::optional<QString> answer = self->saveAnswer;
        co_return answer;
    }

    // Pictures "p1" to "p<count>" in that order, with ids and storage fields that lead to the path
    // the handler serves.
    static QList<PicturesData> pictures(int count)
    {
        QList<PicturesData> list;
        for (int i = 1; i <= count; ++i) {
            PicturesData picture = PicturesData::empty();
            picture.id = QStringLiteral("id%1").arg(i);
            picture.storageId = QStringLiteral("c1");
            picture.storageName = QStringLiteral("cruisesPictures");
            picture.nameUuid = QStringLiteral("p%1").arg(i);
            list << picture;
        }
        return list;
    }

    // A share screen pushed on the root, once its pictures are decoded.
    DiaryShareScreen *openScreen(DiaryEntriesData entry, int pictureCount)
    {
        CruisesData cruise;
        cruise.id = QStringLiteral("c1");
        cruise.name = QStringLiteral("Kornati 2025");
        auto *screen = new DiaryShareScreen(cruise, std::move(entry), pictures(pictureCount));
        root->navigator()->push(screen);
        // Runs the event loop until the pictures are dealt with, for ten seconds at most. This is
        // an EXPECT because an ASSERT returns without a value, which a function returning a
        // pointer does not allow.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->ready();
            },
            10000));
        return screen;
    }

    // Starts the share directly instead of through the button, so that a test can check its
    // results on the next line.
    static void share(DiaryShareScreen *screen) { test::runTask(screen->_share()); }

    [[nodiscard]] QStringList logLines(LogLevel level) const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level) {
                lines << entry.message;
            }
        }
        return lines;
    }

    [[nodiscard]] QStringList tempFiles() const { return QDir(privateTempFolder()).entryList(QDir::Files); }

    std::unique_ptr<test::TempPathGuard> tmp;
    std::unique_ptr<MainApp> root;
    // The names asked for, in the order in which the requests arrived.
    QStringList fetched;
    QSet<QString> missing;
    QSet<QString> broken;
    // Holds back answers with status 200, in milliseconds; a 404 is sent without delay.
    int delayMs = 0;
    QStringList proposedNames;
    // Empty by default, which acts as a cancelled prompt.
    std::optional<QString> saveAnswer;
    int saveAsWaitMs = 0;
};

TEST_F(DiaryShareScreenTest, ShowsTheFirstFourPicturesInTheEntrysOrder)
{
    DiaryShareScreen *screen = openScreen(shareExampleEntry(), 6);
    // The fifth and sixth pictures are not even requested, and the others are asked for in the
    // order of the entry.
    EXPECT_EQ(fetched, (QStringList{"p1", "p2", "p3", "p4"}));
    ASSERT_EQ(screen->images().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(shareSameColor(screen->images().at(i).pixelColor(5, 5), kShareColors[i])) << i;
    }
    ASSERT_NE(screen->shareCard(), nullptr);
    EXPECT_EQ(screen->shareCard()->pictureCells().size(), 4);
    EXPECT_TRUE(screen->cardView()->isVisible());
    EXPECT_EQ(screen->appBar()->title(), "Share post");
    EXPECT_EQ(screen->shareButton()->text(), "Share");
}

TEST_F(DiaryShareScreenTest, PicturesThatCannotBeFetchedOrDecodedAreLeftOut)
{
    // Both sets must be filled before the screen opens, since opening it starts the fetching.
    missing << QStringLiteral("p2");
    broken << QStringLiteral("p3");
    DiaryShareScreen *screen = openScreen(shareExampleEntry(), 3);
    ASSERT_EQ(screen->images().size(), 1);
    EXPECT_TRUE(shareSameColor(screen->images().first().pixelColor(5, 5), kShareColors[0]));
    const QStringList warnings = logLines(LogLevel::Warning).filter("DiaryShareScreen - decode failed: ");
    // One warning for the 404 and one for the undecodable bytes; both are logged under the same
    // heading.
    EXPECT_EQ(warnings.size(), 2) << warnings.join('\n').toStdString();
    EXPECT_TRUE(logLines(LogLevel::Error).isEmpty()) << "a picture left out raises no alert";
    EXPECT_EQ(screen->shareCard()->pictureCells(), diaryPictureMosaic(1, QRectF(0, 0, 360, 250), 2));

    // When none can be read the card has no picture area.
    ImageCacheManager::instance().clear();
    // With the cache just emptied, the next screen has to ask the backend for "p1" again, and this
    // time gets a 404.
    missing << QStringLiteral("p1");
    DiaryShareScreen *none = openScreen(shareExampleEntry(), 3);
    EXPECT_TRUE(none->images().isEmpty());
    EXPECT_TRUE(none->shareCard()->pictureCells().isEmpty());
}

TEST_F(DiaryShareScreenTest, ClosingWhileThePicturesLoadBuildsNothing)
{
    // Long enough that the first picture is still on its way when the screen is closed after 20
    // ms.
    delayMs = 150;
    CruisesData cruise;
    auto *screen = new DiaryShareScreen(cruise, shareExampleEntry(), pictures(2));
    // Turns null when the screen is destroyed, which is how the test notices it; the plain pointer
    // must not be used after the pop.
    QPointer<DiaryShareScreen> watched(screen);
    bool loaded = false;
    QObject::connect(screen, &DiaryShareScreen::imagesLoaded, [&loaded] {
        loaded = true;
    });
    root->navigator()->push(screen);
    QTest::qWait(20);
    root->navigator()->pop();
    ASSERT_TRUE(QTest::qWaitFor(
        [&watched] {
            return watched.isNull();
        },
        2000));
    // The fetch under way ends; nothing more is asked and nothing touches the closed screen.
    QTest::qWait(500);
    EXPECT_FALSE(loaded);
    // The pictures are fetched one after another, and the loop ends with the screen: 500 ms would
    // have been time enough for "p2" to be requested too.
    EXPECT_EQ(fetched, QStringList{"p1"});
}

TEST_F(DiaryShareScreenTest, ShareWritesTheCardCopiesTheCaptionAndOffersToSaveIt)
{
    const QString target = QDir(tmp->path()).filePath(QStringLiteral("kept.png"));
    saveAnswer = target;
    // Emptied first, so the caption found later must come from this share.
    QGuiApplication::clipboard()->clear();
    DiaryShareScreen *screen = openScreen(shareExampleEntry(), 2);
    share(screen);

    const QString written = QDir(privateTempFolder()).filePath("diary_" + kShareUuid + ".png");
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    const QImage image = QImage::fromData(png, "PNG");
    EXPECT_EQ(image.width(), 1080);
    EXPECT_EQ(image.height(), int(std::ceil(screen->shareCard()->height() * 3)));
    // Pixel (30, 30) is card point (10, 10), well inside the first of the two cells, which is 179
    // points wide.
    EXPECT_TRUE(shareSameColor(image.pixelColor(30, 30), kShareColors[0]));

    EXPECT_EQ(QGuiApplication::clipboard()->text(), DiaryShareScreen::caption(shareExampleEntry()));
    const SnackBar *notice = SnackBar::current(screen);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Caption copied to clipboard – paste it into your Instagram post.");
    EXPECT_EQ(notice->duration(), std::chrono::milliseconds(4000));

    // The prompt is offered the bare file name, without the folder of the temporary file.
    EXPECT_EQ(proposedNames, QStringList{"diary_" + kShareUuid + ".png"});
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The kept picture is byte for byte the temporary one, not a second rendering.
    EXPECT_EQ(kept.readAll(), png);
    EXPECT_FALSE(screen->sharing());
    EXPECT_TRUE(screen->shareButton()->isEnabled());
    EXPECT_TRUE(logLines(LogLevel::Error).isEmpty());

    // A second share of the same entry overwrites the file; cancelling the "Save as…" writes nothing more.
    saveAnswer.reset();
    // Removed so that finding it again could only mean that the cancelled share wrote it.
    QFile::remove(target);
    share(screen);
    EXPECT_EQ(tempFiles(), QStringList{"diary_" + kShareUuid + ".png"});
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(logLines(LogLevel::Error).isEmpty());
}

TEST_F(DiaryShareScreenTest, AnIdThatIsNoUuidWritesNoFile)
{
    DiaryEntriesData entry = shareExampleEntry();
    // Used as part of a path, this id would climb out of the folder for temporary files.
    entry.id = QStringLiteral("../../outside");
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    DiaryShareScreen *screen = openScreen(entry, 1);
    share(screen);

    EXPECT_TRUE(tempFiles().isEmpty());
    EXPECT_TRUE(QDir(tmp->path()).entryList({"*.png"}, QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(tmp->path()).filePath("outside")));
    EXPECT_TRUE(proposedNames.isEmpty());
    // The refusal stops the whole share: the caption is not copied and the user is not asked for a
    // place to save.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    const QStringList errors = logLines(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith("DiaryShareScreen - _share: ")) << errors.first().toStdString();
    // A share that fails also gives the button back, so the user can try again.
    EXPECT_FALSE(screen->sharing());
    EXPECT_TRUE(screen->shareButton()->isEnabled());
}

TEST_F(DiaryShareScreenTest, OneShareAtATime)
{
    // Keeps the first share waiting at the prompt while the second one is attempted.
    saveAsWaitMs = 200;
    DiaryShareScreen *screen = openScreen(shareExampleEntry(), 1);
    // The click is handled before this call returns, so the busy state can be checked without
    // waiting.
    QTest::mouseClick(screen->shareButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->sharing());
    EXPECT_FALSE(screen->shareButton()->isEnabled());
    share(screen); // ignored: completes at once
    EXPECT_TRUE(screen->sharing());
    EXPECT_TRUE(QTest::qWaitFor(
        [screen] {
            return !screen->sharing();
        },
        5000));
    // A single proposed name shows that the second share never reached the prompt.
    EXPECT_EQ(proposedNames.size(), 1);
    EXPECT_TRUE(screen->shareButton()->isEnabled());
}

TEST_F(DiaryShareScreenTest, OpenedOverAScreenAndClosedByItsBackButton)
{
    bool closed = false;
    // The task returned by openDiaryShare ends when the screen is closed, not when it is shown;
    // the callback marks that moment.
    QCoro::connect(openDiaryShare(root.get(), CruisesData(), shareExampleEntry(), pictures(1)), root.get(), [&closed] {
        closed = true;
    });
    DiaryShareScreen *screen = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The screen is created out of the test's reach, so it is looked up in the window; the
            // lookup gives null until the screen is there.
            screen = root->findChild<DiaryShareScreen *>();
            return screen && screen->ready();
        },
        10000));
    EXPECT_FALSE(closed);
    screen->appBar()->backButton()->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&closed] {
            return closed;
        },
        5000));
}

TEST_F(DiaryShareScreenTest, FollowsALanguageSwitchAtOnce)
{
    // Without title and place the heading is the "(untitled)" text, which puts a translated string
    // on the card itself.
    DiaryEntriesData entry = shareBareEntry();
    entry.text = QStringLiteral("Calm at anchor");
    DiaryShareScreen *screen = openScreen(entry, 0);
    ASSERT_EQ(screen->shareCard()->headingLines(), QStringList{"(untitled)"});
    // No events are processed between the switch and the checks, so the title, button and card
    // must be updated within this call. The card is fetched anew below instead of being kept from
    // before.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(screen->appBar()->title(), "Post teilen");
    EXPECT_EQ(screen->shareButton()->text(), "Teilen");
    EXPECT_EQ(screen->shareCard()->headingLines(), QStringList{"(ohne Titel)"});
    AppState::instance().texts.fill(AppLanguages::en);
}

TEST_F(DiaryShareScreenTest, PreviewShrinksToANarrowWindow)
{
    DiaryShareScreen *screen = openScreen(shareExampleEntry(), 1);
    EXPECT_DOUBLE_EQ(screen->cardView()->scale(), 1.0);
    // The window's narrowest width leaves the card less than its own width.
    root->resize(root->minimumWidth(), 700);
    // The new size reaches the card view through the event loop, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->cardView()->width() < 360;
        },
        2000));
    EXPECT_LT(screen->cardView()->scale(), 1.0);
    // The scale is the available width over the card's 360 points: a view 300 wide would draw at
    // about 0.83. The full window above shows it at exactly 1.
    EXPECT_DOUBLE_EQ(screen->cardView()->scale(), screen->cardView()->width() / 360.0);
    EXPECT_EQ(screen->cardView()->height(),
              int(std::ceil(screen->shareCard()->height() * screen->cardView()->scale())));
}

} // namespace
} // namespace velmar
