/*
 * Draws the input widgets for an anchorage's attributes and copies their state back into a
 * MaritimeLocationData. groundSelector and dinghySelector turn enum values into chips with a
 * number, a label and a painted picture, and AttributeChipSelector holds one checkable button per
 * chip; ProtectionRingSelector keeps eight flags indexed by direction. The stored lists are read
 * at construction, after which clicks and keys change just the widgets' own state. The location
 * changes when writeAnchorageSelections is called, which reads the selection() methods and casts
 * the chip numbers back to enums. The card colours are fetched from AppState at each painting.
 */
#include "reference/places/anchorage_selectors.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/wrap_layout.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

constexpr int kSectorCount = 8;
constexpr double kSectorSweep = 360.0 / kSectorCount;
constexpr double kChipSelectedDarken = 0.18;
constexpr int kChipLabelHeight = 34;
constexpr int kChipRadius = 12;
constexpr int kChipAnimationMs = 300;

QColor anchorageCardColor()
{
    const QColor surface = AppState::instance().colors.surface;
    return surface.isValid() ? surface : QColor(Qt::white);
}

// The shade of a selected entry: darker than the card, or lighter on a dark card, where a darker shade would
// be close to black.
QColor anchorageSelectedShade(const QColor &card, double amount)
{
    if (AppState::instance().colors.brightness == Brightness::dark) {
        // lighter() takes a percentage where 100 leaves the colour as it is: an amount of 0.18
        // gives int(39.6) = 39 and so a factor of 139.
        return card.lighter(100 + int(amount * 220));
    }
    return darkenColor(card, amount);
}

QString protectionLabel(int index)
{
    const AppTexts &texts = AppState::instance().texts;
    // The order must equal the ProtectionDirection numbers, as the ring casts between index and
    // direction. An index outside 0 to 7 is clamped, so 9 would give the north-western label.
    const QString labels[] = {texts.compassN,
                              texts.compassNe,
                              texts.compassE,
                              texts.compassSe,
                              texts.compassS,
                              texts.compassSw,
                              texts.compassW,
                              texts.compassNw};
    return labels[std::clamp(index, 0, kSectorCount - 1)];
}

// The picture in grey, its transparency kept.
QImage anchorageGreyed(const QImage &picture)
{
    // The conversion gives 32-bit pixels with unmultiplied alpha, which the cast to QRgb below
    // needs. scanLine detaches shared data, so the caller's picture keeps its colours. A null
    // picture has no lines and stays null, which paintEvent tests for.
    QImage grey = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const int value = qGray(line[x]);
            line[x] = qRgba(value, value, value, qAlpha(line[x]));
        }
    }
    return grey;
}

// One chip of a chip selector; checkable, its background moving between the two shades over 300 ms.
class AnchorageChipButton : public QAbstractButton
{
public:
    AnchorageChipButton(AttributeChip chip, bool selected)
        : m_chip(std::move(chip))
        , m_greyed(anchorageGreyed(m_chip.picture))
        , m_animation(new QVariantAnimation(this))
    {
        setCheckable(true);
        // Set before the toggled signal is connected, so a chip that starts selected appears in
        // its final shade at once instead of fading in.
        setChecked(selected);
        setFixedSize(AttributeChipSelector::kChipSide, AttributeChipSelector::kChipSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(m_chip.label);
        m_shade = selected ? 1.0 : 0.0;
        m_animation->setDuration(kChipAnimationMs);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_shade = value.toDouble();
            update();
        });
        // The animation starts from the present m_shade, not from 0 or 1: a chip unchecked while
        // at 0.6 runs from 0.6 back to 0.0, so the background does not jump.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) {
            m_animation->stop();
            m_animation->setStartValue(m_shade);
            m_animation->setEndValue(on ? 1.0 : 0.0);
            m_animation->start();
        });
    }

