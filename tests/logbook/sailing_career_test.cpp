// The sailing career screen and the certificate editor against a scripted backend: what the list shows, the
// position of a new certificate, deleting (also when the delete fails), and the editor's dates, photos and
// save.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/scripted_backend.h"
#include "cruises/full_screen_gallery.h"
#include "logbook/sailing_career_pdf.h"
#include "logbook/sailing_career_screen.h"
#include "logbook/sailing_career_settings_tile.h"
#include "logbook/sailing_certificate_edit_screen.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// Drives the sailing career screen, its certificate editor, the settings card and the mile book
// through real widgets, with the backend's replies scripted per route. One fixture serves both
// test suites: store() sets what the next list read returns, openCareer() shows the screen and
// waits for that read, and run() carries a coroutine to its end, pressing a dialog button on the
// way if asked. On the career screen the editor and the mile book are replaced by callbacks that
// only record, while the editor tests use the real editor on a certificate they own. Results are
// judged by what the widgets show and by the requests that were sent. Replies have to be set
// before the action that needs them.
SailingCertificate careerCertificate(int position, const QString &name = {})
{
    // The user id matches the signed-in user of the scripted backend, which the list read filters
    // by.
    SailingCertificate certificate = SailingCertificate::empty(QStringLiteral("u1"), position);
    certificate.name = name;
    return certificate;
}

// The two aliases further down give this one class two suite names, so career and editor tests
// share their setup and cleanup.
class CareerScreenFixture : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        // Without transitions a test need not wait for an animation after each push or pop. The
        // switch is static, so TearDown has to turn it back on.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        // These are the defaults for a backend that accepts everything. A test answers the same
        // route again to make it refuse.
        answer("DELETE /rest/v1/sailingCertificates", 204, "");
        answer("POST /rest/v1/sailingCertificates", 201, "");
        store({});
        root = test::showRoot(QSize(900, 800));
        // A plain page lies at the bottom of the stack, so popping the page under test still
        // leaves one, and the editor test has a context to open from.
        root->navigator()->push(new QWidget());
    }

    void TearDown() override
    {
        // A dialog left open by a failed test is closed before its root goes away, and the loop
        // also handles several stacked ones.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        // The prompters are global, and the tests install lambdas that hold references to their
        // local variables. Left in place, they would point at dead variables in the next test.
        setDatePickPrompter({});
        setFilePickPrompter({});
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // Replaces the scripted list from now on. A screen that is already open keeps its cards until
    // it reads again, and a DELETE does not take a row out of this list by itself.
    void store(const QList<SailingCertificate> &certificates)
    {
        QJsonArray rows;
        for (const SailingCertificate &certificate : certificates) {
            rows.append(certificate.toJson());
        }
        answer("GET /rest/v1/sailingCertificates", 200, QJsonDocument(rows).toJson(QJsonDocument::Compact));
    }

    // Counts all list reads since the start of the test, so tests take the number before an action
    // and compare the difference.
    [[nodiscard]] int reads() const { return int(requestLines().count("GET /rest/v1/sailingCertificates")); }

    // Opens the career screen with a scripted editor and waits for its first read.
    SailingCareerScreen *openCareer()
    {
        SailingCareerOptions options;
        options.openEditor = [this](QWidget *, SailingCertificate *certificate) -> QCoro::Task<bool> {
            // Stores a copy of the certificate as the screen handed it over, so it can be checked
            // after the screen has let go of it.
            edited << *certificate;
            // The result tells the screen whether something was saved: true makes it read the list
            // again, false does not.
            co_return editorSaves;
        };
        options.createMileBook = [this](QWidget *) -> QCoro::Task<> {
            ++mileBooks;
            co_return;
        };
        career = new SailingCareerScreen(options);
        // The spy is connected before the push, so the signal of the first load cannot be missed.
        QSignalSpy loaded(career.data(), &SailingCareerScreen::certificatesLoaded);
        root->navigator()->push(new LoaderOverlayHost(career));
        EXPECT_TRUE(loaded.wait(int(test::scaled(std::chrono::seconds(10)).count())));
        return career;
    }

    // Runs an action to its end; a dialog it shows is answered with the button named `button`.
    void run(QCoro::Task<> task, const char *button = nullptr)
    {
        // The returned flag turns true when the task has ended. It is shared, so it stays valid
        // however long the task runs.
        const std::shared_ptr<const bool> done = test::startTracked(std::move(task));
        if (button != nullptr) {
            // The dialog has to be answered before the wait below, since the task is held up by it
            // and would only run into the timeout.
            AppDialog *dialog = test::waitForDialog();
            // An ASSERT leaves only this helper, not the calling test, which goes on with its own
            // checks.
            ASSERT_NE(dialog, nullptr);
            shown << test::dialogTexts(dialog).title + QStringLiteral(" | ") + test::dialogTexts(dialog).message;
            auto *target = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
            ASSERT_NE(target, nullptr);
            target->click();
        }
        // The wait keeps the event loop going, which the task needs for its replies and timers.
        EXPECT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            int(test::scaled(std::chrono::seconds(10)).count())));
    }

    [[nodiscard]] QString snackText() const
    {
        const SnackBar *bar = SnackBar::current(root.get());
        return bar != nullptr ? bar->text() : QString();
    }

    std::unique_ptr<MainApp> root;
    // Becomes null by itself when the navigator deletes the page that holds the screen.
    QPointer<SailingCareerScreen> career;
    // One copy for each call of the scripted editor, in call order.
    QList<SailingCertificate> edited;
    // What the scripted editor answers; set to false to play a user who leaves without saving.
    bool editorSaves = true;
    int mileBooks = 0;
    // Title and message of each dialog that run() answered, joined as "title | message".
    QStringList shown;
};

