/*
 * Covers a screen with a layer that stops user input and shows a sweeping strip, or a percentage
 * bar when the progress is known. SafeLoaderOverlay::forContext() finds the nearest
 * LoaderOverlayHost around a widget, or else the one registered for its Navigator page. The
 * handle's calls end in setLoading(), and refreshContent() turns that state into visible widgets.
 * While shown, a host blocks input in two ways: the layer takes what reaches it, and an
 * application-wide event filter drops input aimed at the widgets beneath. syncRegistrations()
 * keeps the shared table of hosts by page in line with the widget tree.
 */
#include "app/widgets/loader_overlay.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "app/ui_scale.h"
#include "platform/ui/material_color_scheme.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// The strip lies over the app bar; the progress bar directly below a 56 px app bar. Desktop windows have no
// system inset at the top.
constexpr int kTopInset = 0;
constexpr int kAppBarHeight = 56;
// One pass in one direction; startNextRun() turns round at the end, so back and forth takes 3000
// ms.
constexpr int kIndicatorDurationMs = 1500;

QColor primaryDarkened()
{
    return darkenColor(AppState::instance().colors.primary, 0.2);
}

// The dot and trail are drawn on a nearly black band. Where the darkened brand colour would vanish on it
// (the navy of the velmar table does), the colour is lightened by the same amount instead.
QColor sweepColor()
{
    const QColor darkened = primaryDarkened();
    if (relativeLuminance(darkened) >= 0.03) {
        return darkened;
    }
    return darkenColor(AppState::instance().colors.primary, -0.2);
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// NaN is caught first because std::clamp() would hand it back; it counts as 0. 1.7 becomes 1.0 and
// -0.2 becomes 0.0.
double clampedFraction(double fraction)
{
    return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
}

// All hosts alive, and for each Navigator page the host that registered for it first.
QList<LoaderOverlayHost *> &liveHosts()
{
    static QList<LoaderOverlayHost *> hosts;
    return hosts;
}

QHash<const QWidget *, QPointer<LoaderOverlayHost>> &hostsByPage()
{
    static QHash<const QWidget *, QPointer<LoaderOverlayHost>> map;
    return map;
}

// The Navigator page `widget` lies on, looked for only inside its own window: a dialog or any other window
// is a place of its own, even when it is parented to a widget of a page.
const QWidget *pageInWindow(const QWidget *widget)
{
    // The window test comes first, so a dialog ends the walk before its parent is looked at. With
    // nested Navigators the innermost page is found. A null widget gives null.
    for (const QWidget *w = widget; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        if (qobject_cast<const Navigator *>(w->parentWidget()) != nullptr) {
            return w;
        }
    }
    return nullptr;
}

// The transparent layer over a screen's content. It draws nothing itself and takes every pointer event that
// reaches it, so nothing under it can be clicked, scrolled or dragged.
// Every event by which a user acts on a widget: pointer, wheel, keys, shortcuts, touch, tablet and drops.
bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

// Stops input in event(), ahead of the specific handlers. Accepting the event and returning true
// keeps it from travelling on to the parent widget.
class OverlayLayer : public QWidget
{
public:
    explicit OverlayLayer(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("loaderOverlayLayer"));
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_NoMousePropagation);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    bool event(QEvent *event) override
    {
        if (isUserInput(event->type())) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// LoadProgressBar

LoadProgressBar::LoadProgressBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loadProgressBar"));
    // Pointer events pass through to the layer, which takes them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(kHeight);
}

void LoadProgressBar::setFraction(double fraction)
{
    const double clamped = clampedFraction(fraction);
    if (clamped != m_fraction) {
        m_fraction = clamped;
        update();
    }
}

QString LoadProgressBar::percentText() const
{
    return percentText(m_fraction);
}

QString LoadProgressBar::percentText(double fraction)
{
    // Rounded to whole percent: 0.426 gives "43 %", and 0.996 already "100 %".
    const auto percent = static_cast<long long>(std::round(clampedFraction(fraction) * 100.0));
    return QString::number(percent) + QStringLiteral(" %");
}

void LoadProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = primaryDarkened();
    painter.fillRect(rect(), withOpacity(base, 0.4));

    const double fill = m_fraction * width();
    if (fill > 0.0) {
        // The fill's left corners stay square: its rounded rectangle starts one radius left of the widget.
        constexpr double radius = 6.0;
        // At a width of 400 and a fraction of 0.25 the fill is 100 px: the rectangle starts at -6,
        // is 106 wide and ends at 100.
        QPainterPath path;
        path.addRoundedRect(QRectF(-radius, 0, fill + radius, height()), radius, radius);
        painter.fillPath(path, withOpacity(base, 0.95));
    }

    painter.setFont(TextStyle{AppState::instance().colors.appBarForeground, 11.0, 700}.font());
    painter.setPen(AppState::instance().colors.appBarForeground);
    painter.drawText(rect(), Qt::AlignCenter, percentText());
}

