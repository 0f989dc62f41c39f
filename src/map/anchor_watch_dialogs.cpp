/*
 * Runs the map's anchor watch control: it either opens the sheet of a running watch or finds a
 * position, asks for a radius and starts a new watch. The dialogs are awaited as coroutines and
 * hand back a QVariant, where an invalid one means they were dismissed. The sheet keeps no copy of
 * the watch; it reads the state from AnchorWatchService and does so again on each change signal.
 * Windows can disappear during any wait, so the coroutines hold them by QPointer and test them
 * before later use.
 */
#include "map/anchor_watch_dialogs.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/theme.h"
#include "app/ui_scale.h"
#include "app/widgets/snack_bar.h"
#include "map/anchor_radius_field.h"
#include "map/anchor_watch_service.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/position/position_stream.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace velmar
{
namespace
{

constexpr int kAnchorSheetIconSize = 28;
constexpr int kAnchorSheetButtonIconSize = 20;
constexpr int kAnchorSheetButtonHeight = 48;
// Used for both the column and the grid inside it, so the rows and the note below them are evenly
// spaced.
constexpr int kAnchorSheetRowGap = 10;
constexpr auto kAnchorNoGpsNoticeDuration = std::chrono::seconds(4);

QLabel *anchorDialogLabel(const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text keeps QLabel from reading markup into translated or computed strings.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

// A sheet button: icon and label, as wide as its partner in the row.
QPushButton *anchorSheetButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setMinimumHeight(kAnchorSheetButtonHeight);
    // Expanding width, together with the equal stretch given in the sheet's rows, makes two
    // neighbours share the row evenly whatever their label lengths.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setIconSize(QSize(kAnchorSheetButtonIconSize, kAnchorSheetButtonIconSize));
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default, so without this Enter could press a sheet button
    // that does not have the focus.
    button->setAutoDefault(false);
    return button;
}

// A translucent background is taken as a tint of the ink: hover and pressed raise its alpha, so 14
// becomes 38 and 62. It must therefore have the ink's own colour and an alpha of at most 207, or
// the pressed value passes 255. An opaque background is made lighter on hover and darker when
// pressed.
QString anchorSheetButtonCss(const QColor &background, const QColor &ink, const QColor &border)
{
    const QColor disabledInk = withAlpha(ink, 90);
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 12px;"
                          " padding: 6px 12px; %4 }"
                          "QPushButton:hover { background: %5; }"
                          "QPushButton:pressed { background: %6; }"
                          "QPushButton:disabled { background: %7; color: %8; border-color: %9; }")
        .arg(cssRgba(background), cssRgba(ink), cssRgba(border))
        .arg(QStringLiteral("font-size: %1px; font-weight: 600;").arg(qRound(14 * fontScale())))
        .arg(cssRgba(background.alpha() < 255 ? withAlpha(ink, background.alpha() + 24) : background.lighter(110)),
             cssRgba(background.alpha() < 255 ? withAlpha(ink, background.alpha() + 48) : background.darker(110)),
             cssRgba(withAlpha(ink, 8)),
             cssRgba(disabledInk),
             cssRgba(withAlpha(ink, 30)));
}

// Adding the widgets to the layout makes them children of the content widget, which is why callers
// can create them without a parent. A null top leaves only the radius field.
QWidget *anchorRadiusDialogContent(QWidget *top, AnchorRadiusField *field)
{
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(16);
    if (top != nullptr) {
        column->addWidget(top);
    }
    column->addWidget(field);
    return content;
}

} // namespace

// --- DropAnchorDialog ---

