#pragma once

#include "app/ui_scale.h"

#include <QString>
#include <QWidget>

namespace velmar
{

// A one-line text whose digits all take the width of the widest digit, so that a running time or a counter
// keeps its place while it changes. Drawn centred in its style's font and colour.
class EqualDigitsLabel : public QWidget
{
    Q_OBJECT

public:
    explicit EqualDigitsLabel(QWidget *parent = nullptr);

    void setText(const QString &text);

    [[nodiscard]] QString text() const { return m_text; }

    void setTextStyle(const TextStyle &style);

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] int digitWidth() const;
    [[nodiscard]] int textWidth() const;

    QString m_text;
    TextStyle m_style;
};

} // namespace velmar
