/*
 * Builds the cards, pictures and section list of the chart-symbol screens. The list walks the
 * catalogue's letters and makes a card for each section with content; a tap on a section or plate
 * card opens its page through one shared, detached push. A common card base handles clicks, keys,
 * hover and focus, while the derived cards fill in their contents and hand the base an action.
 * Picture paths pass through the decoder first, and a null result is swapped for a placeholder
 * before the fitting widget gets it. Label colours and font sizes are read during construction, so
 * a change in them shows only once the cards are built again.
 */
#include "reference/int1/int1_widgets.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/cards.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "reference/int1/int1_screens.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace velmar
{
namespace
{

constexpr int kInt1CardRadius = 8;
constexpr int kInt1BadgeSize = 36;

QColor int1AppBarBackground()
{
    // The fallback covers a palette whose primary colour is not set: an invalid QColor would
    // otherwise reach the style sheet of the badge.
    const QColor primary = AppState::instance().colors.primary;
    return primary.isValid() ? primary : QColor(0xFF1A2E52);
}

QColor int1AppBarForeground()
{
    const QColor foreground = AppState::instance().colors.appBarForeground;
    return foreground.isValid() ? foreground : QColor(Qt::white);
}

QString int1LabelCss(const TextStyle &style)
{
    // The transparent background lets the card's own colour, including its hover shade, show
    // through behind the text.
    return QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css());
}

QCoro::Task<> pushInt1PageTask(QWidget *context, QWidget *page)
{
    // The push is awaited only so that the coroutine lives until it completes; its result is
    // dropped.
    auto push = pushPage(context, page);
    (void)co_await std::move(push);
}

} // namespace

QImage decodeInt1Picture(const QString &path, int width)
{
    // An empty path gives the same null image as a failed read, so callers that treat the two
    // differently must test the path themselves.
    if (path.isEmpty()) {
        return {};
    }
    QImageReader reader(path);
    const QSize size = reader.size();
    // The size comes from the image header, before any pixels are decoded. If the format does not
    // report one, scaling is skipped and the picture is decoded at full size.
    if (width > 0 && size.isValid() && size.width() > 0) {
        // A 1200 × 800 picture asked for at width 360 gets the height 800 * 360 / 1200 = 240. The
        // lower bound of 1 keeps a very flat picture from rounding to height 0, which would be an
        // empty target size.
        const int height = std::max(1, static_cast<int>(std::lround(double(size.height()) * width / size.width())));
        reader.setScaledSize(QSize(width, height));
    }
    return reader.read();
}

QImage int1BrokenPicture(int size)
{
    return mdiPixmap(u"imageBrokenVariant", QColor(0x9e, 0x9e, 0x9e), size).toImage();
}

Int1FitPicture::Int1FitPicture(QImage image, QWidget *parent)
    : QWidget(parent)
    , m_image(std::move(image))
{
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts consult the size policy before they ask for heightForWidth(), so the flag has to
    // agree with hasHeightForWidth(). A null picture turns both off.
    policy.setHeightForWidth(!m_image.isNull());
    setSizePolicy(policy);
}

int Int1FitPicture::heightForWidth(int width) const
{
    if (m_image.isNull() || m_image.width() == 0) {
        return 0;
    }
    const double dpr = m_image.devicePixelRatio();
    // The width is capped at the picture's natural width, so a wide column does not reserve extra
    // height. At ratio 1, a 720 × 360 picture needs 180 for width 360, but still only 360 for
    // width 1000.
    const double shownWidth = std::min<double>(width, m_image.width() / dpr);
    return static_cast<int>(std::ceil(shownWidth * m_image.height() / m_image.width()));
}

QSize Int1FitPicture::sizeHint() const
{
    if (m_image.isNull()) {
        return {0, 0};
    }
    return m_image.deviceIndependentSize().toSize();
}

