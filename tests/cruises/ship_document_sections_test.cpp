// The cruise editor's ship and document sections against a scripted server with a small in-memory storage:
// choosing a ship, attaching its document, and adding, deleting and renaming the cruise's documents.
#include "cruises/ship_document_sections.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "backend/scripted_backend.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

namespace velmar
{
namespace
{

ShipData shipNamed(const char *name, const char *model, double year)
{
    ShipData ship = ShipData::newDefault();
    ship.name = QString::fromUtf8(name);
    ship.modelName = QString::fromUtf8(model);
    ship.yearOfConstruction = year;
    return ship;
}

// Built once, so that repeated calls return the very same ships, ids included. The tests compare a
// chosen ship as a whole with an entry of this list.
const QList<ShipData> &sampleShips()
{
    static const QList<ShipData> ships{shipNamed("Albatros", "Seabird 46", 2015.0),
                                       shipNamed("Bura", "Tern 41", 2019.0),
                                       shipNamed("Cirrus", "Albacore 38", 1998.0),
                                       shipNamed("Delfin", "Seabird 51", 2021.0)};
    return ships;
}

// The cards the choice dialog shows now, as their titles.
QStringList shownCards(const AppDialog *dialog)
{
    QStringList titles;
    for (const QAbstractButton *card : dialog->findChildren<QAbstractButton *>(QStringLiteral("shipChoiceCard"))) {
        // isHidden() asks whether the card itself was hidden, so the result does not depend on
        // whether the dialog around it is on screen yet.
        if (!card->isHidden())
            titles << card->text();
    }
    return titles;
}

// Finds a card only while the search lets it show, and returns null otherwise. With equal titles
// the first one wins.
QAbstractButton *cardOf(const AppDialog *dialog, const QString &title)
{
    for (QAbstractButton *card : dialog->findChildren<QAbstractButton *>(QStringLiteral("shipChoiceCard"))) {
        if (!card->isHidden() && card->text() == title)
            return card;
    }
    return nullptr;
}

// Runs the cruise editor in a real window. A test fills picks with the files to choose, drives the
// editor, and then looks at objects for what storage holds and at saves for what was sent. The
// handler and the file prompt both work on these members, so a test can change them between two
// steps.
class ShipAndDocumentSections : public test::ScriptedBackend
{
protected:
    // The base class comes first because the handler is installed on its server. The handler is in
    // place before the window is shown, so a request made while the window appears is already
    // answered by handle().
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user.id = QStringLiteral("u1");
        state.user.name = QStringLiteral("Ana");
        // Storage keeps what is uploaded; the whole-cruise save is answered (or refused) as scripted.
        server->setHandler([this](const Request &request) {
            return handle(request);
        });
        root = test::showRoot(QSize(1100, 900));
        // Each prompt uses up one entry of picks. When none is left the prompt returns an empty
        // list, which means that no file was picked.
        setFilePickPrompter([this](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
            co_return picks.isEmpty() ? QStringList() : QStringList{picks.takeFirst()};
        });
    }

