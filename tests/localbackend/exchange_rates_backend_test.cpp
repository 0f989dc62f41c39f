// Exchange rates end to end: fetched from a local server that answers like the central bank's service,
// stored through the procedure of the shared stand-in, read back and looked up; and the table's rules: well
// formed rates only, a stored day never replaced, no jump beyond a factor of 1.5 from what was stored before.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend_fixture.h"
#include "cruise_fixture.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "ships_cash/currency_exchange_rate.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace velmar
{
namespace
{

using test::LocalBackend;
using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Days far in the past that no other test stores rates for.
const QDate kMonday(2001, 3, 5);

// Builds the bank's answer for two days, with `usdRate` as the dollar's Monday rate. The second
// number of a series key picks the currency and the observation key picks the day: "0:0:0" with
// "1" is USD on 2001-03-06 at 1.1020, and "0:1:0" with "0" is NOK on 2001-03-05 at 11.7001. NOK
// has no second day, so Monday yields two rates and Tuesday one.
QByteArray bankAnswer(const char *usdRate)
{
    const QByteArray text = QByteArrayLiteral(R"({"data": {
        "dataSets": [{"series": {
            "0:0:0": {"observations": {"0": [")")
                            + usdRate + QByteArrayLiteral(R"("], "1": ["1.1020"]}},
            "0:1:0": {"observations": {"0": ["11.7001"]}}
        }}],
        "structure": {"dimensions": {
            "series": [{"values": [{"id": "D"}]}, {"values": [{"id": "USD"}, {"id": "NOK"}]}],
            "observation": [{"values": [{"id": "2001-03-05"}, {"id": "2001-03-06"}]}]
        }}
    }})");
    return text;
}

// Runs the app's own fetching and storing against two local servers: a scripted one for the bank,
// private to each test, and the shared backend. Rows in the backend outlive a test, so the tests
// use days of their own or first delete the currency they need.
class ExchangeRatesBackend : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        LocalBackend &backend = LocalBackend::instance();
        // The body is read at every request, so a test changes the bank's next answer just by
        // assigning `bankBody`.
        bank = std::make_unique<test::ScriptedHttpServer>([this](const Request &) {
            return Answer{200, bankBody, {{"Content-Type", "application/vnd.sdmx.data+json"}}, 0};
        });
        // The addresses and the key have to be in the settings before the sign-up below, which
        // already talks to the backend through the app's client.
        test::runTask([](QString url, QString key, QString bankUrl) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), key);
            co_await preferences.setString(QStringLiteral("exchangeRates.url"), bankUrl);
        }(backend.baseUrl(), QString::fromLatin1(backend.publishableKey()), bank->baseUrl().toString()));
        test::runTask([]() -> QCoro::Task<> {
            // The random part keeps the address unused in the shared backend, where accounts of
            // earlier tests may still exist.
            const QString email =
                QStringLiteral("rates-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
            const AuthResponse response = co_await DatabaseBackendSupabase::instance().client().auth().signUp(
                email, QStringLiteral("Passw0rd-long"));
            // The usual ASSERT macros leave with a plain `return`, which a coroutine does not
            // allow.
            CO_ASSERT_TRUE(response.session.has_value());
        }());
    }

    void TearDown() override
    {
        // The list of rates is shared by the whole process; left filled, it would show the next
        // test rates that it never fetched.
        exchangeRates().clear();
        // The next test has a bank server and settings of its own, so the backend object made with
        // the present ones is dropped.
        DatabaseBackendSupabase::resetForTests();
        bank.reset();
        test::AppFixture::TearDown();
    }

    // Searches the list the app holds in memory, not the table, and keeps its order, which the
    // first test checks. Only the day is compared; the time of day in `rateDate` plays no part.
    static QList<CurrencyExchangeRate> ratesOn(const QDate &day)
    {
        QList<CurrencyExchangeRate> found;
        for (const CurrencyExchangeRate &rate : exchangeRates()) {
            if (rate.rateDate.date() == day) {
                found << rate;
            }
        }
        return found;
    }

    // Calls the store procedure directly with the signed-in client; the error code, or empty on success.
    static QString storeRaw(const QJsonArray &rates)
    {
        QString code;
        test::runTask([](QJsonArray rates, QString *code) -> QCoro::Task<> {
            QJsonObject args;
            args.insert(QStringLiteral("p_rates"), rates);
            // Only an error reported by the database is turned into a code; another exception is
            // not caught here and so cannot pass for a success.
            try {
                const PostgrestQueryBuilder call = DatabaseBackendSupabase::instance().client().rpc(
                    QStringLiteral("save_currency_exchange_rates"), args);
                co_await call.execute();
            } catch (const PostgrestException &error) {
                *code = error.code();
            }
        }(rates, &code));
        return code;
    }

    std::unique_ptr<test::ScriptedHttpServer> bank;
    QByteArray bankBody;
};