protected:
    // The background follows m_shade and moves gradually, while frame, picture and font follow
    // isChecked() and change at once. Later steps paint over earlier ones, so the focus frame
    // comes last.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor base = anchorageCardColor();
        const QColor selected = anchorageSelectedShade(base, kChipSelectedDarken);
        QColor fill;
        // Each channel is mixed linearly between card colour and selected shade: a channel going
        // from 1.0 to 0.8 is 0.9 when m_shade is 0.5.
        fill.setRgbF(base.redF() + (selected.redF() - base.redF()) * m_shade,
                     base.greenF() + (selected.greenF() - base.greenF()) * m_shade,
                     base.blueF() + (selected.blueF() - base.blueF()) * m_shade);
        // Half a pixel inwards, so the frame's stroke, which is centred on the path, stays inside
        // the widget when it is 1 pixel wide.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath outline;
        outline.addRoundedRect(box, kChipRadius, kChipRadius);
        painter.fillPath(outline, fill);
        painter.setPen(QPen(withAlpha(themeTextColor(), isChecked() ? 120 : 40), isChecked() ? 2.0 : 1.0));
        painter.drawPath(outline);

        // The height takes off the label band and the upper margin of 6, so the picture ends
        // exactly where labelArea begins.
        const QRectF pictureArea(box.left() + 6, box.top() + 6, box.width() - 12, box.height() - kChipLabelHeight - 6);
        const QImage &picture = isChecked() ? m_chip.picture : m_greyed;
        if (!picture.isNull()) {
            // The clip is limited by save() and restore(); left in place, it would cut off the
            // label and the focus frame.
            painter.save();
            QPainterPath clip;
            clip.addRoundedRect(pictureArea, kChipRadius - 4, kChipRadius - 4);
            painter.setClipPath(clip);
            // With fillChip the picture covers the area and the clip cuts the excess; without it
            // the whole picture fits inside. For a 100 x 50 picture in an 80 x 80 area that is 160
            // x 80 against 80 x 40.
            const QSizeF scaled =
                QSizeF(picture.size())
                    .scaled(pictureArea.size(), m_chip.fillChip ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
            const QRectF target(pictureArea.center().x() - scaled.width() / 2.0,
                                pictureArea.center().y() - scaled.height() / 2.0,
                                scaled.width(),
                                scaled.height());
            painter.drawImage(target, picture);
            painter.restore();
        }

        TextStyle style = isChecked() ? textStyleBodyBold() : textStyleBody();
        style.color = themeTextColor();
        painter.setFont(style.font());
        painter.setPen(style.color);
        const QRectF labelArea(box.left() + 4, box.bottom() - kChipLabelHeight, box.width() - 8, kChipLabelHeight);
        painter.drawText(labelArea, Qt::AlignCenter | Qt::TextWordWrap, m_chip.label);

        if (hasFocus()) {
            painter.setPen(QPen(AppState::instance().colors.primary, 2.0));
            painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), kChipRadius - 2, kChipRadius - 2);
        }
    }

private:
    // Must stay declared before m_greyed: members are initialised in declaration order, and
    // m_greyed is computed from m_chip.picture after the constructor argument has been moved from.
    AttributeChip m_chip;
    QImage m_greyed;
    QVariantAnimation *m_animation;
    // Position between the card colour (0.0) and the selected shade (1.0).
    double m_shade = 0.0;
};

// Lengths are fractions of the image width, so the image is expected to be square: at a side of
// 100 the disc spans 4 to 96 and the symbol, 55 wide, starts at 22.5. Pixels outside the disc are
// left untouched.
void paintGlyphBadge(QImage &image, const QColor &color, QStringView glyph)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = image.width();
    QRadialGradient gradient(QPointF(side * 0.35, side * 0.3), side * 0.75);
    gradient.setColorAt(0.0, color.lighter(125));
    gradient.setColorAt(1.0, color.darker(115));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(side * 0.04, side * 0.04, side * 0.92, side * 0.92));
    const int glyphSide = int(side * 0.55);
    const QPixmap symbol = mdiPixmap(glyph, Qt::white, glyphSide);
    painter.drawPixmap(QRectF((side - glyphSide) / 2.0, (side - glyphSide) / 2.0, glyphSide, glyphSide),
                       symbol,
                       QRectF(symbol.rect()));
}

} // namespace

