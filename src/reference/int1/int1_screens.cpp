/*
 * Shows the INT 1 catalogue as screens: the plates and symbols of a section, one symbol, one
 * zoomable plate, and a searchable list of abbreviations. Int1Page supplies the app bar and a
 * scrolling column of rows; its three subclasses fill that column in redraw(), which empties it
 * and builds it again from the catalogue, texts, theme and font scale. Tapping a row that leads to
 * a symbol pushes a symbol screen holding its own copy. The plate viewer has no rows and wraps a
 * zoom view instead. The screens read the catalogue as it stands and start no load, so it must be
 * loaded beforehand.
 */
#include "reference/int1/int1_screens.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "platform/ui/icon_font.h"
#include "reference/int1/int1_widgets.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

constexpr int kInt1ActionIconSize = 26;
// One wheel notch (120 units) zooms by this factor; the keys + and − likewise.
constexpr double kInt1ZoomStep = 1.25;
// Measured in view pixels, so an arrow key moves the picture equally far at each zoom level.
constexpr double kInt1KeyPanStep = 60.0;

QString int1ScreenLabelCss(const TextStyle &style)
{
    return QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css());
}

QLabel *int1WrappedLabel(const QString &text, const QString &objectName, const TextStyle &style)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(int1ScreenLabelCss(style));
    return label;
}

// A default-constructed QColor is invalid, so a theme that has not set the colour gives white
// here. int1BarBackground() guards its colour in the same way.
QColor int1BarForeground()
{
    const QColor foreground = AppState::instance().colors.appBarForeground;
    return foreground.isValid() ? foreground : QColor(Qt::white);
}

QColor int1BarBackground()
{
    const QColor primary = AppState::instance().colors.primary;
    return primary.isValid() ? primary : QColor(0xFF1A2E52);
}

} // namespace

// The help button is created here but placed by the subclasses through setActions(), because the
// abbreviations screen puts a search button before it. Rows go into the nested m_column rather
// than directly into the content's layout, so clearRows() can empty it without removing the
// stretch that holds short pages at the top.
Int1Page::Int1Page(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::seaLightSoundSigns))
    , m_column(new QVBoxLayout())
{
    m_appBar->setBackVisible(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    auto *backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("int1PageScroll"));
    // A resizable content widget without a horizontal scroll bar takes the width of the viewport,
    // so long labels wrap instead of running off sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#int1PageScroll { background: transparent; }"));
    backgroundLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("int1PageContent"));
    // QScrollArea::setWidget() turns on the content's background filling, which would hide
    // PageBackground without this rule. The selector uses the object name so that the rule does
    // not spread to the rows; renaming the object means changing the selector too.
    content->setStyleSheet(QStringLiteral("QWidget#int1PageContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(8);
    contentLayout->addLayout(m_column);
    contentLayout->addStretch(1);
}

// Returns the row widgets from top to bottom, skipping layout items that hold no widget.
QList<QWidget *> Int1Page::rows() const
{
    QList<QWidget *> found;
    for (int at = 0; at < m_column->count(); ++at) {
        if (QWidget *widget = m_column->itemAt(at)->widget()) {
            found.append(widget);
        }
    }
    return found;
}

void Int1Page::clearRows()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The call may come from a handler of the very row being removed, so deletion waits
            // for the event loop. Until then the widget is still a child of the content and would
            // stay visible outside the layout, hence the hide().
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() passes ownership of the layout item to the caller; deleting the item does not
        // delete its widget.
        delete item;
    }
}

void Int1Page::addRow(QWidget *row)
{
    m_column->addWidget(row);
}

void Int1Page::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        m_help->retranslate();
        redraw();
    }
}

void Int1Page::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Rows fix their colours and font sizes in style sheets when they are built, so a rebuild has
    // to recreate them; restyling the bar alone would leave them in the old look.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        redraw();
    });
}

Int1SectionScreen::Int1SectionScreen(QString letter, QWidget *parent)
    : Int1Page(parent)
    , m_letter(std::move(letter))
{
    setObjectName(QStringLiteral("int1SectionScreen"));
    m_appBar->setActions({m_help});
    // Called here because a virtual call in the Int1Page constructor would not reach this class,
    // and m_letter would not be set yet.
    redraw();
}

