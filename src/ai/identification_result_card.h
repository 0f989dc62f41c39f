#pragma once

#include "ai/ai_seamark_identification.h"
#include "app/widgets/dialogs.h"
#include "reference/seamarks/seamark_catalog.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;

namespace velmar
{

// The chip of an answer's confidence: exactly "high" is green "Confident", exactly "medium" orange "Likely",
// any other value red "Uncertain".
struct SeamarkConfidenceChip {
    QString text;
    QColor color;
};

[[nodiscard]] SeamarkConfidenceChip seamarkConfidenceChip(const QString &confidence);

// The catalogue entry an identification names: the first entry with its id; none for an empty or unknown id.
[[nodiscard]] std::optional<SeamarkCatalogEntry> seamarkIdentifiedEntry(const SeamarkIdentificationResult &result);

// The content of the identification's bottom sheet: the header with the confidence chip, the photo with the
// name and meaning, the advice, the warning of a low confidence, the disclaimer and, when the answer names a
// catalogue entry, the button "View in catalog", which hands that entry to `onViewInCatalog`.
class IdentificationResultCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPhotoSide = 96;

    IdentificationResultCard(SeamarkIdentificationResult result,
                             QByteArray photo,
                             std::function<void(SeamarkCatalogEntry)> onViewInCatalog,
                             QWidget *parent = nullptr);

    [[nodiscard]] const SeamarkIdentificationResult &result() const { return m_result; }

    [[nodiscard]] QLabel *chip() const { return m_chip; }

    [[nodiscard]] QLabel *photo() const { return m_photo; }

    // Null where the part is left out.
    [[nodiscard]] QFrame *adviceCard() const { return m_advice; }

    [[nodiscard]] QWidget *warningRow() const { return m_warning; }

    [[nodiscard]] QPushButton *viewButton() const { return m_view; }

private:
    SeamarkIdentificationResult m_result;
    QLabel *m_chip;
    QLabel *m_photo;
    QFrame *m_advice = nullptr;
    QWidget *m_warning = nullptr;
    QPushButton *m_view = nullptr;
};

// The modal "Analyzing image…" notice of the photo identification: neither a click beside it nor Escape
// closes it, only finish().
class SeamarkIdentificationProgress : public AppDialog
{
    Q_OBJECT

public:
    explicit SeamarkIdentificationProgress(QWidget *context);

    void finish();
    void reject() override;

private:
    bool m_finishing = false;
};

// The bottom sheet over `context` holding the result card, not yet opened. "View in catalog" closes it with
// the chosen entry's id.
[[nodiscard]] AppDialog *
buildIdentificationSheet(QWidget *context, const SeamarkIdentificationResult &result, const QByteArray &photo);

} // namespace velmar
