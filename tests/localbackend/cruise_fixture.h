#pragma once
// Shared pieces of the tests that work with cruises on the shared stand-in: signed-up accounts with clients of
// their own, procedure calls that report their refusal code, reads past and under the row rules, and a cruise
// of a creator saved through the whole-cruise save.
#include "app/app_state.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "backend_fixture.h"
#include "cruises/cruises_data.h"
#include "localbackend/pg.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <memory>

namespace velmar::cruise_fixture
{

using test::LocalBackend;

inline const QString kPassword = QStringLiteral("Passw0rd-long");

inline QString uniqueEmail(const char *tag)
{
    return QStringLiteral("%1-%2@example.org")
        .arg(QLatin1String(tag), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

inline QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A signed-up user with a client of their own.
struct Account {
    QString id;
    QString email;
    QString name;
    std::unique_ptr<SupabaseClient> client;

    [[nodiscard]] UserData user() const
    {
        UserData user = UserData::filled();
        user.id = id;
        user.email = email;
        user.name = name;
        return user;
    }
};

inline std::unique_ptr<SupabaseClient> newClient()
{
    LocalBackend &backend = LocalBackend::instance();
    return std::make_unique<SupabaseClient>(QUrl(backend.baseUrl()),
                                            QString::fromLatin1(backend.publishableKey()),
                                            std::make_shared<MemorySignInStorage>());
}

inline Account signUp(const char *tag, const QString &name)
{
    Account account{QString(), uniqueEmail(tag), name, newClient()};
    test::runTask([](Account *account) -> QCoro::Task<> {
        const QJsonObject metadata{{QStringLiteral("name"), account->name}};
        const AuthResponse response = co_await account->client->auth().signUp(account->email, kPassword, metadata);
        CO_ASSERT_TRUE(response.session.has_value());
        account->id = response.session->user.id;
    }(&account));
    return account;
}

// The answer of a procedure, or the code of its refusal.
struct Reply {
    QJsonValue data;
    QString code; // empty when it succeeded
};

inline Reply rpc(const Account &caller, const QString &function, const QJsonObject &args)
{
    Reply reply;
    test::runTask([](SupabaseClient *client, QString function, QJsonObject args, Reply *out) -> QCoro::Task<> {
        try {
            const PostgrestResponse response = co_await client->rpc(function, args).execute();
            out->data = response.data;
        } catch (const PostgrestException &error) {
            out->code = error.code();
        }
    }(caller.client.get(), function, args, &reply));
    return reply;
}

// What the caller reads of a table (select "*" unless given) where `column` equals `value`.
inline QJsonArray readAs(const Account &caller,
                         const QString &table,
                         const QString &column,
                         const QString &value,
                         const QString &columns = QStringLiteral("*"))
{
    QJsonArray rows;
    test::runTask(
        [](SupabaseClient *client, QString table, QString column, QString value, QString columns, QJsonArray *out)
            -> QCoro::Task<> {
            const PostgrestResponse response = co_await client->from(table).select(columns).eq(column, value).execute();
            *out = response.data.toArray();
        }(caller.client.get(), table, column, value, columns, &rows));
    return rows;
}

// The rows as the service role sees them, past every row rule.
inline QJsonArray stored(const QString &table, const QString &query)
{
    LocalBackend &backend = LocalBackend::instance();
    const QByteArray secret = backend.secretKey();
    const test::BackendReply reply = backend.request("GET",
                                                     QStringLiteral("/rest/v1/%1?%2").arg(table, query),
                                                     {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
    EXPECT_EQ(reply.status, 200) << reply.body.constData();
    return reply.json().array();
}

inline QJsonObject storedCruise(const QString &id)
{
    return stored(QStringLiteral("cruisesData"), QStringLiteral("id=eq.") + id).first().toObject();
}

// SQL as the cluster's superuser, for what no API role may do (passports and key overrides of the fixture).
inline void superuserExec(const QString &sql, const QVariantList &params = {})
{
    localbackend::PgConnection db(LocalBackend::instance().databaseConnectionInfo());
    db.exec(sql, params);
}

inline QStringList idsOf(const QJsonArray &rows, const char *key = "id")
{
    QStringList ids;
    for (const QJsonValue &row : rows)
        ids << row[QLatin1String(key)].toString();
    return ids;
}

class CruisesBackend : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        LocalBackend::instance();
    }

    // A cruise of `creator` running now, with the others as guests.
    static CruisesData cruiseOf(const Account &creator, const QString &name, const QList<const Account *> &guests = {})
    {
        CruisesData cruise = CruisesData::newDefault(QDateTime::currentDateTime().addDays(-1));
        cruise.name = name;
        cruise.crew.append(CrewData::create(creator.user(), creator.name, CruisesBoardRole::cruisesCreator, true));
        for (const Account *guest : guests)
            cruise.crew.append(CrewData::create(guest->user(), guest->name, CruisesBoardRole::guest, false));
        return cruise;
    }

    static QJsonObject syncArgs(const CruisesData &cruise, CruisePayloadOptions options = {})
    {
        return jsonObjectOf(cruise.syncPayload(options));
    }

    static void save(const Account &caller, const CruisesData &cruise, CruisePayloadOptions options = {})
    {
        const Reply reply = rpc(caller, QStringLiteral("sync_cruises_data"), syncArgs(cruise, options));
        ASSERT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
    }

    static QJsonArray cruiseRows(const Account &caller, bool onlyActive, bool withRoutes)
    {
        const Reply reply = rpc(caller,
                                QStringLiteral("load_cruises_full"),
                                QJsonObject{{QStringLiteral("p_user_id"), caller.id},
                                            {QStringLiteral("p_only_active"), onlyActive},
                                            {QStringLiteral("p_with_routes"), withRoutes}});
        EXPECT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
        return reply.data.toArray();
    }

    static QJsonObject cruiseRow(const Account &caller, const QString &id, bool withRoutes = false)
    {
        for (const QJsonValue &row : cruiseRows(caller, false, withRoutes)) {
            if (row[QStringLiteral("id")].toString() == id)
                return row.toObject();
        }
        return {};
    }

    static void setCoSkippers(const Account &creator, const QString &cruiseId, const QString &ids)
    {
        const Reply reply = rpc(creator,
                                QStringLiteral("set_cruise_co_skippers"),
                                {{QStringLiteral("p_cruises_id"), cruiseId}, {QStringLiteral("p_user_ids"), ids}});
        ASSERT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
    }
};

// The same, with the application's data-access singleton pointed at the shared stand-in; actAs() signs it in
// as one of the accounts.
class SingletonBackend : public CruisesBackend
{
protected:
    void SetUp() override
    {
        CruisesBackend::SetUp();
        LocalBackend &backend = LocalBackend::instance();
        test::runTask([](QString url, QString key) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), key);
        }(backend.baseUrl(), QString::fromLatin1(backend.publishableKey())));
    }

    void TearDown() override
    {
        DatabaseBackendSupabase::resetForTests();
        CruisesBackend::TearDown();
    }

    // Signs the singleton in as `account`, who becomes the app state's user.
    static void actAs(const Account &account)
    {
        DatabaseBackendSupabase::resetForTests();
        AppState::instance().user = account.user();
        test::runTask([](QString email) -> QCoro::Task<> {
            co_await DatabaseBackendSupabase::instance().client().auth().signInWithPassword(email, kPassword);
        }(account.email));
    }
};

} // namespace velmar::cruise_fixture