// ---- Protection ring ----

ProtectionRingSelector::ProtectionRingSelector(const QList<ProtectionDirection> &stored, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("protectionRingSelector"));
    setFixedSize(kSide, kSide);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, so mouseMoveEvent can
    // treat them as part of a press.
    setMouseTracking(false);
    for (const ProtectionDirection direction : stored) {
        const int index = int(direction);
        if (index >= 0 && index < kSectorCount) {
            m_selected[index] = true;
        }
    }
}

bool ProtectionRingSelector::isSelected(ProtectionDirection direction) const
{
    const int index = int(direction);
    return index >= 0 && index < kSectorCount && m_selected[index];
}

QList<ProtectionDirection> ProtectionRingSelector::selection() const
{
    QList<ProtectionDirection> directions;
    // Walks the flags by index, so the result has no duplicates and follows the enum order, not
    // the order of the clicks.
    for (int i = 0; i < kSectorCount; ++i) {
        if (m_selected[i]) {
            directions.append(ProtectionDirection(i));
        }
    }
    return directions;
}

QPointF ProtectionRingSelector::centre() const
{
    return {kSide / 2.0, kSide / 2.0};
}

// Gives the sector under a point, or nothing in the hole and outside the ring. The narrow gaps
// drawn between sectors are not left out: a point there belongs to the sector whose 45 degrees
// contain it.
std::optional<int> ProtectionRingSelector::sectorAt(const QPointF &point) const
{
    const QPointF offset = point - centre();
    const double distance = std::hypot(offset.x(), offset.y());
    if (distance < kInnerRadius || distance > kInnerRadius + kSectorRadius) {
        return std::nullopt;
    }
    // Clockwise from three o'clock, as the screen's y axis points down.
    const double angle = std::atan2(offset.y(), offset.x()) * 180.0 / M_PI;
    // The angle past the start of sector 0. atan2 also yields negative angles, and the two added
    // turns keep the dividend of fmod positive.
    const double within = std::fmod(angle - kStartAngle + 720.0, 360.0);
    // A point 100 degrees past the start gives 100 / 45 = 2.2 and so sector 2; the clamp keeps the
    // index valid should rounding reach 8.
    return std::clamp(int(within / kSectorSweep), 0, kSectorCount - 1);
}

QPointF ProtectionRingSelector::sectorCentre(int index) const
{
    // The half step aims at the middle of the sector: index 2 lies 2.5 x 45 = 112.5 degrees past
    // the start. With y pointing down, growing angles run clockwise, as in sectorAt.
    const double angle = (kStartAngle + (index + 0.5) * kSectorSweep) * M_PI / 180.0;
    const double radius = kInnerRadius + kSectorRadius / 2.0;
    return centre() + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
}