using SailingCareer = CareerScreenFixture;

TEST_F(SailingCareer, AnEmptyListShowsItsTextOnlyOnceLoaded)
{
    SailingCareerOptions options;
    options.loadCertificates = [](QPointer<QWidget>, QString) -> QCoro::Task<QList<SailingCertificate>> {
        co_return QList<SailingCertificate>{};
    };
    auto *unloaded = new SailingCareerScreen(options);
    // The screen was never shown, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the label itself is hidden.
    EXPECT_FALSE(unloaded->emptyLabel()->isVisibleTo(unloaded));
    // It was never given to the navigator, so nobody else deletes it.
    delete unloaded;

    openCareer();
    EXPECT_TRUE(career->loaded());
    EXPECT_TRUE(career->certificateCards().isEmpty());
    EXPECT_TRUE(career->emptyLabel()->isVisible());
    EXPECT_EQ(career->emptyLabel()->text(), QStringLiteral("No certificates yet. Tap + in the top right to add one."));
    EXPECT_EQ(career->appBar()->title(), QStringLiteral("Sailing career"));
    EXPECT_EQ(career->addButton()->toolTip(), QStringLiteral("Add certificate"));
    EXPECT_EQ(career->mileBookButton()->toolTip(), QStringLiteral("Create mile book"));
    // The very first request must already be limited to the signed-in user.
    EXPECT_TRUE(requests().first().target.contains("userId=eq.u1"));

    career->mileBookButton()->click();
    // The click only starts a coroutine, so the count is waited for and not read at once.
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return mileBooks == 1;
    }));
}

