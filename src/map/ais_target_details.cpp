/*
 * Turns one AIS vessel and the own boat's data into the text lines of a details sheet, and those
 * lines into widgets. aisDetailLines() decides which rows exist and what they say, aisDetailRow()
 * gives each line its look, and AisTargetDetailsView::build() runs both so that the stored lines
 * and the visible rows agree. build() can be repeated, since it reads texts and colours anew and
 * throws the old rows away. Only the receiver's connection is followed live; vessel, own boat and
 * reference time stay as they were given.
 */
#include "map/ais_target_details.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kAisDetailLabelWidth = 140;
constexpr int kAisDetailRowGap = 3;
constexpr int kAisDetailIconSize = 28;

QString aisDetailDegrees(double degrees)
{
    // Rounds to whole degrees without wrapping: 47.6 reads 48°, and 359.6 reads 360°.
    return QString::number(degrees, 'f', 0) + QStringLiteral("°");
}

QColor aisWarningRed()
{
    return swatches::red().shade(500);
}

QLabel *aisDetailLabel(const QString &text, const QString &objectName, const TextStyle &style, const QColor &colour)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // Names, call signs and destinations come from other ships. As plain text they appear
    // literally, where QLabel's default would render text that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(
        QStringLiteral("QLabel { %1 color: %2; background: transparent; }").arg(style.css(), cssRgba(colour)));
    return label;
}

// The value column of the sheet, like a text field's: the texts can be selected and copied.
void aisDetailSelectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

} // namespace

std::optional<AisCpa> AisTargetDetails::shownCpa() const
{
    // Without both positions there is no offset to reckon from; a placeholder position would give
    // a meaningless approach.
    if (!ownPosition.has_value() || vessel.hasPlaceholderPosition()) {
        return std::nullopt;
    }
    // These zeros stand for a still boat. aisCpaTcpa() multiplies the course's sine and cosine by
    // the speed, so at speed 0 the course has no effect.
    double course = 0.0;
    double speed = 0.0;
    if (ownCog.has_value()) {
        course = *ownCog;
        speed = ownSogKn;
    } else if (ownSogKn >= kAisOwnStillSpeedMs * kAisMsToKnots) {
        // Moving on an unknown course: nothing to reckon with.
        return std::nullopt;
    }
    const std::optional<AisCpa> cpa = aisCpaTcpa(vessel, *ownPosition, course, speed);
    // Zero or a negative time means the nearest point is reached or passed. Written as a negated
    // comparison, the test also drops a NaN.
    if (!cpa.has_value() || !(cpa->tcpaSeconds > 0.0)) {
        return std::nullopt;
    }
    return cpa;
}

bool aisCpaIsWarning(const AisCpa &cpa)
{
    // Both limits must be undercut; a value exactly on either is no warning. A negative time would
    // pass this test too, so it is shownCpa() that keeps past approaches out of the sheet.
    return cpa.cpaMeters < kAisCpaWarningMeters && cpa.tcpaSeconds < kAisCpaWarningSeconds;
}