void ProtectionRingSelector::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = anchorageCardColor();
    const QColor selected = anchorageSelectedShade(base, 0.3);
    const QColor unselected = anchorageSelectedShade(base, 0.06);
    const QPointF middle = centre();
    const double outer = kInnerRadius + kSectorRadius;
    const QRectF outerBox(middle.x() - outer, middle.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerBox(middle.x() - kInnerRadius, middle.y() - kInnerRadius, 2 * kInnerRadius, 2 * kInnerRadius);
    // The gap as an angle at the ring's middle radius, half of it at each side of a sector.
    const double gapDegrees = kGap / (kInnerRadius + kSectorRadius / 2.0) * 180.0 / M_PI;

    for (int i = 0; i < kSectorCount; ++i) {
        // With a gap of 4 degrees a sector starts 2 degrees late and sweeps 41 of its 45, so
        // neighbours are 4 degrees apart.
        const double from = kStartAngle + i * kSectorSweep + gapDegrees / 2.0;
        const double sweep = kSectorSweep - gapDegrees;
        // Qt counts angles anticlockwise.
        QPainterPath sector;
        // The outline runs along the outer arc and back along the inner one, so the second sweep
        // needs the opposite sign. arcTo joins the arcs with a straight edge and closeSubpath adds
        // the other.
        sector.arcMoveTo(outerBox, -from);
        sector.arcTo(outerBox, -from, -sweep);
        sector.arcTo(innerBox, -(from + sweep), sweep);
        sector.closeSubpath();
        painter.fillPath(sector, m_selected[i] ? selected : unselected);
        if (hasFocus() && i == m_focusSector) {
            painter.setPen(QPen(AppState::instance().colors.primary, 2.0));
            painter.drawPath(sector);
        }

        TextStyle style = textStyleBodyBold();
        // A selected sector picks its text colour by the brightness of its fill, which depends on
        // the theme's card: a grey value of 100 gives white text, 180 gives black.
        style.color =
            m_selected[i] ? (qGray(selected.rgb()) < 128 ? QColor(Qt::white) : QColor(Qt::black)) : themeTextColor();
        painter.setFont(style.font());
        painter.setPen(style.color);
        const QPointF at = sectorCentre(i);
        painter.drawText(QRectF(at.x() - 30, at.y() - 12, 60, 24), Qt::AlignCenter, protectionLabel(i));
    }

    const int shield = 32;
    const QPixmap symbol = mdiPixmap(u"shieldCross", themeTextColor(), shield);
    painter.drawPixmap(
        QRectF(middle.x() - shield / 2.0, middle.y() - shield / 2.0, shield, shield), symbol, QRectF(symbol.rect()));
}

// A press only records the sector; the selection changes on release. Dragging updates m_touched,
// so releasing over another sector toggles that one, and leaving the ring clears it and cancels
// the click.
void ProtectionRingSelector::mousePressEvent(QMouseEvent *event)
{
    m_touched = sectorAt(event->position());
    event->accept();
}

void ProtectionRingSelector::mouseMoveEvent(QMouseEvent *event)
{
    m_touched = sectorAt(event->position());
    event->accept();
}

void ProtectionRingSelector::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_touched) {
        m_selected[*m_touched] = !m_selected[*m_touched];
        // The keyboard position follows the mouse, so the arrow keys continue from the sector just
        // toggled.
        m_focusSector = *m_touched;
        update();
    }
    m_touched.reset();
    event->accept();
}

void ProtectionRingSelector::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        m_focusSector = (m_focusSector + 1) % kSectorCount;
        update();
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        // Adding 7 instead of subtracting 1 keeps the remainder from going negative: sector 0
        // leads to 7.
        m_focusSector = (m_focusSector + kSectorCount - 1) % kSectorCount;
        update();
        return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_selected[m_focusSector] = !m_selected[m_focusSector];
        update();
        return;
    default:
        // Other keys go to the base class, which ignores them so that a parent widget, such as a
        // dialog, can handle them.
        QWidget::keyPressEvent(event);
    }
}

// ---- Chip selectors ----

AttributeChipSelector::AttributeChipSelector(QList<AttributeChip> chips,
                                             const QList<int> &selectedValues,
                                             QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new WrapLayout(this, kChipGap);
    layout->setContentsMargins(0, 0, 0, 0);
    for (AttributeChip &entry : chips) {
        // Copied first, because entry is moved from in the next statement and the order in which
        // the arguments there are evaluated is not fixed.
        const int value = entry.value;
        auto *button = new AnchorageChipButton(std::move(entry), selectedValues.contains(value));
        button->setObjectName(QStringLiteral("anchorageChip_%1").arg(value));
        layout->addWidget(button);
        // m_chips and m_values run in parallel: the same index must mean the same chip in both, as
        // selection() and chip() rely on it.
        m_chips.append(button);
        m_values.append(value);
    }
}

