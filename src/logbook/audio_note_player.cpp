/*
 * Shows a stored audio note as a card and plays it from a local copy. A press on play runs
 * _togglePlay(), which gets the copy from _ensureLocalFile() and hands it to the audio player; the
 * player's signals then update the position, length and playing flag. Those members are the single
 * source for the display: whatever changes them calls refresh() afterwards. The slider works in
 * both directions, so m_settingSlider tells refresh()'s own moves from the user's. The downloads
 * are coroutines, so the card may be destroyed while they wait, and they check a QPointer before
 * touching it again.
 */
#include "logbook/audio_note_player.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/equal_digits_label.h"
#include "backend/database_backend_supabase.h"
#include "logbook/audio_note.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/files/local_files.h"
#include "platform/log/logger.h"
#include "platform/media/audio_player.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUuid>

#include <cmath>

namespace velmar
{
namespace
{

constexpr int kPlayerIconSize = 32;
constexpr int kPlayerRingSize = 24;
// The card's colour: the plain colour darkened by this much.
constexpr double kPlayerCardDarken = 0.08;

Logger &playerLog()
{
    return AppState::instance().logger();
}

// A turning ring in the text colour: the play button while the note downloads.
class AudioNoteRing : public QWidget
{
public:
    explicit AudioNoteRing(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(kPlayerRingSize, kPlayerRingSize);
        // The ring lies on top of the play button, so mouse events have to pass through it to the
        // button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // 30 degrees every 50 ms makes 12 steps, or 600 ms, for a full turn; the modulo keeps
            // the angle between 0 and 330.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs just while the ring can be seen; refresh() starts and stops it by changing
    // the ring's visibility.
    void showEvent(QShowEvent *) override { m_timer.start(); }

    void hideEvent(QHideEvent *) override { m_timer.stop(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(themeTextColor(), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start
        // therefore turns the ring clockwise, and 270 * 16 draws three quarters of a circle. The
        // inset of 1 keeps the 2 pixel pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The download used when the options bring none. The parameters are taken by value so that they
// live in the coroutine's frame while it waits.
QCoro::Task<QByteArray> playerBackendDownload(QPointer<QWidget> context, QString storagePath, QString bucket)
{
    DataAccessCall call;
    call.context = context;
    co_return co_await DatabaseBackendSupabase::instance().documentLoadStorage(call, storagePath, bucket);
}

} // namespace

// m_knownLengthMs is read from m_options, so m_options has to stay declared before it: members are
// initialised in declaration order. The length starts as the stored one, which lets the card show
// a total before anything is downloaded.
AudioNotePlayer::AudioNotePlayer(AudioNotePlayerOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_player(createAudioPlayer())
    , m_knownLengthMs(m_options.storedDurationMs)
{
    setObjectName(QStringLiteral("audioNotePlayer"));
    if (!m_options.download) {
        m_options.download = &playerBackendDownload;
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);

    m_play = new QToolButton();
    m_play->setObjectName(QStringLiteral("audioNotePlay"));
    m_play->setAutoRaise(true);
    m_play->setCursor(Qt::PointingHandCursor);
    m_play->setFocusPolicy(Qt::StrongFocus);
    m_play->setIconSize(QSize(kPlayerIconSize, kPlayerIconSize));
    m_play->setFixedSize(kPlayerIconSize + 8, kPlayerIconSize + 8);
    m_ring = new AudioNoteRing(m_play);
    // Centres the ring in the button: (40 - 24) / 2 puts it 8 pixels from the left and top edges.
    m_ring->move((m_play->width() - kPlayerRingSize) / 2, (m_play->height() - kPlayerRingSize) / 2);
    m_ring->hide();
    connect(m_play, &QToolButton::clicked, this, [this] {
        startDetached(_togglePlay());
    });
    row->addWidget(m_play, 0, Qt::AlignVCenter);

    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("audioNoteSlider"));
    m_slider->setRange(0, kSliderSteps);
    m_slider->setFocusPolicy(Qt::StrongFocus);
    // valueChanged fires for the user's moves and for setValue() in refresh() alike. Without the
    // flag, each position the player reports would be sent back to it as a seek. A value of 250
    // seeks to 0.25 of the length.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_settingSlider) {
            _seek(double(value) / kSliderSteps);
        }
    });
    row->addWidget(m_slider, 1, Qt::AlignVCenter);

    m_time = new EqualDigitsLabel();
    m_time->setObjectName(QStringLiteral("audioNoteTime"));
    row->addWidget(m_time, 0, Qt::AlignVCenter);

    const auto iconButton = [](const QString &objectName) {
        auto *button = new QToolButton();
        button->setObjectName(objectName);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setIconSize(QSize(24, 24));
        button->setFixedSize(40, 40);
        return button;
    };
    // Without a record action m_record stays null, which is why retranslate() and restyle() test
    // it.
    if (m_options.onRecord) {
        m_record = iconButton(QStringLiteral("audioNoteRecord"));
        connect(m_record, &QToolButton::clicked, this, [this] {
            m_options.onRecord();
        });
        row->addWidget(m_record, 0, Qt::AlignVCenter);
    }
    m_delete = iconButton(QStringLiteral("audioNoteDelete"));
    connect(m_delete, &QToolButton::clicked, this, [this] {
        if (m_options.onDelete) {
            m_options.onDelete();
        }
    });
    row->addWidget(m_delete, 0, Qt::AlignVCenter);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);