TEST_F(ExchangeRatesBackend, FetchedRatesAreStoredOncePerCurrencyAndDayAndLookedUp)
{
    bankBody = bankAnswer("1.0950");
    const QDateTime first(kMonday, QTime(8, 0), Qt::LocalTime);
    const QDateTime last(kMonday.addDays(1), QTime(20, 0), Qt::LocalTime);
    // The later end of the window is passed before the earlier one. Both are local times within a
    // day, while the request names whole days: 08:00 on the 5th to 20:00 on the 6th becomes
    // 2001-03-05 to 2001-03-06.
    test::runTask([](QDateTime last, QDateTime first) -> QCoro::Task<> {
        co_await fetchAndStoreExchangeRates(nullptr, last, first);
    }(last, first));
    // A single request covers all currencies and both days.
    ASSERT_EQ(bank->requests().size(), 1);
    EXPECT_EQ(bank->requests().first().target,
              QByteArray("/rest/data/BBEX3/D.USD+CAD+GBP+DKK+SEK+NOK.EUR.BB.AC.000?startPeriod=2001-03-05&endPeriod="
                         "2001-03-06"));
    EXPECT_EQ(ratesOn(kMonday).size(), 2);
    EXPECT_EQ(latestRateOnOrBefore(CashCurrency::dollar, QDateTime(kMonday, QTime(12, 0))), 1.0950);

    // The same window again with another rate: still one row per currency and day, with the first rate.
    bankBody = bankAnswer("1.0960");
    test::runTask([](QDateTime last, QDateTime first) -> QCoro::Task<> {
        co_await fetchAndStoreExchangeRates(nullptr, last, first);
    }(last, first));
    const QList<CurrencyExchangeRate> monday = ratesOn(kMonday);
    ASSERT_EQ(monday.size(), 2);
    // Newest day first within a currency, currencies descending.
    EXPECT_EQ(monday.at(0).currency, QStringLiteral("USD"));
    EXPECT_EQ(monday.at(0).rate, 1.0950);
    EXPECT_EQ(monday.at(1).currency, QStringLiteral("NOK"));
    // Saturday has no rate of its own, so the newest earlier one counts: Tuesday's 1.1020.
    EXPECT_EQ(latestRateOnOrBefore(CashCurrency::dollar, QDateTime(kMonday.addDays(5), QTime(9, 0))), 1.1020);
    // The Sunday before the first stored day has nothing to fall back on, and a later rate is not
    // used in its place.
    EXPECT_EQ(latestRateOnOrBefore(CashCurrency::dollar, QDateTime(kMonday.addDays(-1), QTime(9, 0))), std::nullopt);

    // The central bank unreachable: nothing stored, the stored rates are still read.
    bankBody = "not json";
    test::runTask([](QDateTime last, QDateTime first) -> QCoro::Task<> {
        co_await fetchAndStoreExchangeRates(nullptr, last, first);
    }(last, first));
    // An answer that cannot be parsed must neither throw out of the fetch nor empty the list.
    EXPECT_EQ(ratesOn(kMonday).size(), 2);
}

