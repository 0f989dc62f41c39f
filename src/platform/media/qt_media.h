#pragma once

#include "platform/media/audio_player.h"
#include "platform/media/audio_recorder.h"

#include <memory>

namespace velmar
{

// The QtMultimedia implementations behind createAudioRecorder and createAudioPlayer.
[[nodiscard]] std::unique_ptr<AudioRecorder> makeQtAudioRecorder();
[[nodiscard]] std::unique_ptr<AudioPlayer> makeQtAudioPlayer();

// Sets up the media framework's environment before its first use in the process (later calls do nothing).
// GStreamer offers only encoders of at least marginal rank, and the libav AAC encoder, often the only AAC
// encoder installed, has none: it is given that rank, so that recordings can be encoded as AAC. A rank the
// user set for it in GST_PLUGIN_FEATURE_RANK stays.
void prepareMediaBackend();

} // namespace velmar
