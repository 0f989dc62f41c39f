/*
 * Shows a seamark graphic in a fixed square widget. The graphic lives in m_painter, which is also
 * what the accessors read. paintEvent() splits by type: a sound is drawn here as a bell icon or a
 * line of symbols, and any other type goes to SeamarkSymbolPainter.
 */
#include "reference/seamarks/seamark_graphic.h"

#include "platform/ui/icon_font.h"

#include <QFontMetricsF>
#include <QJsonObject>
#include <QPainter>

#include <cmath>

namespace velmar
{
namespace
{

// Black at 87 % opacity, the colour of the sound view's symbols and bell.
const QColor kSeamarkSoundInk(0, 0, 0, 222);

} // namespace

SeamarkGraphic::SeamarkGraphic(SeamarkGraphicMap graphic, double size, QWidget *parent)
    : QWidget(parent)
    , m_painter(std::move(graphic))
    , m_size(size)
{
    // Rounded up so that a fractional size is not cut off: 100.5 gives a widget of 101 pixels,
    // while drawing still uses 100.5.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SeamarkGraphic::setGraphic(SeamarkGraphicMap graphic)
{
    SeamarkSymbolPainter next(std::move(graphic));
    // The comparison must come before the assignment, which overwrites the old graphic it needs.
    const bool repaint = next.shouldRepaint(m_painter);
    m_painter = std::move(next);
    if (repaint) {
        update();
    }
}

QSize SeamarkGraphic::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

bool SeamarkGraphic::isSound() const
{
    return graphic()->value(QStringLiteral("type")).toString() == QLatin1StringView("sound");
}

QString SeamarkGraphic::soundSequence() const
{
    return graphic()->value(QStringLiteral("sequence")).toString();
}

bool SeamarkGraphic::showsBell() const
{
    const QString sequence = soundSequence();
    return isSound() && (sequence == QLatin1StringView("bell") || sequence == QLatin1StringView("bell3"));
}

QString SeamarkGraphic::soundSymbols() const
{
    return isSound() && !showsBell() ? soundSequenceSymbols(soundSequence()) : QString();
}

void SeamarkGraphic::paintSound(QPainter &painter) const
{
    const QRectF square(0, 0, m_size, m_size);
    if (showsBell()) {
        // On a square of 200 the bell is 120 pixels wide and is moved by 40 both ways to sit in
        // the centre.
        const int iconSide = qRound(0.6 * m_size);
        const QPixmap bell = mdiPixmap(u"bellRingOutline", kSeamarkSoundInk, iconSide);
        const QRectF target(QPointF(0, 0), QSizeF(iconSide, iconSide));
        painter.drawPixmap(target.translated(square.center() - target.center()).toRect(), bell);
        return;
    }
    const QString symbols = soundSymbols();
    if (symbols.isEmpty()) {
        return;
    }
    QFont font = painter.font();
    // A font's pixel size must be above zero, hence the lower bound for tiny squares; a square of
    // 200 gives 56.
    font.setPixelSize(qMax(1, qRound(0.28 * m_size)));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(symbols);
    // Scaled down (never up) so that the one line fits the square.
    const double scale = textWidth > m_size ? m_size / textWidth : 1.0;
    painter.save();
    painter.setFont(font);
    painter.setPen(kSeamarkSoundInk);
    painter.translate(square.center());
    painter.scale(scale, scale);
    const QRectF box(-textWidth / 2, -metrics.height() / 2, textWidth, metrics.height());
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, symbols);
    painter.restore();
}

void SeamarkGraphic::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (isSound()) {
        paintSound(painter);
        return;
    }
    m_painter.paint(painter, QSizeF(m_size, m_size));
}

} // namespace velmar
