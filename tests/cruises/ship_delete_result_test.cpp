/*
 * Checks how the answer to a ship deletion is read: JSON texts, well formed or not, go through
 * ShipDeleteResult::fromAnswer and must give the expected flag and cruise names.
 */
#include "cruises/ship_data.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace velmar
{
namespace
{

class ShipDelete : public test::AppFixture
{
};

TEST_F(ShipDelete, OnlyTheValueTrueMeansDeleted)
{
    // The text "true" and the number 1 do not count as deleted, and cruises that are not an array
    // give no names. Entries that are not strings are kept as compact JSON text.
    const struct {
        const char *answer;
        ShipDeleteResult expected;
    } cases[] = {
        {R"({"deleted":true,"cruises":[]})", {true, {}}},
        {R"({"deleted":false,"reason":"in_use","cruises":["Adria 2025","Ionian"]})",
         {false, {QStringLiteral("Adria 2025"), QStringLiteral("Ionian")}}},
        {R"({"deleted":"true"})", {false, {}}},
        {R"({"deleted":1,"cruises":"Adria 2025"})", {false, {}}},
        {R"({"cruises":[3,null,{"id":"k1"}]})",
         {false, {QStringLiteral("3"), QStringLiteral("null"), QStringLiteral("{\"id\":\"k1\"}")}}},
        {R"([{"deleted":true}])", {false, {}}},
        {R"("deleted")", {false, {}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        // Wrapped so that scalars parse as well.
        const QJsonValue answer = QJsonDocument::fromJson(QByteArray("[") + c.answer + "]").array().at(0);
        EXPECT_EQ(ShipDeleteResult::fromAnswer(answer), c.expected);
    }
}

} // namespace
} // namespace velmar