TEST_F(SailingCareer, CardsShowTheNameOrNameAndOnlyTheDetailsThatAreSet)
{
    SailingCertificate full = careerCertificate(0, QStringLiteral("Coastal skipper"));
    full.number = QStringLiteral("CS-1042");
    full.issuingAuthority = QStringLiteral("Harbour office");
    full.issueDate = QDateTime(QDate(2021, 5, 3), QTime(0, 0), Qt::LocalTime);
    full.expiryDate = QDateTime(QDate(2031, 5, 2), QTime(0, 0), Qt::LocalTime);
    // Has no name and no number, so its card falls back to the word "Name" and shows just the one
    // date that is set.
    SailingCertificate bare = careerCertificate(1);
    bare.expiryDate = QDateTime(QDate(2026, 1, 9), QTime(0, 0), Qt::LocalTime);
    store({full, bare});
    openCareer();

    ASSERT_EQ(career->certificateCards().size(), 2);
    EXPECT_FALSE(career->emptyLabel()->isVisible());
    // The authority stands without a label, unlike the number and the dates.
    EXPECT_EQ(career->cardTexts(0),
              QStringList({"Coastal skipper",
                           "Number: CS-1042",
                           "Harbour office",
                           "Issue date: 03.05.2021",
                           "Expiry date: 02.05.2031"}));
    EXPECT_EQ(career->cardTexts(1), QStringList({"Name", "Expiry date: 09.01.2026"}));
    EXPECT_EQ(career->deleteButton(0)->toolTip(), QStringLiteral("Delete"));
}

// The new position is the highest one plus one, not the number of certificates. With 0 and 2 left
// after a delete, the count would give 2, which is taken; the highest gives 3. An empty list
// starts at 0.
TEST_F(SailingCareer, ANewCertificateGoesAfterTheHighestPositionAndIsListedWhenSaved)
{
    const struct {
        const char *name;
        QList<int> listed;
        int position;
    } cases[] = {
        {"first", {}, 0},
        {"fourth", {0, 1, 2}, 3},
        {"after the second of three was deleted", {0, 2}, 3},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<SailingCertificate> listed;
        for (int position : c.listed) {
            listed << careerCertificate(position, QStringLiteral("Listed"));
        }
        store(listed);
        edited.clear();
        openCareer();
        // Taken after openCareer(), whose own read must not count towards the difference.
        const int before = reads();
        run(career->_addCertificate());
        ASSERT_EQ(edited.size(), 1);
        EXPECT_EQ(edited.first().position, c.position);
        EXPECT_EQ(edited.first().userId, QStringLiteral("u1"));
        // A saved editor leads to exactly one more read. The scripted editor stores nothing, so
        // the read is counted and not the cards.
        EXPECT_EQ(reads(), before + 1);
        // The next case opens a screen of its own, so this one leaves the stack first.
        root->navigator()->pop();
    }

    // An editor left without saving reads nothing again.
    editorSaves = false;
    store({careerCertificate(0, QStringLiteral("Listed"))});
    openCareer();
    const int before = reads();
    run(career->_addCertificate());
    run(career->_openCertificate(0));
    EXPECT_EQ(edited.last().name, QStringLiteral("Listed"));
    // Neither the new certificate nor the opened one was saved, so both together must cause no
    // read.
    EXPECT_EQ(reads(), before);
}

TEST_F(SailingCareer, ADeleteIsAskedForAndTheListIsReadAgainAlsoWhenItFailed)
{
    const SailingCertificate first = careerCertificate(0, QStringLiteral("First"));
    const SailingCertificate second = careerCertificate(1, QStringLiteral("Second"));
    store({first, second});
    openCareer();
    const auto deletes = [this] {
        return requestLines().count("DELETE /rest/v1/sailingCertificates");
    };

    // Cancelling ends the task without any request.
    run(career->_deleteCertificate(1), "cancelButton");
    EXPECT_EQ(shown, QStringList{QStringLiteral("Delete entry | Really delete this certificate?")});
    EXPECT_EQ(deletes(), 0);

    // A refused delete is logged by the data access; the screen reads the list again and stays usable.
    answer("DELETE /rest/v1/sailingCertificates", 500, R"({"message":"refused"})");
    // Read anew before each delete, as the counter never goes back.
    int before = reads();
    run(career->_deleteCertificate(1), "confirmButton");
    EXPECT_EQ(deletes(), 1);
    EXPECT_EQ(reads(), before + 1);
    // The stored list is unchanged, so the read after the refusal brings both cards back. A card
    // removed ahead of the reply would show up here as a missing one.
    EXPECT_EQ(career->certificateCards().size(), 2);

    answer("DELETE /rest/v1/sailingCertificates", 204, "");
    // The backend does not drop the row on its own, so the shorter list has to be in place before
    // the button starts the delete and the read that follows it.
    store({first});
    before = reads();
    // This round goes through the card's own button, so there is no task to hand to run() and the
    // dialog is answered by hand.
    career->deleteButton(1)->click();
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return career->certificateCards().size() == 1;
    }));
    EXPECT_EQ(reads(), before + 1);
    // The last request is the read that follows, so the delete is the one before it. Its filter
    // must name the second certificate's id, not a position.
    EXPECT_TRUE(requests().at(requests().size() - 2).target.contains(("id=eq." + second.id).toUtf8()));
}

