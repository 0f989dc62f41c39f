/*
 * Paints the round quick-action buttons of the navigation map and builds the two questions asked
 * there: which kind of event to log, and whether an item goes onto the recorded route. A button
 * keeps its icon, label, colour and busy flag; each setter repaints only on a real change, and the
 * busy flag steers painting, cursor and input alike. The engine button is the same button without
 * a label, driven by one running flag. The chooser and the route question are coroutines: they
 * build their texts and widgets first, wait for the user, then turn the answer into a plain value.
 * Their signatures match the hooks in NavigationLogbookStore.
 */
#include "map/navigation_logbook_dialogs.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/tappable_widget.h"
#include "logbook/event_icons.h"
#include "platform/map/marker_painting.h"
#include "platform/ui/icon_font.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velmar
{

QColor navigationBlueGrey700()
{
    return QColor(0x45, 0x5A, 0x64);
}

QColor navigationTeal700()
{
    return QColor(0x00, 0x79, 0x6B);
}

QColor navigationOrange700()
{
    return QColor(0xF5, 0x7C, 0x00);
}

QColor navigationOrange800()
{
    return QColor(0xEF, 0x6C, 0x00);
}

namespace
{

// Pixels taken from the button's width and height for the shadow, so the painted disc is 6 px
// smaller than the widget.
constexpr int kQuickActionShadow = 6;
constexpr int kEventKindIconSize = 24;

// `text` broken into at most two lines of `width`, the second cut with an ellipsis.
QStringList quickActionLabelLines(const QString &text, const QFont &font, int width)
{
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        // When text is left over after the second line, that line takes the whole rest instead of
        // its wrapped part. It is then too wide, so the elision below ends it with an ellipsis;
        // otherwise it would stop at a word break with no sign that words are lacking.
        if (lines.size() == 2 && line.textStart() + line.textLength() < text.size()) {
            lines.last() = text.mid(line.textStart());
        }
    }
    layout.endLayout();
    const QFontMetrics metrics(font);
    // The first line is elided too, because a single word wider than the width is not broken by
    // the layout and would run over the edge of the disc.
    for (QString &line : lines) {
        line = metrics.elidedText(line, Qt::ElideRight, width);
    }
    return lines;
}

} // namespace

// ---- QuickActionButton ----

