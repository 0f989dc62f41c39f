#pragma once

#include "app/ui_scale.h"

#include <QCoroTask>

#include <QColor>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace velmar
{

// The pieces the provisioning screens share: a rounded card in the surface colour, a divider in the text
// colour, flat icon buttons and plain labels. Colours are read when painted or restyled, so that they follow
// the theme.

// A rounded card in the page's surface colour.
class ProvisioningCard : public QWidget
{
public:
    explicit ProvisioningCard(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A line across a card in the text colour.
class ProvisioningDivider : public QWidget
{
public:
    explicit ProvisioningDivider(int thickness = 2, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A flat square button for an icon of `iconSize` px.
[[nodiscard]] QToolButton *provisioningIconButton(const QString &objectName, int iconSize);
// Gives the button its icon (a Material name, or an MDI one with the "mdi:" prefix) in `color` and the flat
// look with hover and focus marks.
void styleProvisioningIconButton(QToolButton *button, QStringView icon, const QColor &color, int iconSize);
// A plain-text label.
[[nodiscard]] QLabel *provisioningLabel(const QString &objectName);
void styleProvisioningLabel(QLabel *label, const TextStyle &style, std::optional<QColor> color = std::nullopt);

// The save button of an editor around its save (`save` answers whether it went through): the loading overlay
// while it runs, then, while `shown` still holds, "Save failed" or the snack bar `savedText`. Whether it went
// through.
QCoro::Task<bool> saveWithReport(QWidget *screen,
                                 std::function<bool()> shown,
                                 std::function<QCoro::Task<bool>()> save,
                                 QString savedText);
// Leaving an editor by its back arrow: saves, and after a failed save asks whether to discard and go back.
// Whether the editor may close now: saved, or discarded while `shown` still holds.
QCoro::Task<bool>
saveBeforeLeaving(QWidget *screen, std::function<bool()> shown, std::function<QCoro::Task<bool>()> save);

} // namespace velmar