// ---- The editor ----

using SailingCertificateEditor = CareerScreenFixture;

// A small picture file of `size` in `dir`.
QString careerPictureFile(const QTemporaryDir &dir, const QString &name, QSize size)
{
    // The files are real PNGs, so the editor has to decode and scale them as it would a user's
    // picture.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

TEST_F(SailingCertificateEditor, SavesTheTrimmedFormAndClosesOrStaysWithItsNotice)
{
    // Position 2 is not changed by the form, so it must come back unchanged in the saved row.
    auto certificate = std::make_shared<SailingCertificate>(careerCertificate(2, QStringLiteral("Old")));
    certificate->issueDate = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime);
    std::optional<bool> result;
    // The opener stays suspended until the editor closes, so it is started on its own and writes
    // its answer into `result`. An empty `result` therefore means the editor is still open.
    startDetached([](QWidget *context, SailingCertificate *certificate, std::optional<bool> *result) -> QCoro::Task<> {
        *result = co_await openSailingCertificateEditor(context, certificate);
    }(root->navigator()->top(), certificate.get(), &result));
    QPointer<SailingCertificateEditScreen> editor;
    // The page appears only after the event loop has run, so each round of the wait looks for the
    // editor on the top page again.
    ASSERT_TRUE(QTest::qWaitFor([&editor, this] {
        editor = root->navigator()->top()->findChild<SailingCertificateEditScreen *>();
        return editor != nullptr;
    }));
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Old"));
    // The clear button belongs to a date that is set: the issue date has one, the empty expiry
    // date does not.
    EXPECT_TRUE(editor->clearDateButton(SailingCertificateEditScreen::DateField::issue)->isVisibleTo(editor));
    EXPECT_FALSE(editor->clearDateButton(SailingCertificateEditScreen::DateField::expiry)->isVisibleTo(editor));
    EXPECT_EQ(editor->dateButton(SailingCertificateEditScreen::DateField::issue)->text(),
              QStringLiteral("Issue date: 01.01.2020"));

    // Blanks alone trim to an empty name, which the editor accepts without complaint, and " CS-7 "
    // loses its outer blanks.
    editor->nameField()->setText(QStringLiteral("  "));
    editor->numberField()->setText(QStringLiteral(" CS-7 "));
    // Clearing changes the button's text back to the bare label at once; the certificate follows
    // only with the save.
    editor->clearDateButton(SailingCertificateEditScreen::DateField::issue)->click();
    EXPECT_EQ(editor->dateButton(SailingCertificateEditScreen::DateField::issue)->text(), QStringLiteral("Issue date"));

    // Refused: the notice, and the editor stays open.
    answer("POST /rest/v1/sailingCertificates", 500, R"({"message":"refused"})");
    run(editor->_save());
    EXPECT_EQ(snackText(), QStringLiteral("Could not save certificate"));
    EXPECT_FALSE(result.has_value());
    // The QPointer would be null if the refused save had closed and deleted the editor.
    ASSERT_FALSE(editor.isNull());

    answer("POST /rest/v1/sailingCertificates", 201, "");
    // This time the real button is used, and the wait is for the opener's result, because the
    // editor goes away once the save succeeds.
    editor->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&result] {
        return result.has_value();
    }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(snackText(), QStringLiteral("Certificate saved"));
    // An empty name is saved as it is; the cleared date is written as null.
    EXPECT_EQ(certificate->name, QString());
    EXPECT_EQ(certificate->number, QStringLiteral("CS-7"));
    EXPECT_FALSE(certificate->issueDate.has_value());
    const QJsonObject written = QJsonDocument::fromJson(requests().last().body).object();
    // A key that is absent reads as undefined, not as null, so this also proves that the date is
    // written out. Leaving it out could keep the old date in the stored row.
    EXPECT_TRUE(written[QStringLiteral("issueDate")].isNull());
    EXPECT_EQ(written[QStringLiteral("position")].toInt(), 2);
    // The id is named as the conflict column of the upsert, so a certificate saved a second time
    // meets its own row and does not become a new one.
    EXPECT_TRUE(requests().last().target.contains("on_conflict=id"));
}