    void TearDown() override
    {
        // Closing one dialog can bring up another, hence the loop. It runs while the window still
        // exists. Transitions are a static setting and are switched back on for the tests that
        // follow.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The order of the branches matters: storage and the cruise save are matched first, then any
    // other GET gets an empty list and the rest an empty 204. A storage request with a method not
    // handled in its block falls through to these general answers.
    Answer handle(const Request &request)
    {
        const QByteArray path = request.path();
        const QByteArray objectBase = "/storage/v1/object/";
        if (path.startsWith(objectBase)) {
            // For uploads and HEAD the key is bucket and path together:
            // "/storage/v1/object/shipDataPDF/public/x.pdf" gives "shipDataPDF/public/x.pdf".
            const QByteArray key = path.mid(objectBase.size());
            if (request.method == "HEAD")
                return Answer{objects.contains(key) ? 200 : 400, {}, {}, 0};
            if (request.method == "POST") {
                objects.insert(key);
                return json(200, R"({"Key":")" + key + R"("})");
            }
            if (request.method == "DELETE") {
                // A delete names just the bucket in its address and lists the paths in the body,
                // so bucket and path are joined again to find the key. Paths that were not stored
                // are left out of the answer.
                const QJsonArray prefixes = QJsonDocument::fromJson(request.body).object()["prefixes"].toArray();
                QJsonArray removed;
                for (const QJsonValue &prefix : prefixes) {
                    if (objects.remove(key + '/' + prefix.toString().toUtf8()))
                        removed.append(QJsonObject{{QStringLiteral("name"), prefix.toString()}});
                }
                return json(200, QJsonDocument(removed).toJson(QJsonDocument::Compact));
            }
        }
        if (path == "/rest/v1/rpc/sync_cruises_data") {
            // Recorded before the answer is chosen, so a refused save counts as well and its body
            // can be examined.
            saves << QJsonDocument::fromJson(request.body).object();
            return refuseSaves ? json(403, R"({"code":"42501","message":"not a member"})") : Answer{204, {}, {}, 0};
        }
        if (request.method == "GET")
            return json(200, "[]");
        return Answer{204, {}, {}, 0};
    }

    static Answer json(int status, const QByteArray &body)
    {
        return Answer{status, body, {{"Content-Type", "application/json"}}, 0};
    }

    // Replaces whatever crew the test gave the cruise with the signed-in user as its creator. The
    // id "u1" has to be the one that SetUp() put into AppState. The short wait lets the event loop
    // bring the page up before the test uses it.
    CruisesAddChangeScreen *open(CruisesData cruise)
    {
        cruise.hasSkipperRights = true;
        UserData me = UserData::filled();
        me.id = QStringLiteral("u1");
        cruise.crew = {CrewData::create(me, QStringLiteral("Ana"), CruisesBoardRole::cruisesCreator, true)};
        editor = new CruisesAddChangeScreen(cruise, [] {});
        root->navigator()->push(new LoaderOverlayHost(editor));
        QTest::qWait(50);
        return editor;
    }

    // A local file to pick, in a folder of its own so that equal names can be picked twice.
    QString localFile(const QString &name)
    {
        const QString folder = files.filePath(QString::number(++fileCount));
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 sample");
        return file.fileName();
    }

    // Runs `operation` to its end, closing a "Save failed" notice it may show.
    static void run(QCoro::Task<> operation)
    {
        // The operation advances while qWaitFor runs the event loop, and each poll closes a dialog
        // that would otherwise hold it up until the timeout. Operations whose dialog needs a real
        // answer must therefore be started in another way. A failed ASSERT leaves only this
        // function, so the calling test still goes on.
        const std::shared_ptr<const bool> done = test::startTracked(std::move(operation));
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                if (AppDialog *dialog = test::shownDialog())
                    test::pressClose(dialog);
                return *done;
            },
            test::scaledMs()));
    }

    [[nodiscard]] int deleteRequests() const
    {
        int count = 0;
        for (const Request &request : requests())
            count += request.method == "DELETE" ? 1 : 0;
        return count;
    }

    std::unique_ptr<MainApp> root;
    // Becomes null by itself when the page is destroyed, for example after the navigator has
    // replaced it.
    QPointer<CruisesAddChangeScreen> editor;
    // Keys of the stored files, as bucket, slash and path. The content is not kept.
    QSet<QByteArray> objects;
    // Bodies of the whole-cruise saves in the order they arrived, refused ones included.
    QList<QJsonObject> saves;
    // Read at each save, so a test can switch it between two operations of the same editor.
    bool refuseSaves = false;
    QStringList picks;
    QTemporaryDir files;
    int fileCount = 0;
};

