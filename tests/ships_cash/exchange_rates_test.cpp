// Exchange rates: reading the central bank's SDMX-JSON answers, the request, the stored row form and the
// lookup of a day's rate that currency conversions rely on.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "ships_cash/currency_exchange_rate.h"
#include "ships_cash/dbb_api_exchange_service.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Builds a local-time moment. The hour lets a test pass a time within the day, so that it can show
// that a lookup or a request goes by the calendar day and not by the clock.
QDateTime day(int year, int month, int dayOfMonth, int hour = 0)
{
    return QDateTime(QDate(year, month, dayOfMonth), QTime(hour, 0), Qt::LocalTime);
}

// Builds an expected or held rate at local midnight. The tests compare whole objects with ==, so a
// rate read from an answer or a stored row has to carry the same midnight to match.
CurrencyExchangeRate rate(const char *currency, QDate date, double value)
{
    return CurrencyExchangeRate{QString::fromLatin1(currency), QDateTime(date, QTime(0, 0), Qt::LocalTime), value};
}

// An answer of the shape the service gives: series keyed "0:<currency position>:0:0:0", observations keyed
// by the day position, the dimension tables under structure.
QJsonObject sdmxData(const char *seriesJson)
{
    // The series text is spliced in as raw JSON. Currency positions are 0 for USD, 1 for GBP and 2
    // for JPY, and day positions 0 to 2 are 3 to 5 March 2025, so "0:1:0" with observation "2" is
    // the GBP rate of 5 March.
    const QByteArray text = QByteArrayLiteral(R"({
        "dataSets": [{"action": "Replace", "series": )")
                            + seriesJson + QByteArrayLiteral(R"(}],
        "structure": {"dimensions": {
            "series": [
                {"id": "BBK_STD_FREQ", "values": [{"id": "D"}]},
                {"id": "BBK_STD_CURRENCY", "values": [{"id": "USD"}, {"id": "GBP"}, {"id": "JPY"}]},
                {"id": "BBK_ERX_PARTNER_CURRENCY", "values": [{"id": "EUR"}]}
            ],
            "observation": [
                {"id": "TIME_PERIOD", "values": [{"id": "2025-03-03"}, {"id": "2025-03-04"}, {"id": "2025-03-05"}]}
            ]
        }}
    })");
    // Text that does not parse gives a null document and so an empty object. A typing mistake in a
    // test's series therefore looks like an answer without data sets.
    return QJsonDocument::fromJson(text).object();
}

// Fixture for tests that touch the shared list of held rates and read the application's log. Tests
// assign the list directly, so it must be emptied between them.
class ExchangeRates : public test::AppFixture
{
protected:
    void TearDown() override
    {
        exchangeRates().clear();
        test::AppFixture::TearDown();
    }

    // Filters the logger's history by exact level. The history keeps growing, so a test that
    // counts lines per case has to clear it between the cases.
    static QStringList linesAt(LogLevel level)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level) {
                lines << entry.message;
            }
        }
        return lines;
    }
};

TEST_F(ExchangeRates, SdmxAnswersAreReadPerRequestedCurrencyInDayOrder)
{
    // SEK is asked for but is missing from the currency table, while JPY is in the table but not
    // asked for. Neither may show up in the result.
    const QStringList codes{QStringLiteral("USD"), QStringLiteral("GBP"), QStringLiteral("SEK")};
    // A value may be a string or a number, as in GBP's day 2 and day 0. A null value and an empty
    // array are days without a rate. Position 9 lies beyond the table and "x" is no position, so
    // both series are passed over.
    const QList<CurrencyExchangeRate> read = DbbApiExchangeService::parseSdmxJson(sdmxData(R"({
            "0:1:0": {"observations": {"2": ["0.8301"], "0": [0.8299, 0], "1": [null]}},
            "0:0:0": {"observations": {"1": ["1.0841"], "0": ["1.0792"], "2": []}},
            "0:2:0": {"observations": {"0": ["160.1"]}},
            "0:9:0": {"observations": {"0": ["9.9"]}},
            "0:x:0": {"observations": {"0": ["9.9"]}}
        })"),
                                                                                  codes);
    // USD comes first although the answer's text starts with GBP, and GBP's days are in order
    // although "2" was written before "0".
    const QList<CurrencyExchangeRate> expected{
        rate("USD", QDate(2025, 3, 3), 1.0792),
        rate("USD", QDate(2025, 3, 4), 1.0841),
        rate("GBP", QDate(2025, 3, 3), 0.8299),
        rate("GBP", QDate(2025, 3, 5), 0.8301),
    };
    EXPECT_EQ(read, expected);
    // Gaps and unknown series are skipped silently. This differs from a value such as "n/a", which
    // leaves a debug line.
    EXPECT_TRUE(linesAt(LogLevel::Debug).isEmpty()) << linesAt(LogLevel::Debug).join(u'\n').toStdString();
}

