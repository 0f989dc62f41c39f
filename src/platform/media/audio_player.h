#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace velmar
{

// Plays one audio source at a time on the default output (a machine without one plays silently). Times in
// milliseconds. GUI thread.
class AudioPlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~AudioPlayer() override;

    // Plays `source` (a local file or a resource) from the current position; a source other than the last
    // one starts from its beginning.
    virtual void play(const QUrl &source) = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    // Stops and goes back to the beginning.
    virtual void stop();
    // With looping on, a source played to its end starts again at once, without end (no `completed`).
    // Players that cannot loop ignore it.
    virtual void setLooping(bool looping);
    // 0.0 (silent) to 1.0 (full volume of the output); players without a volume control ignore it.
    virtual void setVolume(double volume);
    // Why nothing would be heard from this player, such as a machine without a sound output, or empty.
    [[nodiscard]] virtual QString outputProblem() const;

Q_SIGNALS:
    void positionChanged(qint64 positionMs);
    // The length of the source as the decoder reports it.
    void durationChanged(qint64 durationMs);
    // Played to the end; the player stands at the beginning again.
    void completed();
    // The source cannot be played; the player has stopped.
    void failed(const QString &message);
};

using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;

// A player of the desktop (QtMultimedia), or of the factory that tests set.
[[nodiscard]] std::unique_ptr<AudioPlayer> createAudioPlayer();
// Replaces the players that createAudioPlayer makes (tests); an empty function restores the desktop's.
void setAudioPlayerFactory(AudioPlayerFactory factory);

} // namespace velmar
