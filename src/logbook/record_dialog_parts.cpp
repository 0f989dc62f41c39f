/*
 * Supplies what record dialogs share: coordinates turned into text and back, a day and time
 * question in two steps, a card-shaped button, a card with two coordinate fields, and a guard that
 * hides a dialog for the length of a scope. The position card keeps its position only as the text
 * of its fields, and reads it back through readCoordinate(), which also applies the limits. A
 * stored 0 is shown blank, and blank text is read as 0.
 */
#include "logbook/record_dialog_parts.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/ui_scale.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/time_picker.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velmar
{
namespace
{

const QDate kFirstPickDay(2000, 1, 1);
const QDate kLastPickDay(2100, 1, 1);
const QColor kRecordButtonAmber(0xFF, 0xC1, 0x07);

QColor recordTextColor()
{
    return colorOr(AppState::instance().colors.text, QColor(Qt::black));
}

QColor recordSurfaceColor()
{
    return colorOr(AppState::instance().colors.surface, QColor(0xFFEAF0F7));
}

// The limit itself is allowed: readCoordinate() accepts 90 and -90 as a latitude and refuses 90.5,
// which is still a valid longitude.
double coordinateLimit(CoordinateAxis axis)
{
    return axis == CoordinateAxis::latitude ? 90.0 : 180.0;
}

void styleRecordToolButton(QToolButton *button, QStringView icon)
{
    const int size = qRound(24 * iconScale());
    button->setIcon(mdiIcon(icon, recordTextColor(), size));
    button->setIconSize(QSize(size, size));
    // A square button with half its side as corner radius gives a round hover area: at scale 1 the
    // icon is 24, the button 40 and the radius 20.
    button->setFixedSize(size + 16, size + 16);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; border-radius: %1px;"
                                         " background: transparent; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:pressed { background: %3; }")
                              .arg((size + 16) / 2)
                              .arg(cssRgba(withAlpha(kRecordButtonAmber, 150)), cssRgba(kRecordButtonAmber)));
}

AppTextFormField *coordinateField(double value, const QString &label, bool readOnly, QWidget *parent)
{
    AppTextFormFieldOptions options;
    options.text = coordinateText(value);
    options.label = label;
    options.keyboardKind = KeyboardKind::signedDecimal;
    options.maxLines = 1;
    options.icon = InputIcon{QStringLiteral("location_on")};
    options.showIcon = true;
    options.readOnly = readOnly;
    // Filters single characters only, so texts such as "1-2" or "1.2.3" can still be typed;
    // readCoordinate() turns those down.
    options.inputFormatters << allowCharacters(QStringLiteral("[0-9.,-]"));
    auto *field = new AppTextFormField(options, parent);
    // A corrected field loses its mark as soon as it is edited.
    QObject::connect(field, &AppTextFormField::textChanged, field, [field] {
        field->setErrorText(QString());
    });
    return field;
}

} // namespace

// The counterpart of readCoordinate(), which reads empty text as 0. A caller that wants to know
// whether a field still holds its first content has to compare with this function and not with
// coordinateTextOf(), which writes 0 as "0.000000".
QString coordinateText(double value)
{
    return value == 0.0 ? QString() : coordinateTextOf(value);
}

QString coordinateTextOf(double value)
{
    return QString::number(value, 'f', 6);
}

std::optional<double> readCoordinate(const QString &text, CoordinateAxis axis)
{
    QString number = text.trimmed();
    if (number.isEmpty()) {
        return 0.0;
    }
    // Makes a decimal comma readable for the C locale: "54,5" is read as 54.5. Text with both
    // signs, such as "1.234,5", becomes "1.234.5" and gives nullopt.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    // isfinite is tested as well because a comparison with NaN is false, so the limit test alone
    // would let it pass.
    if (!ok || !std::isfinite(value) || std::abs(value) > coordinateLimit(axis)) {
        return std::nullopt;
    }
    return value;
}

double previewCoordinate(const QString &text, CoordinateAxis axis)
{
    return readCoordinate(text, axis).value_or(0.0);
}

