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