// Plate cards come first, then the heading, then the symbol tiles. The heading only separates the
// two groups, so a section without plates starts directly with its tiles.
void Int1SectionScreen::redraw()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(m_letter + QStringLiteral(" — ") + int1SectionTitle(m_letter));
    clearRows();
    const QList<Int1Plate> plates = int1PlatesOfSection(m_letter);
    for (const Int1Plate &plate : plates) {
        auto *card = new Int1PlateCard(plate);
        card->setObjectName(QStringLiteral("int1PlateCard"));
        addRow(card);
    }
    if (!plates.isEmpty()) {
        auto *heading = new QLabel(texts.chartSymbolsTitle);
        heading->setObjectName(QStringLiteral("int1ChartSymbolsHeading"));
        heading->setContentsMargins(4, 8, 4, 0);
        heading->setStyleSheet(int1ScreenLabelCss(TextStyle{themeTextColor(), 13 * fontScale(), 700}));
        addRow(heading);
    }
    QPointer<Int1SectionScreen> self(this);
    for (const Int1Symbol &symbol : int1SymbolsOfSection(m_letter)) {
        // The handler outlives the temporary list this loop runs over, so it captures the symbol
        // by value. The QPointer turns null when the screen is destroyed, which makes a late tap
        // do nothing.
        auto *tile = new Int1SymbolTile(symbol, [self, symbol] {
            if (self) {
                pushInt1Page(self, new Int1SymbolScreen(symbol));
            }
        });
        tile->setObjectName(QStringLiteral("int1SymbolTile"));
        addRow(tile);
    }
}

Int1SymbolScreen::Int1SymbolScreen(Int1Symbol symbol, QWidget *parent)
    : Int1Page(parent)
    , m_symbol(std::move(symbol))
{
    setObjectName(QStringLiteral("int1SymbolScreen"));
    m_appBar->setActions({m_help});
    redraw();
}

