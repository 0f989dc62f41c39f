// The completion names of the item-name field, read through the data access from a scripted server.
#include "backend/scripted_backend.h"
#include "provisioning/catalogue_name_field.h"

#include <gtest/gtest.h>

#include <QTest>

namespace velmar::catalogue_names_test
{
namespace
{

// Scripts the answers of two REST tables for each case, creates the name field in a shown window
// and compares the names it loads and the completion it offers. The second table answers Rice with
// 200 in each case, yet the failed cases expect "leer" alone: one failed query discards the names
// of the other as well.
class CatalogueNames : public test::ScriptedBackend
{
};

TEST_F(CatalogueNames, TheFieldCompletesFromTheCatalogueAndFromTheEmptyNameAloneWhenTheQueryFails)
{
    const struct {
        const char *name;
        int status;
        QStringList names;
        const char *typed;
        const char *offered;
    } cases[] = {
        {"read", 200, {"leer", "Milk", "Mineral water", "Rice"}, "mi", "Milk"},
        {"failed", 500, {"leer"}, "mi", ""},
        {"failed, the empty name", 500, {"leer"}, "le", "leer"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET /rest/v1/shoppingListEntriesDataCatalog",
               c.status,
               c.status == 200 ? R"([{"name":"Milk"},{"name":"Mineral water"}])" : R"({"message":"down"})");
        answer("GET /rest/v1/recipeCatalogShoppingListEntriesData", 200, R"([{"name":"Rice"}])");
        QWidget window;
        window.show();
        CatalogueNameField field({}, &window);
        // The names arrive asynchronously, so typing has to wait for them. With "mi", Milk is
        // offered ahead of Mineral water.
        ASSERT_TRUE(QTest::qWaitFor(
            [&field] {
                return field.namesLoaded();
            },
            test::scaledMs()));
        EXPECT_EQ(field.names(), c.names);
        field.setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(field.suggestion(), QString::fromUtf8(c.offered));
    }
}

} // namespace
} // namespace velmar::catalogue_names_test
