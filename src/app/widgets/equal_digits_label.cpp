/*
 * Measures and paints a line of text one character at a time, giving digits a shared cell width so
 * that swapping one digit for another moves nothing. Both setters store their value, then ask for
 * a new layout and a repaint; the size hint and the painting measure afresh from the widget's
 * current font.
 */
#include "app/widgets/equal_digits_label.h"

#include <QFontMetrics>
#include <QPainter>

namespace velmar
{

EqualDigitsLabel::EqualDigitsLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setTextStyle(textStyleBody());
}

void EqualDigitsLabel::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    setAccessibleName(text);
    // The size hint depends on the text, so the layout has to ask for it again; update() alone
    // would repaint at the old size.
    updateGeometry();
    update();
}

void EqualDigitsLabel::setTextStyle(const TextStyle &style)
{
    m_style = style;
    setFont(style.font());
    updateGeometry();
    update();
}

int EqualDigitsLabel::digitWidth() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        widest = qMax(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    }
    return widest;
}

int EqualDigitsLabel::textWidth() const
{
    const QFontMetrics metrics(font());
    const int digit = digitWidth();
    int width = 0;
    for (const QChar character : m_text) {
        // Must follow the same advance rule as paintEvent(), or the text would no longer be
        // centred.
        width += character.isDigit() ? digit : metrics.horizontalAdvance(character);
    }
    return width;
}

QSize EqualDigitsLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {textWidth() + 2, metrics.height()};
}

void EqualDigitsLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(m_style.color.isValid() ? m_style.color : palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    const int digit = digitWidth();
    double x = (width() - textWidth()) / 2.0;
    // drawText() takes the baseline, not the top edge: height 30, font height 20 and ascent 16
    // give 5 + 16 = 21.
    const double baseline = (height() - metrics.height()) / 2.0 + metrics.ascent();
    for (const QChar character : m_text) {
        const int advance = character.isDigit() ? digit : metrics.horizontalAdvance(character);
        // A digit sits in the middle of its cell.
        const double offset = character.isDigit() ? (digit - metrics.horizontalAdvance(character)) / 2.0 : 0.0;
        // With a cell of 8 and a "1" of 5, the digit is drawn 1.5 further right, yet x still moves
        // on by 8.
        painter.drawText(QPointF(x + offset, baseline), QString(character));
        x += advance;
    }
}

} // namespace velmar