QCoro::Task<std::optional<QDateTime>> pickDayAndTime(QWidget *context, QDateTime current)
{
    // context is used again after the first wait, for the time picker, and may have been destroyed
    // by then. current is taken by value so that it lives in the coroutine's frame across both
    // waits.
    QPointer<QWidget> guard(context);
    const AppTexts &texts = AppState::instance().texts;
    DatePickRequest day;
    day.initial = current.date();
    day.first = kFirstPickDay;
    day.last = kLastPickDay;
    day.title = texts.date;
    auto askDay = pickDate(context, day);
    const std::optional<QDate> pickedDay = co_await std::move(askDay);
    if (!pickedDay || guard == nullptr) {
        co_return std::nullopt;
    }
    TimePickRequest time;
    time.initial = QTime(current.time().hour(), current.time().minute());
    time.title = AppState::instance().texts.timeOfDay;
    auto askTime = pickTime(context, time);
    const std::optional<QTime> pickedTime = co_await std::move(askTime);
    // Only leaving the day picker cancels the whole question. Leaving the time picker keeps the
    // old hour and minute: from 14:30, a new day alone gives that day at 14:30.
    const QTime at = pickedTime.value_or(time.initial);
    // Takes over the time spec of current, so a UTC value comes back as UTC. context is not tested
    // after the second wait, so callers must check their own pointer.
    co_return QDateTime(*pickedDay, QTime(at.hour(), at.minute()), current.timeSpec());
}

RecordCardButton::RecordCardButton(QString iconName, QWidget *parent)
    : QPushButton(parent)
    , m_icon(std::move(iconName))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    restyle();
}

void RecordCardButton::restyle()
{
    const QColor text = recordTextColor();
    const QColor surface = recordSurfaceColor();
    const int size = qRound(22 * iconScale());
    // The disabled look of a read-only dialog keeps the value readable.
    QIcon icon;
    const QPixmap glyph = mdiPixmap(m_icon, text, size);
    // Without a Disabled pixmap of its own, QIcon would derive a greyed one from the Normal
    // pixmap.
    icon.addPixmap(glyph, QIcon::Normal);
    icon.addPixmap(glyph, QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(size, size));
    const TextStyle style{text, 15 * fontScale(), 500};
    // The disabled rule comes last because the later of two equally specific rules wins. Filling
    // all four places in one arg() call keeps a percent sign inside one value from being taken for
    // another place.
    setStyleSheet(QStringLiteral("QPushButton { %1 background: %2; border: none; border-radius: 12px;"
                                 " padding: 12px 14px; text-align: left; }"
                                 "QPushButton:hover { background: %3; }"
                                 "QPushButton:pressed { background: %4; }"
                                 "QPushButton:disabled { %1 background: %2; }")
                      .arg(style.css(),
                           cssRgba(surface),
                           cssRgba(withAlpha(kRecordButtonAmber, 90)),
                           cssRgba(withAlpha(kRecordButtonAmber, 160))));
}

void RecordCardButton::showEvent(QShowEvent *event)
{
    QPushButton::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &RecordCardButton::restyle);
}

// The tool buttons are optional: m_current is created with tools and without readOnly, and m_map
// needs mapButton on top of that. The other methods therefore test both pointers before use.
RecordPositionCard::RecordPositionCard(
    double latitude, double longitude, bool tools, bool mapButton, bool readOnly, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("positionCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 12);
    column->setSpacing(6);

    auto *header = new QHBoxLayout();
    header->setSpacing(10);
    m_headerIcon = new QLabel(this);
    m_headerIcon->setObjectName(QStringLiteral("positionIcon"));
    header->addWidget(m_headerIcon, 0, Qt::AlignVCenter);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("positionHeader"));
    header->addWidget(m_header, 1, Qt::AlignVCenter);
    if (tools && !readOnly) {
        m_current = new QToolButton(this);
        m_current->setObjectName(QStringLiteral("currentPositionButton"));
        connect(m_current, &QToolButton::clicked, this, &RecordPositionCard::useLastKnownPosition);
        header->addWidget(m_current, 0, Qt::AlignVCenter);
        if (mapButton) {
            m_map = new QToolButton(this);
            m_map->setObjectName(QStringLiteral("mapButton"));
            // The card only passes the click on; its owner opens the map and brings the answer
            // back through setPosition(), as RadioMessageDialog does.
            connect(m_map, &QToolButton::clicked, this, &RecordPositionCard::mapRequested);
            header->addWidget(m_map, 0, Qt::AlignVCenter);
        }
    }
    column->addLayout(header);

    auto *fields = new QHBoxLayout();
    fields->setSpacing(16);
    m_latitude = coordinateField(latitude, AppState::instance().texts.latShort, readOnly, this);
    m_latitude->setObjectName(QStringLiteral("latitudeField"));
    m_longitude = coordinateField(longitude, AppState::instance().texts.lngShort, readOnly, this);
    m_longitude->setObjectName(QStringLiteral("longitudeField"));
    fields->addWidget(m_latitude, 1, Qt::AlignTop);
    fields->addWidget(m_longitude, 1, Qt::AlignTop);
    column->addLayout(fields);

    restyle();
    retranslate();
}

void RecordPositionCard::setPosition(const GeoPosition &position)
{
    // Uses coordinateTextOf() so that a picked 0 is visible as "0.000000", where coordinateText()
    // would leave the field blank.
    m_latitude->setText(coordinateTextOf(position.latitude));
    m_longitude->setText(coordinateTextOf(position.longitude));
}

