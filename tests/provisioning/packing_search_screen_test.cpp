// The packing catalogue search dialog against a scripted server: what it lists, how it searches, and what it
// answers when a list is tapped.
#include "app/navigator.h"
#include "app/widgets/input_widgets.h"
#include "backend/scripted_backend.h"
#include "provisioning/packing_list_catalog_search_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <memory>

namespace velmar
{
namespace
{

// Sets just the id, name and shared flag and leaves the other fields as default construction makes
// them, so a test can tell a header apart from a list that was really loaded.
PackingListCatalogData header(const char *id, const char *name, bool shared)
{
    PackingListCatalogData list;
    list.id = QString::fromUtf8(id);
    list.name = QString::fromUtf8(name);
    list.shared = shared;
    return list;
}

// Reads the visible labels in card order, so comparing the result checks the order as well as the
// names.
QStringList shownNames(const PackingListCatalogSearchScreen *dialog)
{
    QStringList names;
    for (const PackingCatalogResultCard *card : dialog->cards()) {
        names << card->nameLabel()->text();
    }
    return names;
}

// Runs the search dialog against scripted HTTP answers. A test scripts answers, calls open, acts
// on the cards or the search field, and then reads the dialog's result from answered. That result
// has two levels: the outer optional stays empty while the dialog is still open, and the inner one
// is empty when it was closed without a list.
class PackingSearchScreen : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        ScriptedBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        root = test::showRoot(QSize(900, 700));
    }

    void TearDown() override
    {
        // The loop ends only when no dialog is shown, so a test that stops at a failed assertion
        // leaves no dialog over the window that is closed next.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        ScriptedBackend::TearDown();
    }

    // Opens the dialog as a caller does and keeps what it answers.
    PackingListCatalogSearchScreen *open(QList<PackingListCatalogData> headers)
    {
        // The lambda captures nothing and takes everything as parameters. The closure is a
        // temporary that dies at the end of this statement, while the coroutine is still waiting
        // for the dialog; by-value parameters live on in the coroutine's frame, captures would
        // not.
        startDetached([](QWidget *context,
                         QList<PackingListCatalogData> headers,
                         std::shared_ptr<std::optional<std::optional<PackingListCatalogData>>> out) -> QCoro::Task<> {
            auto shown = showPackingListCatalogSearch(context, std::move(headers));
            out->emplace(co_await std::move(shown));
        }(root.get(), std::move(headers), answered));
        // The cast gives null when no dialog with this title appeared or when it is of another
        // type, so callers assert the pointer before using it.
        return qobject_cast<PackingListCatalogSearchScreen *>(
            test::waitForDialogTitled(QStringLiteral("Packing list catalog")));
    }

    [[nodiscard]] bool waitForAnswer() const
    {
        const auto done = answered;
        return QTest::qWaitFor(
            [done] {
                return done->has_value();
            },
            test::scaledMs());
    }

    std::unique_ptr<MainApp> root;
    // Held by shared pointer because the detached coroutine keeps its own copy and may write the
    // answer after the fixture is gone.
    std::shared_ptr<std::optional<std::optional<PackingListCatalogData>>> answered =
        std::make_shared<std::optional<std::optional<PackingListCatalogData>>>();
};