QList<int> AttributeChipSelector::selection() const
{
    QList<int> selected;
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        const auto *button = qobject_cast<const QAbstractButton *>(m_chips.at(i).data());
        if (button != nullptr && button->isChecked()) {
            selected.append(m_values.at(i));
        }
    }
    // Sorted by value, so the result does not depend on the order in which the chips were added.
    std::sort(selected.begin(), selected.end());
    return selected;
}

bool AttributeChipSelector::isSelected(int value) const
{
    return selection().contains(value);
}

QWidget *AttributeChipSelector::chip(int value) const
{
    const qsizetype at = m_values.indexOf(value);
    return at < 0 ? nullptr : m_chips.at(at).data();
}

int AttributeChipSelector::heightAt(int width) const
{
    return layout()->heightForWidth(width);
}

// A value without a chip gives a null pointer and does nothing. Otherwise the button emits
// toggled, so the change is animated like a click.
void AttributeChipSelector::toggle(int value)
{
    if (auto *button = qobject_cast<QAbstractButton *>(chip(value))) {
        button->toggle();
    }
}

AttributeChipSelector *groundSelector(const QList<BottomType> &stored, QWidget *parent)
{
    // BottomType::unknown has no chip. If it is among the stored kinds it is not shown, and since
    // selection() reports chips only, writeAnchorageSelections does not write it back.
    const BottomType offered[] = {
        BottomType::sand, BottomType::stone, BottomType::rock, BottomType::weed, BottomType::mud, BottomType::clay};
    QList<AttributeChip> chips;
    for (const BottomType kind : offered) {
        chips.append(
            AttributeChip{int(kind), bottomTypeLabel(kind), bottomTypePicture(kind, AttributeChipSelector::kChipSide)});
    }
    QList<int> selected;
    for (const BottomType kind : stored) {
        selected.append(int(kind));
    }
    auto *selector = new AttributeChipSelector(std::move(chips), selected, parent);
    selector->setObjectName(QStringLiteral("groundSelector"));
    return selector;
}

AttributeChipSelector *dinghySelector(const QList<DinghyReachable> &stored, QWidget *parent)
{
    const DinghyReachable offered[] = {DinghyReachable::dock,
                                       DinghyReachable::snack,
                                       DinghyReachable::beach,
                                       DinghyReachable::water,
                                       DinghyReachable::restaurant};
    QList<AttributeChip> chips;
    for (const DinghyReachable target : offered) {
        // With false for fillChip the round badge is fitted whole into the chip instead of being
        // cut at its edges.
        chips.append(AttributeChip{int(target),
                                   dinghyReachableLabel(target),
                                   dinghyReachablePicture(target, AttributeChipSelector::kChipSide),
                                   false});
    }
    QList<int> selected;
    for (const DinghyReachable target : stored) {
        selected.append(int(target));
    }
    auto *selector = new AttributeChipSelector(std::move(chips), selected, parent);
    selector->setObjectName(QStringLiteral("dinghySelector"));
    return selector;
}

// Replaces three lists of the location and leaves its other members alone. ground and dinghy have
// the same type, so swapping them would compile, yet each number must go back to the enum its
// selector was built from.
void writeAnchorageSelections(MaritimeLocationData &location,
                              const ProtectionRingSelector &protection,
                              const AttributeChipSelector &ground,
                              const AttributeChipSelector &dinghy)
{
    location.protectionList = protection.selection();
    location.bottomTypeList.clear();
    for (const int value : ground.selection()) {
        location.bottomTypeList.append(BottomType(value));
    }
    location.dinghyReachableList.clear();
    for (const int value : dinghy.selection()) {
        location.dinghyReachableList.append(DinghyReachable(value));
    }
}

// ---- Chip pictures ----