TEST_F(ShipAndDocumentSections, TheShipSearchMatchesNameOrModelInAnyCase)
{
    std::optional<ShipData> chosen;
    // An empty choice could mean that the dialog is still open or that it was closed without
    // choosing; this flag tells the two apart.
    bool closed = false;
    // The lambda is a temporary that is gone after this statement, while its coroutine stays
    // suspended until the dialog closes. Parameters are copied into the coroutine, captures would
    // not be, so everything it needs is passed in.
    startDetached([](QWidget *context, std::optional<ShipData> *out, bool *done) -> QCoro::Task<> {
        const QList<ShipData> ships = sampleShips();
        auto choice = showShipChoiceDialog(context, ships, QStringLiteral("Add ship"));
        *out = co_await std::move(choice);
        *done = true;
    }(root.get(), &chosen, &closed));
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Add ship"));
    auto *search = dialog->findChild<AppTextFormField *>(QStringLiteral("shipSearchField"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->lineEdit()->placeholderText(), QStringLiteral("Search…"));

    // A query of blanks only counts as empty and shows every ship. Blanks at the ends are dropped
    // but inner ones count: "Seabird 46 " finds Albatros and not Delfin, whose model is "Seabird
    // 51".
    const struct {
        const char *query;
        QStringList shown;
    } cases[] = {
        {"", {"Albatros", "Bura", "Cirrus", "Delfin"}},
        {"   ", {"Albatros", "Bura", "Cirrus", "Delfin"}},
        {"SEABIRD", {"Albatros", "Delfin"}},
        {"alba", {"Albatros", "Cirrus"}}, // a name and a model
        {" rus ", {"Cirrus"}},            // trimmed, inside the name
        {"tern 4", {"Bura"}},             // inside the model
        {"Seabird 46 ", {"Albatros"}},
        {"zz", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        search->lineEdit()->clear();
        // Typed key by key, so the filter also passes through the shorter queries on the way to
        // the full one.
        QTest::keyClicks(search->lineEdit(), QString::fromUtf8(c.query));
        QTest::qWait(20);
        // The order is compared too: filtering must leave the remaining cards in the order of the
        // list.
        EXPECT_EQ(shownCards(dialog), c.shown);
    }

    // The last query matched nothing, and cardOf() finds shown cards only, so the search has to be
    // emptied before a card can be clicked.
    search->lineEdit()->clear();
    QTest::qWait(20);
    QAbstractButton *cirrus = cardOf(dialog, QStringLiteral("Cirrus"));
    ASSERT_NE(cirrus, nullptr);
    // The year is stored as 1998.0 but the card shows it without a fraction.
    EXPECT_EQ(cirrus->accessibleDescription(), QStringLiteral("Albacore 38 · 1998"));
    cirrus->click();
    ASSERT_TRUE(QTest::qWaitFor([&closed] {
        return closed;
    }));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, sampleShips().at(2));
}

TEST_F(ShipAndDocumentSections, TheChosenShipBecomesTheCruisesShipAndClosingKeepsIt)
{
    // These are the ships that the choice dialog offers, so they have to be in place before
    // chooseShip() starts.
    globalShipList() = sampleShips();
    open(CruisesData::newDefault());
    ShipSection *section = editor->shipSection();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->editButton()->accessibleName(), QStringLiteral("New ship"));

    // Started detached instead of through run(), which would close the dialog before a card could
    // be clicked.
    startDetached(editor->chooseShip());
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    cardOf(dialog, QStringLiteral("Bura"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return editor->cruise().ship.has_value();
    }));
    EXPECT_EQ(*editor->cruise().ship, sampleShips().at(1));
    EXPECT_EQ(section->shownName(), QStringLiteral("Bura"));
    EXPECT_EQ(section->shownModel(), QStringLiteral("Tern 41"));
    EXPECT_EQ(section->editButton()->accessibleName(), QStringLiteral("Edit ship"));

    // Closed without a choice: the ship stays; nothing was saved either time.
    startDetached(editor->chooseShip());
    dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    test::pressClose(dialog);
    // Nothing signals that a closed dialog changed nothing, so the test gives a wrong change some
    // time to show up.
    QTest::qWait(50);
    EXPECT_EQ(editor->cruise().ship->name, QStringLiteral("Bura"));
    EXPECT_TRUE(saves.isEmpty());
}

TEST_F(ShipAndDocumentSections, AShipDocumentForACruiseWithoutShipComesWithAnEmptyShip)
{
    open(CruisesData::newDefault());
    ASSERT_FALSE(editor->cruise().ship.has_value());
    picks = {localFile(QStringLiteral("papers.pdf"))};
    run(editor->addShipPdf());

    ASSERT_TRUE(editor->cruise().ship.has_value());
    const ShipData &ship = *editor->cruise().ship;
    EXPECT_TRUE(ship.name.isEmpty());
    // The ship made for the document has an id from the start, although its name is still empty.
    EXPECT_FALSE(ship.id.isEmpty());
    EXPECT_EQ(ship.pathName, QStringLiteral("papers.pdf"));
    EXPECT_TRUE(ship.pathPDF.startsWith(QStringLiteral("public/"))) << ship.pathPDF.toStdString();
    // The ship stores the path without its bucket, whereas the storage key carries "shipDataPDF/"
    // in front.
    EXPECT_TRUE(objects.contains("shipDataPDF/" + ship.pathPDF.toUtf8()));
    EXPECT_TRUE(saves.isEmpty()) << "the ship travels with the editor's next save";
}

