// The picture service against the stand-in: pictures picked and uploaded into a cruise's folder, documents
// into a private bucket, stored pictures shown through the disk cache, downloads into the documents folder
// and removals, with what a user outside the cruise gets of all that.
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "auth/session_end.h"
#include "cruise_fixture.h"
#include "cruises/pdf_image_service.h"
#include "cruises/storage_image_view.h"
#include "platform/files/file_prompts.h"
#include "platform/images/image_cache.h"
#include "platform/log/logger.h"
#include "support/picture_fixtures.h"
#include "support/shown_dialogs.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Matches the beginning only, as the tail of an error message varies. It looks through the whole
// history, so a test that wants to tie an entry to one step clears the history before that step.
bool loggedStart(const QString &start)
{
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.message.startsWith(start))
            return true;
    }
    return false;
}

// Each test starts with a saved cruise that has a skipper and a mate as its crew, and an outsider
// who has no part in it. Tests switch between them with actAs, answer the file chooser through
// pickerAnswers, and run the service's coroutines through helpers that hand back plain values. A
// shown window serves as the context in which the service puts its loader, notices and dialogs.
class PictureServiceBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        // The tests compare notices and dialogs word for word with the English texts.
        AppState::instance().texts.fill(AppLanguages::en);
        ASSERT_TRUE(files.isValid());
        skipper = signUp("pictures-skipper", QStringLiteral("Ana"));
        mate = signUp("pictures-mate", QStringLiteral("Bo"));
        outsider = signUp("pictures-outsider", QStringLiteral("Cy"));
        cruise = cruiseOf(skipper, QStringLiteral("Vis"), {&mate});
        save(skipper, cruise);

        screen = std::make_unique<LoaderOverlayHost>(new QWidget());
        screen->resize(800, 600);
        screen->show();
        // Notices, loader and dialogs are looked up on a window that is really on screen, so no
        // test begins before it is.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }

    void TearDown() override
    {
        // Dialogs a failed test left open are closed first, while the window they may belong to
        // still exists.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        screen.reset();
        SingletonBackend::TearDown();
    }

    // A file `name` (may hold a sub-folder) in the test's folder.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        // Sub-folders let two files share one name, such as a/bay.jpg and b/bay.jpg, which the
        // service sees as two picks called bay.jpg.
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // The file chooser answers `paths` and records what it was asked.
    void pickerAnswers(QStringList paths)
    {
        // The list is captured by value, as the chooser is asked long after this call has
        // returned. The answer stays in place until the next call replaces it.
        setFilePickPrompter([this, paths](QWidget *, FilePickRequest request) -> QCoro::Task<QStringList> {
            asked.append(request);
            co_return paths;
        });
    }

    // Returns one record for each picture that was stored, in the order picked. `existing` holds
    // the names the caller already has, which the service is to skip.
    QList<PicturesData> pickPictures(const QStringList &existing = {})
    {
        QList<PicturesData> records;
        // The lambda captures nothing and takes everything as parameters: a coroutine keeps copies
        // of its parameters, while captures live in the lambda object, which may be gone when the
        // coroutine resumes. `records` is written through a pointer, so the task must end before
        // this function returns.
        test::runTask(
            [](QPointer<QWidget> context, QString id, QStringList existing, QList<PicturesData> *out) -> QCoro::Task<> {
                *out = co_await PdfImageService::pickAndUploadMultipleImages(
                    context, id, id, QStringLiteral("cruisesPictures"), existing);
            }(screen.get(), cruise.id, existing, &records));
        return records;
    }

    PicturesData pickDocument(const QString &bucket)
    {
        PicturesData record;
        test::runTask([](QPointer<QWidget> context, QString id, QString bucket, PicturesData *out) -> QCoro::Task<> {
            *out = co_await PdfImageService::pickAndUploadPdfImage(context, id, bucket);
        }(screen.get(), cruise.id, bucket, &record));
        return record;
    }

    // Reads the object from storage as whoever is signed in, going around the picture cache. An
    // object that has been removed gives empty bytes here even while a view still shows its cached
    // copy.
    static QByteArray downloadAs(const QString &bucket, const QString &path)
    {
        QByteArray bytes;
        test::runTask([](QString bucket, QString path, QByteArray *out) -> QCoro::Task<> {
            const DataAccessCall quiet{nullptr, false};
            *out = co_await DatabaseBackendSupabase::instance().documentLoadStorage(quiet, path, bucket);
        }(bucket, path, &bytes));
        return bytes;
    }

    // Builds a new view for each call, so the outcome comes from the cache or from storage and not
    // from an earlier widget. A view still loading at the deadline is returned as `loading`, which
    // matches neither state the tests expect.
    static StorageImageView::State viewState(const QString &objectPath)
    {
        auto view =
            std::make_unique<StorageImageView>(objectPath, QStringLiteral("cruisesPictures"), 64, ImageFit::scaleDown);
        const QDeadlineTimer deadline(test::scaled(std::chrono::seconds(10)));
        // Loading goes on in the event loop, so the wait has to keep processing events instead of
        // sleeping.
        while (view->state() == StorageImageView::State::loading && !deadline.hasExpired())
            QTest::qWait(10);
        if (view->state() == StorageImageView::State::loaded) {
            // The pictures shown by these tests are 100 or 200 pixels wide, so a loaded one must
            // have been scaled down to the 64 asked for.
            EXPECT_EQ(view->image().width(), 64);
        }
        return view->state();
    }

    QTemporaryDir files;
    Account skipper;
    Account mate;
    Account outsider;
    CruisesData cruise;
    std::unique_ptr<LoaderOverlayHost> screen;
    // Grows with every pick of a test, so the first entry belongs to the first pick.
    QList<FilePickRequest> asked;
};

