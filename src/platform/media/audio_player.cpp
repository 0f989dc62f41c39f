/*
 * Chooses between the factory set by setAudioPlayerFactory and the Qt player each time a player is
 * created, so a change affects later players only. It also holds the fallback behaviour of players
 * that override just the required methods.
 */
#include "platform/media/audio_player.h"

#include "platform/media/qt_media.h"

namespace velmar
{
namespace
{

AudioPlayerFactory &playerFactory()
{
    static AudioPlayerFactory factory;
    return factory;
}

} // namespace

AudioPlayer::~AudioPlayer() = default;

void AudioPlayer::stop()
{
    pause();
    seek(0);
}

void AudioPlayer::setLooping(bool) {}

void AudioPlayer::setVolume(double) {}

QString AudioPlayer::outputProblem() const
{
    return {};
}

std::unique_ptr<AudioPlayer> createAudioPlayer()
{
    if (const AudioPlayerFactory &factory = playerFactory()) {
        return factory();
    }
    return makeQtAudioPlayer();
}

void setAudioPlayerFactory(AudioPlayerFactory factory)
{
    playerFactory() = std::move(factory);
}

} // namespace velmar