void Int1FitPicture::paintEvent(QPaintEvent *)
{
    if (m_image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF natural = m_image.deviceIndependentSize();
    QSizeF shown = natural.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // Enlargement stops at twice the natural size. A 20 × 20 picture in a 100 × 100 widget would
    // fit at 100, so it is cut to 40 × 40 and centred at (30, 30).
    if (shown.width() > natural.width() * 2) {
        shown = natural * 2;
    }
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.drawImage(target, m_image);
}

Int1Card::Int1Card(std::function<void()> onTap, bool white, QWidget *parent)
    : QFrame(parent)
    , m_onTap(std::move(onTap))
    , m_white(white)
{
    setObjectName(QStringLiteral("int1Card"));
    // restyle() selects the card by this property, so it must be set before the first style sheet.
    // Labels are QFrames too, but they lack the property and so do not pick up the card's
    // background.
    setProperty("int1Card", true);
    setAttribute(Qt::WA_Hover);
    // Whether there is an action is decided here once: without one the card stays out of the tab
    // order and keeps the normal cursor.
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
    restyle();
}

void Int1Card::tap()
{
    if (m_onTap) {
        m_onTap();
    }
}

void Int1Card::restyle()
{
    QColor background = m_white ? QColor(Qt::white) : darkenColor(themeSurfaceColor(), 0.05);
    // The hover shade is derived from the base colour at each call instead of being stacked on the
    // last one, so repeated entering and leaving cannot darken the card step by step.
    if (m_hovered && m_onTap) {
        background = darkenColor(background, 0.04);
    }
    // Selected by a property, not the object name, which the screens set to tell their cards apart.
    const QString focus = m_onTap ? QStringLiteral(" QFrame[int1Card=\"true\"]:focus { border: 2px solid %1; }")
                                        .arg(cssRgba(themeAccentColor()))
                                  : QString();
    setStyleSheet(QStringLiteral("QFrame[int1Card=\"true\"] { background: %1; border-radius: %2px; border: none; }%3")
                      .arg(cssRgba(background))
                      .arg(kInt1CardRadius)
                      .arg(focus));
}

void Int1Card::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // The release position is checked against the card because Qt sends the release to the widget
    // that was pressed, even when the pointer has left it. Dragging off the card before letting go
    // therefore cancels the tap.
    if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        tap();
    }
}

void Int1Card::keyPressEvent(QKeyEvent *event)
{
    if (m_onTap && isActivationKey(event)) {
        tap();
        // Returning here keeps the key from the base class, which would ignore it and let it
        // travel on to the parent widget.
        return;
    }
    QFrame::keyPressEvent(event);
}

void Int1Card::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    // The flag is kept up to date on cards without an action too; only the restyling is skipped
    // there, since their colour does not depend on it.
    m_hovered = true;
    if (m_onTap) {
        restyle();
    }
}

void Int1Card::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    m_hovered = false;
    if (m_onTap) {
        restyle();
    }
}

QLabel *int1Chevron()
{
    auto *chevron = new QLabel();
    chevron->setObjectName(QStringLiteral("int1Chevron"));
    chevron->setPixmap(mdiPixmap(u"chevronRight", themeTextColor(), 24));
    chevron->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    return chevron;
}

// The child widgets are created without a parent; adding them to the card's layout reparents them,
// and from then on the card owns them.
Int1SymbolTile::Int1SymbolTile(Int1Symbol symbol, std::function<void()> onTap, QWidget *parent)
    : Int1Card(std::move(onTap), false, parent)
    , m_symbol(std::move(symbol))
    , m_box(new QWidget())
    , m_id(new QLabel(m_symbol.id))
    , m_text(new ElidedLabel())
{
    setAccessibleName(m_symbol.id);
    const QColor text = themeTextColor();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 12, 8);
    row->setSpacing(12);

    m_box->setObjectName(QStringLiteral("int1SymbolBox"));
    m_box->setFixedSize(kBoxSize, kBoxSize);
    m_box->setStyleSheet(QStringLiteral("QWidget#int1SymbolBox { background: white; border-radius: 6px; }"));
    m_box->setAttribute(Qt::WA_StyledBackground);
    const QString path = int1SymbolPicturePath(m_symbol);
    // No path leaves the box empty and m_picture null, while a path that cannot be read shows the
    // placeholder. The box itself is always added, so the texts of all tiles start at the same
    // distance from the left.
    if (!path.isEmpty()) {
        QImage image = decodeInt1Picture(path, kInt1TileDecodeWidth);
        if (image.isNull()) {
            // The placeholder is 60 - 16 = 44 pixels wide, which fits the 52 left inside the box's
            // margins of 4.
            image = int1BrokenPicture(kBoxSize - 16);
        }
        auto *boxLayout = new QVBoxLayout(m_box);
        boxLayout->setContentsMargins(4, 4, 4, 4);
        m_picture = new Int1FitPicture(std::move(image));
        m_picture->setObjectName(QStringLiteral("int1SymbolTilePicture"));
        boxLayout->addWidget(m_picture);
    }
    row->addWidget(m_box, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_id->setObjectName(QStringLiteral("int1SymbolTileId"));
    m_id->setStyleSheet(int1LabelCss(TextStyle{text, 13 * fontScale(), 700}));
    texts->addWidget(m_id);
    m_text->setObjectName(QStringLiteral("int1SymbolTileText"));
    m_text->setMaxLines(3);
    m_text->setFullText(m_symbol.text);
    m_text->setStyleSheet(int1LabelCss(TextStyle{text, 11 * fontScale()}));
    texts->addWidget(m_text);
    // The stretch gives the texts all remaining width and so pushes the chevron to the right edge.
    row->addLayout(texts, 1);
    row->addWidget(int1Chevron(), 0, Qt::AlignVCenter);
}