TEST_F(PictureServiceBackend, PickedPicturesAreUploadedOnceEachWithTheirPositionAndDate)
{
    actAs(skipper);
    // Degrees, minutes and seconds become decimal degrees: 48 + 30/60 + 36/3600 = 48.51 and 16 +
    // 15/60 = 16.25. The references S and W make both negative.
    const QByteArray tagged = test::markedJpeg(QSize(120, 80),
                                               {{"Exif.GPSInfo.GPSLatitude", "48/1 30/1 36/1"},
                                                {"Exif.GPSInfo.GPSLatitudeRef", "S"},
                                                {"Exif.GPSInfo.GPSLongitude", "16/1 15/1 0/1"},
                                                {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                                                {"Exif.Photo.DateTimeOriginal", "2023:07:15 10:20:30"}});
    const QByteArray plain = test::markedJpeg(QSize(40, 30));
    const QByteArray tooLarge(9 * 1024 * 1024, 'x'); // beyond what the service takes in one request

    // `skipped` counts names left out as already present, either in `existing` or earlier in the
    // same pick; a refused upload is not among them but sets `saveFailed`. In the first case
    // listed.jpg was never uploaded, so only the passed list can cause the skip. In the last one
    // three.jpg must still arrive after huge.jpg was refused.
    const struct {
        const char *label;
        QStringList picked;
        QStringList existing;
        QStringList uploadedNames;
        int skipped;
        bool saveFailed;
    } cases[] = {
        {"a listed name",
         {QStringLiteral("listed.jpg"), QStringLiteral("harbour.jpg")},
         {QStringLiteral("listed.jpg")},
         {QStringLiteral("harbour.jpg")},
         1,
         false},
        {"one new name twice, upper-case extension",
         {QStringLiteral("a/bay.jpg"), QStringLiteral("b/bay.jpg"), QStringLiteral("IMG_0001.JPG")},
         {},
         {QStringLiteral("bay.jpg"), QStringLiteral("IMG_0001.JPG")},
         1,
         false},
        {"the second of three refused",
         {QStringLiteral("one.jpg"), QStringLiteral("huge.jpg"), QStringLiteral("three.jpg")},
         {},
         {QStringLiteral("one.jpg"), QStringLiteral("three.jpg")},
         0,
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QStringList paths;
        for (const QString &name : c.picked) {
            const QByteArray bytes = name == QLatin1String("harbour.jpg") ? tagged
                                     : name == QLatin1String("huge.jpg")  ? tooLarge
                                                                          : plain;
            paths << file(name, bytes);
        }
        pickerAnswers(paths);
        // A notice stays for four seconds, so the one from the previous case could still be up and
        // be taken for this case's, above all in the last case, which expects none.
        SnackBar::hideCurrent(screen.get());
        const QList<PicturesData> records = pickPictures(c.existing);

        QStringList names;
        for (const PicturesData &record : records) {
            names << record.name;
            EXPECT_EQ(record.storageId, cruise.id);
            EXPECT_EQ(record.storageName, QStringLiteral("cruisesPictures"));
            EXPECT_EQ(record.userId, skipper.id);
            EXPECT_EQ(record.userName, QStringLiteral("Ana"));
            EXPECT_EQ(record.rotationTurn, 0);
            // The stored name keeps the extension exactly as picked, from the last dot on:
            // IMG_0001.JPG must end in ".JPG", not ".jpg".
            EXPECT_TRUE(record.nameUuid.endsWith(record.name.mid(record.name.lastIndexOf(QLatin1Char('.')))))
                << record.nameUuid.toStdString();
            // Objects lie under the cruise's id, and the bytes must come back unchanged, so the
            // upload may not re-encode a picture or strip its metadata.
            EXPECT_EQ(downloadAs(QStringLiteral("cruisesPictures"), cruise.id + QLatin1Char('/') + record.nameUuid),
                      record.name == QLatin1String("harbour.jpg") ? tagged : plain);
            if (record.name == QLatin1String("harbour.jpg")) {
                EXPECT_NEAR(record.latitude, -48.51, 1e-9);
                EXPECT_NEAR(record.longitude, -16.25, 1e-9);
                // The tag carries no time zone; it is read as local time.
                EXPECT_EQ(record.pictureGetDate, QDateTime(QDate(2023, 7, 15), QTime(10, 20, 30), Qt::LocalTime));
            } else {
                EXPECT_EQ(record.latitude, 0.0);
                // A picture without metadata gets this fixed date and zero coordinates, not the
                // time of the upload or of the file.
                EXPECT_EQ(record.pictureGetDate, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime));
            }
        }
        // Compares order as well as content: a skipped or refused picture leaves no gap and no
        // empty record.
        EXPECT_EQ(names, c.uploadedNames);

        SnackBar *notice = SnackBar::current(screen.get());
        if (c.skipped > 0) {
            ASSERT_NE(notice, nullptr);
            EXPECT_EQ(notice->text(), QStringLiteral("%1 picture(s) already existed and were skipped.").arg(c.skipped));
            EXPECT_EQ(notice->duration(), std::chrono::seconds(4));
        } else {
            EXPECT_EQ(notice, nullptr);
        }
        // The loader has to be gone after a refused upload as well as after a good one.
        EXPECT_FALSE(SafeLoaderOverlay::forContext(screen.get()).overlayState()->visible);

        // The failure dialog may open only after the task has ended, so it is waited for; where
        // none is due, the look is immediate.
        AppDialog *dialog = c.saveFailed ? test::waitForDialog() : test::shownDialog();
        if (c.saveFailed) {
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
            EXPECT_EQ(test::dialogTexts(dialog).message,
                      QStringLiteral("The data could not be saved. Please check your internet connection and try "
                                     "again."));
            test::pressClose(dialog);
            // Gives a second dialog the time to appear, or the check below would pass too early.
            QTest::qWait(50);
        }
        EXPECT_EQ(test::shownDialog(), nullptr) << "the failure is shown once";
    }
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_TRUE(asked.first().multiple);

    // Picking nothing uploads nothing and shows nothing.
    pickerAnswers({});
    // An empty answer is what a cancelled chooser returns.
    EXPECT_TRUE(pickPictures().isEmpty());
    EXPECT_EQ(test::shownDialog(), nullptr);
}

TEST_F(PictureServiceBackend, APickedDocumentLandsUnderPublicAndARefusedOneYieldsTheEmptyRecord)
{
    actAs(skipper);
    const QString bucket = QStringLiteral("cruisesDataDocuments");
    pickerAnswers({file(QStringLiteral("Charter contract.pdf"), "%PDF-1.4 contract")});
    const PicturesData document = pickDocument(bucket);
    ASSERT_TRUE(document.holdsFile());
    // For documents the record's nameUuid is the whole object path, with "public/" in front of 36
    // characters of hex digits and hyphens. It is passed to storage as it is, while a picture's
    // needs the cruise's id before it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^public/[0-9a-f-]{36}\\.pdf$")).match(document.nameUuid).hasMatch())
        << document.nameUuid.toStdString();
    EXPECT_EQ(document.name, QStringLiteral("Charter contract.pdf"));
    EXPECT_EQ(document.storageName, bucket);
    EXPECT_EQ(document.storageId, cruise.id);
    EXPECT_EQ(document.latitude, 0.0);
    EXPECT_EQ(document.longitude, 0.0);
    EXPECT_EQ(document.pictureGetDate, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(downloadAs(bucket, document.nameUuid), QByteArray("%PDF-1.4 contract"));
    // Exactly one request, as the next lines read its details: a document is a single file, and
    // images are accepted beside PDF.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_FALSE(asked.first().multiple);
    EXPECT_EQ(asked.first().extensions,
              (QStringList{QStringLiteral("pdf"),
                           QStringLiteral("jpg"),
                           QStringLiteral("jpeg"),
                           QStringLiteral("png"),
                           QStringLiteral("gif")}));
    EXPECT_EQ(test::shownDialog(), nullptr);

    // Refused by the service: no record pointing at a missing file, and the user is told.
    pickerAnswers({file(QStringLiteral("scan.pdf"), QByteArray(9 * 1024 * 1024, 'x'))});
    const PicturesData refused = pickDocument(bucket);
    EXPECT_FALSE(refused.holdsFile());
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
    // Has to be closed here, or the check after the cancelled pick would find this dialog.
    test::pressClose(dialog);

    // Cancelled: the empty record and no message.
    pickerAnswers({});
    EXPECT_FALSE(pickDocument(bucket).holdsFile());
    // A message shown late would otherwise be missed.
    QTest::qWait(50);
    EXPECT_EQ(test::shownDialog(), nullptr);
}

TEST_F(PictureServiceBackend, StoredPicturesShowFromTheCacheAndNeverToAnOutsider)
{
    actAs(skipper);
    pickerAnswers({file(QStringLiteral("deck.jpg"), test::markedJpeg(QSize(200, 100)))});
    const QList<PicturesData> records = pickPictures();
    ASSERT_EQ(records.size(), 1);
    const QString path = cruise.id + QLatin1Char('/') + records.first().nameUuid;

    // The first view fetches the picture and fills the cache that the next one lives on.
    EXPECT_EQ(viewState(path), StorageImageView::State::loaded);
    // The second view asks nobody: the stored file is gone, the cached one still shows.
    bool removed = false;
    test::runTask([](QString path, bool *out) -> QCoro::Task<> {
        *out = co_await PdfImageService::deleteFileFromStorage(path, QStringLiteral("cruisesPictures"));
    }(path, &removed));
    ASSERT_TRUE(removed);
    // Makes sure the object is really gone from storage, so that the view below can only be
    // showing the cached copy.
    EXPECT_TRUE(downloadAs(QStringLiteral("cruisesPictures"), path).isEmpty());
    EXPECT_EQ(viewState(path), StorageImageView::State::loaded);

    // Signing out empties the cache: the next user fetches for themselves.
    forgetSignedInUserData();
    EXPECT_EQ(ImageCacheManager::instance().entryCount(), 0);
    // With the cache empty the view has to ask storage, where the object was removed above.
    EXPECT_EQ(viewState(path), StorageImageView::State::failed);

    // An outsider gets the broken-image mark for a file that is there.
    actAs(skipper);
    // The first picture no longer exists, so its failure would prove nothing about access. This
    // one stays in storage, and the mate's view below shows that it can be read.
    pickerAnswers({file(QStringLiteral("mast.jpg"), test::markedJpeg(QSize(100, 100)))});
    const QList<PicturesData> more = pickPictures();
    ASSERT_EQ(more.size(), 1);
    const QString kept = cruise.id + QLatin1Char('/') + more.first().nameUuid;
    actAs(mate);
    EXPECT_EQ(viewState(kept), StorageImageView::State::loaded);
    // The mate's view has just cached the picture. Without this the outsider could be shown that
    // copy, and the access rule would not be put to the test.
    forgetSignedInUserData();
    actAs(outsider);
    // The failed view further up may have logged an error too; from here on an entry can only come
    // from the outsider's attempt.
    AppState::instance().logger().clearHistory();
    EXPECT_EQ(viewState(kept), StorageImageView::State::failed);
    EXPECT_TRUE(
        loggedStart(QStringLiteral("PdfImageService - getImageFromStorage error for ") + kept + QStringLiteral(": ")));
}

TEST_F(PictureServiceBackend, DownloadsNeverOverwriteAndRemovalsNeedTheCrew)
{
    actAs(skipper);
    pickerAnswers({file(QStringLiteral("one/a.jpg"), "first"), file(QStringLiteral("x.jpg"), "third")});
    const QList<PicturesData> first = pickPictures();
    // Picked separately and without a list of existing names, so a second a.jpg is accepted. The
    // two objects share a name but not a path or content.
    pickerAnswers({file(QStringLiteral("two/a.jpg"), "second")});
    const QList<PicturesData> second = pickPictures();
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 1);

    // The expected names below hold only if this folder has no a.jpg or x.jpg when the test
    // starts.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    // The order counts: the second a.jpg becomes "a (1).jpg" because the first case has already
    // written a.jpg. In the third case the folders in the name are dropped, so "../../x.jpg" ends
    // up as x.jpg inside the documents folder and not two levels above it.
    const struct {
        QString fileName;
        QString objectPath;
        QString expectedName;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("a.jpg"),
         cruise.id + QLatin1Char('/') + first.at(0).nameUuid,
         QStringLiteral("a.jpg"),
         "first"},
        {QStringLiteral("a.jpg"),
         cruise.id + QLatin1Char('/') + second.at(0).nameUuid,
         QStringLiteral("a (1).jpg"),
         "second"},
        {QStringLiteral("../../x.jpg"),
         cruise.id + QLatin1Char('/') + first.at(1).nameUuid,
         QStringLiteral("x.jpg"),
         "third"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.expectedName.toStdString());
        std::optional<QString> saved;
        test::runTask([](QString name, QString path, std::optional<QString> *out) -> QCoro::Task<> {
            *out = co_await PdfImageService::downloadFile(name, path, QStringLiteral("cruisesPictures"));
        }(c.fileName, c.objectPath, &saved));
        // Stops the test here on a failed download, as the lines below read the optional's value.
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(*saved, documents + QLatin1Char('/') + c.expectedName);
        QFile written(*saved);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // Each file must hold its own object's bytes, which also shows that "second" was not
        // written over "first".
        EXPECT_EQ(written.readAll(), c.bytes);
    }

    // What cannot be read downloads nothing: a missing object, and the crew's picture for an outsider.
    const QString picture = cruise.id + QLatin1Char('/') + first.at(0).nameUuid;
    // The outsider comes last on purpose of order: the loop leaves that account signed in, and the
    // removal after it runs as that user.
    const std::pair<const Account *, QString> unreadable[] = {
        {&skipper, cruise.id + QStringLiteral("/missing.jpg")},
        {&outsider, picture},
    };
    for (const auto &[account, path] : unreadable) {
        actAs(*account);
        AppState::instance().logger().clearHistory();
        // Starts out holding a value, so the empty optional checked below must have come from the
        // call.
        std::optional<QString> saved = QString();
        test::runTask([](QString path, std::optional<QString> *out) -> QCoro::Task<> {
            *out = co_await PdfImageService::downloadFile(
                QStringLiteral("b.jpg"), path, QStringLiteral("cruisesPictures"));
        }(path, &saved));
        EXPECT_FALSE(saved.has_value());
        EXPECT_TRUE(loggedStart(QStringLiteral("PdfImageService - Storage Error on download: ")));
    }

    // An outsider cannot remove the crew's picture (to them it does not exist); it stays.
    test::runTask([](QString path) -> QCoro::Task<> {
        const bool removed = co_await PdfImageService::deleteFileFromStorage(path, QStringLiteral("cruisesPictures"));
        // The answer is not judged; what counts is that the object can still be read afterwards.
        Q_UNUSED(removed);
    }(picture));
    // The outsider could not read the picture whether it was there or not, so the check needs one
    // of the crew.
    actAs(skipper);
    EXPECT_EQ(downloadAs(QStringLiteral("cruisesPictures"), picture), QByteArray("first"));
}

} // namespace
} // namespace velmar
