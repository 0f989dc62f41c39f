#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace velmar::test
{

// A tiny HTTP/1.1 server on 127.0.0.1 for tests: every request gets the answer of `handler` (status and
// body, JSON content type). `delayMs` holds each answer back.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Answer {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
    };

    using Handler = std::function<Answer(const QByteArray &method, const QByteArray &path)>;

    explicit LocalHttpServer(Handler handler, QObject *parent = nullptr);

    [[nodiscard]] QUrl baseUrl() const;

    [[nodiscard]] int requestCount() const { return m_requests; }

private:
    void onConnection();

    QTcpServer m_server;
    Handler m_handler;
    int m_requests = 0;
};

} // namespace velmar::test
