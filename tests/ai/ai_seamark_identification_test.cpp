// The photo identification of a seamark: reading the model's answer, the request sent to a scripted provider,
// and the result card.
#include "ai/ai_seamark_identification.h"

#include "ai/ai_client.h"
#include "ai/identification_result_card.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "backend/api_key.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "reference/seamarks/seamark_catalog.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRandomGenerator>

#include <optional>

namespace velmar::ai_seamark_identification_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// The ids tie this structure to the texts below, and the order of the two entries is the order in
// which the request lists them.
const char *const kIdentStructure = R"({"entries":[
    {"id":"portA","category":"lateral","region":"a"},
    {"id":"northCardinal","category":"cardinal","lightCharacter":"Q"}
]})";
const char *const kIdentTextsEn = R"({"portA":{"name":"Port-hand mark"},"northCardinal":{"name":"North cardinal"}})";
// These names differ from the English ones, so a test can tell from the request which language's
// texts were read.
const char *const kIdentTextsHr = R"({"portA":{"name":"Lijeva oznaka"},"northCardinal":{"name":"Sjeverna"}})";

// The anthropic answer carrying `text` as the model's reply.
QByteArray anthropicReply(const QString &text)
{
    // The reply text sits in a content block of type "text" inside an array, the shape of an
    // Anthropic messages response.
    QJsonObject part{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
    return QJsonDocument(QJsonObject{{QStringLiteral("content"), QJsonArray{part}}}).toJson(QJsonDocument::Compact);
}

// How one identification ended.
struct IdentOutcome {
    // Set only when the awaited call returned a value, so it stays empty after any exception.
    std::optional<SeamarkIdentificationResult> result;
    QString aiError; // the AiException's message
    // Set for an exception that is not an AiException, such as the SeamarkCatalogError thrown by
    // the fixture's asset reader.
    bool otherFailure = false;
};

// Runs an identification end to end without a network or real assets: SetUp points the Anthropic
// address at the scripted server and the catalogue reader at the `files` map. A test changes the
// map, the key list or the server's handler first and then calls identify().
class SeamarkIdentification : public test::AppFixture
{
public:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        (void)initAssets();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.logger().clearHistory();
        state.user = UserData::filled();
        // The override has the form provider:model. The key and the address set next are for the
        // same provider, otherwise the request would not reach the scripted server.
        state.user.aiModelOverride = QStringLiteral("anthropic:claude-x");
        apiKeyList() = {ApiKey{QStringLiteral("k-1"), Interfaces::anthropic}};
        (void)state.preferences().setString(QStringLiteral("ai.anthropicUrl"),
                                            server.baseUrl().toString() + QLatin1Char('/'));
        resetSeamarkCatalogForTests();
        files.insert(seamarkStructureAssetPath(), kIdentStructure);
        files.insert(seamarkTextsAssetPath(QStringLiteral("en")), kIdentTextsEn);
        files.insert(seamarkTextsAssetPath(QStringLiteral("hr")), kIdentTextsHr);
        // The reader looks in the map at each call, so removing an entry later makes the next load
        // of that path throw. It holds `this` and must not stay installed after the test.
        setSeamarkAssetReaderForTests([this](const QString &path) {
            if (!files.contains(path)) {
                throw SeamarkCatalogError(QStringLiteral("missing ") + path);
            }
            return files.value(path);
        });
    }

    void TearDown() override
    {
        // Takes out the reader that points to this fixture, since a load in a later test would
        // otherwise call into a destroyed object.
        setSeamarkAssetReaderForTests({});
        resetSeamarkCatalogForTests();
        apiKeyList().clear();
        test::AppFixture::TearDown();
    }

    void answerText(const QString &text)
    {
        // The body is built once and captured by value, because the handler runs after this
        // function has returned and `text` may be gone by then.
        server.setHandler([body = anthropicReply(text)](const Request &) {
            return Answer{200, body, {}, 0};
        });
    }

    // Runs the coroutine to its end with test::runTask and turns the ways it can finish into plain
    // data, so that the tests can check failures without catching exceptions themselves.
    IdentOutcome identify(QByteArray photo)
    {
        IdentOutcome outcome;
        // The photo and the result pointer are passed as parameters instead of captures:
        // parameters are kept in the coroutine frame, while captures would live in the temporary
        // lambda object.
        test::runTask([](QByteArray bytes, IdentOutcome *out) -> QCoro::Task<> {
            try {
                auto call = AiSeamarkIdentification::identify(bytes);
                out->result = co_await std::move(call);
            } catch (const AiException &error) {
                out->aiError = error.message();
            } catch (...) {
                // Must come after the AiException handler, which would otherwise never be reached.
                out->otherFailure = true;
            }
        }(std::move(photo), &outcome));
        return outcome;
    }

    // Asset path to file content. A path that is not in here counts as a missing asset.
    QMap<QString, QByteArray> files;
    // The server is created together with the fixture, so its address is known when SetUp writes
    // it to the preferences. This first handler gives a valid answer until a test sets another.
    test::ScriptedHttpServer server{[](const Request &) {
        return Answer{200, anthropicReply(QStringLiteral(R"({"catalogId":"portA"})")), {}, 0};
    }};
};