TEST_F(ExchangeRates, UnusableAnswersGiveNoRates)
{
    const QStringList codes{QStringLiteral("USD")};

    // Each case gives an empty result together with one debug line that tells the reason, so an
    // empty list can be traced in the log.
    const struct {
        const char *name;
        QJsonObject data;
        const char *debugLine; // the line logged at debug level; empty: none
    } cases[] = {
        {"no data sets",
         QJsonDocument::fromJson(R"({"dataSets": []})").object(),
         "DbbApiExchangeService - _parseSdmxJson: No ‘dataSets’ found in the response.There may be no data "
         "available for this period/currency."},
        {"no series",
         QJsonDocument::fromJson(R"({"dataSets": [{"action": "Replace"}]})").object(),
         "DbbApiExchangeService - _parseSdmxJson: 'dataSet' contains no 'series'."},
        {"no structure", QJsonDocument::fromJson(R"({"dataSets": [{"series": {}}]})").object(), "Error: "},
        {"a rate that is no number",
         sdmxData(R"({"0:0:0": {"observations": {"0": ["n/a"]}}})"),
         "Warning - rate parsing not possible: n/a für USD am 2025-03-03"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the lines of the case before would be counted too and the size check below
        // would fail.
        AppState::instance().logger().clearHistory();
        EXPECT_TRUE(DbbApiExchangeService::parseSdmxJson(c.data, codes).isEmpty());
        const QStringList debug = linesAt(LogLevel::Debug);
        ASSERT_EQ(debug.size(), 1);
        // Only the start is compared, because the "Error: " case is followed by a text that is not
        // fixed here. The expected lines hold characters beyond ASCII, hence fromUtf8.
        EXPECT_TRUE(debug.first().startsWith(QString::fromUtf8(c.debugLine))) << debug.first().toStdString();
    }
}

TEST_F(ExchangeRates, TheRequestNamesTheSeriesKeyAndTheWindowAndReportsFailuresAsNoRates)
{
    // The handler captures this by reference, so one server serves all cases and the loop sets the
    // answer before it starts the request.
    std::optional<Answer> next;
    test::ScriptedHttpServer server([&next](const Request &) {
        return next.value_or(Answer{200, "{}", {}, 0});
    });
    const QString base = server.baseUrl().toString() + QStringLiteral("/rest/data/BBEX3/");
    // The service expects the data sets and the structure inside an outer "data" object, whereas
    // parseSdmxJson is handed the inner object directly.
    const QByteArray validBody =
        QJsonDocument(QJsonObject{
                          {QStringLiteral("data"), sdmxData(R"({"0:0:0": {"observations": {"0": ["1.0792"]}}})")},
                      })
            .toJson();

    const struct {
        const char *name;
        Answer answer;
        qsizetype rates;
        const char *errorLine; // empty: none
    } cases[] = {
        {"rates", Answer{200, validBody, {}, 0}, 1, ""},
        {"not found", Answer{404, "no series", {}, 0}, 0, "Failed to load data from Bundesbank: 404 no series"},
        {"not JSON", Answer{200, "<html>", {}, 0}, 0, "DbbApiExchangeService: could not decode response: "},
        {"no data object",
         Answer{200, R"({"errors": []})", {}, 0},
         0,
         "DbbApiExchangeService: response contains no data object: {\"errors\": []}"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        next = c.answer;
        QList<CurrencyExchangeRate> fetched;
        // The values go in as parameters because a coroutine copies those into its frame, while
        // captures stay in the lambda object. The result is written through a pointer to a local,
        // so the task must have finished before fetched is read.
        test::runTask([](QString base, QList<CurrencyExchangeRate> *out) -> QCoro::Task<> {
            DbbApiExchangeService service(base);
            // The empty code and the euro are dropped, the latter in lower case too, and " usd "
            // is trimmed and put in upper case. What remains is USD+GBP in the request below.
            const QStringList codes{QString(), QStringLiteral("eur"), QStringLiteral(" usd "), QStringLiteral("GBP")};
            *out = co_await service.fetchRates(codes, day(2025, 3, 9, 15), day(2025, 3, 2, 9));
        }(base, &fetched));
        EXPECT_EQ(fetched.size(), c.rates);
        const QStringList errors = linesAt(LogLevel::Error);
        if (*c.errorLine == '\0') {
            EXPECT_TRUE(errors.isEmpty());
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors.first().startsWith(QString::fromUtf8(c.errorLine))) << errors.first().toStdString();
        }
    }
    // Four cases make four requests, so a failed answer is not followed by a second try.
    ASSERT_EQ(server.requests().size(), 4);
    const Request &request = server.requests().first();
    EXPECT_EQ(request.target,
              QByteArray("/rest/data/BBEX3/D.USD+GBP.EUR.BB.AC.000?startPeriod=2025-03-02&endPeriod=2025-03-09"));
    EXPECT_EQ(request.header("accept"), QByteArray("application/vnd.sdmx.data+json"));

    // Nothing left to ask for: no request at all.
    test::runTask([](QString base) -> QCoro::Task<> {
        DbbApiExchangeService service(base);
        const QStringList codes{QString(), QStringLiteral("EUR")};
        const QList<CurrencyExchangeRate> none = co_await service.fetchRates(codes, day(2025, 3, 9), day(2025, 3, 2));
        // The plain ASSERT macros leave with a return statement, which a coroutine does not allow,
        // so the variant for coroutines is needed here.
        CO_ASSERT_TRUE(none.isEmpty());
    }(base));
    // The count is unchanged from the four requests above, which shows that the empty list came
    // without asking the server.
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(ExchangeRates, StoredRowForm)
{
    const CurrencyExchangeRate usd = rate("USD", QDate(2025, 3, 3), 1.0792);
    // The argument is the day of saving. It is written with dots, while the day of the rate is
    // written with dashes, so the two fields are not interchangeable as text.
    const QJsonObject stored = usd.toJson(QDate(2025, 3, 3));
    EXPECT_EQ(stored.value(QStringLiteral("rateDate")).toString(), QStringLiteral("2025-03-03"));
    EXPECT_EQ(stored.value(QStringLiteral("dateOfSaving")).toString(), QStringLiteral("2025.03.03"));
    EXPECT_EQ(stored.value(QStringLiteral("currency")).toString(), QStringLiteral("USD"));
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("rate")).toDouble(), 1.0792);
    QStringList keys;
    // The field order is checked on the payload because a QJsonObject sorts its keys and would not
    // show it.
    for (const auto &field : usd.payload(QDate(2025, 3, 3))) {
        keys << field.first;
    }
    EXPECT_EQ(keys, (QStringList{"rate", "currency", "rateDate", "dateOfSaving"}));

    EXPECT_EQ(CurrencyExchangeRate::fromJson(stored), usd);
    // Missing fields fall back to an empty currency, 1 January 1900 and a rate of zero, which the
    // lookup does not accept as a rate.
    EXPECT_EQ(CurrencyExchangeRate::fromJson(QJsonObject()), rate("", QDate(1900, 1, 1), 0.0));
    // A day that is present but unreadable throws instead of taking the 1900 fallback, so a
    // damaged row cannot pass as a very old one.
    EXPECT_THROW(
        (void)CurrencyExchangeRate::fromJson(QJsonObject{{QStringLiteral("rateDate"), QStringLiteral("3.3.2025")}}),
        AppError);

    EXPECT_EQ(cashCurrencyFromIsoCode(QStringLiteral("NOK")), CashCurrency::norwegianKrone);
    EXPECT_EQ(cashCurrencyFromIsoCode(QString()), CashCurrency::unknown);
    // An empty code is unknown, but a code without a currency of its own, such as JPY, is taken as
    // euro.
    EXPECT_EQ(cashCurrencyFromIsoCode(QStringLiteral("JPY")), CashCurrency::euro);
    EXPECT_EQ(cashCurrencyLabel(CashCurrency::canadianDollar), AppState::instance().texts.cdn);
}

