#include "app/app_state.h"
#include "map/anchor_watch_service.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/media/audio_player.h"

#include <QUrl>

namespace velmar
{
namespace
{

const QString kAnchorAlarmTone = QStringLiteral("qrc:/assets/sounds/anchor_alarm.mp3");

void warnAlarmSoundFailed(const QString &error)
{
    AppState::instance().logger().warning(
        QStringLiteral("AnchorWatchService: alarm sound failed, relying on notification sound (") + error
        + QStringLiteral(")"));
}

} // namespace

QCoro::Task<> AnchorWatchService::playAlarmSound()
{
    if (m_alarmPlayer) {
        co_return;
    }
    std::unique_ptr<AudioPlayer> player;
    try {
        player = createAudioPlayer();
        if (!player) {
            throw AppError(QStringLiteral("no audio player"));
        }
        if (const QString problem = player->outputProblem(); !problem.isEmpty()) {
            throw AppError(problem);
        }
        player->setLooping(true);
        player->setVolume(1.0);
        // The player decodes in the background: a tone it cannot play is reported later, and ends it the same way.
        AudioPlayer *raw = player.get();
        connect(raw, &AudioPlayer::failed, this, [this, raw](const QString &message) {
            if (m_alarmPlayer.get() != raw) {
                return;
            }
            warnAlarmSoundFailed(message);
            // Not deleted inside its own signal.
            m_alarmPlayer.release()->deleteLater();
        });
        player->play(QUrl(kAnchorAlarmTone));
        m_alarmPlayer = std::move(player);
    } catch (...) {
        warnAlarmSoundFailed(errorText(std::current_exception()));
        player.reset();
    }
}

QCoro::Task<> AnchorWatchService::stopAlarmSound()
{
    std::unique_ptr<AudioPlayer> player = std::move(m_alarmPlayer);
    if (!player) {
        co_return;
    }
    try {
        player->stop();
    } catch (...) {
        // A player that cannot stop is released all the same.
    }
    player.reset();
}

} // namespace velmar