TEST(SeamarkIdentificationAnswer, ReadsTheFiveKeysWithTheirDefaults)
{
    const QString bare = QStringLiteral(
        R"({"catalogId":"portA","name":"Port mark","meaning":"Left side","behavior":"Keep to port","confidence":"high"})");
    const SeamarkIdentificationResult full{QStringLiteral("portA"),
                                           QStringLiteral("Port mark"),
                                           QStringLiteral("Left side"),
                                           QStringLiteral("Keep to port"),
                                           QStringLiteral("high")};

    // The whole struct is compared, so a wrong default in one field is enough to fail a case. The
    // last case also fixes that the confidence is not normalized: "HIGH" stays "HIGH".
    const struct {
        const char *name;
        QString answer;
        SeamarkIdentificationResult expected;
    } cases[]{
        {"bare object", bare, full},
        {"fenced with a json tag", QStringLiteral("```json\n") + bare + QStringLiteral("\n```"), full},
        {"prose around the object", QStringLiteral("Here you are: ") + bare + QStringLiteral(" Good luck."), full},
        {"missing keys take their defaults", QStringLiteral("{}"), SeamarkIdentificationResult{}},
        {"null keys take their defaults",
         QStringLiteral(R"({"catalogId":null,"name":null,"confidence":null})"),
         SeamarkIdentificationResult{}},
        {"other keys are ignored, confidence passes through",
         QStringLiteral(R"({"name":"X","extra":[1,2],"confidence":"HIGH"})"),
         SeamarkIdentificationResult{{}, QStringLiteral("X"), {}, {}, QStringLiteral("HIGH")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AiSeamarkIdentification::parseResult(c.answer), c.expected);
    }
}

TEST(SeamarkIdentificationAnswer, AnAnswerThatIsNoObjectOfTextsFailsAsAnAiError)
{
    // The answers fail at different stages: prose and the empty text hold no JSON, the array and
    // the string are JSON but no object, four objects have a value that is not a text, and one
    // object is cut off.
    const char *const answers[]{
        "I cannot see a seamark on this photo.",
        "[1, 2, 3]",
        "\"just a text\"",
        R"({"name": 42})",
        R"({"catalogId": ["portA"]})",
        R"({"confidence": {"level": "high"}})",
        R"({"behavior": true})",
        "{\"name\": \"cut off",
        "",
    };
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        AppState::instance().logger().clearHistory();
        try {
            (void)AiSeamarkIdentification::parseResult(QString::fromUtf8(answer));
            // Reached only if the answer was accepted. Without this line a parser that never
            // throws would pass the test.
            ADD_FAILURE() << "no failure";
        } catch (const AiException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("could not parse identification result"));
        }
    }
}

TEST(SeamarkIdentificationAnswer, RandomAndTruncatedAnswersFailCleanly)
{
    const QByteArray valid =
        R"(```json {"catalogId":"portA","name":"Port","meaning":"m","behavior":"b","confidence":"low"} ```)";
    // The fixed seed makes every run produce the same 400 answers, so a failing round can be
    // repeated.
    QRandomGenerator random(100);
    for (int round = 0; round < 400; ++round) {
        // bounded() excludes its upper limit, so the +1 lets the length run from 0, an empty
        // answer, to the full text.
        QByteArray answer = valid.left(random.bounded(valid.size() + 1));
        // Between 0 and 3 bytes are overwritten, so some rounds test truncation alone.
        const int flips = random.bounded(4);
        // The check for an empty answer keeps the loop from drawing an index where no byte exists.
        for (int flip = 0; flip < flips && !answer.isEmpty(); ++flip) {
            answer[random.bounded(answer.size())] = char(random.bounded(256));
        }
        // A result and an AiException are both fine here. An exception of another type leaves the
        // try block and fails the test.
        try {
            (void)AiSeamarkIdentification::parseResult(QString::fromUtf8(answer));
        } catch (const AiException &) {
        }
    }
}

