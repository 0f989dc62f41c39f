#pragma once

#include "app/widgets/busy_sweep_painter.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace velmar
{

class LoaderOverlayHost;

// The bar shown instead of the busy strip while a caller reports progress: a translucent track with a
// fill that grows from the left edge and the percentage centred over both.
class LoadProgressBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 18;

    explicit LoadProgressBar(QWidget *parent = nullptr);

    // Clamped to 0..1; a value that is not a number counts as 0.
    void setFraction(double fraction);

    [[nodiscard]] double fraction() const { return m_fraction; }

    // The fraction as a whole percentage, halves rounded away from zero, as in "42 %".
    [[nodiscard]] QString percentText() const;
    [[nodiscard]] static QString percentText(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0.0;
};

// The busy strip across the top of a covered screen; it repaints on every tick of the painter's animation.
class BusySweepStrip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 55;

    explicit BusySweepStrip(QWidget *parent = nullptr);

    // Takes the new painter; the strip repaints when it draws differently from the old one.
    void setPainter(const BusySweepPainter &painter);

    [[nodiscard]] const BusySweepPainter &painter() const { return m_painter; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BusySweepPainter m_painter;
    QMetaObject::Connection m_ticks;
};

// What a handle keeps about the overlay of one host: whether it last showed or hid it.
struct LoaderOverlayState {
    bool visible = false;
};

// The outermost widget of a screen: it holds the screen's content and a transparent layer above it that,
// while the loading overlay is shown, takes all mouse, wheel and keyboard input meant for the screen, holds
// back the navigator's pop of the screen's page and shows the busy strip (or the progress bar when a
// progress value was given) at the top. Code holding any widget of the screen reaches it through
// SafeLoaderOverlay.
//
// A host that lies on a page of a Navigator registers for that page unless another host has done so
// first; widgets of the page outside the host (the page widget itself, for one) reach the overlay that way.
class LoaderOverlayHost : public QWidget
{
    Q_OBJECT

public:
    // Takes `content` as the screen's content (it may be null and set later).
    explicit LoaderOverlayHost(QWidget *content = nullptr, QWidget *parent = nullptr);
    ~LoaderOverlayHost() override;

    // Replaces the content; the old content is deleted.
    void setContent(QWidget *content);

    [[nodiscard]] QWidget *content() const { return m_content; }

    // A white strip on a lighter band instead of the dark primary one.
    void setLightIndicator(bool light);

    [[nodiscard]] bool lightIndicator() const { return m_lightIndicator; }

    // Whether the overlay is shown, and its progress: a fraction in 0..1, or nothing while the busy strip is
    // shown (or nothing is shown).
    [[nodiscard]] bool isOverlayShown() const { return m_shown; }

    [[nodiscard]] std::optional<double> progress() const;

    // While the overlay is shown the screen cannot be left through the navigator's pop.
    [[nodiscard]] bool isBlockingNavigation() const { return m_shown; }

    // The strip's animation: 1500 ms forward, then 1500 ms in reverse, for the host's whole life.
    [[nodiscard]] const QVariantAnimation *indicatorAnimation() const { return m_animation; }

    [[nodiscard]] QWidget *overlayLayer() const { return m_layer; }

    [[nodiscard]] BusySweepStrip *sweepStrip() const { return m_strip; }

    [[nodiscard]] LoadProgressBar *progressBar() const { return m_bar; }

    // The painter the strip gets for the current colours, width and indicator flag.
    [[nodiscard]] BusySweepPainter sweepPainter() const;

    // The host registered for `page` (a direct child of a Navigator), or null.
    [[nodiscard]] static LoaderOverlayHost *registeredFor(const QWidget *page);
    // True while a host on `page` — the registered one or any other — shows its overlay.
    [[nodiscard]] static bool pageBlocksNavigation(const QWidget *page);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class SafeLoaderOverlay;

    // The overlay controller: on with a progress value (used only when it is a number), or off.
    void setLoading(bool on, const QVariant &progress = {});
    LoaderOverlayState &overlayRecord();

    [[nodiscard]] const std::optional<LoaderOverlayState> &existingOverlayRecord() const { return m_record; }

    void layoutLayer();
    void refreshContent();
    void startNextRun();
    [[nodiscard]] bool swallows(QObject *receiver, QEvent *event) const;

    // Brings the page registrations of all hosts up to date with where they stand now.
    static void syncRegistrations();
    void leavePage();

    QPointer<QWidget> m_content;
    QWidget *m_layer = nullptr;
    BusySweepStrip *m_strip = nullptr;
    LoadProgressBar *m_bar = nullptr;
    QVariantAnimation *m_animation = nullptr;
    bool m_lightIndicator = false;
    bool m_shown = false;
    std::optional<double> m_progress;
    std::optional<LoaderOverlayState> m_record;
    const QWidget *m_page = nullptr; // the page this host last found itself on (a key only, never dereferenced)
};

// A handle on the loading overlay of the screen a widget belongs to. It never fails: without a host every
// operation does nothing. Build a new handle for each use rather than keeping one.
class SafeLoaderOverlay
{
public:
    // Resolves, in this order: the nearest LoaderOverlayHost among `context` and its ancestors; the host
    // registered for the Navigator page `context` lies on; nothing.
    [[nodiscard]] static SafeLoaderOverlay forContext(const QWidget *context);

    [[nodiscard]] bool isEmpty() const { return m_host.isNull(); }

    [[nodiscard]] LoaderOverlayHost *host() const { return m_host.data(); }

    // The handle's record of the overlay, created (not visible) on first use; nothing for an empty handle.
    [[nodiscard]] std::optional<LoaderOverlayState> overlayState() const;

    // Shows the overlay, or shows it again with the new progress. A number is taken as the fraction done
    // and shows the progress bar; anything else (or nothing) shows the busy strip.
    void show(std::optional<QVariant> progress = {}) const;
    void hide() const;
    // Moves the progress bar on; dropped unless the overlay was shown through a handle and not hidden since.
    void updateProgress(double fraction) const;

private:
    QPointer<LoaderOverlayHost> m_host;
};

} // namespace velmar