    connect(m_player.get(), &AudioPlayer::positionChanged, this, [this](qint64 position) {
        m_positionMs = position;
        refresh();
    });
    connect(m_player.get(), &AudioPlayer::durationChanged, this, [this](qint64 duration) {
        m_knownLengthMs = duration;
        refresh();
    });
    // The position goes back to the start, while the local copy stays for the next play.
    connect(m_player.get(), &AudioPlayer::completed, this, [this] {
        m_playing = false;
        m_positionMs = 0;
        refresh();
    });
    connect(m_player.get(), &AudioPlayer::failed, this, [this](const QString &message) {
        playerLog().warning(QStringLiteral("AudioNotePlayer - _togglePlay: ") + message);
        m_playing = false;
        refresh();
    });

    // Both calls end in refresh(), which uses the ring, play button, slider and time label, so
    // they come after all the controls have been made.
    retranslate();
    restyle();
}

AudioNotePlayer::~AudioNotePlayer()
{
    // The player lets go of the copy before it is deleted.
    m_player.reset();
    if (m_localFile) {
        QFile::remove(*m_localFile);
    }
}

// A reported length below 1 ms counts as unknown: a report of 0 with 75900 stored still gives
// 75900.
qint64 AudioNotePlayer::totalMs() const
{
    return m_knownLengthMs >= 1 ? m_knownLengthMs : m_options.storedDurationMs;
}

QString AudioNotePlayer::timeText() const
{
    return m_time->text();
}

// Does nothing during a download, pauses while playing, and otherwise fetches the copy and plays
// it. Failures are logged here and not passed on, since the click handler starts this task
// detached.
QCoro::Task<> AudioNotePlayer::_togglePlay()
{
    QPointer<AudioNotePlayer> self(this);
    if (m_loading) {
        co_return;
    }
    if (m_playing) {
        m_player->pause();
        m_playing = false;
        refresh();
        co_return;
    }
    try {
        auto ensuring = _ensureLocalFile();
        const std::optional<QString> local = co_await std::move(ensuring);
        // The card may have gone during the wait, so self is tested before any member is used. An
        // empty result means there is nothing to play.
        if (!self || !local) {
            co_return;
        }
        m_player->play(QUrl::fromLocalFile(*local));
        m_playing = true;
        refresh();
    } catch (...) {
        if (self) {
            playerLog().error(QStringLiteral("AudioNotePlayer - _togglePlay: ") + errorText(std::current_exception()));
        }
    }
}

// Gives the known copy at once or downloads it. m_loading is raised before the wait and lowered on
// each way out on which the card still exists; otherwise the play button would stay blocked.
QCoro::Task<std::optional<QString>> AudioNotePlayer::_ensureLocalFile()
{
    QPointer<AudioNotePlayer> self(this);
    if (m_localFile) {
        // g++ 12 moves from a member named in co_return: the copy goes back, the member stays.
        const std::optional<QString> known = m_localFile;
        co_return known;
    }
    // A second call during a download gets nothing instead of starting another one.
    if (m_loading) {
        co_return std::nullopt;
    }
    m_loading = true;
    refresh();
    try {
        auto downloading = m_options.download(QPointer<QWidget>(this), m_options.storagePath, m_options.bucket);
        const QByteArray bytes = co_await std::move(downloading);
        if (!self) {
            co_return std::nullopt;
        }
        if (bytes.isEmpty()) {
            m_loading = false;
            refresh();
            co_return std::nullopt;
        }
        const QString folder = privateTempFolder();
        if (folder.isEmpty()) {
            throw AppError(QStringLiteral("the private temporary folder cannot be made"));
        }
        // The fresh name gives each download its own file, so two cards showing the same note
        // don't share a copy that one of them deletes.
        const QString path =
            folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a");
        QString error;
        if (!writeFileFlushed(path, bytes, &error)) {
            throw AppError(QStringLiteral("the audio note cannot be written to %1: %2").arg(path, error));
        }
        // Set after the write has succeeded: a failed write leaves it empty, and the next call
        // downloads again.
        m_localFile = path;
        m_loading = false;
        refresh();
        co_return path;
    } catch (...) {
        if (self) {
            m_loading = false;
            refresh();
        }
        // The caller still gets the error; this handler just puts the card back into its idle
        // state.
        throw;
    }
}

void AudioNotePlayer::_seek(double fraction)
{
    // With a length of 75900 ms, a fraction of 0.25 gives 18975 ms. Fractions outside 0 to 1 are
    // clamped to the ends.
    const qint64 target = std::llround(qBound(0.0, fraction, 1.0) * double(totalMs()));
    m_player->seek(target);
    // Taken over at once, so the time text follows the slider without waiting for the player's
    // next report.
    m_positionMs = target;
    refresh();
}

// Brings the controls in line with the state members. It changes none of that state apart from the
// slider guard, so it can be called after any change.
void AudioNotePlayer::refresh()
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    m_ring->setVisible(m_loading);
    m_play->setIcon(m_loading ? QIcon()
                              : materialIcon(m_playing ? u"pause_circle" : u"play_circle", text, kPlayerIconSize));
    const QString playLabel = m_playing ? texts.pause : texts.play;
    m_play->setToolTip(playLabel);
    m_play->setAccessibleName(playLabel);