TEST_F(SailingCertificateEditor, DatesArePickedWithinTheirRangeFromTheValueOrToday)
{
    QList<DatePickRequest> asked;
    // An empty value plays a picker that was cancelled.
    std::optional<QDate> pickedDay = QDate(1988, 7, 14);
    setDatePickPrompter([&asked, &pickedDay](QWidget *, DatePickRequest request) -> QCoro::Task<std::optional<QDate>> {
        asked << request;
        co_return pickedDay;
    });
    SailingCertificate certificate = careerCertificate(0);
    certificate.expiryDate = QDateTime(QDate(2030, 3, 1), QTime(0, 0), Qt::LocalTime);
    // The editor lives on the stack and is never shown, since only its tasks and values are needed
    // here.
    SailingCertificateEditScreen editor(&certificate);

    run(editor._pickDate(SailingCertificateEditScreen::DateField::issue));
    run(editor._pickDate(SailingCertificateEditScreen::DateField::expiry));
    pickedDay.reset();
    run(editor._pickDate(SailingCertificateEditScreen::DateField::expiry));

    ASSERT_EQ(asked.size(), 3);
    // The issue date was not set, so its picker starts at today; the expiry picker starts at the
    // certificate's own 1 March 2030.
    EXPECT_EQ(asked.at(0).initial, QDate::currentDate());
    EXPECT_EQ(asked.at(1).initial, QDate(2030, 3, 1));
    // The range is the same for both fields and does not depend on the value already set.
    for (const DatePickRequest &request : asked) {
        EXPECT_EQ(request.first, QDate(1950, 1, 1));
        EXPECT_EQ(request.last, QDate(2100, 1, 1));
    }
    EXPECT_EQ(editor.date(SailingCertificateEditScreen::DateField::issue)->date(), QDate(1988, 7, 14));
    // A cancelled picker keeps the date.
    EXPECT_EQ(editor.date(SailingCertificateEditScreen::DateField::expiry)->date(), QDate(1988, 7, 14));
    // Nothing reaches the certificate before the save.
    EXPECT_FALSE(certificate.issueDate.has_value());
}