// ---------------------------------------------------------------------------------------------------------
// BusySweepStrip

BusySweepStrip::BusySweepStrip(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("busySweepStrip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(kHeight);
}

void BusySweepStrip::setPainter(const BusySweepPainter &painter)
{
    if (!painter.needsRepaint(m_painter)) {
        return;
    }
    if (painter.animation != m_painter.animation) {
        // Otherwise the strip would go on repainting for the old animation as well. The comparison
        // needs the old value, so m_painter is replaced after it.
        disconnect(m_ticks);
        if (painter.animation) {
            m_ticks = connect(painter.animation.data(), &QVariantAnimation::valueChanged, this, [this] {
                update();
            });
        }
    }
    m_painter = painter;
    update();
}

void BusySweepStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_painter.paint(painter, QSizeF(size()));
}

// ---------------------------------------------------------------------------------------------------------
// LoaderOverlayHost

LoaderOverlayHost::LoaderOverlayHost(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_layer(new OverlayLayer(this))
    , m_strip(new BusySweepStrip(m_layer))
    , m_bar(new LoadProgressBar(m_layer))
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("loaderOverlayHost"));
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_layer->hide();
    m_strip->hide();
    m_bar->hide();
    setContent(content);

    m_animation->setDuration(kIndicatorDurationMs);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::finished, this, &LoaderOverlayHost::startNextRun);
    m_animation->start();

    // Has to come before syncRegistrations(), which walks this list.
    liveHosts().append(this);
    syncRegistrations();
    refreshContent();
}

// Leaves the event filter, the host list and the page table, so that none of them keeps a pointer
// to a destroyed host.
LoaderOverlayHost::~LoaderOverlayHost()
{
    if (m_shown) {
        qApp->removeEventFilter(this);
    }
    liveHosts().removeOne(this);
    leavePage();
}

// The host owns its content: the old widget is deleted and the new one is reparented by the
// layout. Null leaves the host empty.
void LoaderOverlayHost::setContent(QWidget *content)
{
    // Without this, setting the same widget again would delete it and then add the dangling
    // pointer.
    if (content == m_content) {
        return;
    }
    auto *grid = static_cast<QGridLayout *>(layout());
    if (m_content) {
        grid->removeWidget(m_content);
        delete m_content.data();
    }
    m_content = content;
    if (content != nullptr) {
        grid->addWidget(content, 0, 0);
    }
    // A newly parented widget lies on top of its siblings, so the layer has to go above it again.
    m_layer->raise();
}

void LoaderOverlayHost::setLightIndicator(bool light)
{
    m_lightIndicator = light;
    refreshContent();
}

std::optional<double> LoaderOverlayHost::progress() const
{
    return m_progress;
}

// The trail is a quarter of the host's width (200 px at 800), so a resize needs a new painter.
// Unless the light indicator is on, the colour comes from the current theme.
BusySweepPainter LoaderOverlayHost::sweepPainter() const
{
    BusySweepPainter painter;
    painter.animation = m_animation;
    painter.trailLength = 0.25 * width();
    painter.color = m_lightIndicator ? QColor(0xFF, 0xFF, 0xFF) : sweepColor();
    painter.backdropOpacity = m_lightIndicator ? 0.55 : 0.85;
    return painter;
}

// With the direction flipped, start() begins at the end just reached, so the value runs from 0 to
// 1 and back without a jump. This goes on whether or not the overlay is shown.
void LoaderOverlayHost::startNextRun()
{
    m_animation->setDirection(m_animation->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                      : QAbstractAnimation::Forward);
    m_animation->start();
}