TEST_F(SeamarkIdentification, SendsThePhotoWithTheCatalogueListAndReadsTheAnswer)
{
    // The answer is fenced and leaves out the behavior, so fence removal and a missing key are
    // also covered on the way through the client.
    answerText(QStringLiteral("```json\n{\"catalogId\":\"northCardinal\",\"name\":\"North\",\"meaning\":\"m\","
                              "\"confidence\":\"medium\"}\n```"));
    // The length is given explicitly: four escaped bytes plus the five letters of "photo" make 9.
    // The bytes are not valid UTF-8, so they survive only if the photo is sent as Base64.
    const QByteArray photo("\xFF\xD8\xFF\xE0photo", 9);
    const IdentOutcome outcome = identify(photo);
    // Asserted, not expected, because the next lines dereference the result. On failure the AI
    // error text is printed.
    ASSERT_TRUE(outcome.result.has_value()) << outcome.aiError.toStdString();
    EXPECT_EQ(outcome.result->catalogId, QStringLiteral("northCardinal"));
    EXPECT_EQ(outcome.result->confidence, QStringLiteral("medium"));
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject body = server.requests().constFirst().json();
    // The user message has two parts whose order is checked below: the photo first, then the text
    // with the catalogue list.
    const QJsonArray content =
        body.value(QStringLiteral("messages")).toArray().at(0)[QStringLiteral("content")].toArray();
    EXPECT_EQ(content.at(0)[QStringLiteral("source")][QStringLiteral("data")].toString().toLatin1(), photo.toBase64());
    EXPECT_EQ(content.at(1)[QStringLiteral("text")].toString(),
              QStringLiteral("Identify the maritime mark / signal / vessel lighting on this photo.\n\n"
                             "Catalog list (id: name):\nportA: Port-hand mark\nnorthCardinal: North cardinal"));
    const QString system = body.value(QStringLiteral("system")).toString();
    EXPECT_TRUE(system.startsWith(QStringLiteral("You are an experienced sailing instructor")));
    EXPECT_TRUE(system.contains(QStringLiteral("Write name, meaning and behavior in English.")));
}

TEST_F(SeamarkIdentification, ACroatianUiAsksForCroatianTextsAndListsTheCroatianNames)
{
    // Switched before the call, so both the instruction in the system prompt and the names in the
    // list have to follow the new language.
    AppState::instance().texts.fill(AppLanguages::hr);
    answerText(QStringLiteral(R"({"name":"Lijeva"})"));
    // The photo's content plays no part here, so one byte is enough.
    const IdentOutcome outcome = identify("x");
    ASSERT_TRUE(outcome.result.has_value());
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject body = server.requests().constFirst().json();
    EXPECT_TRUE(body.value(QStringLiteral("system"))
                    .toString()
                    .contains(QStringLiteral("Write name, meaning and behavior in Croatian.")));
    EXPECT_TRUE(body.value(QStringLiteral("messages"))
                    .toArray()
                    .at(0)[QStringLiteral("content")][1][QStringLiteral("text")]
                    .toString()
                    .endsWith(QStringLiteral("portA: Lijeva oznaka\nnorthCardinal: Sjeverna")));
}