DropAnchorDialog::DropAnchorDialog(QWidget *context, GeoPosition position, int initialRadius)
    : AppDialog(context)
    , m_radius(std::clamp(initialRadius, AnchorRadiusField::kMinRadius, AnchorRadiusField::kMaxRadius))
{
    setObjectName(QStringLiteral("dropAnchorDialog"));
    TextStyle positionStyle = textStyleBodyBold();
    positionStyle.color = themeTextColor();
    m_position = anchorDialogLabel(positionStyle, nullptr);
    m_position->setObjectName(QStringLiteral("dropAnchorPosition"));
    m_position->setText(positionText(position));
    m_position->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The field starts from the already clamped radius and reports only later changes. With an
    // initial 500 both hold 150, so "Set" without any edit returns what is shown.
    m_field = new AnchorRadiusField(m_radius, [this](int radius) {
        m_radius = radius;
    });
    setContentWidth(kContentWidth);
    setContent(anchorRadiusDialogContent(m_position, m_field), ContentHeight::content);
    // Created without text; retranslate() fills the labels and so must run after both buttons
    // exist.
    m_cancel = addTextAction(QString());
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_set = addTextAction(QString());
    m_set->setObjectName(QStringLiteral("setButton"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // m_radius is read at the click, so the latest reported change counts, even when the typed
    // text was out of range.
    connect(m_set, &QPushButton::clicked, this, [this] {
        closeWith(m_radius);
    });
    // Enter in the radius input presses "Set".
    connect(m_field, &AnchorRadiusField::submitted, m_set, &QPushButton::click);
    retranslate();
    m_field->input()->setFocus();
}

QCoro::Task<std::optional<DropAnchorResult>>
DropAnchorDialog::ask(QWidget *context, GeoPosition position, int initialRadius)
{
    const QVariant value = co_await openDialog(new DropAnchorDialog(context, position, initialRadius));
    // Cancelling goes through reject(), which passes no value, and so ends as an empty optional.
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    DropAnchorResult result;
    result.radiusM = value.toInt();
    co_return result;
}

// QString::number() ignores the locale and writes a decimal point, so the comma can only be the
// separator. South and west appear as negative numbers.
QString DropAnchorDialog::positionText(const GeoPosition &position)
{
    return QString::number(position.latitude, 'f', 5) + QStringLiteral(", ")
           + QString::number(position.longitude, 'f', 5);
}

void DropAnchorDialog::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void DropAnchorDialog::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.dropAnchorHere);
    m_cancel->setText(texts.cancel);
    m_set->setText(texts.setButton);
}

// --- ChangeRadiusDialog ---

ChangeRadiusDialog::ChangeRadiusDialog(QWidget *context, int radius)
    : AppDialog(context)
    , m_radius(std::clamp(radius, AnchorRadiusField::kMinRadius, AnchorRadiusField::kMaxRadius))
{
    setObjectName(QStringLiteral("changeRadiusDialog"));
    // Follows the same pattern as DropAnchorDialog: both sides start from one clamped radius and
    // the callback keeps them equal.
    m_field = new AnchorRadiusField(m_radius, [this](int value) {
        m_radius = value;
    });
    setContentWidth(kContentWidth);
    setContent(anchorRadiusDialogContent(nullptr, m_field), ContentHeight::content);
    m_cancel = addTextAction(QString());
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_set = addTextAction(QString());
    m_set->setObjectName(QStringLiteral("setButton"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_set, &QPushButton::clicked, this, [this] {
        closeWith(m_radius);
    });
    // Enter in the radius input presses "Set".
    connect(m_field, &AnchorRadiusField::submitted, m_set, &QPushButton::click);
    retranslate();
    m_field->input()->setFocus();
}

// Only returns the choice; passing it to the watch is left to the caller, as
// AnchorWatchSheet::changeRadius() does.
QCoro::Task<std::optional<int>> ChangeRadiusDialog::ask(QWidget *context, int radius)
{
    const QVariant value = co_await openDialog(new ChangeRadiusDialog(context, radius));
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    co_return value.toInt();
}

void ChangeRadiusDialog::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Runs at the end of construction and again on each language change, while the dialog is open too.
void ChangeRadiusDialog::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.changeRadius);
    m_cancel->setText(texts.cancel);
    m_set->setText(texts.setButton);
}

// --- AnchorWatchSheet ---