void RecordPositionCard::useLastKnownPosition()
{
    setPosition(AppState::instance().lastPosition);
}

std::optional<GeoPosition> RecordPositionCard::checkedPosition()
{
    const AppTexts &texts = AppState::instance().texts;
    // Both fields are read before either is reported, so two bad values are marked in one go. A
    // good field has its mark cleared, and latitude gets the focus if both are bad. Two empty
    // fields pass as 0 and 0.
    const std::optional<double> latitude = readCoordinate(m_latitude->text(), CoordinateAxis::latitude);
    const std::optional<double> longitude = readCoordinate(m_longitude->text(), CoordinateAxis::longitude);
    m_latitude->setErrorText(latitude ? QString() : texts.latitudeOutOfRange);
    m_longitude->setErrorText(longitude ? QString() : texts.longitudeOutOfRange);
    if (!latitude) {
        m_latitude->setFocus(Qt::OtherFocusReason);
    } else if (!longitude) {
        m_longitude->setFocus(Qt::OtherFocusReason);
    }
    if (!latitude || !longitude) {
        return std::nullopt;
    }
    return GeoPosition{*latitude, *longitude};
}

// Unlike checkedPosition(), this neither marks nor focuses a field. Each coordinate falls back to
// 0 by itself: latitude "95" with longitude "10" gives 0 and 10.
GeoPosition RecordPositionCard::previewPosition() const
{
    return GeoPosition{previewCoordinate(m_latitude->text(), CoordinateAxis::latitude),
                       previewCoordinate(m_longitude->text(), CoordinateAxis::longitude)};
}

void RecordPositionCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_header->setText(texts.position);
    m_latitude->setLabel(texts.latShort);
    m_longitude->setLabel(texts.lngShort);
    // A marked field shows its message in the new language.
    if (!m_latitude->errorText().isEmpty()) {
        m_latitude->setErrorText(texts.latitudeOutOfRange);
    }
    if (!m_longitude->errorText().isEmpty()) {
        m_longitude->setErrorText(texts.longitudeOutOfRange);
    }
    if (m_current != nullptr) {
        m_current->setToolTip(texts.useCurrentPosition);
        m_current->setAccessibleName(texts.useCurrentPosition);
    }
    if (m_map != nullptr) {
        m_map->setToolTip(texts.chooseOnMap);
        m_map->setAccessibleName(texts.chooseOnMap);
    }
}

void RecordPositionCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void RecordPositionCard::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &RecordPositionCard::restyle);
}

void RecordPositionCard::restyle()
{
    const QColor text = recordTextColor();
    setStyleSheet(QStringLiteral("QFrame#positionCard { background: %1; border-radius: 12px; }")
                      .arg(cssRgba(recordSurfaceColor())));
    const int size = qRound(22 * iconScale());
    // The icon is a pixmap in a fixed colour and size, so a change of either needs it drawn anew;
    // the style sheet alone would not alter it.
    m_headerIcon->setPixmap(mdiPixmap(u"mapMarker", text, size));
    m_header->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(TextStyle{text, 15 * fontScale(), 600}.css()));
    if (m_current != nullptr) {
        styleRecordToolButton(m_current, u"crosshairsGps");
    }
    if (m_map != nullptr) {
        styleRecordToolButton(m_map, u"map");
    }
}

// The focus widget is remembered before the dialog is hidden, since hiding takes the focus away.
// The search starts at inside itself and climbs to the nearest AppDialog; if there is none,
// nothing is hidden.
DialogStepAside::DialogStepAside(QWidget *inside)
    : m_focus(QApplication::focusWidget())
{
    for (QWidget *widget = inside; widget != nullptr; widget = widget->parentWidget()) {
        if (auto *dialog = qobject_cast<AppDialog *>(widget)) {
            m_dialog = dialog;
            break;
        }
    }
    if (m_dialog != nullptr) {
        // A dialog that ends meanwhile (its window closed) stays hidden.
        m_finished = QObject::connect(m_dialog, &QDialog::finished, m_dialog, [this] {
            m_ended = true;
        });
        m_dialog->hide();
    }
}

DialogStepAside::~DialogStepAside()
{
    // The lambda connected to finished holds this guard's address, and the dialog can outlive the
    // guard, so the connection has to be cut here.
    QObject::disconnect(m_finished);
    // A dialog that something else has already shown again is left alone, and so is its focus.
    if (m_dialog == nullptr || m_ended || !m_dialog->isHidden()) {
        return;
    }
    m_dialog->show();
    // The remembered widget may lie outside this dialog, in which case it must not receive the
    // focus.
    if (m_focus != nullptr && m_dialog->isAncestorOf(m_focus)) {
        m_focus->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace velmar
