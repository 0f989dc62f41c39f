#pragma once

#include "platform/async/errors.h"

#include <QCoroTask>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

// The encoding of a recording: AAC-LC in an MPEG-4 audio file (.m4a).
struct AudioRecordingFormat {
    int bitRate = 128000;   // bit/s
    int sampleRate = 44100; // Hz
    int channelCount = 2;
};

// A recording that runs but captures no sound: the microphone is switched off, muted or unplugged.
class SilentMicrophoneError : public AppError
{
public:
    using AppError::AppError;
};

// Records the default microphone into a file, one recording at a time. Releasing the recorder ends a
// running recording; the file it wrote stays where it is. GUI thread.
class AudioRecorder
{
public:
    virtual ~AudioRecorder();

    // Whether there is an audio input device to record from. The desktop asks no permission question, so
    // this is all there is to know before a start.
    virtual QCoro::Task<bool> hasMicrophone() = 0;
    // Starts recording into `path`; completes once the recording runs. Throws AppError with the reason when
    // it cannot start (the format cannot be encoded here, the device refuses, no start within 10 s), and
    // SilentMicrophoneError when the recording runs but no sound arrives.
    virtual QCoro::Task<> start(QString path, AudioRecordingFormat format) = 0;
    // Ends the recording and completes once the file is written: its path, or none when nothing was
    // recorded. Throws AppError when the recording could not be finished.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
};

using AudioRecorderFactory = std::function<std::unique_ptr<AudioRecorder>()>;

// A recorder of the desktop (QtMultimedia), or of the factory that tests set.
[[nodiscard]] std::unique_ptr<AudioRecorder> createAudioRecorder();
// Replaces the recorders that createAudioRecorder makes (tests); an empty function restores the desktop's.
void setAudioRecorderFactory(AudioRecorderFactory factory);

} // namespace velmar