TEST_F(SeamarkIdentification, FailuresReachTheCaller)
{
    struct Case {
        const char *name;
        std::function<void(SeamarkIdentification &)> arrange;
        // Decides which field of the outcome must be set: aiError if true, otherFailure if false.
        bool aiError; // else a failure of another kind
        // Whether the failure comes after the request went out. A missing key and a broken
        // catalogue must stop the call before that.
        bool sent;
    };

    const QList<Case> cases{
        {"no key",
         [](SeamarkIdentification &) {
             apiKeyList().clear();
         },
         true,
         false},
        {"status 500",
         [](SeamarkIdentification &f) {
             f.server.setHandler([](const Request &) {
                 return Answer{500, "{\"error\":{\"message\":\"down\"}}", {}, 0};
             });
         },
         true,
         true},
        {"undecodable answer",
         [](SeamarkIdentification &f) {
             f.answerText(QStringLiteral("no JSON here"));
         },
         true,
         true},
        {"a number as name",
         [](SeamarkIdentification &f) {
             f.answerText(QStringLiteral(R"({"name": 7})"));
         },
         true,
         true},
        {"the catalogue does not load",
         [](SeamarkIdentification &f) {
             f.files.remove(seamarkStructureAssetPath());
         },
         false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the case before may have changed: the cleared keys, the removed structure
        // file and the server's handler. A new case that changes other state needs its own reset
        // here.
        apiKeyList() = {ApiKey{QStringLiteral("k-1"), Interfaces::anthropic}};
        files.insert(seamarkStructureAssetPath(), kIdentStructure);
        // Earlier cases have loaded the catalogue. Dropping it forces a new read, without which
        // the removed file in the last case would go unnoticed.
        resetSeamarkCatalogForTests();
        // An empty object is a valid answer with default values, so a failure can only come from
        // what the case arranges.
        answerText(QStringLiteral("{}"));
        c.arrange(*this);
        // The server keeps its requests across the cases, so only growth since this point shows
        // that this case sent one.
        const qsizetype before = server.requests().size();
        const IdentOutcome outcome = identify("x");
        EXPECT_FALSE(outcome.result.has_value());
        EXPECT_EQ(!outcome.aiError.isEmpty(), c.aiError);
        EXPECT_EQ(outcome.otherFailure, !c.aiError);
        EXPECT_EQ(server.requests().size() > before, c.sent);
    }
}

// Adds a loaded catalogue to the identification fixture, because the card decides from the known
// entries whether it offers its catalogue button.
class SeamarkResultCard : public SeamarkIdentification
{
protected:
    void SetUp() override
    {
        SeamarkIdentification::SetUp();
        test::runTask([]() -> QCoro::Task<> {
            auto load = loadSeamarkCatalog();
            co_await std::move(load);
        }());
        // A failed assertion in SetUp skips the test body, so no card is checked against an empty
        // catalogue.
        ASSERT_EQ(seamarkCatalogEntries().size(), 2);
    }
};

// Chip and warning follow different rules: an unknown value gets the same red chip as "low", but
// the warning appears only for "low" or no value. So "HIGH" shows "Uncertain" without a warning.
TEST_F(SeamarkResultCard, TheChipAndTheWarningFollowTheConfidence)
{
    const struct {
        const char *confidence; // null: the answer had none
        const char *chip;
        QColor color;
        bool warning;
    } cases[]{
        {nullptr, "Uncertain", QColor(0xFFD32F2F), true},
        {"low", "Uncertain", QColor(0xFFD32F2F), true},
        {"HIGH", "Uncertain", QColor(0xFFD32F2F), false},
        {"medium", "Likely", QColor(0xFFEF6C00), false},
        {"high", "Confident", QColor(0xFF388E3C), false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.confidence ? c.confidence : "none");
        const QString answer =
            c.confidence ? QStringLiteral(R"({"name":"N","confidence":"%1"})").arg(QLatin1String(c.confidence))
                         : QStringLiteral(R"({"name":"N"})");
        // The result goes through parseResult, so the card receives the same default for a missing
        // confidence as it would after a real answer.
        IdentificationResultCard card(AiSeamarkIdentification::parseResult(answer), {}, {});
        EXPECT_EQ(card.chip()->text(), QString::fromUtf8(c.chip));
        EXPECT_EQ(card.chip()->property("chipColor").value<QColor>(), c.color);
        EXPECT_EQ(card.warningRow() != nullptr, c.warning);
    }
}

// The button depends on the id alone and the advice on the behavior alone. An empty id and an id
// that the catalogue lacks both leave the button out.
TEST_F(SeamarkResultCard, ViewInCatalogOnlyForAKnownEntryAndAdviceOnlyWithBehaviour)
{
    const struct {
        const char *catalogId;
        const char *behavior;
        bool button;
        bool advice;
    } cases[]{
        {"", "Keep clear", false, true},
        {"noSuchMark", "", false, false},
        {"northCardinal", "Pass north", true, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.catalogId);
        SeamarkIdentificationResult result;
        result.catalogId = QString::fromUtf8(c.catalogId);
        result.behavior = QString::fromUtf8(c.behavior);
        // Stays empty until the callback runs. An empty optional never equals a text, so a click
        // that opens nothing fails the comparison below.
        std::optional<QString> opened;
        IdentificationResultCard card(result, {}, [&opened](SeamarkCatalogEntry entry) {
            opened = entry.id;
        });
        EXPECT_EQ(card.adviceCard() != nullptr, c.advice);
        // Asserted so that the click below cannot go through a null pointer.
        ASSERT_EQ(card.viewButton() != nullptr, c.button);
        if (c.button) {
            EXPECT_EQ(card.viewButton()->text(), QStringLiteral("View in catalog"));
            card.viewButton()->click();
            EXPECT_EQ(opened, QString::fromUtf8(c.catalogId));
        }
    }
}

} // namespace velmar::ai_seamark_identification_test
