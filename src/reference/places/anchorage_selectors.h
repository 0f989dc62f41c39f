#pragma once

#include "reference/places/maritime_location_data.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace velmar
{

// The wind directions a harbour is protected from, as a ring of eight sectors N … NW (clockwise, N at the
// top) around a shield. A tap on a sector inverts its direction; a tap in the free middle or beside the ring
// changes nothing. The selection is the selector's own until the page writes it into the harbour.
class ProtectionRingSelector : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSide = 300;
    static constexpr double kInnerRadius = 80.0;
    static constexpr double kSectorRadius = 60.0;
    static constexpr double kGap = 2.0;
    // Where the first sector (N) starts, in degrees clockwise from three o'clock.
    static constexpr double kStartAngle = 245.0;

    explicit ProtectionRingSelector(const QList<ProtectionDirection> &stored, QWidget *parent = nullptr);

    [[nodiscard]] bool isSelected(ProtectionDirection direction) const;
    // The selected directions in the order north, northeast, … northwest.
    [[nodiscard]] QList<ProtectionDirection> selection() const;
    // The sector (0 = N … 7 = NW) under `point`, or none in the middle, beside the ring or in a gap's line.
    [[nodiscard]] std::optional<int> sectorAt(const QPointF &point) const;
    // The middle of sector `index`, for taps.
    [[nodiscard]] QPointF sectorCentre(int index) const;

    [[nodiscard]] QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    [[nodiscard]] QPointF centre() const;

    bool m_selected[8] = {};
    std::optional<int> m_touched;
    int m_focusSector = 0;
};

// One entry of a chip selector: the enumeration value (its index), its label and its picture.
struct AttributeChip {
    int value = 0;
    QString label;
    QImage picture;
    bool fillChip = true; // the picture fills the chip (ground kinds), else it is fitted inside (dinghy)
};

// A wrapping row of square chips (140 × 140, 16 apart), one per entry; a tap inverts an entry. A selected
// chip shows its picture in colour, its label in bold and a darker background (animated over 300 ms); an
// unselected one shows its picture in grey.
class AttributeChipSelector : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kChipSide = 140;
    static constexpr int kChipGap = 16;

    AttributeChipSelector(QList<AttributeChip> chips, const QList<int> &selectedValues, QWidget *parent = nullptr);

    // The selected values in ascending order of value.
    [[nodiscard]] QList<int> selection() const;
    [[nodiscard]] bool isSelected(int value) const;
    // The chip button of `value`, or null.
    [[nodiscard]] QWidget *chip(int value) const;
    void toggle(int value);

    // The height the rows of chips take at `width`. The selector is sized by its page (it reports no height
    // for a width, so that the page's scrolling column is not laid out by it).
    [[nodiscard]] int heightAt(int width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return false; }

private:
    QList<QPointer<QWidget>> m_chips;
    QList<int> m_values;
};

// The ground selector over the six offered kinds (sand, stone, rock, weed, mud, clay) and the dinghy selector
// over its five targets (dock, snack, beach, water, restaurant), in display order.
[[nodiscard]] AttributeChipSelector *groundSelector(const QList<BottomType> &stored, QWidget *parent = nullptr);
[[nodiscard]] AttributeChipSelector *dinghySelector(const QList<DinghyReachable> &stored, QWidget *parent = nullptr);

// Writes the three selections into `location`: protectionList N … NW, bottomTypeList and
// dinghyReachableList in the order of their enumerations, each member once.
void writeAnchorageSelections(MaritimeLocationData &location,
                              const ProtectionRingSelector &protection,
                              const AttributeChipSelector &ground,
                              const AttributeChipSelector &dinghy);

// The chip pictures, drawn here: a patch of the ground kind, and a round badge with the target's symbol.
[[nodiscard]] QImage bottomTypePicture(BottomType kind, int side);
[[nodiscard]] QImage dinghyReachablePicture(DinghyReachable target, int side);

} // namespace velmar