// Rows count by calendar day, and a zero row is skipped in favour of an older one. For dollars on
// 9 March the zero of that day is passed over and 1.0850 of 7 March is found. For pounds on 6
// March the older search ends at a zero, and the good rate of 7 March is too late to be used.
TEST_F(ExchangeRates, ADayTakesTheNewestRateOnOrBeforeIt)
{
    // Friday 7 March has a rate, the weekend none; a broken row of zero is no rate.
    exchangeRates() = {
        rate("USD", QDate(2025, 3, 10), 1.0900),
        rate("USD", QDate(2025, 3, 9), 0.0),
        rate("USD", QDate(2025, 3, 7), 1.0850),
        rate("USD", QDate(2025, 3, 5), 1.0800),
        rate("GBP", QDate(2025, 3, 7), 0.8400),
        rate("GBP", QDate(2025, 3, 6), 0.0),
    };

    const struct {
        const char *name;
        CashCurrency currency;
        QDateTime date;
        std::optional<double> expected;
    } cases[] = {
        {"the day itself", CashCurrency::dollar, day(2025, 3, 7, 18), 1.0850},
        {"Saturday takes Friday", CashCurrency::dollar, day(2025, 3, 8, 10), 1.0850},
        {"a zero rate is passed over", CashCurrency::dollar, day(2025, 3, 9, 10), 1.0850},
        {"between two rates", CashCurrency::dollar, day(2025, 3, 6), 1.0800},
        {"before the oldest", CashCurrency::dollar, day(2025, 3, 4, 23), std::nullopt},
        {"only a zero before the day", CashCurrency::britishPound, day(2025, 3, 6, 12), std::nullopt},
        {"no rates at all", CashCurrency::swedishKrona, day(2025, 3, 7), std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(latestRateOnOrBefore(c.currency, c.date), c.expected);
    }
    // The euro is the base of all rates and gives 1.0 even for a day long before the oldest row.
    EXPECT_EQ(eurRateAt(CashCurrency::euro, day(1990, 1, 1)), 1.0);
    EXPECT_EQ(eurRateAt(CashCurrency::dollar, day(2025, 3, 8)), 1.0850);
}

TEST_F(ExchangeRates, ConversionFactors)
{
    exchangeRates() = {
        rate("USD", QDate(2025, 3, 10), 1.10),
        rate("USD", QDate(2025, 3, 7), 1.08),
        rate("GBP", QDate(2025, 3, 7), 0.84),
        rate("SEK", QDate(2025, 3, 7), 0.0),
    };
    // The bookings are judged against this moment. A booking of the same day must not use the 1.10
    // dated 10 March but the newest rate before it, 1.08.
    const QDateTime now = day(2025, 3, 10, 15);

    const struct {
        const char *name;
        CashCurrency from;
        QDateTime booked;
        CashCurrency to;
        // The factor is the target's euro rate divided by the source's, with 1 for the euro.
        // Dollar to pound is 0.84 / 1.08, about 0.778. No value means that the amount cannot be
        // converted.
        std::optional<double> expected;
    } cases[] = {
        {"euro to dollar multiplies", CashCurrency::euro, day(2025, 3, 8), CashCurrency::dollar, 1.08},
        {"dollar to euro divides", CashCurrency::dollar, day(2025, 3, 8), CashCurrency::euro, 1.0 / 1.08},
        {"two foreign currencies", CashCurrency::dollar, day(2025, 3, 7), CashCurrency::britishPound, 0.84 / 1.08},
        {"today uses yesterday's", CashCurrency::euro, day(2025, 3, 10, 9), CashCurrency::dollar, 1.08},
        {"unknown currency keeps amounts", CashCurrency::unknown, day(2025, 3, 8), CashCurrency::dollar, 1.0},
        {"a missing rate", CashCurrency::euro, day(2025, 3, 1), CashCurrency::dollar, std::nullopt},
        {"a zero rate is never divided by",
         CashCurrency::swedishKrona,
         day(2025, 3, 8),
         CashCurrency::euro,
         std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> factor = exchangeRateFactor(c.from, c.booked, c.to, now);
        // Stops the test on a mismatch, so that the expected value is present whenever the factor
        // below is.
        ASSERT_EQ(factor.has_value(), c.expected.has_value());
        if (factor) {
            EXPECT_DOUBLE_EQ(*factor, *c.expected);
        }
    }
}

TEST_F(ExchangeRates, SavingNoRatesSendsNothing)
{
    test::ScriptedHttpServer server([](const Request &) {
        return Answer{200, "1", {{"Content-Type", "application/json"}}, 0};
    });
    test::runTask([](QString url) -> QCoro::Task<> {
        SettingsStore &preferences = AppState::instance().preferences();
        // The address and key are stored before the backend is used, so that its requests go to
        // the scripted server.
        co_await preferences.setString(QStringLiteral("backend.url"), url);
        co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
        DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
        co_await backend.currencyExchangeRatesSave(DataAccessCall{}, QList<CurrencyExchangeRate>());
        // The second save with one rate proves that sending works with this setup. Without it, a
        // backend that sends nothing at all would pass.
        const QList<CurrencyExchangeRate> one{rate("USD", QDate(2025, 3, 3), 1.0792)};
        co_await backend.currencyExchangeRatesSave(DataAccessCall{}, one);
    }(server.baseUrl().toString()));
    // The backend is a shared instance, so it is reset here to keep a setup made for this server
    // out of later tests.
    DatabaseBackendSupabase::resetForTests();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path(), QByteArray("/rest/v1/rpc/save_currency_exchange_rates"));
    const QJsonArray sent = server.requests().first().json().value(QStringLiteral("p_rates")).toArray();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().toObject().value(QStringLiteral("rateDate")).toString(), QStringLiteral("2025-03-03"));
}

