// The career screen's mile book action against the shared stand-in: the user's cruises, the creators'
// signatures and the document that is opened, or the notice that there is nothing to list.
#include "app/app_colors.h"
#include "app/assets.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "logbook/sailing_career_pdf.h"
#include "platform/files/local_files.h"
#include "support/pdf_reader.h"
#include "support/shown_dialogs.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QWidget>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

QString mileBookBackendSignature()
{
    QImage image(60, 20, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill is what makes the picture the same on
    // each run.
    image.fill(QColor(0x10, 0x20, 0x80));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Base64 text is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(bytes.toBase64());
}

class MileBookBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
        // A failed assertion here ends SetUp and skips the test body; TearDown still runs and
        // copes with a screen that was never made.
        ASSERT_TRUE(font.open(QIODevice::ReadOnly));
        state.pdfFontBytes = font.readAll();
        state.brand = AppBrand::velmar;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        applyBrandColors(state.colors, ThemeColors::velmar);
        // Reports success without starting a program. Each call adds one entry, so the size of
        // `opened` counts the openings.
        setSystemOpener([this](const QString &path) {
            opened << path;
            return SystemOpenResult{true, QStringLiteral("done"), QString()};
        });
        // The tests hand this inner widget, not the host, to the action and look up the notice and
        // the overlay through it.
        content = new QWidget();
        screen = std::make_unique<LoaderOverlayHost>(content);
        screen->resize(600, 400);
        screen->show();
    }

    void TearDown() override
    {
        // The screen was built last and goes first; the base fixture is taken down after it.
        screen.reset();
        SingletonBackend::TearDown();
    }

    // Switches the session before the action starts, as the cruises listed are those of the
    // current user. The tests read the outcome directly after this call.
    void createMileBookAs(const Account &account)
    {
        actAs(account);
        test::runTask(createMileBook(content));
    }

    QStringList opened;
    QWidget *content = nullptr; // the career screen, under its overlay host
    std::unique_ptr<LoaderOverlayHost> screen;
};

TEST_F(MileBookBackend, ListsTheUsersCruisesWithTheSkippingCreatorsSignature)
{
    const Account marta = signUp("mile-marta", QStringLiteral("Marta"));
    const Account ivo = signUp("mile-ivo", QStringLiteral("Ivo"));
    const Account ana = signUp("mile-ana", QStringLiteral("Ana"));
    const Account luka = signUp("mile-luka", QStringLiteral("Luka"));
    // Ivo gets a signature as well, so its absence from the document can only come from his role
    // in the cruise, not from an empty column.
    for (const Account *account : {&marta, &ivo}) {
        superuserExec(
            QStringLiteral(R"(UPDATE public."userData" SET "signatureUint8ListString" = $2 WHERE id = $1::uuid)"),
            QVariantList{account->id, mileBookBackendSignature()});
    }
    // Marta skippers the cruise she created; Ivo created his as a guest, and Luka skippers it.
    CruisesData signedCruise = cruiseOf(marta, QStringLiteral("Kornati"), {&ana});
    signedCruise.crew.first().role = CruisesBoardRole::skipper;
    save(marta, signedCruise);
    CruisesData unsignedCruise = cruiseOf(ivo, QStringLiteral("Vis"), {&ana});
    unsignedCruise.crew.first().role = CruisesBoardRole::guest;
    // Luka has no stored signature, so his cruise has a skipper to name but no picture to print.
    unsignedCruise.crew.append(CrewData::create(luka.user(), luka.name, CruisesBoardRole::skipper, false));
    save(ivo, unsignedCruise);

    createMileBookAs(ana);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().endsWith(QStringLiteral("/Meilenbuch.pdf"))) << opened.first().toStdString();
    QFile file(opened.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    const QString text = test::pdfLayoutText(pdf);
    for (const char *shown : {"Kornati", "Vis", "Marta", "Luka"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(shown))) << shown << "\n" << text.toStdString();

    // Only Marta's signature is printed: one picture more than the same book without any.
    SailingCareerPdf bare;
    // The same user and cruises without signatures give the number of pictures the book has
    // anyway. If that were 2, the opened file must hold 3; a 4 would mean that Ivo's signature was
    // printed too.
    bare.user = ana.user();
    bare.cruises = {signedCruise, unsignedCruise};
    EXPECT_EQ(test::pdfImageCount(pdf), test::pdfImageCount(SailingCareerPdf::buildNow(bare)) + 1);
}

// With no cruise stored for this account the action ends in a notice on the content widget, and
// the opener is not called.
TEST_F(MileBookBackend, AUserInNoCrewIsToldSoAndGetsNoDocument)
{
    const Account loner = signUp("mile-loner", QStringLiteral("Lone"));
    createMileBookAs(loner);
    EXPECT_TRUE(opened.isEmpty());
    const SnackBar *notice = SnackBar::current(content);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("No cruises available to create a mile book from."));
    EXPECT_EQ(notice->duration(), std::chrono::milliseconds(4000));
}

TEST_F(MileBookBackend, AFailedBuildIsLoggedAndToldAndTheOverlayGoes)
{
    const Account marta = signUp("mile-fail", QStringLiteral("Marta"));
    save(marta, cruiseOf(marta, QStringLiteral("Kornati")));
    actAs(marta);
    // The build needs the font bytes that SetUp stored, so taking them away makes it fail. The
    // next SetUp reads them again.
    AppState::instance().pdfFontBytes.reset();
    // Earlier entries are dropped, so a match found below was logged by this action.
    AppState::instance().logger().clearHistory();

    // The task is started and kept rather than run to its end: it waits for the error dialog,
    // which the test itself has to close further down.
    QCoro::Task<> action = createMileBook(content);
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
    // Checked while the dialog is still open: the overlay must be gone before the user is asked to
    // close anything.
    EXPECT_FALSE(SafeLoaderOverlay::forContext(content).overlayState()->visible);
    test::pressClose(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&action] {
        return action.isReady();
    }));
    EXPECT_TRUE(opened.isEmpty());
    // One matching entry is enough. Only the prefix is compared, as the text after it depends on
    // the failure.
    bool logged = false;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        logged = logged
                 || (entry.level == LogLevel::Error
                     && entry.message.startsWith(QStringLiteral("SailingCareerScreen - mile book: ")));
    }
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace velmar