void Int1SymbolScreen::redraw()
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    m_appBar->setTitle(m_symbol.id);
    clearRows();

    auto *card = new Int1Card({}, true);
    card->setObjectName(QStringLiteral("int1SymbolPictureCard"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    const QString path = int1SymbolPicturePath(m_symbol);
    // An empty path means that the symbol names no picture, and a note says so. A path whose
    // picture cannot be decoded is a different case and gets the broken-picture image below.
    if (path.isEmpty()) {
        auto *none = new QLabel(texts.noIllustration);
        none->setObjectName(QStringLiteral("int1NoIllustration"));
        none->setAlignment(Qt::AlignCenter);
        none->setStyleSheet(int1ScreenLabelCss(TextStyle{QColor(0, 0, 0, 138), 13 * fontScale(), 400, true}));
        cardLayout->addWidget(none);
    } else {
        QImage image = decodeInt1Picture(path);
        if (image.isNull()) {
            image = int1BrokenPicture(64);
        }
        auto *picture = new Int1FitPicture(std::move(image));
        picture->setObjectName(QStringLiteral("int1SymbolPicture"));
        picture->setMaximumHeight(260);
        cardLayout->addWidget(picture, 0, Qt::AlignHCenter);
    }
    addRow(card);

    addRow(int1WrappedLabel(m_symbol.section + QStringLiteral(" — ") + int1SectionTitle(m_symbol.section),
                            QStringLiteral("int1SymbolSection"),
                            TextStyle{text, 11 * fontScale(), 700}));
    addRow(int1WrappedLabel(m_symbol.text, QStringLiteral("int1SymbolText"), TextStyle{text, 13 * fontScale()}));
    addRow(int1WrappedLabel(
        texts.sourceNoaaUSChart, QStringLiteral("int1SymbolSource"), TextStyle{text, 11 * fontScale(), 400, true}));
}

Int1ZoomView::Int1ZoomView(QImage image, QWidget *parent)
    : QWidget(parent)
    , m_image(std::move(image))
{
    setObjectName(QStringLiteral("int1ZoomView"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    setMinimumSize(120, 120);
}

// The picture at zoom 1: as large as the view allows with its proportions kept, and centred. For
// example, an 800 x 400 picture in a 400 x 400 view becomes 400 x 200 at (0, 100). A null image
// gives an empty rectangle, which also makes clampPan() reset the pan to zero.
QRectF Int1ZoomView::fittedRect() const
{
    if (m_image.isNull()) {
        return {};
    }
    const QSizeF fitted = m_image.deviceIndependentSize().scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

// m_pan is the offset of the picture's centre from the view's centre, and m_zoom multiplies the
// fitted size. The centre is taken from a QRectF because QRect::center() rounds to whole pixels: a
// 400 pixel wide view gives 200 here, but 199 there.
QRectF Int1ZoomView::pictureRect() const
{
    const QRectF fitted = fittedRect();
    const QSizeF shown = fitted.size() * m_zoom;
    const QPointF centre = QRectF(rect()).center() + m_pan;
    return {centre - QPointF(shown.width() / 2, shown.height() / 2), shown};
}

void Int1ZoomView::clampPan()
{
    // The picture may move until its edge reaches the view's edge, never further; an axis on which it is
    // smaller than the view stays centred.
    const QSizeF shown = fittedRect().size() * m_zoom;
    // Half of what overhangs the view on each axis. The picture fitted to 400 x 200 in a 400 x 400
    // view measures 800 x 400 at zoom 2, so it may pan 200 pixels either way horizontally and not
    // at all vertically.
    const double slackX = std::max(0.0, (shown.width() - width()) / 2);
    const double slackY = std::max(0.0, (shown.height() - height()) / 2);
    m_pan.setX(std::clamp(m_pan.x(), -slackX, slackX));
    m_pan.setY(std::clamp(m_pan.y(), -slackY, slackY));
}

// Wheel and keys both zoom through here. With the view's centre at x = 200, no pan and the anchor
// at x = 300, going from zoom 1 to 2 gives a pan of 100 - 100 * 2 = -100: the picture's centre
// moves to 100 and the anchored point, now 200 from it, is still at 300. At a zoom limit the ratio
// is 1 and the pan stays unchanged. Near an edge, clampPan() may still shift the anchored point.
void Int1ZoomView::zoomAt(double zoom, QPointF anchor)
{
    const double next = std::clamp(zoom, 1.0, kMaxZoom);
    const QPointF centre = QRectF(rect()).center();
    // The picture point under the anchor stays under it: its offset from the picture's centre scales.
    const QPointF fromCentre = anchor - (centre + m_pan);
    m_pan = anchor - centre - fromCentre * (next / m_zoom);
    // The pan above needs the old zoom and clampPan() the new one, so the assignment has to stand
    // between them.
    m_zoom = next;
    clampPan();
    update();
}

void Int1ZoomView::panBy(QPointF delta)
{
    m_pan += delta;
    clampPan();
    update();
}

void Int1ZoomView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_image.isNull()) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_image);
}

void Int1ZoomView::wheelEvent(QWheelEvent *event)
{
    const double notches = event->angleDelta().y() / 120.0;
    // A purely horizontal scroll has no vertical delta; ignoring the event offers it to the parent
    // widget.
    if (notches == 0.0) {
        event->ignore();
        return;
    }
    // The exponent lets fine-grained wheels add up correctly: two half notches of 60 units
    // multiply to the same 1.25 as one full notch. A negative notch divides, giving a factor of
    // 0.8.
    zoomAt(m_zoom * std::pow(kInt1ZoomStep, notches), event->position());
    event->accept();
}

void Int1ZoomView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
    QWidget::mousePressEvent(event);
}

void Int1ZoomView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragFrom) {
        // Each move pans by the distance since the previous one. As the start point advances even
        // while the pan is held at its limit, dragging back moves the picture at once instead of
        // first covering the overshoot.
        panBy(event->position() - *m_dragFrom);
        m_dragFrom = event->position();
    }
    QWidget::mouseMoveEvent(event);
}

void Int1ZoomView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only releasing the left button ends the drag; another button released meanwhile leaves it
    // running.
    if (event->button() == Qt::LeftButton) {
        m_dragFrom.reset();
        setCursor(Qt::OpenHandCursor);
    }
    QWidget::mouseReleaseEvent(event);
}