TEST_F(ShipAndDocumentSections, DocumentsStayPairedWithTheirPaths)
{
    // Two files of the same name: apart by their paths, each row showing the name.
    open(CruisesData::newDefault());
    picks = {localFile(QStringLiteral("charter.pdf")), localFile(QStringLiteral("charter.pdf"))};
    run(editor->addDocument());
    run(editor->addDocument());
    const QStringList paths = editor->cruise().documentPath;
    ASSERT_EQ(paths.size(), 2);
    EXPECT_NE(paths.at(0), paths.at(1));
    EXPECT_EQ(editor->cruise().documentName,
              (QStringList{QStringLiteral("charter.pdf"), QStringLiteral("charter.pdf")}));
    QStringList rows;
    for (DocumentNameButton *row : editor->documentSection()->nameButtons())
        rows << row->name();
    EXPECT_EQ(rows, editor->cruise().documentName);
    ASSERT_EQ(saves.size(), 2) << "each added document is saved at once";
    // The list travels as one text with semicolons between the paths.
    EXPECT_EQ(saves.last()["p_cruise"].toObject()["documentPath"].toString(), paths.join(QLatin1Char(';')));

    // The middle one of three goes; the others keep their names, and its file goes only after the save.
    CruisesData three = CruisesData::newDefault();
    // Path and name belong together by position, so removing index 1 has to take "public/b.pdf"
    // and "Insurance" out of both lists.
    three.documentPath = {
        QStringLiteral("public/a.pdf"), QStringLiteral("public/b.pdf"), QStringLiteral("public/c.pdf")};
    three.documentName = {QStringLiteral("Charter"), QStringLiteral("Insurance"), QStringLiteral("docs/Crew list.pdf")};
    for (const QString &path : three.documentPath)
        objects.insert("cruisesDataDocuments/" + path.toUtf8());
    // Takes the first editor off the navigator, so that the one opened next is the only cruise
    // editor there.
    root->navigator()->replaceAll(new QWidget());
    open(three);
    // The rounds build on each other. In the first, the delete takes the entry out of the editor
    // but its save is refused, so the file stays. The second only saves again: the editor still
    // knows about the pending file and removes it once that save has succeeded.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused save" : "good save");
        refuseSaves = refused;
        run(refused ? editor->deleteDocument(1) : editor->saveCruisesData());
        EXPECT_EQ(editor->cruise().documentPath,
                  (QStringList{QStringLiteral("public/a.pdf"), QStringLiteral("public/c.pdf")}));
        EXPECT_EQ(editor->cruise().documentName,
                  (QStringList{QStringLiteral("Charter"), QStringLiteral("docs/Crew list.pdf")}));
        const QJsonObject sent = saves.last()["p_cruise"].toObject();
        EXPECT_EQ(sent["documentPath"].toString(), QStringLiteral("public/a.pdf;public/c.pdf"));
        EXPECT_EQ(sent["documentName"].toString(), QStringLiteral("Charter;docs/Crew list.pdf"));
        // True after the refused round and false after the good one. A file removed too early
        // would leave the cruise stored on the server with a path to nothing.
        EXPECT_EQ(objects.contains("cruisesDataDocuments/public/b.pdf"), refused);
    }
    // A row shows the last path component of the name.
    EXPECT_EQ(editor->documentSection()->nameButtons().at(1)->name(), QStringLiteral("Crew list.pdf"));
}

