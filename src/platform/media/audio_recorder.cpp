/*
 * Keeps one replaceable factory for the process and asks it for each new recorder, falling back to
 * the Qt recorder while the factory is empty.
 */
#include "platform/media/audio_recorder.h"

#include "platform/media/qt_media.h"

namespace velmar
{
namespace
{

AudioRecorderFactory &recorderFactory()
{
    static AudioRecorderFactory factory;
    return factory;
}

} // namespace

AudioRecorder::~AudioRecorder() = default;

std::unique_ptr<AudioRecorder> createAudioRecorder()
{
    if (const AudioRecorderFactory &factory = recorderFactory()) {
        return factory();
    }
    return makeQtAudioRecorder();
}

void setAudioRecorderFactory(AudioRecorderFactory factory)
{
    recorderFactory() = std::move(factory);
}

} // namespace velmar