AnchorWatchSheet::AnchorWatchSheet(QWidget *context)
    : AppDialog(context)
{
    setObjectName(QStringLiteral("anchorWatchSheet"));
    setPlacement(Placement::bottomSheet);

    auto *header = new QWidget();
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    auto *icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("anchorWatchSheetIcon"));
    icon->setPixmap(mdiPixmap(u"anchor", swatches::amber().primary, kAnchorSheetIconSize));
    icon->setFixedSize(kAnchorSheetIconSize, kAnchorSheetIconSize);
    headerRow->addWidget(icon);
    TextStyle titleStyle = dialogTitleStyle();
    m_title = anchorDialogLabel(titleStyle, header);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    headerRow->addWidget(m_title, 1);
    setTitleWidget(header);

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kAnchorSheetRowGap);

    auto *grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(kAnchorSheetRowGap);
    TextStyle labelStyle = textStyleBody();
    labelStyle.color = withAlpha(themeTextColor(), 190);
    TextStyle valueStyle = textStyleBodyBold();
    valueStyle.color = themeTextColor();
    // The row order is a shared rule: refresh(), retranslate() and the value accessors in the
    // class use the same indices 0 to 3, so a new or moved row has to be changed in all of them.
    static const char *const rowNames[4] = {"droppedAt", "radius", "drift", "zones"};
    for (int row = 0; row < 4; ++row) {
        m_labels[row] = anchorDialogLabel(labelStyle, content);
        m_values[row] = anchorDialogLabel(valueStyle, content);
        m_values[row]->setObjectName(QStringLiteral("anchorWatchSheetValue_") + QLatin1String(rowNames[row]));
        m_values[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(m_labels[row], row, 0);
        grid->addWidget(m_values[row], row, 1);
    }
    // The label column takes the spare width, which pushes the values to the right edge.
    grid->setColumnStretch(0, 1);
    column->addLayout(grid);

    TextStyle noteStyle = textStyleBody();
    // A light red on dark and a dark red on light keep the note readable against the sheet.
    noteStyle.color =
        effectiveBrightness() == Brightness::dark ? swatches::red().shade(300) : swatches::red().shade(700);
    m_zoneNote = anchorDialogLabel(noteStyle, content);
    m_zoneNote->setObjectName(QStringLiteral("anchorWatchSheetZoneNote"));
    m_zoneNote->setWordWrap(true);
    column->addWidget(m_zoneNote);
    column->addSpacing(4);

    auto *zoneRow = new QHBoxLayout();
    zoneRow->setSpacing(12);
    m_drawZone = anchorSheetButton(content, QStringLiteral("drawZoneButton"));
    m_deleteZones = anchorSheetButton(content, QStringLiteral("deleteZonesButton"));
    zoneRow->addWidget(m_drawZone, 1);
    zoneRow->addWidget(m_deleteZones, 1);
    column->addLayout(zoneRow);

    auto *watchRow = new QHBoxLayout();
    watchRow->setSpacing(12);
    m_changeRadius = anchorSheetButton(content, QStringLiteral("changeRadiusButton"));
    m_stop = anchorSheetButton(content, QStringLiteral("stopAnchorWatchButton"));
    watchRow->addWidget(m_changeRadius, 1);
    watchRow->addWidget(m_stop, 1);
    column->addLayout(watchRow);

    setContent(content, ContentHeight::content);

    // This is the one action that closes the sheet with a value. Tracing happens on the map, which
    // the open sheet would cover.
    connect(m_drawZone, &QPushButton::clicked, this, [this] {
        closeWith(int(AnchorWatchSheetAction::drawZone));
    });
    connect(m_deleteZones, &QPushButton::clicked, this, &AnchorWatchSheet::onDeleteZones);
    connect(m_changeRadius, &QPushButton::clicked, this, &AnchorWatchSheet::onChangeRadius);
    connect(m_stop, &QPushButton::clicked, this, &AnchorWatchSheet::onStop);
    // The service outlives the sheet; with the sheet as receiver, Qt drops the connection when the
    // sheet is destroyed.
    connect(&AnchorWatchService::instance().state(), &ValueNotifierSignals::changed, this, &AnchorWatchSheet::refresh);

    applyStyle();
    // Ends in refresh(), so the rows and button states are filled before the sheet is first shown.
    retranslate();
    m_drawZone->setFocus();
}

QCoro::Task<std::optional<AnchorWatchSheetAction>> AnchorWatchSheet::ask(QWidget *context)
{
    const QVariant value = co_await openDialog(new AnchorWatchSheet(context));
    // The validity test matters because drawZone is 0, and toInt() on an invalid QVariant is 0 as
    // well. Without it, dismissing the sheet would look like "Draw zone".
    if (value.isValid() && value.toInt() == int(AnchorWatchSheetAction::drawZone)) {
        co_return AnchorWatchSheetAction::drawZone;
    }
    co_return std::nullopt;
}