// A number in `progress` shows the bar, anything else the sweep: 0.4 gives 40 %, 1.5 gives 100 %.
// The old progress is dropped on each call, so a later call without a number goes back to the
// sweep.
void LoaderOverlayHost::setLoading(bool on, const QVariant &progress)
{
    // The filter sees the events of the whole application, so it is installed just while the
    // overlay is shown. Comparing with the old m_shown leaves it alone on repeated progress
    // reports.
    if (on != m_shown) {
        if (on) {
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
        }
    }
    m_shown = on;
    m_progress.reset();
    if (on && isNumber(progress)) {
        m_progress = clampedFraction(progress.toDouble());
    }
    refreshContent();
}

LoaderOverlayState &LoaderOverlayHost::overlayRecord()
{
    if (!m_record) {
        m_record.emplace();
    }
    return *m_record;
}

// The layer is not part of the grid, so it is placed by hand. The bar lands at y = 0 + 56.
void LoaderOverlayHost::layoutLayer()
{
    m_layer->setGeometry(rect());
    m_strip->setGeometry(0, 0, width(), BusySweepStrip::kHeight);
    m_bar->setGeometry(0, kTopInset + kAppBarHeight, width(), LoadProgressBar::kHeight);
}

// Brings the widgets in line with m_shown and m_progress; to be called after a change of state,
// size or colours. Strip and bar exclude each other.
void LoaderOverlayHost::refreshContent()
{
    layoutLayer();
    m_strip->setPainter(sweepPainter());
    m_bar->setFraction(m_progress.value_or(0.0));
    m_strip->setVisible(m_shown && !m_progress);
    m_bar->setVisible(m_shown && m_progress.has_value());
    if (m_shown) {
        m_layer->raise();
    }
    m_layer->setVisible(m_shown);
}

// The page follows from the parents, so both events can change it. Moving an ancestor sends no
// ParentChange here, which is why registeredFor() syncs again.
bool LoaderOverlayHost::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        syncRegistrations();
    }
    return QWidget::event(event);
}

void LoaderOverlayHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshContent();
}

void LoaderOverlayHost::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The colours may have changed with the theme.
        refreshContent();
        // setFraction() repaints on a changed value alone, so new colours need this.
        m_bar->update();
    }
}

