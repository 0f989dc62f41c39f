#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace velmar::test
{

// A small HTTP/1.1 server on 127.0.0.1 that records each request whole (request line, headers, body) and
// answers it through a handler, with status, body, extra headers and an optional delay, or drops the
// connection unanswered. One request per connection; the answer closes it.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;                               // path and query exactly as received
        QHash<QByteArray, QByteArray> headers;           // names in lower case
        QList<QPair<QByteArray, QByteArray>> rawHeaders; // as received: names as written, in their order
        QByteArray body;

        [[nodiscard]] QByteArray path() const
        {
            return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        }

        [[nodiscard]] QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }

        [[nodiscard]] QJsonObject json() const;
    };

    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        // Closes the connection without answering, as a network failure would.
        bool dropConnection = false;
        // Waits until releaseHeld() (then its delay): an answer still on its way while the test acts.
        bool held = false;
    };

    using Handler = std::function<Answer(const Request &request)>;

    explicit ScriptedHttpServer(Handler handler, QObject *parent = nullptr);

    [[nodiscard]] QUrl baseUrl() const;

    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // The held answers not sent yet, and sending them, in the order their requests came.
    [[nodiscard]] int heldCount() const { return int(m_held.size()); }

    void releaseHeld();

private:
    struct HeldAnswer {
        QPointer<QTcpSocket> socket;
        QByteArray response;
        int delayMs = 0;
    };

    void onConnection();
    void send(const HeldAnswer &answer);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QList<HeldAnswer> m_held;
};

} // namespace velmar::test