    const qint64 total = totalMs();
    // A position past the end is shown as the end, and an unknown length of 0 gives position 0.
    const qint64 position = qBound<qint64>(0, m_positionMs, qMax<qint64>(0, total));
    m_slider->setEnabled(total > 0);
    // While the user holds the handle, playback must not pull it away.
    if (!m_slider->isSliderDown()) {
        m_settingSlider = true;
        // The reverse of _seek(): 18975 of 75900 ms gives step 250. Testing the total first avoids
        // a division by zero.
        m_slider->setValue(total > 0 ? int(std::llround(double(position) / double(total) * kSliderSteps)) : 0);
        m_settingSlider = false;
    }
    m_time->setText(formatMinutesSeconds(std::chrono::milliseconds(position)) + QStringLiteral(" / ")
                    + formatMinutesSeconds(std::chrono::milliseconds(total)));
}

// The play button's label depends on the playing state, so it is set by the refresh() at the end.
void AudioNotePlayer::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_delete->setToolTip(texts.deleteAudio);
    m_delete->setAccessibleName(texts.deleteAudio);
    if (m_record != nullptr) {
        m_record->setToolTip(texts.record);
        m_record->setAccessibleName(texts.record);
    }
    m_slider->setAccessibleName(texts.audioNote);
    refresh();
}

void AudioNotePlayer::restyle()
{
    const QColor text = themeTextColor();
    // The hover and pressed backgrounds are the text colour at about 11 % and 20 % opacity, so
    // they follow the theme.
    const QString buttonCss =
        QStringLiteral("QToolButton { border: none; border-radius: 6px; background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:pressed { background: %2; }")
            .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50)));
    m_play->setStyleSheet(buttonCss);
    m_delete->setStyleSheet(buttonCss);
    m_delete->setIcon(materialIcon(u"delete", text, 24));
    if (m_record != nullptr) {
        m_record->setStyleSheet(buttonCss);
        m_record->setIcon(materialIcon(u"mic", swatches::redAccent().primary, 24));
    }
    // The handle's margin of -5px lets it stand out above and below the groove: 4 + 5 + 5 gives
    // its height of 14. %1 is the played part and handle, %2 the rest of the groove and %3 the
    // disabled state.
    m_slider->setStyleSheet(
        QStringLiteral("QSlider { background: transparent; min-height: 24px; }"
                       "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                       "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                       "QSlider::add-page:horizontal { height: 4px; border-radius: 2px; background: %2; }"
                       "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; border-radius: 7px;"
                       " background: %1; }"
                       "QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled { background: %3; }")
            .arg(cssRgba(text), cssRgba(withAlpha(text, 77)), cssRgba(withAlpha(text, 110))));
    TextStyle time = textStyleBody();
    time.color = text;
    m_time->setTextStyle(time);
    refresh();
    update();
}

void AudioNotePlayer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void AudioNotePlayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(darkenColor(themeSurfaceColor(), kPlayerCardDarken));
    // The half-pixel inset keeps the smoothed edge inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void AudioNotePlayer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown more than once, so m_rebuildConnected goes along with each call.
    followRebuilds(this, m_rebuildConnected, &AudioNotePlayer::restyle);
}

} // namespace velmar