TEST_F(ShipAndDocumentSections, RenamingStoresTheTrimmedNameAndKeepsThePath)
{
    CruisesData cruise = CruisesData::newDefault();
    cruise.documentPath = {QStringLiteral("public/a.pdf")};
    cruise.documentName = {QStringLiteral("Charter")};
    open(cruise);

    // Each row starts from the name the previous one left. After the first row "new name" is
    // stored, so blanks only and the same name both leave it alone and send no save.
    const struct {
        const char *label;
        const char *typed;
        const char *stored;
        bool saved;
    } cases[] = {
        {"blanks around the name", " new name ", "new name", true},
        {"only blanks", "   ", "new name", false},
        {"the same name", "new name", "new name", false},
        {"another name", "Charter 2025", "Charter 2025", true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const qsizetype savesBefore = saves.size();
        // Looked up again in each round instead of being kept, so the test does not depend on a
        // row surviving a save.
        DocumentNameButton *row = editor->documentSection()->nameButtons().first();
        row->setFocus();
        QTest::keyClick(row, Qt::Key_F2);
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Rename document"));
        auto *input = dialog->findChild<AppTextFormField *>(QStringLiteral("textInput"));
        ASSERT_NE(input, nullptr);
        // Replaces the whole text of the input, whatever name the dialog offered at first.
        input->lineEdit()->setText(QString::fromUtf8(c.typed));
        dialog->findChild<QToolButton *>(QStringLiteral("checkButton"))->click();
        // The row shows the stored name once the save (if any) has ended.
        ASSERT_TRUE(QTest::qWaitFor(
            [this, &c] {
                const QList<DocumentNameButton *> rows = editor->documentSection()->nameButtons();
                return test::shownDialog() == nullptr && rows.size() == 1
                       && rows.first()->name() == QString::fromUtf8(c.stored);
            },
            test::scaledMs()));
        // For rows that should not save, the condition above can hold as soon as the dialog is
        // gone. The extra wait gives an unwanted save time to arrive before the saves are counted.
        QTest::qWait(50);
        EXPECT_EQ(editor->cruise().documentName, QStringList{QString::fromUtf8(c.stored)});
        EXPECT_EQ(editor->cruise().documentPath, QStringList{QStringLiteral("public/a.pdf")});
        EXPECT_EQ(saves.size() - savesBefore, c.saved ? 1 : 0);
    }
}

TEST_F(ShipAndDocumentSections, AClickOpensAndALongPressRenamesTheRowsDocument)
{
    // The section stands alone here, without editor or server. It reports through its two
    // callbacks, and the index in the text shows which row was meant.
    QStringList reported;
    DocumentSection::Actions actions;
    actions.open = [&reported](int index) {
        reported << QStringLiteral("open %1").arg(index);
    };
    actions.rename = [&reported](int index) {
        reported << QStringLiteral("rename %1").arg(index);
    };
    DocumentSection section(actions);
    section.show({QStringLiteral("Charter"), QStringLiteral("docs/Crew list.pdf")});
    section.resize(600, 200);
    // Qualified because the section's own show(), which takes the names, hides the one inherited
    // from QWidget.
    section.QWidget::show();
    QTest::qWait(20);
    DocumentNameButton *second = section.nameButtons().at(1);
    EXPECT_EQ(second->name(), QStringLiteral("Crew list.pdf"));

    // Sends press and release straight to the button with real time between them, so it is the
    // button's own timing that tells a click from a long press.
    const auto hold = [second](int ms) {
        const QPointF at = QRectF(second->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, second->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(second, &press);
        QTest::qWait(ms);
        QMouseEvent release(QEvent::MouseButtonRelease, at, second->mapToGlobal(at), Qt::LeftButton, {}, {});
        QCoreApplication::sendEvent(second, &release);
    };
    hold(50);
    EXPECT_EQ(reported, QStringList{QStringLiteral("open 1")});
    reported.clear();
    // Held 150 ms beyond the limit, so a slightly late timer does not turn the press into a click.
    hold(DocumentNameButton::kLongPressMs + 150);
    EXPECT_EQ(reported, QStringList{QStringLiteral("rename 1")}) << "a long press does not open as well";
}

// Held in the running editor, through the window as a mouse does it, the press renames.
TEST_F(ShipAndDocumentSections, ALongPressInTheEditorAsksForTheNewName)
{
    CruisesData cruise = CruisesData::newDefault();
    cruise.documentPath = {QStringLiteral("public/a.pdf")};
    cruise.documentName = {QStringLiteral("Charter.pdf")};
    CruisesAddChangeScreen *editor = open(cruise);
    DocumentNameButton *button = editor->documentSection()->nameButtons().at(0);
    // A row outside the visible part of the scroll area could not be hit by a press that goes
    // through the window.
    editor->findChild<QScrollArea *>(QStringLiteral("cruiseEditorScroll"))->ensureWidgetVisible(button);
    // The press goes to whatever the window has at that point: wait until that is the row (slow builds lay
    // out late).
    const auto pointOnButton = [&] {
        return button->mapTo(root.get(), button->rect().center());
    };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget *hit = root->childAt(pointOnButton());
        // childAt() returns the innermost widget, which may be a child of the button.
        return hit == button || (hit && button->isAncestorOf(hit));
    }));
    QWindow *window = root->windowHandle();
    // Computed again after the wait, since a late layout may have moved the row in the meantime.
    const QPoint at = pointOnButton();
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    // The event loop keeps running during this wait, so the editor can notice the long press while
    // the mouse button is still down.
    QTest::qWait(1200);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    AppDialog *dialog = test::waitForDialog(std::chrono::milliseconds(3000));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Rename document"));
}

} // namespace
} // namespace velmar