Int1PlateCard::Int1PlateCard(Int1Plate plate, QWidget *parent)
    : Int1Card(
        [this] {
            // The lambda is made before m_plate is initialised, because the base class is
            // constructed first. That works since it captures only the pointer and reads m_plate
            // when the card is tapped; the base constructor must not run the action.
            pushInt1Page(this, new Int1PlateViewer(m_plate));
        },
        true,
        parent)
    , m_plate(std::move(plate))
    , m_caption(new QLabel(m_plate.text))
{
    setAccessibleName(m_plate.text);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    m_caption->setObjectName(QStringLiteral("int1PlateCaption"));
    m_caption->setWordWrap(true);
    // The caption is black instead of the theme's text colour because this card is white under
    // every theme.
    m_caption->setStyleSheet(int1LabelCss(TextStyle{QColor(Qt::black), 11 * fontScale(), 700}));
    column->addWidget(m_caption);
    // No width is passed, so the plate is decoded at full size. An empty path also ends in the
    // placeholder here, unlike in the symbol tile.
    QImage image = decodeInt1Picture(int1PlatePicturePath(m_plate));
    if (image.isNull()) {
        image = int1BrokenPicture(48);
    }
    m_picture = new Int1FitPicture(std::move(image));
    m_picture->setObjectName(QStringLiteral("int1PlatePicture"));
    column->addWidget(m_picture);
}

Int1SectionCard::Int1SectionCard(const QString &letter, std::function<void()> onTap, QWidget *parent)
    : Int1Card(std::move(onTap), false, parent)
    , m_letter(letter)
    , m_badge(new QLabel(letter))
    , m_title(new QLabel(int1SectionTitle(letter)))
    , m_count(new QLabel(QString::number(int1SymbolsOfSection(letter).size() + int1PlatesOfSection(letter).size())))
{
    setAccessibleName(letter + QStringLiteral(" — ") + m_title->text());
    const QColor text = themeTextColor();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(14);
    m_badge->setObjectName(QStringLiteral("int1SectionBadge"));
    m_badge->setFixedSize(kInt1BadgeSize, kInt1BadgeSize);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setStyleSheet(
        QStringLiteral("QLabel { %1 background: %2; border-radius: %3px; }")
            .arg(TextStyle{int1AppBarForeground(), 13 * fontScale(), 700}.css(), cssRgba(int1AppBarBackground()))
            .arg(kInt1BadgeSize / 2));
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("int1SectionTitle"));
    m_title->setWordWrap(true);
    m_title->setStyleSheet(int1LabelCss(TextStyle{text, 13 * fontScale(), 700}));
    texts->addWidget(m_title);
    m_count->setObjectName(QStringLiteral("int1SectionCount"));
    m_count->setStyleSheet(int1LabelCss(TextStyle{text, 11 * fontScale()}));
    texts->addWidget(m_count);
    row->addLayout(texts, 1);
    row->addWidget(int1Chevron(), 0, Qt::AlignVCenter);
}

Int1SectionList::Int1SectionList(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("int1SectionList"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("int1SectionScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#int1SectionScroll { background: transparent; }"));
    outer->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("int1SectionContent"));
    content->setStyleSheet(QStringLiteral("QWidget#int1SectionContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(10, 6, 10, 10);
    // The cards have a layout of their own inside the content layout, so redraw() can empty it
    // without removing the stretch that keeps a short list at the top.
    m_column = new QVBoxLayout();
    m_column->setSpacing(8);
    contentLayout->addLayout(m_column);
    contentLayout->addStretch(1);
    // This has to come last, as redraw() works on m_column.
    redraw();
}

QList<Int1SectionCard *> Int1SectionList::cards() const
{
    QList<Int1SectionCard *> found;
    // Cards already taken out by redraw() are not found here, even while they still wait for
    // deletion.
    for (int at = 0; at < m_column->count(); ++at) {
        if (auto *card = qobject_cast<Int1SectionCard *>(m_column->itemAt(at)->widget())) {
            found.append(card);
        }
    }
    return found;
}

void Int1SectionList::redraw()
{
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The widget is hidden at once and deleted later, which keeps it valid for an event it may
    // still be handling and stops it from showing beneath the new cards.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const QString &letter : int1SectionLetters()) {
        if (int1SymbolsOfSection(letter).isEmpty() && int1PlatesOfSection(letter).isEmpty()) {
            continue;
        }
        // The guarded pointer turns null when the list is destroyed, so an action that outlives
        // the list does nothing.
        QPointer<Int1SectionList> self(this);
        m_column->addWidget(new Int1SectionCard(letter, [self, letter] {
            if (self) {
                pushInt1Page(self, new Int1SectionScreen(letter));
            }
        }));
    }
}

void Int1SectionList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        redraw();
    }
}

void Int1SectionList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // This runs at every show; the member flag keeps its value between shows, whereas a local one
    // would start again as false.
    followRebuilds(this, m_rebuildConnected, [this] {
        redraw();
    });
}

void pushInt1Page(QWidget *context, QWidget *page)
{
    // Returns without waiting for the push to finish, so callers cannot learn here when the page
    // is closed.
    startDetached(pushInt1PageTask(context, page));
}

} // namespace velmar
