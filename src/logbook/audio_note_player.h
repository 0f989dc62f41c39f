#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QSlider;
class QToolButton;

namespace velmar
{

class AudioPlayer;
class EqualDigitsLabel;

struct AudioNotePlayerOptions {
    QString bucket;
    // The object in the bucket: the entry's id, "/" and its audio name.
    QString storagePath;
    // The length the entry keeps, until the player reports the file's own.
    qint64 storedDurationMs = 0;
    // The record button's action (recording a note that replaces this one); no button when empty.
    std::function<void()> onRecord;
    // The delete button's action.
    std::function<void()> onDelete;
    // The object's bytes, empty when there is none or it cannot be read (the backend's documentLoadStorage,
    // with `context` for the loading overlay, unless set).
    std::function<QCoro::Task<QByteArray>(QPointer<QWidget> context, QString storagePath, QString bucket)> download;
};

// The player card of a stored audio note: play or pause, a slider over the note's length, the position and
// the length as "mm:ss / mm:ss", a button that records a new note in its place, and a delete button. The first play
// downloads the note once into a new file of the application's private temporary folder (never a path made from the
// stored name, which comes from a shared row) and plays it from there; a download that brings nothing leaves the card
// silent, and the next play tries again. The card deletes its copy when it goes.
class AudioNotePlayer : public QWidget
{
    Q_OBJECT

public:
    // The slider's steps between 0 and the whole length.
    static constexpr int kSliderSteps = 1000;

    explicit AudioNotePlayer(AudioNotePlayerOptions options, QWidget *parent = nullptr);
    ~AudioNotePlayer() override;

    // ---- What the controls run ----
    QCoro::Task<> _togglePlay();
    // The local copy, downloaded on the first call; none when the download brought nothing. Throws when the
    // copy cannot be written.
    QCoro::Task<std::optional<QString>> _ensureLocalFile();
    // Moves to `fraction` (0 … 1) of the length.
    void _seek(double fraction);

    // ---- What the card shows ----
    [[nodiscard]] bool playing() const { return m_playing; }

    [[nodiscard]] bool loading() const { return m_loading; }

    [[nodiscard]] qint64 positionMs() const { return m_positionMs; }

    // The length the player reported, or the stored one while it reported none.
    [[nodiscard]] qint64 totalMs() const;

    [[nodiscard]] const std::optional<QString> &localFile() const { return m_localFile; }

    [[nodiscard]] QToolButton *playButton() const { return m_play; }

    [[nodiscard]] QSlider *slider() const { return m_slider; }

    // Null without a record action.
    [[nodiscard]] QToolButton *recordButton() const { return m_record; }

    [[nodiscard]] QToolButton *deleteButton() const { return m_delete; }

    [[nodiscard]] QString timeText() const;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void retranslate();
    void restyle();

    AudioNotePlayerOptions m_options;
    std::unique_ptr<AudioPlayer> m_player;
    qint64 m_positionMs = 0;
    qint64 m_knownLengthMs = 0;
    bool m_playing = false;
    bool m_loading = false;
    bool m_settingSlider = false;
    bool m_rebuildConnected = false;
    std::optional<QString> m_localFile;

    QToolButton *m_play = nullptr;
    QWidget *m_ring = nullptr;
    QSlider *m_slider = nullptr;
    EqualDigitsLabel *m_time = nullptr;
    QToolButton *m_record = nullptr;
    QToolButton *m_delete = nullptr;
};

} // namespace velmar
