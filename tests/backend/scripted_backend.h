#pragma once

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

namespace velmar::test
{

// The data-access singleton pointed at a scripted server. Each request is answered by the first scripted
// answer whose method and path match and whose target contains the given text; anything unscripted gets
// 404. Rows a real schema could not hold, and refusals of every kind, come from here.
class ScriptedBackend : public AppFixture
{
protected:
    using Request = ScriptedHttpServer::Request;
    using Answer = ScriptedHttpServer::Answer;

    void SetUp() override
    {
        AppFixture::SetUp();
        server = std::make_unique<ScriptedHttpServer>([this](const Request &request) {
            for (const Scripted &scripted : std::as_const(script)) {
                if (scripted.method == request.method && scripted.path == request.path()
                    && request.target.contains(scripted.containing)) {
                    return scripted.answer;
                }
            }
            return Answer{404, "{}", {{"Content-Type", "application/json"}}, 0};
        });
        runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
        }(server->baseUrl().toString()));
        AppState::instance().user.id = QStringLiteral("u1");
    }

    void TearDown() override
    {
        DatabaseBackendSupabase::resetForTests();
        server.reset();
        AppFixture::TearDown();
    }

    // "GET /rest/v1/crewData" and the like; `containing` narrows the match to targets holding that text.
    // A later call for the same method, path and text replaces the earlier answer. `delayMs` holds the answer
    // back that long; `held` until server->releaseHeld().
    void answer(const QByteArray &methodAndPath,
                int status,
                const QByteArray &body,
                const QByteArray &containing = {},
                int delayMs = 0,
                bool held = false)
    {
        const qsizetype blank = methodAndPath.indexOf(' ');
        Scripted scripted{methodAndPath.left(blank),
                          methodAndPath.mid(blank + 1),
                          containing,
                          Answer{status, body, {{"Content-Type", "application/json"}}, delayMs}};
        scripted.answer.held = held;
        for (Scripted &existing : script) {
            if (existing.method == scripted.method && existing.path == scripted.path
                && existing.containing == scripted.containing) {
                existing = scripted;
                return;
            }
        }
        script.append(scripted);
    }

    // Keeps the scripted answer for method, path and text back until releaseHeld().
    void holdUntilRelease(const QByteArray &methodAndPath, const QByteArray &containing = {})
    {
        const qsizetype blank = methodAndPath.indexOf(' ');
        for (Scripted &existing : script) {
            if (existing.method == methodAndPath.left(blank) && existing.path == methodAndPath.mid(blank + 1)
                && existing.containing == containing) {
                existing.answer.held = true;
            }
        }
    }

    // Sends the answers kept back so far; from now on every scripted answer goes out when asked.
    void releaseHeld()
    {
        for (Scripted &existing : script) {
            existing.answer.held = false;
        }
        server->releaseHeld();
    }

    [[nodiscard]] const QList<Request> &requests() const { return server->requests(); }

    // "GET /rest/v1/crewData" for each request, in order.
    [[nodiscard]] QList<QByteArray> requestLines() const
    {
        QList<QByteArray> lines;
        for (const Request &request : server->requests()) {
            lines.append(request.method + ' ' + request.path());
        }
        return lines;
    }

    [[nodiscard]] static QStringList errorLines() { return historyLines(LogLevel::Error); }

    [[nodiscard]] static QStringList warningLines() { return historyLines(LogLevel::Warning); }

    [[nodiscard]] static QStringList historyLines(LogLevel level)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level) {
                lines << entry.message;
            }
        }
        return lines;
    }

    static DatabaseBackendSupabase &backend() { return DatabaseBackendSupabase::instance(); }

    std::unique_ptr<ScriptedHttpServer> server;

private:
    struct Scripted {
        QByteArray method;
        QByteArray path;
        QByteArray containing;
        Answer answer;
    };

    QList<Scripted> script;
};

// Runs a task to its end on the event loop and hands back its result.
template <typename T>
T awaited(QCoro::Task<T> task)
{
    T result{};
    runTask([](QCoro::Task<T> running, T *out) -> QCoro::Task<> {
        *out = co_await std::move(running);
    }(std::move(task), &result));
    return result;
}

} // namespace velmar::test