TEST_F(ExchangeRates, AReloadReplacesTheHeldRatesOnlyWhenItReadsThemAll)
{
    // These stand for rates from an earlier load. A failed reload must leave them exactly as they
    // are.
    const QList<CurrencyExchangeRate> held{rate("USD", QDate(2025, 3, 3), 1.0792),
                                           rate("GBP", QDate(2025, 3, 3), 0.8299)};

    const struct {
        const char *name;
        int status;
        QByteArray body;
        // Failed cases expect the held list itself. In the last two cases a good SEK row comes
        // first, so a reload that filled the list row by row would leave SEK behind. An empty list
        // from the server is a success and does empty the held rates.
        QList<CurrencyExchangeRate> expected;
    } cases[] = {
        {"the rows",
         200,
         R"([{"currency":"SEK","rateDate":"2025-03-04","rate":11.2}])",
         {rate("SEK", QDate(2025, 3, 4), 11.2)}},
        {"no rows stored", 200, "[]", {}},
        {"a refusal", 500, R"({"code":"XX000","message":"boom"})", held},
        {"an answer that is no list", 200, R"({"currency":"SEK"})", held},
        {"a row that is no object after a good one",
         200,
         R"([{"currency":"SEK","rateDate":"2025-03-04","rate":11.2}, 7])",
         held},
        {"a row with a bad day after a good one",
         200,
         R"([{"currency":"SEK","rateDate":"2025-03-04","rate":11.2}, {"currency":"NOK","rateDate":"soon"}])",
         held},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedHttpServer server([&c](const Request &) {
            return Answer{c.status, c.body, {{"Content-Type", "application/json"}}, 0};
        });
        // Starts every case from the same list, since a successful case before may have replaced
        // or emptied it.
        exchangeRates() = held;
        test::runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
            co_await CurrencyExchangeRate::currencyExchangeRatesLoad(nullptr, false);
        }(server.baseUrl().toString()));
        DatabaseBackendSupabase::resetForTests();
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(exchangeRates(), c.expected);
        // Whether an error line is due follows from the expectation, so no successful case may
        // expect a list equal to the held one.
        const bool failed = c.expected == held;
        EXPECT_EQ(linesAt(LogLevel::Error)
                      .filter(QStringLiteral("DatabaseBackendSupabase - currencyExchangeRatesLoad: "))
                      .size(),
                  failed ? 1 : 0);
        AppState::instance().logger().clearHistory();
    }
}

} // namespace
} // namespace velmar