// Handled keys return early and leave the event accepted, while others go to the base class, which
// passes them on to the parent. Key_Equal is included because plus shares that key on many
// keyboards and would otherwise need Shift.
void Int1ZoomView::keyPressEvent(QKeyEvent *event)
{
    const QPointF centre = QRectF(rect()).center();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomAt(m_zoom * kInt1ZoomStep, centre);
        return;
    case Qt::Key_Minus:
        zoomAt(m_zoom / kInt1ZoomStep, centre);
        return;
    // The arrows move the view over the picture, so the picture itself shifts the opposite way:
    // Left pushes it right and reveals more of its left side. At zoom 1 there is no overhang and
    // the arrows have no effect.
    case Qt::Key_Left:
        panBy({kInt1KeyPanStep, 0});
        return;
    case Qt::Key_Right:
        panBy({-kInt1KeyPanStep, 0});
        return;
    case Qt::Key_Up:
        panBy({0, kInt1KeyPanStep});
        return;
    case Qt::Key_Down:
        panBy({0, -kInt1KeyPanStep});
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void Int1ZoomView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The pan is kept in view pixels and its limits depend on the view's size, so an offset that
    // was allowed before the resize may now lie outside them.
    clampPan();
}

Int1PlateViewer::Int1PlateViewer(Int1Plate plate, QWidget *parent)
    : QWidget(parent)
    , m_plate(std::move(plate))
    , m_appBar(new AppBar())
    , m_view(nullptr)
{
    setObjectName(QStringLiteral("int1PlateViewer"));
    setAutoFillBackground(true);
    // Automatic background filling uses the Window role, so this gives the viewer the same white
    // that Int1ZoomView paints around the picture.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    m_appBar->setBackVisible(true);
    m_appBar->setTitle(m_plate.text);
    QImage image = decodeInt1Picture(int1PlatePicturePath(m_plate));
    if (image.isNull()) {
        image = int1BrokenPicture(96);
    }
    m_view = new Int1ZoomView(std::move(image));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_view, 1);
}

void Int1PlateViewer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The keys zoom and pan at once, without a click into the picture first.
    m_view->setFocus();
}

Int1AbbreviationsScreen::Int1AbbreviationsScreen(QWidget *parent)
    : Int1Page(parent)
    , m_titleStack(new QStackedWidget())
    , m_title(new QLabel())
    , m_field(new QLineEdit())
    , m_searchButton(new QToolButton())
{
    setObjectName(QStringLiteral("int1AbbreviationsScreen"));
    m_title->setObjectName(QStringLiteral("int1AbbreviationsTitle"));
    m_field->setObjectName(QStringLiteral("int1AbbreviationsSearch"));
    m_field->setFrame(false);
    m_titleStack->addWidget(m_title);
    m_titleStack->addWidget(m_field);
    m_titleStack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));
    m_appBar->setTitleWidget(m_titleStack);
    m_searchButton->setObjectName(QStringLiteral("int1AbbreviationsSearchButton"));
    m_searchButton->setAutoRaise(true);
    m_searchButton->setCursor(Qt::PointingHandCursor);
    m_searchButton->setFixedSize(48, 48);
    m_searchButton->setIconSize(QSize(kInt1ActionIconSize, kInt1ActionIconSize));
    m_appBar->setActions({m_searchButton, m_help});
    connect(m_searchButton, &QToolButton::clicked, this, [this] {
        toggleSearch();
    });
    // Each edit rebuilds only the rows. The field itself sits in the app bar, so it keeps its
    // focus and cursor while the list changes beneath it.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        redrawList();
    });
    redraw();
}

// Opening and closing the search both start from an empty query, so either way the full list
// returns.
void Int1AbbreviationsScreen::toggleSearch()
{
    m_searchMode = !m_searchMode;
    m_query.clear();
    {
        // Without the blocker, clearing a filled field would emit textChanged and build the list
        // once more before the redrawList() below. Since that signal is held back, m_query has to
        // be cleared separately above.
        const QSignalBlocker quiet(m_field);
        m_field->clear();
    }
    // The cast gives both branches a common type, as QLineEdit and QLabel pointers do not convert
    // to each other.
    m_titleStack->setCurrentWidget(m_searchMode ? static_cast<QWidget *>(m_field) : m_title);
    restyleBar();
    if (m_searchMode) {
        m_field->setFocus();
    }
    redrawList();
}