QList<AisDetailLine> aisDetailLines(const AisTargetDetails &details, const QDateTime &now)
{
    const AppTexts &texts = AppState::instance().texts;
    const AisVessel &vessel = details.vessel;
    const QString none = QStringLiteral("—");
    QList<AisDetailLine> lines;
    lines.append({texts.shipType, aisShipTypeLabel(vessel.shipType)});
    lines.append({texts.mmsi, QString::number(vessel.mmsi)});
    if (vessel.callsign.has_value()) {
        lines.append({texts.callSign, *vessel.callsign});
    }
    if (vessel.destination.has_value()) {
        lines.append({texts.destination, *vessel.destination});
    }
    // Speed and course keep their rows and show a dash when unknown, while call sign, destination
    // and heading lose the row altogether.
    lines.append({texts.speed, vessel.sog ? QString::number(*vessel.sog, 'f', 1) + QStringLiteral(" kn") : none});
    lines.append({texts.courseCog, vessel.cog ? aisDetailDegrees(*vessel.cog) : none});
    if (vessel.heading.has_value()) {
        lines.append({texts.heading, aisDetailDegrees(*vessel.heading)});
    }
    // Distance needs only the two positions, so this row can stand without the approach row, for
    // instance when the own boat moves on an unknown course.
    if (details.ownPosition.has_value() && !vessel.hasPlaceholderPosition()) {
        lines.append({texts.distance, aisDistanceText(aisDistanceToTarget(*details.ownPosition, vessel))});
    }
    // An approach of 300 m in 600 s reads "300 m / 10 min".
    if (const std::optional<AisCpa> cpa = details.shownCpa()) {
        lines.append({texts.cpaTcpa,
                      aisDistanceText(cpa->cpaMeters) + QStringLiteral(" / ") + aisDurationText(cpa->tcpaSeconds),
                      aisCpaIsWarning(*cpa)});
    }
    lines.append({texts.lastUpdate, aisAgeText(vessel.lastSeen, now)});
    return lines;
}

// The row comes back without a parent; whoever adds it to a layout inside a widget hands it to
// that widget.
QWidget *aisDetailRow(const AisDetailLine &line)
{
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("aisDetailRow"));
    // All rows share one object name, so AisTargetDetailsView::row() finds a row by this property.
    row->setProperty("aisLabel", line.label);
    row->setProperty("aisWarning", line.warning);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, kAisDetailRowGap, 0, kAisDetailRowGap);
    layout->setSpacing(0);
    const QColor ink = themeTextColor();
    QLabel *label = aisDetailLabel(
        line.label, QStringLiteral("aisDetailLabel"), textStyleSmallBold(), line.warning ? aisWarningRed() : ink);
    label->setFixedWidth(kAisDetailLabelWidth);
    QLabel *value = aisDetailLabel(line.value,
                                   QStringLiteral("aisDetailValue"),
                                   line.warning ? textStyleBodyBold() : textStyleBody(),
                                   line.warning ? aisWarningRed() : ink);
    aisDetailSelectable(value);
    // The smaller label on the value's middle line.
    layout->addWidget(label, 0, Qt::AlignVCenter);
    // The stretch gives the value all the width beside the fixed label, and long values wrap
    // within it.
    layout->addWidget(value, 1, Qt::AlignVCenter);
    return row;
}

// Formats the approach just as aisDetailLines() does, so a change to one belongs in the other. It
// does not filter: a passed approach is shown too.
QWidget *aisCpaRow(const AisCpa &cpa)
{
    return aisDetailRow({AppState::instance().texts.cpaTcpa,
                         aisDistanceText(cpa.cpaMeters) + QStringLiteral(" / ") + aisDurationText(cpa.tcpaSeconds),
                         aisCpaIsWarning(cpa)});
}