TEST_F(ExchangeRatesBackend, OnlyWellFormedRatesAreStoredAndOnlyThroughTheProcedure)
{
    // Takes the rate as a JSON value and not as a double, so that one case can send it as text.
    const auto element = [](const char *currency, QJsonValue rate, const char *day) {
        return QJsonObject{{QStringLiteral("rate"), rate},
                           {QStringLiteral("currency"), QString::fromLatin1(currency)},
                           {QStringLiteral("rateDate"), QString::fromLatin1(day)},
                           {QStringLiteral("dateOfSaving"), QStringLiteral("2001.03.09")}};
    };

    // Each entry breaks one rule and is otherwise well formed, so a refusal can be put down to
    // that rule.
    const struct {
        const char *name;
        QJsonObject rate;
    } refused[] = {
        {"euro", element("EUR", 1.0, "2001-03-07")},
        {"unknown currency", element("JPY", 160.0, "2001-03-07")},
        {"zero", element("USD", 0.0, "2001-03-07")},
        {"negative", element("USD", -1.0, "2001-03-07")},
        {"rate as text", element("USD", QStringLiteral("1.1"), "2001-03-07")},
        {"impossible day", element("USD", 1.1, "2001-02-30")},
        {"a day far ahead", element("USD", 1.1, "2999-01-01")},
    };

    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // A good rate beside the bad one is not stored either.
        EXPECT_EQ(storeRaw(QJsonArray{element("USD", 1.1, "2001-03-07"), c.rate}), QStringLiteral("22023"));
    }
    // The good rate alone is accepted, which shows that the refusals above came from the element
    // beside it.
    EXPECT_EQ(storeRaw(QJsonArray{element("USD", 1.1, "2001-03-07")}), QString());

    LocalBackend &backend = LocalBackend::instance();
    const QByteArray token = DatabaseBackendSupabase::instance().client().auth().currentSession()->accessToken.toUtf8();
    const QByteArray key = backend.publishableKey();
    // Even a signed-in user may not insert into the table directly; otherwise the checks of the
    // procedure could be passed by.
    const test::BackendReply direct =
        backend.request("POST",
                        QStringLiteral("/rest/v1/currencyExchangeRates"),
                        {{"apikey", key}, {"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                        R"({"currency":"USD","rateDate":"2001-03-08","rate":9.9})");
    EXPECT_EQ(direct.status, 403) << direct.body.constData();
    const test::BackendReply anonymous =
        backend.request("GET", QStringLiteral("/rest/v1/currencyExchangeRates?select=*"), {{"apikey", key}});
    // Without a user's token the request may be rejected or answered with an empty list; either
    // way no rate is readable.
    EXPECT_TRUE(anonymous.status == 401 || anonymous.json().array().isEmpty()) << anonymous.body.constData();
    const test::BackendReply read = backend.request(
        "GET",
        QStringLiteral("/rest/v1/currencyExchangeRates?select=rate&rateDate=eq.2001-03-07&currency=eq.USD"),
        {{"apikey", key}, {"Authorization", "Bearer " + token}});
    // Finds exactly the one rate stored through the procedure, read with the user's token.
    EXPECT_EQ(read.json().array().size(), 1) << read.body.constData();
}

TEST_F(ExchangeRatesBackend, AStoredDayIsKeptAndAJumpFromTheStoredNeighboursIsNotStored)
{
    // The Swedish krona has no stored rate before this test.
    cruise_fixture::superuserExec(
        QStringLiteral("DELETE FROM public.\"currencyExchangeRates\" WHERE currency = 'SEK'"));
    // Two users, because the rules apply to the table as a whole: a day stored by one is fixed for
    // the other too.
    const cruise_fixture::Account first = cruise_fixture::signUp("rates", QStringLiteral("First"));
    const cruise_fixture::Account second = cruise_fixture::signUp("rates", QStringLiteral("Second"));
    const auto sek = [](double rate, const char *day) {
        return QJsonObject{{QStringLiteral("rate"), rate},
                           {QStringLiteral("currency"), QStringLiteral("SEK")},
                           {QStringLiteral("rateDate"), QString::fromLatin1(day)},
                           {QStringLiteral("dateOfSaving"), QStringLiteral("2002.05.20")}};
    };

    // The steps build on each other, so their order matters. After 11.0 on the 6th, 22.0 is twice
    // as much and dropped, while 11.5 beside it is stored. 3.5 on the 1st fails against the later
    // 11.0. Next, 16.0 is 1.39 times 11.5 and stored, but 22.0 in the same call is measured
    // against 11.5 too, not against the new 16.0, and fails at 1.91.
    const struct {
        const char *what;
        const cruise_fixture::Account *caller;
        QJsonArray rates;
        // Counts the rows added by the call. A rate that is dropped for its day or its jump lowers
        // this number but raises no error, unlike a malformed one.
        int stored; // the procedure's answer
    } steps[] = {
        {"a first rate far outside the currency's range", &first, {sek(120.0, "2002-05-03")}, 0},
        {"the first rate of a currency", &first, {sek(11.0, "2002-05-06")}, 1},
        {"the same day again from another user", &second, {sek(12.0, "2002-05-06")}, 0},
        {"the same day again from the same user", &first, {sek(11.2, "2002-05-06")}, 0},
        {"twice the previous rate beside a sane one", &second, {sek(22.0, "2002-05-07"), sek(11.5, "2002-05-08")}, 1},
        {"a third of the next rate before every stored day", &second, {sek(3.5, "2002-05-01")}, 0},
        {"consecutive days, each checked against what was stored before the call",
         &first,
         {sek(16.0, "2002-05-09"), sek(22.0, "2002-05-10")},
         1},
        {"a rate that fits the day before but not the day after", &second, {sek(7.5, "2002-05-07")}, 0},
        {"exactly half as much again", &first, {sek(24.0, "2002-05-13")}, 1},
        {"a fall below two thirds", &second, {sek(15.9, "2002-05-14")}, 0},
    };

    // In the last steps 7.5 on the 7th fits 11.0 before it (1.47) but not 11.5 after it (1.53), so
    // both neighbours must agree. 24.0 after 16.0 is exactly 1.5 and still allowed, while 15.9
    // after 24.0 is a factor of 1.51 and dropped.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        const cruise_fixture::Reply reply = cruise_fixture::rpc(
            *step.caller, QStringLiteral("save_currency_exchange_rates"), {{QStringLiteral("p_rates"), step.rates}});
        EXPECT_EQ(reply.code, QString());
        // A reply that is no number becomes -1, which no step expects, so it cannot pass for
        // "nothing stored".
        EXPECT_EQ(reply.data.toInt(-1), step.stored);
    }

    // Every element is well formed by itself, so the refusal is for the length of the list.
    QJsonArray tooMany;
    for (int index = 0; index < 4001; ++index)
        tooMany.append(sek(11.0, "2002-05-20"));
    EXPECT_EQ(cruise_fixture::rpc(
                  first, QStringLiteral("save_currency_exchange_rates"), {{QStringLiteral("p_rates"), tooMany}})
                  .code,
              QStringLiteral("22023"));

    // One text per row, ordered by day: the first ten characters of the date and the rate without
    // trailing zeros, so 11.0 reads "11".
    QStringList kept;
    for (const QJsonValue &row : cruise_fixture::stored(QStringLiteral("currencyExchangeRates"),
                                                        QStringLiteral("currency=eq.SEK&order=rateDate")))
        kept << row[QStringLiteral("rateDate")].toString().left(10) + u' '
                    + QString::number(row[QStringLiteral("rate")].toDouble());
    // Exactly the four rates whose steps expected a 1. The 6th still has 11, although 12.0 and
    // 11.2 were sent for it later.
    EXPECT_EQ(kept,
              QStringList({QStringLiteral("2002-05-06 11"),
                           QStringLiteral("2002-05-08 11.5"),
                           QStringLiteral("2002-05-09 16"),
                           QStringLiteral("2002-05-13 24")}));
}