// Applies everything in the bar that depends on texts, theme, font scale or search mode, so both
// redraw() and toggleSearch() have to run it. The field's content is left alone, and a rebuild
// during a search keeps the query.
void Int1AbbreviationsScreen::restyleBar()
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor foreground = int1BarForeground();
    m_title->setText(texts.abbreviations);
    m_title->setStyleSheet(int1ScreenLabelCss(textStyleTitleAccent()));
    m_field->setPlaceholderText(texts.numberAbbreviationOrTerm);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { %1 background: transparent; border: none; }")
                               .arg(TextStyle{foreground, 16 * fontScale()}.css()));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::PlaceholderText, withAlpha(foreground, 153));
    palette.setColor(QPalette::Text, foreground);
    m_field->setPalette(palette);
    m_searchButton->setIcon(mdiIcon(m_searchMode ? u"close" : u"magnify", foreground, kInt1ActionIconSize));
    m_searchButton->setToolTip(m_searchMode ? texts.close : texts.searchReference);
}

void Int1AbbreviationsScreen::redraw()
{
    restyleBar();
    redrawList();
}

void Int1AbbreviationsScreen::redrawList()
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    clearRows();
    const QList<Int1Abbreviation> shown = filterInt1Abbreviations(m_query);
    // A blank query matches every abbreviation, so without a search this message appears only when
    // the catalogue has none.
    if (shown.isEmpty()) {
        auto *none = new QLabel(texts.noResultsReference);
        none->setObjectName(QStringLiteral("int1AbbreviationsNoResults"));
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 40, 0, 0);
        none->setStyleSheet(int1ScreenLabelCss(TextStyle{text, 13 * fontScale()}));
        addRow(none);
        return;
    }
    QPointer<Int1AbbreviationsScreen> self(this);
    for (const Int1Abbreviation &abbreviation : shown) {
        // Only the first id is tried. If there is none, or no symbol has it, the card gets an
        // empty tap handler and no chevron, even when later ids would match.
        const std::optional<Int1Symbol> symbol =
            abbreviation.entries.isEmpty() ? std::nullopt : int1FindSymbol(abbreviation.entries.constFirst());
        std::function<void()> onTap;
        if (symbol) {
            // Copies the symbol out of the optional, which ends with this loop pass, long before a
            // tap can arrive.
            onTap = [self, symbol = *symbol] {
                if (self) {
                    pushInt1Page(self, new Int1SymbolScreen(symbol));
                }
            };
        }
        auto *card = new Int1Card(onTap);
        card->setObjectName(QStringLiteral("int1AbbreviationCard"));
        card->setProperty("abbreviation", abbreviation.abbreviation);
        card->setAccessibleName(abbreviation.abbreviation);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 10, 12, 10);
        row->setSpacing(10);
        auto *lines = new QVBoxLayout();
        lines->setSpacing(3);
        auto *first = new QHBoxLayout();
        first->setSpacing(8);
        auto *name = new QLabel(abbreviation.abbreviation);
        name->setObjectName(QStringLiteral("int1AbbreviationName"));
        name->setStyleSheet(int1ScreenLabelCss(TextStyle{text, 13 * fontScale(), 700}));
        first->addWidget(name);
        if (abbreviation.international) {
            auto *badge = new QLabel(QStringLiteral("INT"));
            badge->setObjectName(QStringLiteral("int1InternationalBadge"));
            // The two-argument arg() fills both placeholders in one pass, so nothing in the first
            // text can be mistaken for %2.
            badge->setStyleSheet(
                QStringLiteral("QLabel { %1 background: %2; border-radius: 4px; padding: 1px 6px; }")
                    .arg(TextStyle{int1BarForeground(), 10 * fontScale(), 700}.css(), cssRgba(int1BarBackground())));
            first->addWidget(badge, 0, Qt::AlignVCenter);
        }
        first->addStretch(1);
        lines->addLayout(first);
        auto *meaning = new QLabel(int1AbbreviationSubtitle(abbreviation, texts.see));
        meaning->setObjectName(QStringLiteral("int1AbbreviationMeaning"));
        meaning->setWordWrap(true);
        meaning->setStyleSheet(int1ScreenLabelCss(TextStyle{text, 11 * fontScale()}));
        lines->addWidget(meaning);
        row->addLayout(lines, 1);
        if (symbol) {
            row->addWidget(int1Chevron(), 0, Qt::AlignVCenter);
        }
        addRow(card);
    }
}

} // namespace velmar