TEST_F(PackingSearchScreen, ListsWhatItWasGivenAndSearchesOnEveryChange)
{
    PackingListCatalogSearchScreen *dialog =
        open({header("x1", "Weekend", false), header("x9", "Summer basics", true)});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(shownNames(dialog), (QStringList{"Weekend", "Summer basics"}));
    EXPECT_EQ(dialog->cards().at(0)->sharedIcon(), nullptr);
    EXPECT_NE(dialog->cards().at(1)->sharedIcon(), nullptr) << "a shared list carries the globe";

    answer("GET /rest/v1/packingListDataCatalog", 200, "[]", "userId=eq.u1");
    // The same path is scripted twice, told apart by the query text. The request by user id finds
    // nothing, so the card expected below can only come from the request for shared lists.
    answer("GET /rest/v1/packingListDataCatalog",
           200,
           R"([{"id":"x9","name":"Summer basics","shared":true}])",
           "shared=eq.true");
    QTest::keyClicks(dialog->searchField()->lineEdit(), QStringLiteral("Su"));
    // The dialog started with two names, so this condition cannot hold before a search result has
    // replaced them.
    ASSERT_TRUE(QTest::qWaitFor(
        [dialog] {
            return shownNames(dialog) == QStringList{QStringLiteral("Summer basics")};
        },
        test::scaledMs()));
    // Takes the part after the question mark of the newest request. Two letters were typed, so
    // this must be the search for "Su" and not the one for "S". Full decoding turns the escaped
    // percent signs back into the plain wildcards compared below.
    const QUrlQuery query(QString::fromUtf8(requests().last().target.mid(requests().last().target.indexOf('?') + 1)));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("ilike.%Su%"));

    // The refresh button empties the text and leaves the result as it is.
    const qsizetype before = requests().size();
    dialog->refreshButton()->click();
    EXPECT_TRUE(dialog->searchField()->text().isEmpty());
    // Gives a search wrongly started by the emptied field time to reach the server before the
    // requests are counted again.
    QTest::qWait(50);
    EXPECT_EQ(requests().size(), before);
    EXPECT_EQ(dialog->cards().size(), 1);

    // A failed search shows no list.
    answer("GET /rest/v1/packingListDataCatalog", 500, R"({"message":"down"})", "userId=eq.u1");
    QTest::keyClicks(dialog->searchField()->lineEdit(), QStringLiteral("W"));
    // One card is still left from the search before, so an empty list shows that the failed search
    // removed it.
    ASSERT_TRUE(QTest::qWaitFor(
        [dialog] {
            return dialog->cards().isEmpty();
        },
        test::scaledMs()));

    test::pressClose(dialog);
    ASSERT_TRUE(waitForAnswer());
    // The outer value is present and the inner one is empty: the caller was answered, but without
    // a list.
    EXPECT_FALSE(answered->value().has_value());
}

TEST_F(PackingSearchScreen, ATapAnswersTheListWithItsItemsAndAFailedLoadNothing)
{
    // The load fails: the dialog says so and stays; closed, it answers nothing.
    answer("GET /rest/v1/packingListDataCatalog", 500, R"({"message":"down"})");
    PackingListCatalogSearchScreen *dialog = open({header("x1", "Weekend", false)});
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->cards().first(), Qt::LeftButton);
    AppDialog *failure = test::waitForDialogTitled(QStringLiteral("Loading failed"));
    ASSERT_NE(failure, nullptr);
    test::pressClose(failure);
    // Comparing pointers proves that it is the same dialog as before and not a new one with the
    // same title.
    ASSERT_EQ(test::waitForDialogTitled(QStringLiteral("Packing list catalog")), dialog);
    EXPECT_FALSE(answered->has_value());

    // It loads: the dialog closes with the whole list.
    answer("GET /rest/v1/packingListDataCatalog",
           200,
           R"([{"id":"x1","name":"Weekend","userId":"u2","description":"two nights","shared":true}])");
    // The items come from a request of their own. The first one has no note, which must be read as
    // an empty text.
    answer("GET /rest/v1/packingListEntriesDataCatalog",
           200,
           R"([{"id":"e1","name":"Towel","position":0},{"id":"e2","name":"Sunscreen","note":"50+","position":1}])");
    QTest::mouseClick(dialog->cards().first(), Qt::LeftButton);
    ASSERT_TRUE(waitForAnswer());
    ASSERT_TRUE(answered->value().has_value());
    const PackingListCatalogData &list = *answered->value();
    EXPECT_EQ(list.id, QStringLiteral("x1"));
    // The header given to open had no description, so this text proves that the answer was read
    // from the server and is not the header handed back.
    EXPECT_EQ(list.description, QStringLiteral("two nights"));
    EXPECT_EQ(list.entries, (QList<PackingListEntriesData>{{"e1", "Towel", ""}, {"e2", "Sunscreen", "50+"}}));
    EXPECT_TRUE(test::waitForNoDialog());
}

} // namespace
} // namespace velmar