TEST_F(SailingCertificateEditor, PickedPhotosAreShrunkAppendedRemovedAndOpenedInTheViewer)
{
    QTemporaryDir dir;
    const QString large = careerPictureFile(dir, QStringLiteral("large.png"), QSize(3200, 1200));
    const QString small = careerPictureFile(dir, QStringLiteral("small.png"), QSize(40, 30));
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    {
        // The inner block ends the file's life, so its content is flushed and closed before the
        // editor reads it.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    // The unreadable file lies between two good ones, so stopping at the first failure would lose
    // the small picture.
    QStringList chosenFiles{large, broken, small};
    QList<FilePickRequest> asked;
    setFilePickPrompter([&chosenFiles, &asked](QWidget *, FilePickRequest request) -> QCoro::Task<QStringList> {
        asked << request;
        co_return chosenFiles;
    });
    QList<int> viewed;
    SailingCertificate certificate = careerCertificate(0);
    // The entry that is already there is treated as plain text and stays first, which shows that
    // new photos go behind it.
    certificate.documentImages = {QStringLiteral("QUJD")};
    SailingCertificateEditOptions options;
    options.openViewer = [&viewed](QWidget *, QList<ImageViewerSource> images, int start) -> QCoro::Task<> {
        // Records the number of pictures and the start index as a pair, so opening the third of
        // three photos gives 3 and 2.
        viewed << int(images.size()) << start;
        co_return;
    };
    SailingCertificateEditScreen editor(&certificate, options);

    run(editor._pickPhotos());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().multiple);
    // The unreadable file is left out; the others are appended in order, within 1600 × 1600.
    ASSERT_EQ(editor.photos().size(), 3);
    EXPECT_EQ(editor.photos().first(), QStringLiteral("QUJD"));
    const QImage shrunk = QImage::fromData(QByteArray::fromBase64(editor.photos().at(1).toLatin1()));
    // The longer side decides: 3200 to 1600 is a factor of one half, which takes the height from
    // 1200 to 600 and keeps the proportions.
    EXPECT_EQ(shrunk.size(), QSize(1600, 600));
    // A picture already within the limit keeps its size and is not enlarged.
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(editor.photos().at(2).toLatin1())).size(), QSize(40, 30));
    EXPECT_EQ(editor.photoTiles().size(), 3);

    // An empty selection is what a cancelled file prompt returns, and it must leave the three
    // photos alone.
    chosenFiles.clear();
    run(editor._pickPhotos());
    EXPECT_EQ(editor.photos().size(), 3);

    run(editor._openPhoto(2));
    EXPECT_EQ(viewed, (QList<int>{3, 2}));

    editor.photoTiles().first()->findChild<QToolButton *>(QStringLiteral("certificatePhotoRemove"))->click();
    EXPECT_EQ(editor.photos().size(), 2);
    // With the first entry gone, the shrunk picture moves up. This shows that the button removes
    // its own photo and not the last one.
    EXPECT_NE(editor.photos().first(), QStringLiteral("QUJD"));
    // The certificate keeps its pictures until the save.
    EXPECT_EQ(certificate.documentImages, QStringList{QStringLiteral("QUJD")});
}

TEST_F(SailingCareer, TheSettingsCardOpensTheCareerAndFollowsTheLanguage)
{
    auto *tile = new SailingCareerSettingsTile();
    root->navigator()->push(tile);
    EXPECT_EQ(tile->titleLabel()->text(), QStringLiteral("Sailing career"));
    EXPECT_EQ(tile->descriptionLabel()->text(),
              QStringLiteral("Manage your certificates & licenses and create a mile book PDF."));
    EXPECT_EQ(tile->openButton()->text(), QStringLiteral("Open sailing career"));

    tile->openButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return root->navigator()->top()->objectName() == QStringLiteral("sailingCareerPage");
    }));
    // The card opens the real screen, which starts a read of its own. Waiting for it keeps the
    // read from still running when the page is popped.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return reads() == 1;
    }));
    root->navigator()->pop();

    AppState::instance().texts.fill(AppLanguages::de);
    QEvent change(QEvent::LanguageChange);
    // Filling the texts does not touch existing labels; the card renews them when it gets this
    // event. sendEvent delivers it directly, so the event may live on the stack.
    QCoreApplication::sendEvent(tile, &change);
    EXPECT_EQ(tile->titleLabel()->text(), QStringLiteral("Segelkarriere"));
    EXPECT_EQ(tile->openButton()->text(), QStringLiteral("Segelkarriere öffnen"));
    AppState::instance().texts.fill(AppLanguages::en);
}