QString AnchorWatchSheet::droppedAtText(const AnchorWatchState &state)
{
    // A watch without a start time shows a dash. Otherwise the time is converted to the device's
    // local time zone.
    if (!state.startedAt.isValid()) {
        return QStringLiteral("–");
    }
    return state.startedAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString AnchorWatchSheet::radiusText(const AnchorWatchState &state)
{
    return QString::number(state.radiusM) + QStringLiteral(" m");
}

QString AnchorWatchSheet::driftText(const AnchorWatchState &state)
{
    // A negative drift stands for no measurement and shows a dash. NaN needs its own test, since
    // it compares false with 0.0. A drift of 12.34 reads "12.3 m" and 0 reads "0.0 m".
    if (state.currentDrift < 0.0 || std::isnan(state.currentDrift)) {
        return QStringLiteral("–");
    }
    return QString::number(state.currentDrift, 'f', 1) + QStringLiteral(" m");
}

QString AnchorWatchSheet::zonesText(const AnchorWatchState &state)
{
    return QString::number(state.zones.size());
}

// Runs on every state change, after a language change and when stopping begins. It recomputes
// everything from the current state, so calling it again does no harm.
void AnchorWatchSheet::refresh()
{
    const AnchorWatchState &state = AnchorWatchService::instance().serviceStateValue();
    m_values[0]->setText(droppedAtText(state));
    m_values[1]->setText(radiusText(state));
    m_values[2]->setText(driftText(state));
    m_values[3]->setText(zonesText(state));
    m_zoneNote->setVisible(state.hasZones());
    // Deleting needs at least one zone as well as a watch that is not being stopped; the other
    // buttons depend on the stopping flag alone.
    m_deleteZones->setEnabled(state.hasZones() && !m_stopping);
    for (QPushButton *button : {m_drawZone, m_changeRadius, m_stop}) {
        button->setEnabled(!m_stopping);
    }
}

void AnchorWatchSheet::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void AnchorWatchSheet::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    // The visible heading is a label in the custom title widget, so the window title has to be set
    // separately.
    setWindowTitle(texts.anchorWatchActive);
    m_title->setText(texts.anchorWatchActive);
    m_labels[0]->setText(texts.droppedAt);
    m_labels[1]->setText(texts.radiusM);
    m_labels[2]->setText(texts.currentDrift);
    m_labels[3]->setText(texts.alarmZones);
    m_zoneNote->setText(texts.alarmOnlyWhenBoatDrifts);
    m_drawZone->setText(texts.drawZone);
    m_deleteZones->setText(texts.deleteAllZones);
    m_changeRadius->setText(texts.changeRadius);
    m_stop->setText(texts.stopAnchorWatch);
    refresh();
}

void AnchorWatchSheet::applyStyle()
{
    const QColor ink = themeTextColor();
    // The tonal buttons use a faint tint of the text colour as background, as
    // anchorSheetButtonCss() expects for translucent colours.
    const QString tonal = anchorSheetButtonCss(withAlpha(ink, 14), ink, withAlpha(ink, 60));
    m_drawZone->setStyleSheet(tonal);
    m_drawZone->setIcon(mdiIcon(u"vectorPolygon", ink, kAnchorSheetButtonIconSize));
    m_deleteZones->setStyleSheet(tonal);
    QIcon deleteIcon;
    deleteIcon.addPixmap(materialIconPixmap(u"delete", ink, kAnchorSheetButtonIconSize), QIcon::Normal);
    // "Delete all zones" is disabled whenever there are no zones, so its icon gets its own
    // disabled pixmap with the same alpha 90 as the disabled label.
    deleteIcon.addPixmap(materialIconPixmap(u"delete", withAlpha(ink, 90), kAnchorSheetButtonIconSize),
                         QIcon::Disabled);
    m_deleteZones->setIcon(deleteIcon);
    m_changeRadius->setStyleSheet(tonal);
    m_changeRadius->setIcon(materialIcon(u"tune", ink, kAnchorSheetButtonIconSize));
    const QColor red = swatches::red().shade(700);
    m_stop->setStyleSheet(anchorSheetButtonCss(red, Qt::white, red));
    m_stop->setIcon(materialIcon(u"stop", Qt::white, kAnchorSheetButtonIconSize));
}

void AnchorWatchSheet::onDeleteZones()
{
    // Nothing is updated here: the rows and the button change when the service signals its new
    // state.
    startDetached(AnchorWatchService::instance().clearZones());
}

void AnchorWatchSheet::onChangeRadius()
{
    // The coroutine is static and gets a QPointer because it runs on after this slot returns and
    // may outlast the sheet; a member coroutine would be left with a dangling this.
    startDetached(changeRadius(QPointer<AnchorWatchSheet>(this)));
}

void AnchorWatchSheet::onStop()
{
    startDetached(confirmAndStop(QPointer<AnchorWatchSheet>(this)));
}