// Tells whether an event is aimed at what the layer covers. This is needed because keys go to the
// focus widget, even under the layer. isAncestorOf() holds within one window, so input to a dialog
// opened from this screen passes.
bool LoaderOverlayHost::swallows(QObject *receiver, QEvent *event) const
{
    if (!isUserInput(event->type())) {
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(receiver);
    if (widget == nullptr && receiver->parent() != nullptr) {
        // Shortcuts and actions belong to the widget they are parented to.
        widget = qobject_cast<QWidget *>(receiver->parent());
    }
    // The layer's own events pass, since OverlayLayer::event() takes them.
    if (widget == nullptr || widget == m_layer || m_layer->isAncestorOf(widget)) {
        return false;
    }
    return widget == this || isAncestorOf(widget);
}

bool LoaderOverlayHost::eventFilter(QObject *watched, QEvent *event)
{
    if (m_shown && swallows(watched, event)) {
        // An accepted shortcut override keeps window shortcuts from firing; the key press that follows is
        // swallowed here as well.
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Clears the slot if it is this host's own or its host is gone; another host's registration stays.
// With m_page null, the next sync treats this host as new to its page.
void LoaderOverlayHost::leavePage()
{
    if (m_page == nullptr) {
        return;
    }
    auto &map = hostsByPage();
    const auto it = map.find(m_page);
    if (it != map.end() && (it.value().isNull() || it.value().data() == this)) {
        map.erase(it);
    }
    m_page = nullptr;
}

// Works in two steps: hosts whose page changed first leave the old one, then they fill the free
// slots of their new pages. Hosts that stayed are skipped.
void LoaderOverlayHost::syncRegistrations()
{
    QList<LoaderOverlayHost *> moved;
    QList<const QWidget *> pages;
    for (LoaderOverlayHost *host : std::as_const(liveHosts())) {
        const QWidget *page = pageInWindow(host);
        if (page == host->m_page) {
            continue;
        }
        host->leavePage();
        host->m_page = page;
        if (page != nullptr) {
            moved.append(host);
            if (!pages.contains(page)) {
                pages.append(page);
            }
        }
    }
    // Within one page the hosts register in tree order, so a screen's outer host comes before the hosts of
    // the panels inside it, however the screen was put together.
    auto &map = hostsByPage();
    for (const QWidget *page : std::as_const(pages)) {
        // findChildren() leaves out the page itself, which may be a host and then comes first.
        QList<LoaderOverlayHost *> order = page->findChildren<LoaderOverlayHost *>();
        if (auto *self = qobject_cast<LoaderOverlayHost *>(const_cast<QWidget *>(page))) {
            order.prepend(self);
        }
        for (LoaderOverlayHost *host : std::as_const(order)) {
            // A host below this page may belong to the page of a nested Navigator, or to a dialog
            // and so to none.
            if (host->m_page != page || !moved.contains(host)) {
                continue;
            }
            // map[page] creates a null slot if there is none; the first host in order fills it,
            // and a living holder keeps it.
            QPointer<LoaderOverlayHost> &slot = map[page];
            if (slot.isNull()) {
                slot = host;
            }
        }
    }
}

// Syncs first, so that a host moved along with an ancestor is found under its present page. Null
// when no living host is registered.
LoaderOverlayHost *LoaderOverlayHost::registeredFor(const QWidget *page)
{
    if (page == nullptr) {
        return nullptr;
    }
    syncRegistrations();
    return hostsByPage().value(page).data();
}

bool LoaderOverlayHost::pageBlocksNavigation(const QWidget *page)
{
    if (const LoaderOverlayHost *registered = registeredFor(page)) {
        if (registered->isBlockingNavigation()) {
            return true;
        }
    }
    if (page == nullptr) {
        return false;
    }
    // A second host on the page covers its part of the screen and holds the page just the same.
    if (const auto *self = qobject_cast<const LoaderOverlayHost *>(page); self && self->isBlockingNavigation()) {
        return true;
    }
    // Searches at any depth; the page itself was checked above because findChildren() leaves it
    // out.
    const auto hosts = page->findChildren<LoaderOverlayHost *>();
    return std::any_of(hosts.begin(), hosts.end(), [](const LoaderOverlayHost *host) {
        return host->isBlockingNavigation();
    });
}

// ---------------------------------------------------------------------------------------------------------
// SafeLoaderOverlay

SafeLoaderOverlay SafeLoaderOverlay::forContext(const QWidget *context)
{
    // The nearest host around the context wins over outer ones and over the registered one. A
    // widget that lies beside a host on the same page gets the registered host. If none is found,
    // the handle stays empty and show(), hide() and updateProgress() do nothing.
    SafeLoaderOverlay handle;
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        if (auto *host = qobject_cast<LoaderOverlayHost *>(const_cast<QWidget *>(w))) {
            handle.m_host = host;
            return handle;
        }
        if (w->isWindow()) {
            break;
        }
    }
    handle.m_host = LoaderOverlayHost::registeredFor(pageInWindow(context));
    return handle;
}

// Returns a copy and creates the host's record if there is none yet, so nullopt means that there
// is no host.
std::optional<LoaderOverlayState> SafeLoaderOverlay::overlayState() const
{
    if (m_host.isNull()) {
        return std::nullopt;
    }
    return m_host->overlayRecord();
}

// Sets the record beside the host's own state because updateProgress() asks the record. Calling
// again without progress turns a shown bar back into the sweep.
void SafeLoaderOverlay::show(std::optional<QVariant> progress) const
{
    if (m_host.isNull()) {
        return;
    }
    m_host->overlayRecord().visible = true;
    m_host->setLoading(true, progress.value_or(QVariant()));
}

void SafeLoaderOverlay::hide() const
{
    if (m_host.isNull()) {
        return;
    }
    m_host->overlayRecord().visible = false;
    m_host->setLoading(false);
}

void SafeLoaderOverlay::updateProgress(double fraction) const
{
    if (m_host.isNull()) {
        return;
    }
    // A late report after hide() must not bring the overlay back, so it counts only while the
    // record says visible.
    const auto &record = m_host->existingOverlayRecord();
    if (record && record->visible) {
        m_host->setLoading(true, fraction);
    }
}

} // namespace velmar