TEST_F(SailingCareer, AMileBookIsNotMadeWithoutTheSignatureOfASignerWhoseRecordCouldNotBeRead)
{
    // Here the real mile book is made, so the state needs the font and brand that the career tests
    // otherwise do without.
    AppState &state = AppState::instance();
    QFile font(QStringLiteral(":/assets/velmar/fonts/OpenSans-Regular.ttf"));
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    state.pdfFontBytes = font.readAll();
    state.brand = AppBrand::velmar;
    state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
    QStringList opened;
    // Records the name of the file instead of starting a viewer, so an entry in `opened` means a
    // finished book was handed to the system.
    setSystemOpener([&opened](const QString &path) {
        opened << QFileInfo(path).fileName();
        return SystemOpenResult{true, QStringLiteral("done"), QString()};
    });

    // One cruise of the signed-in user, whose creator Marta was its skipper and signs it.
    const QJsonObject marta{{QStringLiteral("id"), QStringLiteral("u-marta")},
                            {QStringLiteral("name"), QStringLiteral("Marta")},
                            {QStringLiteral("signatureUint8ListString"), QStringLiteral("c2lnbmF0dXJl")}};
    // The user has no signature, and none is needed, because he is neither creator nor skipper of
    // this cruise.
    const QJsonObject ana{{QStringLiteral("id"), QStringLiteral("u1")},
                          {QStringLiteral("name"), QStringLiteral("Ana")}};
    const auto member = [](const QJsonObject &user, CruisesBoardRole role, bool creator) {
        // The crew entry has an id of its own, different from the id of the user inside it.
        // Looking a signer up by the wrong one would find nothing.
        return QJsonObject{{QStringLiteral("id"), QString(QStringLiteral("crew-") + user.value("id").toString())},
                           {QStringLiteral("name"), user.value("name")},
                           {QStringLiteral("crewRole"), int(role)},
                           {QStringLiteral("creator"), creator},
                           {QStringLiteral("user"), user}};
    };
    const QJsonObject cruise{
        {QStringLiteral("id"), QStringLiteral("c-vis")},
        {QStringLiteral("name"), QStringLiteral("Vis")},
        {QStringLiteral("totalDistance"), 42.5},
        {QStringLiteral("crew"),
         QJsonArray{member(marta, CruisesBoardRole::skipper, true), member(ana, CruisesBoardRole::guest, false)}}};
    answer("POST /rest/v1/rpc/load_cruises_full", 200, QJsonDocument(QJsonArray{cruise}).toJson());
    openCareer();

    // An absent record and a failed read are kept apart: an empty list means there is no signature
    // to be had, and the book is made unsigned, while a failure means one may be missing, and no
    // book is made.
    const struct {
        const char *name;
        int status;
        QByteArray rows;
        bool made;
    } cases[] = {
        {"the signer's record is read", 200, QJsonDocument(QJsonArray{marta}).toJson(), true},
        {"the signer has no record: unsigned", 200, "[]", true},
        {"the read fails", 500, R"({"message":"down"})", false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET /rest/v1/crewMateUserData", c.status, c.rows);
        opened.clear();
        // The count runs on over all three cases, so each one compares with its own starting
        // value.
        const qsizetype readsBefore = requestLines().count("GET /rest/v1/crewMateUserData");
        // Calls the real createMileBook and not the callback given to the screen, which would only
        // count.
        const std::shared_ptr<const bool> done = test::startTracked([](QWidget *screen) -> QCoro::Task<> {
            co_await createMileBook(screen);
        }(career));
        // The failure dialog has to be closed first, as the task ends only after it.
        if (!c.made) {
            AppDialog *dialog = test::waitForDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
            test::pressClose(dialog);
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs()));
        // One read in every case, so the failed one is not tried again.
        EXPECT_EQ(requestLines().count("GET /rest/v1/crewMateUserData") - readsBefore, 1);
        // The file carries this name even though the app's texts are English here.
        EXPECT_EQ(opened, c.made ? QStringList{QStringLiteral("Meilenbuch.pdf")} : QStringList());
        // A book that was made shows no dialog, and after a failure there is no second one behind
        // the first.
        EXPECT_EQ(test::shownDialog(), nullptr);
    }
}

} // namespace
} // namespace velmar