// A weekend list that walks the rate up by 1.45 a day stores only its first day, and that only within 1.5 of
// Friday; the true Monday rate is still stored, and a later call cannot walk on from the poisoned Saturday.
TEST_F(ExchangeRatesBackend, AListCannotWalkARateAndTheHonestNextDayIsStored)
{
    // A CAD rate left from elsewhere would be a neighbour to the days below and change which of
    // them are accepted.
    cruise_fixture::superuserExec(
        QStringLiteral("DELETE FROM public.\"currencyExchangeRates\" WHERE currency = 'CAD'"));
    const cruise_fixture::Account honest = cruise_fixture::signUp("rates", QStringLiteral("Honest"));
    const cruise_fixture::Account walker = cruise_fixture::signUp("rates", QStringLiteral("Walker"));
    const auto cad = [](double rate, const char *day) {
        return QJsonObject{{QStringLiteral("rate"), rate},
                           {QStringLiteral("currency"), QStringLiteral("CAD")},
                           {QStringLiteral("rateDate"), QString::fromLatin1(day)},
                           {QStringLiteral("dateOfSaving"), QStringLiteral("2003.01.06")}};
    };
    // Returns how many rates were stored, or -1 for an answer without a number. Rates that are
    // merely dropped must not produce an error code.
    const auto store = [](const cruise_fixture::Account &caller, const QJsonArray &rates) {
        const cruise_fixture::Reply reply = cruise_fixture::rpc(
            caller, QStringLiteral("save_currency_exchange_rates"), {{QStringLiteral("p_rates"), rates}});
        EXPECT_EQ(reply.code, QString());
        return reply.data.toInt(-1);
    };

    // With no CAD rate stored yet there is no neighbour to compare with, so this Friday becomes
    // the base for the next call.
    EXPECT_EQ(store(honest, {cad(1.5, "2003-01-03")}), 1);
    // All three are measured against Friday's 1.5, as nothing else was stored before the call:
    // 2.175 is 1.45 times as much and passes, 3.15 is 2.1 times and 4.57 about 3 times, so both
    // are dropped.
    EXPECT_EQ(store(walker, {cad(2.175, "2003-01-04"), cad(3.15, "2003-01-05"), cad(4.57, "2003-01-06")}), 1);
    // Monday's nearest stored day is now Saturday with 2.175, which is 1.43 times 1.52 and within
    // the limit. Had Sunday's 3.15 been stored, the factor would be 2.07 and the true rate would
    // be dropped.
    EXPECT_EQ(store(honest, {cad(1.52, "2003-01-06")}), 1);
    // 3.15 is within 1.5 of Saturday's 2.175, but more than twice Monday's 1.52, so the day after
    // it stops this step.
    EXPECT_EQ(store(walker, {cad(3.15, "2003-01-05")}), 0);

    QStringList kept;
    for (const QJsonValue &row : cruise_fixture::stored(QStringLiteral("currencyExchangeRates"),
                                                        QStringLiteral("currency=eq.CAD&order=rateDate")))
        kept << row[QStringLiteral("rateDate")].toString().left(10) + u' '
                    + QString::number(row[QStringLiteral("rate")].toDouble());
    EXPECT_EQ(
        kept,
        QStringList(
            {QStringLiteral("2003-01-03 1.5"), QStringLiteral("2003-01-04 2.175"), QStringLiteral("2003-01-06 1.52")}));
}

} // namespace
} // namespace velmar