QuickActionButton::QuickActionButton(const QString &iconName,
                                     const QString &label,
                                     const QColor &color,
                                     QWidget *parent)
    : QAbstractButton(parent)
    , m_iconName(iconName)
    , m_label(label)
    , m_color(color)
{
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    // About 60 repaints a second, but only while busy: setBusy starts and stops this timer.
    m_spin.setInterval(16);
    connect(&m_spin, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void QuickActionButton::setIconName(const QString &iconName)
{
    if (m_iconName != iconName) {
        m_iconName = iconName;
        update();
    }
}

void QuickActionButton::setLabel(const QString &label)
{
    if (m_label != label) {
        m_label = label;
        setAccessibleName(label);
        update();
    }
}

void QuickActionButton::setColor(const QColor &color)
{
    if (m_color != color) {
        m_color = color;
        update();
    }
}

// The button stays enabled while busy, so it keeps its focus; the press and key handlers hold
// input back instead. A repeated call with the same value returns early, as restarting the clock
// would make the spinner jump.
void QuickActionButton::setBusy(bool busy)
{
    if (m_busy == busy) {
        return;
    }
    m_busy = busy;
    if (busy) {
        // Lifts a button that is still held down, so that it is not painted in its darker pressed
        // colour under the spinner.
        setDown(false);
        m_spinClock.start();
        m_spin.start();
    } else {
        m_spin.stop();
    }
    setCursor(busy ? Qt::BusyCursor : Qt::PointingHandCursor);
    update();
}

QSize QuickActionButton::sizeHint() const
{
    return {kSize, kSize};
}

// A press while busy is accepted and dropped, so it neither starts a second click nor travels on
// to the parent widget.
void QuickActionButton::mousePressEvent(QMouseEvent *event)
{
    if (m_busy) {
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

// Return and Enter click at once, on the key press. Space goes to the base class, which presses
// the button and clicks on release. While busy all three are swallowed, but other keys such as Tab
// still work.
void QuickActionButton::keyPressEvent(QKeyEvent *event)
{
    if (m_busy && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void QuickActionButton::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The insets are 3 px left and right, 2 px above and 4 px below. Both sides shrink by 6, so
    // the disc stays a circle, and it sits 1 px high to leave room for the shadow, which falls 2
    // px downwards.
    const QRectF disc = QRectF(rect()).adjusted(kQuickActionShadow / 2.0,
                                                kQuickActionShadow / 2.0 - 1,
                                                -kQuickActionShadow / 2.0,
                                                -kQuickActionShadow / 2.0 - 1);
    const double radius = disc.width() / 2.0;
    mapPaintShadow(painter, disc, radius, QColor(0, 0, 0, 90), kQuickActionShadow / 2.0, QPointF(0, 2));
    QColor fill = m_color;
    // Pressed wins over hovered, and a busy button shows no hover colour because it does not
    // react.
    if (isDown()) {
        fill = fill.darker(120);
    } else if (underMouse() && !m_busy) {
        fill = fill.lighter(112);
    }
    mapPaintBox(painter, disc, radius, fill);

    const bool iconOnly = m_label.isEmpty();
    const QPointF centre = disc.center();
    if (iconOnly) {
        if (m_busy) {
            const QRectF box(
                centre.x() - kSpinnerSize / 2.0, centre.y() - kSpinnerSize / 2.0, kSpinnerSize, kSpinnerSize);
            // The spinner's phase comes from the elapsed time, not from a count of ticks, so late
            // repaints do not slow it down.
            mapPaintSpinner(painter, box, Qt::white, 2.5, m_spinClock.elapsed());
        } else {
            mapPaintGlyph(painter, MapIconFont::mdi, m_iconName, Qt::white, kIconOnlySize, centre);
        }
        return;
    }
    QFont font = this->font();
    font.setPixelSize(kLabelPixelSize);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // Leaves 6 px free on each side of the text, matching the offset at which the lines are drawn
    // below.
    const int textWidth = int(disc.width()) - 12;
    const QStringList lines = quickActionLabelLines(m_label, font, textWidth);
    const double textHeight = metrics.height() * lines.size();
    const double gap = 2.0;
    const double total = kIconSize + gap + textHeight;
    // Icon, gap and text are centred as one block. With one line the icon therefore sits half a
    // line height lower than with two.
    const double top = centre.y() - total / 2.0;
    const QPointF iconCentre(centre.x(), top + kIconSize / 2.0);
    if (m_busy) {
        const QRectF box(
            iconCentre.x() - kSpinnerSize / 2.0, iconCentre.y() - kSpinnerSize / 2.0, kSpinnerSize, kSpinnerSize);
        mapPaintSpinner(painter, box, Qt::white, 2.5, m_spinClock.elapsed());
    } else {
        mapPaintGlyph(painter, MapIconFont::mdi, m_iconName, Qt::white, kIconSize, iconCentre);
    }
    painter.setFont(font);
    painter.setPen(Qt::white);
    double y = top + kIconSize + gap;
    for (const QString &line : lines) {
        painter.drawText(QRectF(disc.left() + 6, y, textWidth, metrics.height()), Qt::AlignCenter, line);
        y += metrics.height();
    }
}

// ---- EngineQuickActionButton ----

EngineQuickActionButton::EngineQuickActionButton(QWidget *parent)
    : QuickActionButton(QStringLiteral("sailBoat"), QString(), QColor(0, 0, 0, 153), parent)
{
    setObjectName(QStringLiteral("engineQuickActionButton"));
    setRunning(false);
}

// Runs in full even when the state is unchanged, since the constructor and the language change
// rely on it to fetch the texts. With no label on the button, the tooltip also serves as its
// accessible name.
void EngineQuickActionButton::setRunning(bool running)
{
    m_running = running;
    const AppTexts &texts = AppState::instance().texts;
    setIconName(running ? QStringLiteral("engine") : QStringLiteral("sailBoat"));
    setColor(running ? navigationOrange800() : QColor(0, 0, 0, 153));
    setToolTip(running ? texts.engine : texts.sailing);
    setAccessibleName(toolTip());
}

// The texts are copied into the tooltip, so a new language needs setRunning again with the state
// kept in m_running.
void EngineQuickActionButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        setRunning(m_running);
    }
    QuickActionButton::changeEvent(event);
}

// ---- The event-kind chooser ----

EventKindRow::EventKindRow(
    const QString &iconName, const QString &name, const QString &subtitle, std::function<void()> onTap, QWidget *parent)
    : TappableWidget(std::move(onTap), parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(8, 8, 8, 8);
    m_row->setSpacing(14);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("eventKindIcon"));
    icon->setPixmap(iconByName(iconName, themeTextColor(), kEventKindIconSize).pixmap(kEventKindIconSize));
    icon->setFixedSize(kEventKindIconSize, kEventKindIconSize);
    m_row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto *title = new QLabel(name, this);
    title->setObjectName(QStringLiteral("eventKindName"));
    TextStyle nameStyle = textStyleBody();
    nameStyle.color = themeTextColor();
    title->setStyleSheet(nameStyle.css());
    title->setWordWrap(true);
    texts->addWidget(title);
    // Without a subtitle no label is added, so the name stays vertically centred beside the icon.
    if (!subtitle.isEmpty()) {
        auto *sub = new QLabel(subtitle, this);
        sub->setObjectName(QStringLiteral("eventKindDefaultTitle"));
        TextStyle subStyle = textStyleSmallBold();
        subStyle.color = themeTextColor();
        sub->setStyleSheet(subStyle.css());
        sub->setWordWrap(true);
        texts->addWidget(sub);
    }
    // The texts take all the spare width, which pushes widgets from addTrailing to the right edge.
    m_row->addLayout(texts, 1);
}

// The layout makes the widget a child of this row, so the row deletes it. Several calls line up
// from left to right.
void EventKindRow::addTrailing(QWidget *widget)
{
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

void EventKindRow::paintEvent(QPaintEvent *event)
{
    // The hover tint is painted before the base class paints, so it lies beneath whatever that
    // draws.
    if (underMouse()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor hover = themeTextColor();
        hover.setAlpha(20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hover);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    TappableWidget::paintEvent(event);
}

// The rows close the dialog with a number: -1 for "other", otherwise the index in `types`; Cancel
// closes it with an invalid value. The list is taken by value because it is read again after the
// wait, when the caller's own list may be gone.
QCoro::Task<std::optional<std::optional<CustomEventType>>> chooseEventKind(QWidget *context,
                                                                           QList<CustomEventType> types)
{
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("eventKindChooser"));
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const AppTexts &texts = AppState::instance().texts;
    auto *other = new EventKindRow(QStringLiteral("starFourPoints"), texts.otherMap, QString(), [dialog] {
        dialog->closeWith(-1);
    });
    other->setObjectName(QStringLiteral("eventKindOther"));
    column->addWidget(other);
    for (int i = 0; i < types.size(); ++i) {
        const CustomEventType &type = types.at(i);
        auto *row = new EventKindRow(type.iconName, type.name, type.defaultTitle, [dialog, i] {
            dialog->closeWith(i);
        });
        row->setObjectName(QStringLiteral("eventKindCustom_%1").arg(i));
        column->addWidget(row);
    }
    dialog->setContentWidth(360);
    // At most 60 % of the window's height; the rows scroll beyond that.
    QWidget *window = context ? context->window() : nullptr;
    const int available =
        window ? window->height()
               : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size().height() : 800);
    const int natural = content->sizeHint().height();
    // For a window 800 px high the limit is 480: rows needing 300 get 300, rows needing 1000 get
    // 480 and scroll. The floor of 60 keeps the list usable in a very low window.
    dialog->setContentHeight(std::max(60, std::min(natural, available * 6 / 10)));
    dialog->setContent(content);
    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(QVariant());
    });
    other->setFocus();
    const QVariant value = co_await openDialog(dialog);
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    const int index = value.toInt();
    if (index < 0 || index >= types.size()) {
        // An empty inner optional inside a filled outer one means "other", while the nullopt above
        // leaves the outer one empty and means cancelled. Returning nullopt here would turn
        // "other" into a cancel.
        co_return std::optional<CustomEventType>();
    }
    co_return std::optional<CustomEventType>(types.at(index));
}

// ---- Place on the route ----

QString nearestTrackPointLabel(const NearestTrackPoint &point)
{
    QString text = QString::number(std::llround(point.distanceMeters)) + QStringLiteral(" m");
    if (point.time) {
        text += QStringLiteral(" · ") + point.time->toLocalTime().toString(QStringLiteral("dd.MM. HH:mm"));
    }
    return text;
}

// The distance and time stand under the question so that the user can judge the point before
// moving the item there. True means the item goes onto the route.
QCoro::Task<bool> askPlaceOnRouteDialog(QWidget *context, NearestTrackPoint point)
{
    const AppTexts &texts = AppState::instance().texts;
    const QString message = texts.nearestPointRouteFoundTake + QStringLiteral("\n\n") + nearestTrackPointLabel(point);
    const bool onto =
        co_await showConfirmDialog(texts.keepHere, texts.ontoTheRoute, message, context, texts.placeOnTheRoute);
    co_return onto;
}

} // namespace velmar
