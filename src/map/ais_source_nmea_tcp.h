#pragma once

#include "map/ais_line_reader.h"
#include "map/ais_nmea_decoder.h"
#include "map/ais_vessel.h"
#include "platform/async/broadcast.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;

namespace velmar
{

// The connection to an onboard AIS receiver (or NMEA multiplexer) over TCP: reads its text stream line by line,
// decodes each line with its own decoder and hands the reports on through `reports`. While it runs it
// reconnects 5 seconds after every failed attempt, end of stream or stream error. GUI thread only.
class AisSourceNmeaTcp : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kReconnectDelay{5000};
    // How much of a received line a log line quotes, in characters.
    static constexpr int kLoggedLineLength = 200;

    AisSourceNmeaTcp(QString host, int port, QObject *parent = nullptr);
    ~AisSourceNmeaTcp() override;

    // The decoded reports, delivered on the event loop. Stays open after stop().
    [[nodiscard]] BroadcastStream<AisVessel> reports() { return BroadcastStream<AisVessel>(&m_reports); }

    // Starts running and waits for the first connection attempt to end; nothing while running.
    QCoro::Task<> start();
    // Stops running: no reconnection any more, the connection closed. The reports stream stays open.
    QCoro::Task<> stop();
    // The hook for a changed map view. This source receives all traffic regardless of the view.
    QCoro::Task<> onViewChanged();

    [[nodiscard]] QString host() const { return m_host; }

    [[nodiscard]] int port() const { return m_port; }

    [[nodiscard]] bool running() const { return m_running; }

    [[nodiscard]] bool connected() const { return m_connected; }

    [[nodiscard]] bool reconnectPending() const;

    // Received lines and decoded reports since the source was made.
    [[nodiscard]] qint64 lineCount() const { return m_lineCount; }

    [[nodiscard]] qint64 vesselCount() const { return m_vesselCount; }

    // Tests only: other connect time-out and reconnection delay for sources made afterwards; zero restores
    // the standard ones.
    static void setTimingsForTests(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds reconnectDelay);

Q_SIGNALS:
    // The connection opened or was lost.
    void connectedChanged(bool connected);

private:
    struct ConnectOutcome {
        bool connected = false;
        QString error;
    };

    QCoro::Task<> connect();
    void scheduleReconnect();
    void onLine(QByteArrayView line);
    void onOverlongLine(QByteArrayView start);
    void onClosed();
    void onError(const QString &error);

    void subscribeLines();
    void cancelLineSubscription();
    void readAvailable();
    void closeSoon();
    void endOfStream();
    void setConnected(bool connected);
    void halt();

    QString m_host;
    int m_port = 0;
    std::chrono::milliseconds m_connectTimeout;
    std::chrono::milliseconds m_reconnectDelay;
    bool m_running = false;
    bool m_connected = false;
    AisNmeaDecoder m_decoder;
    BroadcastController<AisVessel> m_reports;
    QPointer<QTcpSocket> m_socket;
    std::unique_ptr<AisLineReader> m_lineReader; // present while the lines are subscribed
    QPointer<QTimer> m_reconnectTimer;
    // Ends the connection attempt in flight, so that stop() need not wait for it.
    std::function<void()> m_abandonConnect;
    qint64 m_lineCount = 0;
    qint64 m_vesselCount = 0;
};

} // namespace velmar