QCoro::Task<> AnchorWatchSheet::changeRadius(QPointer<AnchorWatchSheet> self)
{
    const int current = AnchorWatchService::instance().serviceStateValue().radiusM;
    const std::optional<int> radius = co_await ChangeRadiusDialog::ask(self.data(), current);
    // The sheet is not touched after the wait, so a confirmed radius reaches the service even if
    // the sheet has closed meanwhile.
    if (radius.has_value()) {
        co_await AnchorWatchService::instance().setRadius(*radius);
    }
}

QCoro::Task<> AnchorWatchSheet::confirmAndStop(QPointer<AnchorWatchSheet> self)
{
    const AppTexts &texts = AppState::instance().texts;
    const bool confirmed = co_await showConfirmDialog(
        texts.cancel, texts.stopAnchorWatch, texts.reallyStopAnchorWatch, self.data(), texts.stopAnchorWatch);
    // The null test must come before m_stopping is read, as the sheet may have gone during the
    // question. The flag turns away a second confirmation while the first stop is still running.
    if (!confirmed || self.isNull() || self->m_stopping) {
        co_return;
    }
    // Set before refresh(), which then disables all four buttons. The flag is never reset, because
    // the sheet closes once the stop has finished.
    self->m_stopping = true;
    self->refresh();
    // The notice goes to the window the sheet covers, which outlives the sheet.
    const QPointer<QWidget> host = self->host();
    // The host was fetched before this wait because the sheet may no longer exist afterwards to be
    // asked for it.
    const bool logbookWritten = co_await AnchorWatchService::instance().stopAndReportAlarm();
    if (logbookWritten && !host.isNull()) {
        SnackBar::show(
            host.data(), AppState::instance().texts.logbookEntryCreated, std::chrono::milliseconds(kLogbookNoticeMs));
    }
    if (!self.isNull()) {
        // Closes without a value, so ask() returns nothing and the map is told to redraw.
        self->reject();
    }
}

// --- The map's control ---

QCoro::Task<AnchorWatchControlOutcome>
anchorWatchControlPressed(QWidget *mapScreen, std::optional<GeoPosition> lastFix, QString cruisesId)
{
    // Each wait below may outlast the map screen, so it is tested again before it is used or the
    // outcome is chosen. The position and cruise id are taken by value and so stay valid across
    // the waits.
    const QPointer<QWidget> screen(mapScreen);
    AnchorWatchService &service = AnchorWatchService::instance();
    if (service.serviceStateValue().active) {
        const std::optional<AnchorWatchSheetAction> action = co_await AnchorWatchSheet::ask(screen.data());
        if (screen.isNull()) {
            co_return AnchorWatchControlOutcome::nothing;
        }
        // An empty answer also means redraw, since the radius or zones may have changed, or the
        // watch stopped, while the sheet was open.
        co_return action == AnchorWatchSheetAction::drawZone ? AnchorWatchControlOutcome::drawZone
                                                             : AnchorWatchControlOutcome::redraw;
    }

    std::optional<GeoPosition> position = lastFix;
    if (!position.has_value()) {
        // An AppError is logged and leaves the position empty, which is handled below; other
        // exceptions pass on to the caller.
        try {
            const PositionFix fix = co_await currentPositionBest(AppState::instance().preferences(),
                                                                 std::chrono::milliseconds(kAnchorDropFixTimeoutMs));
            position = GeoPosition{fix.latitude, fix.longitude};
        } catch (const AppError &error) {
            AppState::instance().logger().warning(QStringLiteral("Anchor watch: no position to drop the anchor at: ")
                                                  + error.text());
        }
        // Tested before the notice, which needs a living window to appear in.
        if (screen.isNull()) {
            co_return AnchorWatchControlOutcome::nothing;
        }
        if (!position.has_value()) {
            SnackBar::show(
                screen.data(), AppState::instance().texts.anchorWatchNoGpsSignal, kAnchorNoGpsNoticeDuration);
            co_return AnchorWatchControlOutcome::nothing;
        }
    }

    // A position is certain to be present here, from the map or from the reading above. The dialog
    // opens with its default radius of 30.
    const std::optional<DropAnchorResult> result = co_await DropAnchorDialog::ask(screen.data(), *position);
    if (!result.has_value()) {
        co_return AnchorWatchControlOutcome::nothing;
    }
    // The watch starts at the position the dialog showed, even if the boat has moved since. The
    // screen is tested only afterwards, to choose the outcome.
    co_await service.start(*position, cruisesId, result->radiusM);
    co_return screen.isNull() ? AnchorWatchControlOutcome::nothing : AnchorWatchControlOutcome::redraw;
}

} // namespace velmar