AisTargetDetailsView::AisTargetDetailsView(AisTargetDetails details, const QDateTime &now, QWidget *parent)
    : QWidget(parent)
    , m_details(std::move(details))
    , m_now(now)
    , m_icon(new QLabel())
    , m_title(new QLabel())
    , m_divider(new QWidget())
    , m_staleNotice(new QLabel())
    , m_rows(new QVBoxLayout())
{
    setObjectName(QStringLiteral("aisTargetDetails"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    m_icon->setObjectName(QStringLiteral("aisDetailIcon"));
    m_title->setObjectName(QStringLiteral("aisDetailTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    column->addLayout(header);

    m_divider->setObjectName(QStringLiteral("aisDetailDivider"));
    m_divider->setFixedHeight(1);
    // The divider is nothing but its background, which build() sets by style sheet; this attribute
    // has that background painted.
    m_divider->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(m_divider);

    m_staleNotice->setObjectName(QStringLiteral("aisStaleNotice"));
    m_staleNotice->setTextFormat(Qt::PlainText);
    m_staleNotice->setWordWrap(true);
    column->addWidget(m_staleNotice);
    // With `this` as the context object the connection ends with the view, so the lambda cannot
    // run on a deleted one.
    connect(&AisManager::instance().state(), &ValueNotifierSignals::changed, this, [this] {
        showReceiverState();
    });

    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    // Takes up spare height below, so that the rows stay together at the top.
    column->addStretch(1);
    build();
    // Comes after the layout has given the notice its parent; a label made visible without one
    // would open as a window of its own.
    showReceiverState();
}

QString AisTargetDetailsView::title() const
{
    return m_title->text();
}

QList<AisDetailLine> AisTargetDetailsView::shownLines() const
{
    return m_lines;
}

// `label` has to be the text in the language of the last build(). The returned widget lives only
// until the next build(), which deletes every row.
QWidget *AisTargetDetailsView::row(const QString &label) const
{
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *widget = m_rows->itemAt(i)->widget();
        if (widget != nullptr && widget->property("aisLabel").toString() == label) {
            return widget;
        }
    }
    return nullptr;
}

void AisTargetDetailsView::build()
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor ink = themeTextColor();
    const int iconSize = qRound(kAisDetailIconSize * iconScale());
    m_icon->setPixmap(materialIconPixmap(u"directions_boat", aisShipTypeColor(m_details.vessel.shipType), iconSize));
    const std::optional<QString> &name = m_details.vessel.name;
    // A missing name and an empty one both fall back to the text for unknown.
    m_title->setText(name.has_value() && !name->isEmpty() ? *name : texts.unknownMap);
    m_title->setStyleSheet(
        QStringLiteral("QLabel { %1 color: %2; background: transparent; }").arg(textStyleTitle().css(), cssRgba(ink)));
    m_divider->setStyleSheet(
        QStringLiteral("QWidget#aisDetailDivider { background: %1; }").arg(cssRgba(withAlpha(ink, 50))));

    m_staleNotice->setText(texts.aisReceiverLostDataStale);
    m_staleNotice->setStyleSheet(QStringLiteral("QLabel { %1 color: %2; background: transparent; }")
                                     .arg(textStyleBodyBold().css(), cssRgba(aisWarningRed())));

    // takeAt() only detaches the layout item. The widget would stay a visible child of the view,
    // so it is deleted too, and before the item that leads to it.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Uses the stored time, so a rebuild after a language switch leaves the age as it was when the
    // sheet was made.
    m_lines = aisDetailLines(m_details, m_now);
    for (const AisDetailLine &line : std::as_const(m_lines)) {
        m_rows->addWidget(aisDetailRow(line));
    }
}

void AisTargetDetailsView::showReceiverState()
{
    // Running without a connection: the receiver is lost (AIS switched off has no receiver to lose).
    const AisState &state = AisManager::instance().state().value();
    m_staleNotice->setVisible(state.mode != AisMode::off && !state.connected);
}

void AisTargetDetailsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        build();
    }
}

void AisTargetDetailsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        build();
    });
}

AppDialog *buildAisTargetDetailsSheet(QWidget *context, const AisTargetDetails &details, const QDateTime &now)
{
    auto *sheet = new AppDialog(context);
    sheet->setObjectName(QStringLiteral("aisTargetDetailsSheet"));
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    auto *view = new AisTargetDetailsView(details, now);
    // Taken from the view rather than the vessel, so that a nameless ship gets the same fallback
    // title here.
    sheet->setWindowTitle(view->title());
    sheet->setContent(view, AppDialog::ContentHeight::content);
    return sheet;
}

QCoro::Task<> showAisTargetDetails(QWidget *context, AisTargetDetails details)
{
    // `now` is left to its default, so the age is judged at the moment of opening.
    co_await openDialog(buildAisTargetDetailsSheet(context, details));
}

} // namespace velmar