QImage bottomTypePicture(BottomType kind, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same pattern at every run.
    QRandomGenerator random(quint32(kind) * 7919u + 17u);
    // Gives a random point at least margin from the edges: 10 to 90 for a side of 100 and a margin
    // of 10. Each call takes numbers from the seeded sequence, so an extra call shifts everything
    // drawn after it.
    const auto at = [&random, side](double margin = 0.0) {
        return QPointF(margin + random.bounded(1.0) * (side - 2 * margin),
                       margin + random.bounded(1.0) * (side - 2 * margin));
    };
    painter.setPen(Qt::NoPen);
    switch (kind) {
    case BottomType::sand: {
        QLinearGradient ground(0, 0, 0, side);
        ground.setColorAt(0.0, QColor(0xF1, 0xDE, 0xAE));
        ground.setColorAt(1.0, QColor(0xDC, 0xC0, 0x84));
        painter.fillRect(image.rect(), ground);
        painter.setPen(QPen(QColor(0xC9, 0xA8, 0x66), 2.0, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 4; ++i) {
            QPainterPath ripple;
            const double y = side * (0.2 + i * 0.2);
            ripple.moveTo(0, y);
            ripple.cubicTo(side * 0.3, y - 8, side * 0.6, y + 8, side, y - 2);
            painter.drawPath(ripple);
        }
        // The grains need the pen switched off again, or they would get the ripples' outline.
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 140; ++i) {
            painter.setBrush(random.bounded(2) == 0 ? QColor(0xB8, 0x94, 0x55) : QColor(0xFF, 0xF4, 0xD6));
            const QPointF p = at();
            painter.drawEllipse(p, 1.2, 1.2);
        }
        break;
    }
    case BottomType::mud: {
        painter.fillRect(image.rect(), QColor(0x6B, 0x4F, 0x3A));
        for (int i = 0; i < 18; ++i) {
            const QPointF p = at();
            const double r = 6 + random.bounded(14.0);
            painter.setBrush(random.bounded(2) == 0 ? QColor(0x59, 0x40, 0x2E) : QColor(0x7D, 0x60, 0x48));
            painter.drawEllipse(p, r * 1.6, r);
        }
        painter.setBrush(QColor(0x4A, 0x35, 0x26));
        for (int i = 0; i < 10; ++i) {
            painter.drawEllipse(at(), 3.0, 2.0);
        }
        break;
    }
    case BottomType::clay: {
        const QColor bands[] = {QColor(0xC2, 0x70, 0x43), QColor(0xB0, 0x61, 0x37), QColor(0xD1, 0x85, 0x57)};
        // The lower limit of 1 matters for a side below 7, where side / 7 is 0 and the loop, which
        // advances by bandHeight, would not end. A side of 100 gives 14 and eight bands.
        const int bandHeight = std::max(1, side / 7);
        for (int i = 0; i * bandHeight < side; ++i) {
            QPainterPath band;
            const double y = i * bandHeight;
            band.moveTo(0, y);
            band.cubicTo(side * 0.35, y + 6, side * 0.65, y - 6, side, y + 3);
            // The band reaches 6 below its own height and the next one is painted over it, so
            // there is colour behind that next band's wavy upper edge.
            band.lineTo(side, y + bandHeight + 6);
            band.lineTo(0, y + bandHeight + 6);
            band.closeSubpath();
            painter.setBrush(bands[i % 3]);
            painter.drawPath(band);
        }
        break;
    }
    case BottomType::rock: {
        painter.fillRect(image.rect(), QColor(0x5E, 0x63, 0x6A));
        for (int i = 0; i < 9; ++i) {
            const QPointF c = at(10);
            QPolygonF facet;
            const int corners = 5 + int(random.bounded(3));
            for (int k = 0; k < corners; ++k) {
                // Corners are at least 2 * pi / 7 = 0.90 radians apart before the shift of at most
                // 0.4, so they stay in angular order and the outline does not cross itself.
                const double angle = 2 * M_PI * k / corners + random.bounded(0.4);
                const double r = 18 + random.bounded(16.0);
                facet << c + QPointF(std::cos(angle) * r, std::sin(angle) * r);
            }
            const int grey = 0x70 + int(random.bounded(0x30));
            painter.setBrush(QColor(grey, grey + 4, grey + 10));
            painter.setPen(QPen(QColor(0x45, 0x49, 0x4F), 2.0));
            painter.drawPolygon(facet);
        }
        break;
    }
    case BottomType::stone: {
        painter.fillRect(image.rect(), QColor(0xC9, 0xC4, 0xB8));
        for (int i = 0; i < 26; ++i) {
            const QPointF c = at();
            const double w = 9 + random.bounded(12.0);
            const double h = w * (0.6 + random.bounded(0.3));
            const int grey = 0x8A + int(random.bounded(0x50));
            // The gradient's centre is shifted to the upper left, which makes the pebble look lit
            // from there.
            QRadialGradient pebble(c - QPointF(w * 0.3, h * 0.3), w);
            pebble.setColorAt(0.0, QColor(grey + 25 > 255 ? 255 : grey + 25, grey + 20 > 255 ? 255 : grey + 20, grey));
            pebble.setColorAt(1.0, QColor(grey - 30, grey - 32, grey - 36));
            painter.setBrush(pebble);
            painter.drawEllipse(c, w, h);
        }
        break;
    }
    case BottomType::weed: {
        QLinearGradient sea(0, 0, 0, side);
        sea.setColorAt(0.0, QColor(0x2F, 0x7F, 0x8A));
        sea.setColorAt(1.0, QColor(0x1D, 0x55, 0x5E));
        painter.fillRect(image.rect(), sea);
        // drawPath also fills an open curve when a brush is set; without one a strand is just its
        // stroke.
        painter.setBrush(Qt::NoBrush);
        for (int i = 0; i < 14; ++i) {
            // One strand for each of 14 equal slots, moved by up to 3 either way: for a side of
            // 140 the first stands at 5, give or take 3.
            const double x = side * (i + 0.5) / 14.0 + random.bounded(6.0) - 3.0;
            const double top = side * (0.15 + random.bounded(0.35));
            const QColor green = random.bounded(2) == 0 ? QColor(0x5C, 0xB8, 0x5C) : QColor(0x3E, 0x9A, 0x4A);
            painter.setPen(QPen(green, 4.0, Qt::SolidLine, Qt::RoundCap));
            QPainterPath strand;
            strand.moveTo(x, side);
            strand.cubicTo(x - 10, side * 0.75, x + 10, side * 0.5, x - 2, top);
            painter.drawPath(strand);
        }
        break;
    }
    case BottomType::unknown:
        painter.fillRect(image.rect(), QColor(0x9E, 0x9E, 0x9E));
        break;
    }
    return image;
}

QImage dinghyReachablePicture(DinghyReachable target, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels and the badge covers just its disc, so the rest has to be
    // made transparent first.
    image.fill(Qt::transparent);
    switch (target) {
    case DinghyReachable::dock:
        paintGlyphBadge(image, QColor(0x5D, 0x6D, 0x7E), u"pier");
        break;
    case DinghyReachable::snack:
        paintGlyphBadge(image, QColor(0xF0, 0x8A, 0x24), u"hamburger");
        break;
    case DinghyReachable::beach:
        paintGlyphBadge(image, QColor(0xE0, 0xB1, 0x3A), u"beach");
        break;
    case DinghyReachable::water:
        paintGlyphBadge(image, QColor(0x2E, 0x86, 0xC1), u"water");
        break;
    case DinghyReachable::restaurant:
        paintGlyphBadge(image, QColor(0xC0, 0x39, 0x2B), u"silverwareForkKnife");
        break;
    }
    return image;
}

} // namespace velmar
