/*
 * Shows questions and messages as a layer painted inside the window they cover, and lets
 * coroutines await the answer. The setters of AppDialog feed layoutCard(), which measures title,
 * content and buttons and places the card; the paint code then draws barrier, shadow and card
 * around that geometry. A dialog ends through closeWith(), which stores a value, or through
 * reject(), which stores none. openDialog() shows the dialog, suspends its coroutine on a
 * DialogOutcome, and deletes the dialog once the coroutine has resumed. The show functions build a
 * dialog, set its first focus while it is still hidden, and turn the awaited QVariant into their
 * own result.
 */
#include "app/widgets/dialogs.h"

#include "app/app_keys.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <coroutine>

namespace velmar
{
namespace
{

// Padding inside the card: the title and content stand 24 px from its edges, the actions 8 px.
constexpr int kCardPadding = 24;
// Stands inside the title holder's own bottom margin, so it goes away together with the title.
constexpr int kTitleGap = 16;
constexpr int kActionsPadding = 8;
// The barrier behind a dialog: black at 54 %.
constexpr int kBackdropAlpha = 138;

// Read anew on each call, so a dialog built after the setting changes gets the new colour. The
// second argument is red 255, green 193, blue 7; QColor ignores the alpha byte of a plain QRgb
// value, which makes it opaque.
QColor highlightColor()
{
    return colorOr(AppState::instance().colors.highlight, QColor(0xFFFFC107));
}

// Returned by reference, so that setExternalUrlOpener() writes the same object openExternalLink()
// reads. As a local static it is built on first use, whatever the order in which other statics
// start.
ExternalUrlOpener &urlOpener()
{
    static ExternalUrlOpener opener;
    return opener;
}

// A running text of a dialog: word-wrapped, selectable with the mouse so that errors can be copied.
QLabel *bodyLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Messages can carry error text or user input; as plain text, angle brackets in them are shown
    // and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Selecting by mouse gives the label click focus but not Tab focus, so focusNextPrevChild()
    // passes it by.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

// The link of the information dialog: underlined text in the highlight colour that opens its address on a
// click, Enter or Space; reachable with Tab.
class DialogLink : public QLabel
{
public:
    // The shown text may differ from the address: showInfoDialog() passes a label when it has one.
    // The tool tip therefore shows where the link leads.
    DialogLink(const QString &text, QString link, QWidget *parent)
        : QLabel(text, parent)
        , m_link(std::move(link))
    {
        setObjectName(QStringLiteral("link"));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setIndent(0);
        setMargin(0);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(m_link);
        TextStyle style = textStyleBody();
        style.color = highlightColor();
        setStyleSheet(QStringLiteral("QLabel { %1 text-decoration: underline; background: transparent;"
                                     " border-radius: 4px; padding: 2px 0px; margin: 0px; }"
                                     "QLabel:focus { background: %2; }")
                          .arg(style.css(), cssRgba(withAlpha(highlightColor(), 40))));
        // Never wider than its text needs, so the clickable area and the focus background end with
        // the words and do not span the card.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Opens on release, and only while the pointer is still over the label: a press that is
        // dragged away opens nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            openExternalLink(m_link);
            event->accept();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Handled here and accepted, these keys do not travel up to the dialog, whose default
        // action in showInfoDialog() would close it. Other keys go on to the base class, which
        // leaves Escape for the dialog.
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            openExternalLink(m_link);
            event->accept();
            return;
        default:
            QLabel::keyPressEvent(event);
        }
    }

private:
    QString m_link;
};

// Hands a dialog's outcome to the coroutine that awaits it; lives in that coroutine's frame. The first
// outcome wins. The coroutine resumes from the event loop, never inside the dialog's signal or destructor.
class DialogOutcome
{
public:
    // Receiver of the connections and of the resume timer. When the coroutine's frame is destroyed
    // this object goes with it, which cuts the connections and drops a pending timer, so no
    // callback reaches a dead outcome.
    [[nodiscard]] QObject *context() { return &m_context; }

    void finish(const QVariant &value)
    {
        // A dialog can report twice: closed with true and then destroyed before the timer fires,
        // it still yields true and not the empty value.
        if (m_value.has_value()) {
            return;
        }
        m_value = value;
        // Without a waiter the outcome came before the coroutine suspended. Nothing has to be
        // resumed then: await_ready() finds the value and the coroutine runs straight on.
        if (m_waiter) {
            // The handle is copied into the callback. By the time the timer fires, the signal that
            // brought the outcome has unwound, so the coroutine may delete the dialog.
            QTimer::singleShot(0, &m_context, [waiter = m_waiter] {
                waiter.resume();
            });
        }
    }

    // The awaitable: completes with the outcome.
    [[nodiscard]] auto wait()
    {
        // The outcome stores a single handle, so one coroutine at a time can wait for it; a second
        // one would replace the first, which would then stay suspended.
        struct Awaiter {
            DialogOutcome *outcome;

            bool await_ready() const noexcept { return outcome->m_value.has_value(); }

            void await_suspend(std::coroutine_handle<> waiter) noexcept { outcome->m_waiter = waiter; }

            QVariant await_resume() const { return outcome->m_value.value_or(QVariant()); }
        };

        return Awaiter{this};
    }

private:
    QObject m_context;
    // Empty until finish() runs. An invalid QVariant is an outcome too, the one a destroyed dialog
    // leaves, which is why the optional wraps it.
    std::optional<QVariant> m_value;
    // Null until a coroutine suspends in wait().
    std::coroutine_handle<> m_waiter;
};

// The widget is returned without a parent; setContent() hands it to the scroll area, which then
// owns it. showInfoDialog() relies on the QVBoxLayout and on the label being its first item, since
// it inserts the link at indexes 1 and 2.
QWidget *messageContent(const QString &message)
{
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel *text = bodyLabel(message, textStyleBody(), content);
    text->setObjectName(QStringLiteral("message"));
    column->addWidget(text);
    // Takes up the spare height when the content box is taller than the text, so the message stays
    // at the top.
    column->addStretch(1);
    return content;
}

// Which button of a yes/no question Enter presses and the focus starts on.
enum class QuestionDefault { confirm, cancel };

// The yes/no question without typed confirmation, not yet opened: closes with true through the confirm
// button and with false through the cancel button.
AppDialog *questionDialog(const QString &cancelLabel,
                          const QString &confirmLabel,
                          const QString &message,
                          QWidget *context,
                          const QString &title,
                          QuestionDefault preferred)
{
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    dialog->setTitle(title);
    // Called without a height argument, so the declared default decides how the box is sized; the
    // message scrolls when it does not fit.
    dialog->setContent(messageContent(message));
    QPushButton *cancel = dialog->addTextAction(cancelLabel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *confirm = dialog->addTextAction(confirmLabel);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    // addTextAction() switches this off. With it on for both buttons, the one that holds the focus
    // becomes the default: after Tab to the other button, Enter presses that one.
    confirm->setAutoDefault(true);
    cancel->setAutoDefault(true);
    QPushButton *first = preferred == QuestionDefault::confirm ? confirm : cancel;
    first->setDefault(true);
    // Escape and a click on the barrier go through reject() and store no value here. The callers
    // read the result with toBool(), which makes an invalid QVariant false, the same as this
    // button.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(false);
    });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(true);
    });
    // The dialog is still hidden. Qt remembers the widget as the dialog's focusWidget(), where
    // takeFocus() looks first when the dialog is shown.
    first->setFocus();
    return dialog;
}

} // namespace

// The last return serves both `nothing` and a value outside the enumeration. Without a default
// branch, compilers can warn when an enumerator is added and not handled.
QString addChangeFunctionText(AddChangeFunction value)
{
    switch (value) {
    case AddChangeFunction::add:
        return QStringLiteral("AddChangeFunction.add");
    case AddChangeFunction::change:
        return QStringLiteral("AddChangeFunction.change");
    case AddChangeFunction::nothing:
        break;
    }
    return QStringLiteral("AddChangeFunction.nothing");
}

// Same pattern as addChangeFunctionText(). The text repeats the enumerator's spelling in the code,
// so whatever compares these strings depends on that exact spelling.
QString modelStateText(ModelState value)
{
    switch (value) {
    case ModelState::filled:
        return QStringLiteral("ModelState.filled");
    case ModelState::empty:
        return QStringLiteral("ModelState.empty");
    case ModelState::unkown:
        break;
    }
    return QStringLiteral("ModelState.unkown");
}

void clearTextField(QLineEdit *field)
{
    if (field == nullptr) {
        return;
    }
    // Discards a composition still open in the input method, which could otherwise be committed
    // into the field after it was emptied. The input method is shared by the application, so
    // without the focus test a composition in another field would be lost.
    if (field->hasFocus()) {
        QGuiApplication::inputMethod()->reset();
    }
    // Besides emptying the field, setText() drops its undo history, so the cleared text does not
    // come back with undo.
    field->setText(QString());
    field->setCursorPosition(0);
}

// The multi-line counterpart: a null field is ignored, an open composition is dropped first, and
// setPlainText() clears the undo history as well.
void clearTextField(QPlainTextEdit *field)
{
    if (field == nullptr) {
        return;
    }
    if (field->hasFocus()) {
        QGuiApplication::inputMethod()->reset();
    }
    field->setPlainText(QString());
    field->moveCursor(QTextCursor::Start);
}

// Lets through web addresses with a host and mail addresses with a recipient. A local file, a
// custom scheme or a text without a scheme is refused.
bool isOpenableLink(const QUrl &url)
{
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    // A mailto URL has no host; its recipient stands in the path. "mailto:" alone, or one with
    // nothing but a subject, has an empty path and is refused.
    if (scheme == QLatin1String("mailto")) {
        return !url.path().isEmpty();
    }
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openExternalLink(const QString &link)
{
    // Strict mode does not repair the text: a blank inside the address makes the URL invalid and
    // the call returns false. Blanks around it are trimmed first, so they do no harm.
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!isOpenableLink(url)) {
        return false;
    }
    // The replacement sees only links that passed the check above, and its answer becomes the
    // result of this call.
    if (const ExternalUrlOpener &opener = urlOpener()) {
        return opener(url);
    }
    return QDesktopServices::openUrl(url);
}

// An empty function brings back the desktop's own handler, because openExternalLink() tests the
// opener at each call.
void setExternalUrlOpener(ExternalUrlOpener opener)
{
    urlOpener() = std::move(opener);
}

// The parent is the window of `context`, not `context` itself, so the layer covers the whole
// window and is deleted with it. Without a context the dialog is a top-level window and m_host
// stays null; the methods below branch on that.
AppDialog::AppDialog(QWidget *context)
    : QDialog(context != nullptr ? context->window() : nullptr,
              Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_host(context != nullptr ? context->window() : nullptr)
    , m_card(new QWidget(this))
    , m_cardLayout(new QVBoxLayout(m_card))
    , m_contentBox(new QScrollArea(m_card))
    , m_contentRow(new QHBoxLayout())
    , m_actions(new QWidget(m_card))
    , m_actionsLayout(new QHBoxLayout(m_actions))
{
    if (m_host != nullptr) {
        // A layer inside the host window rather than a window of its own: its translucent backdrop is
        // painted over the page by the application, which needs no compositor.
        setWindowFlags(Qt::Widget);
        // Not shown with its window until open() shows it.
        hide();
        // Controls of the subclasses take the focus while the dialog is still hidden; remember where it was.
        QWidget *focus = QApplication::focusWidget();
        // Focus in some other window is not remembered, so closing this dialog does not pull it
        // over from there.
        if (focus != nullptr && focus->window() == m_host) {
            m_returnFocus = focus;
        }
    } else {
        // The card has rounded corners; in a window of its own, the pixels outside them must be
        // see-through.
        setAttribute(Qt::WA_TranslucentBackground);
    }
    setSizeGripEnabled(false);
    m_card->setObjectName(QStringLiteral("dialogCard"));

    // The card layout sets only the top padding. Title, content and buttons bring their own side
    // margins, which lets the buttons stand closer to the edge than the text.
    m_cardLayout->setContentsMargins(0, kCardPadding, 0, 0);
    m_cardLayout->setSpacing(0);

    m_contentBox->setObjectName(QStringLiteral("contentBox"));
    m_contentBox->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the box, so its labels wrap there instead of asking for a
    // horizontal scroll bar.
    m_contentBox->setWidgetResizable(true);
    m_contentBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Reaches the scroll area and the content widget below its viewport. Both must be transparent,
    // because the card's colour is painted by the dialog itself in paintEvent().
    m_contentBox->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_contentBox->viewport()->setAutoFillBackground(false);
    // The box is a stop of Tab (where the arrow keys scroll it) only while its content does not fit.
    m_contentBox->setFocusPolicy(Qt::NoFocus);
    // A range changes when the content grows as well as when the box shrinks. A maximum above 0
    // means that something is out of sight.
    for (QScrollBar *bar : {m_contentBox->verticalScrollBar(), m_contentBox->horizontalScrollBar()}) {
        connect(bar, &QScrollBar::rangeChanged, m_contentBox, [box = m_contentBox] {
            const bool scrolls = box->verticalScrollBar()->maximum() > 0 || box->horizontalScrollBar()->maximum() > 0;
            box->setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
        });
    }
    m_contentRow->setContentsMargins(kCardPadding, 0, kCardPadding, kCardPadding);
    m_contentRow->addWidget(m_contentBox);
    m_cardLayout->addLayout(m_contentRow);

    m_actionsLayout->setContentsMargins(kActionsPadding, 0, kActionsPadding, kActionsPadding);
    m_actionsLayout->setSpacing(8);
    // Comes before the buttons and pushes them to the trailing edge, where they line up in the
    // order they are added.
    m_actionsLayout->addStretch(1);
    m_cardLayout->addWidget(m_actions);

    if (m_host != nullptr) {
        // From the host the filter learns of a new size, which the layer must follow, and of the
        // window being hidden, which rejects the dialog.
        m_host->installEventFilter(this);
        setGeometry(m_host->rect());
    }
}

void AppDialog::setTitle(const QString &title)
{
    setWindowTitle(title);
    // An empty title removes the widget with its gap, not just its text, so the content moves up
    // to the card's padding.
    if (title.isEmpty()) {
        delete m_title;
        m_title = nullptr;
        layoutCard();
        return;
    }
    // Created without a parent, since setTitleWidget() puts it into its holder right away.
    QLabel *label = bodyLabel(title, dialogTitleStyle(), nullptr);
    label->setObjectName(QStringLiteral("title"));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    setTitleWidget(label);
}

void AppDialog::setTitleWidget(QWidget *title)
{
    // Deletes the earlier holder with whatever it contains, so `title` must not be the widget that
    // is already shown. The new one belongs to the dialog from here on.
    delete m_title;
    auto *holder = new QWidget(m_card);
    auto *row = new QVBoxLayout(holder);
    row->setContentsMargins(cardPadding(), 0, cardPadding(), kTitleGap);
    row->setSpacing(0);
    title->setParent(holder);
    row->addWidget(title);
    m_title = holder;
    // A sheet has its drag handle at index 0, so the title goes below it at index 1; a centred
    // dialog has the title first.
    m_cardLayout->insertWidget(m_dragHandle != nullptr ? 1 : 0, holder);
    layoutCard();
}

void AppDialog::setContent(QWidget *content, ContentHeight height)
{
    m_contentHeight = height;
    content->setAutoFillBackground(false);
    // The scroll area takes ownership and deletes the content it held before.
    m_contentBox->setWidget(content);
    // Lets eventFilter() see the content's layout requests, so a text that grows while the dialog
    // is open makes the card grow with it.
    content->installEventFilter(this);
    layoutCard();
}

// Can narrow the content but not widen it beyond kContentWidth. A small window narrows it further
// in layoutCard(), and a bottom sheet ignores the value.
void AppDialog::setContentWidth(int width)
{
    m_contentWidth = qBound(1, width, kContentWidth);
    layoutCard();
}

// Counts only while the content was not set with ContentHeight::content: in that mode layoutCard()
// measures the content and leaves this value aside.
void AppDialog::setContentHeight(int height)
{
    m_fixedContentHeight = qMax(1, height);
    layoutCard();
}

void AppDialog::setPlacement(Placement placement)
{
    // Without a host there is no window edge for a sheet to stand on, so the call has no effect.
    if (m_host == nullptr || placement == m_placement) {
        return;
    }
    // Must be stored before the next lines: cardPadding() and isSheet() both read it.
    m_placement = placement;
    const int padding = cardPadding();
    if (isSheet()) {
        m_dragHandle = new QWidget(m_card);
        m_dragHandle->setObjectName(QStringLiteral("sheetDragHandle"));
        // The handle takes the place of the card's top padding, hence the zero margin set below.
        // layoutCard() counts its height instead of the upper padding.
        m_dragHandle->setFixedHeight(padding + 8);
        m_dragHandle->setCursor(Qt::OpenHandCursor);
        auto *row = new QHBoxLayout(m_dragHandle);
        row->setContentsMargins(0, 0, 0, 0);
        auto *pill = new QFrame(m_dragHandle);
        pill->setFixedSize(32, 4);
        pill->setStyleSheet(QStringLiteral("QFrame { border: none; border-radius: 2px; background: %1; }")
                                .arg(cssRgba(withAlpha(themeTextColor(), 90))));
        row->addWidget(pill, 0, Qt::AlignCenter);
        // The handle has no mouse code of its own; eventFilter() passes its events to
        // handleDrag().
        m_dragHandle->installEventFilter(this);
        m_cardLayout->insertWidget(0, m_dragHandle);
        m_cardLayout->setContentsMargins(0, 0, 0, 0);
    } else {
        delete m_dragHandle;
        m_dragHandle = nullptr;
        m_cardLayout->setContentsMargins(0, padding, 0, 0);
    }
    m_contentRow->setContentsMargins(padding, 0, padding, padding);
    if (m_title != nullptr) {
        // The holder got its margins from the placement in force when the title was set, so they
        // are brought up to date here.
        m_title->layout()->setContentsMargins(padding, 0, padding, kTitleGap);
    }
    layoutCard();
}

void AppDialog::setSheetHeights(double initial, double minimum, double maximum)
{
    // Heights are shares of the window, and the start value is brought into the limits: initial
    // 0.3 with minimum 0.4 and maximum 0.9 starts at 0.4. The minimum must not exceed the maximum.
    m_sheetHeights = SheetHeights{qBound(minimum, initial, maximum), minimum, maximum};
    layoutCard();
}

// The settled share: a drag in progress counts only once the button is released. Nothing is
// returned before setSheetHeights() was called.
std::optional<double> AppDialog::sheetHeight() const
{
    if (!m_sheetHeights.has_value()) {
        return std::nullopt;
    }
    return m_sheetHeights->current;
}

int AppDialog::cardPadding() const
{
    return isSheet() ? kSheetPadding : kCardPadding;
}

// setPlacement() creates and deletes the drag handle in step with this answer, and layoutCard()
// uses the handle without a null check whenever it is true.
bool AppDialog::isSheet() const
{
    return m_host != nullptr && m_placement == Placement::bottomSheet;
}

// Takes global positions because the handle moves along with the card; measured against the handle
// itself, the distance would shift with each step of the drag.
void AppDialog::handleDrag(QEvent::Type type, int globalY)
{
    if (type == QEvent::MouseButtonPress) {
        m_dragStartY = globalY;
        m_dragOffset = 0;
        m_dragHandle->setCursor(Qt::ClosedHandCursor);
        return;
    }
    // A move or release without a left press before it belongs to no drag.
    if (!m_dragStartY.has_value()) {
        return;
    }
    if (m_sheetHeights.has_value()) {
        // A sheet of a share of the window follows the handle up and down; below its least height it closes.
        m_dragOffset = globalY - *m_dragStartY;
        if (type == QEvent::MouseButtonRelease) {
            m_dragStartY.reset();
            m_dragHandle->setCursor(Qt::OpenHandCursor);
            const double windowHeight = qMax(1, height());
            // In a window 800 px high with a share of 0.5, dragging 80 px down gives 0.4 and
            // dragging 80 px up gives 0.6.
            const double share = m_sheetHeights->current - m_dragOffset / windowHeight;
            // The distance is now part of `share`. Left in place, layoutCard() would subtract it a
            // second time.
            m_dragOffset = 0;
            if (share < m_sheetHeights->minimum) {
                reject();
                return;
            }
            // The minimum was tested above, so only the upper limit is left to apply.
            m_sheetHeights->current = qMin(share, m_sheetHeights->maximum);
        }
        layoutCard();
        return;
    }
    // Only downwards: the sheet never lifts off the window's bottom edge.
    m_dragOffset = qMax(0, globalY - *m_dragStartY);
    if (type == QEvent::MouseButtonRelease) {
        m_dragStartY.reset();
        m_dragHandle->setCursor(Qt::OpenHandCursor);
        // Closes when the card was pulled down by more than a third of its height. For a card of
        // 300 px, 100 px brings it back and 101 px closes it; multiplying keeps the test in whole
        // numbers.
        const bool dismiss = m_dragOffset * 3 > m_card->height();
        m_dragOffset = 0;
        if (dismiss) {
            reject();
            return;
        }
    }
    layoutCard();
}

QToolButton *dialogIconButton(QStringView mdiName, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    // At a scale of 1 the icon measures 24 px and the button 40 px; half of that, 20 px, as corner
    // radius makes its background a circle.
    const int size = qRound(24 * iconScale());
    button->setIcon(mdiIcon(mdiName, themeTextColor(), size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(toolTip);
    // The button shows no text, so assistive tools get their name for it from here.
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    const int extent = size + 16;
    button->setFixedSize(extent, extent);
    // The states have equal weight in the style sheet, so the later rule wins: pressed over focus,
    // focus over hover.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; border-radius: %1px;"
                                         " background: transparent; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:focus { background: %3; }"
                                         "QToolButton:pressed { background: %4; }")
                              .arg(extent / 2)
                              .arg(cssRgba(withAlpha(themeTextColor(), 20)),
                                   cssRgba(withAlpha(themeTextColor(), 36)),
                                   cssRgba(withAlpha(themeTextColor(), 52))));
    return button;
}

// The button belongs to the action row and follows those added before; the caller connects its
// click.
QToolButton *AppDialog::addIconAction(QStringView mdiName, const QString &toolTip)
{
    QToolButton *button = dialogIconButton(mdiName, toolTip, m_actions);
    m_actionsLayout->addWidget(button);
    layoutCard();
    return button;
}

QPushButton *AppDialog::addTextAction(const QString &label)
{
    auto *button = new QPushButton(label, m_actions);
    button->setFlat(true);
    // In a QDialog, push buttons are auto-default from the start, and Enter could then press one
    // nobody chose. Callers that want this turn it on again, as questionDialog() does.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    const QColor ink = button->palette().color(QPalette::ButtonText);
    button->setStyleSheet(QStringLiteral("QPushButton:focus { background: %1; }").arg(cssRgba(withAlpha(ink, 36))));
    m_actionsLayout->addWidget(button);
    layoutCard();
    return button;
}

// Runs on Enter without modifiers when the focused control left the key unused, and goes before
// the default button of QDialog. An empty function switches it off.
void AppDialog::setDefaultAction(std::function<void()> action)
{
    m_defaultAction = std::move(action);
}

void AppDialog::closeWith(QVariant value)
{
    // The value must be stored before done(), which emits finished(): openDialog() reads
    // closeValue() inside that signal.
    m_closeValue = std::move(value);
    done(QDialog::Accepted);
}

void AppDialog::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isSheet()) {
        // With a host the dialog is as large as the window, so filling its own area dims the whole
        // page.
        painter.fillRect(rect(), QColor(0, 0, 0, kBackdropAlpha));
        const QRectF card = m_card->geometry();
        const qreal r = kSheetCornerRadius;
        // Square at the bottom: the sheet stands on the window's edge.
        QPainterPath sheet;
        sheet.moveTo(card.left(), card.bottom() + 1);
        sheet.lineTo(card.left(), card.top() + r);
        // Qt counts angles anticlockwise from three o'clock: starting at 180 and sweeping by -90
        // runs from the left edge round to the top edge. The second arc goes on from 90 to the
        // right edge.
        sheet.arcTo(QRectF(card.left(), card.top(), 2 * r, 2 * r), 180, -90);
        sheet.lineTo(card.right() + 1 - r, card.top());
        sheet.arcTo(QRectF(card.right() + 1 - 2 * r, card.top(), 2 * r, 2 * r), 90, -90);
        sheet.lineTo(card.right() + 1, card.bottom() + 1);
        sheet.closeSubpath();
        painter.setPen(Qt::NoPen);
        // Eight nested shapes of faint black add up: the outermost ring is covered once, the strip
        // next to the card eight times, about 17 % black. The sheet is drawn last and hides what
        // lies beneath it.
        for (int i = 8; i >= 1; --i) {
            painter.setBrush(QColor(0, 0, 0, 6));
            painter.drawRoundedRect(card.adjusted(-i, -i, i, i), r + i, r + i);
        }
        painter.setBrush(themeBackgroundColor());
        painter.drawPath(sheet);
        return;
    }
    if (m_host != nullptr) {
        painter.fillRect(rect(), QColor(0, 0, 0, kBackdropAlpha));
        // Elevation: a soft shadow that darkens towards the card and falls slightly downwards.
        const QRectF card = m_card->geometry();
        painter.setPen(Qt::NoPen);
        // The same layering with ten shapes, about 24 % black at the card. Moved down by 3 px, the
        // shadow reaches 13 px below the card but only 7 px above it.
        for (int i = 10; i >= 1; --i) {
            painter.setBrush(QColor(0, 0, 0, 7));
            painter.drawRoundedRect(card.adjusted(-i, -i + 3, i, i + 3), kCornerRadius + i, kCornerRadius + i);
        }
    } else {
        // Source mode replaces the pixels including their alpha. Painting transparent in the usual
        // mode would change nothing and leave old content in the corners.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeBackgroundColor());
    painter.drawRoundedRect(QRectF(m_card->geometry()), kCornerRadius, kCornerRadius);
}

void AppDialog::mousePressEvent(QMouseEvent *event)
{
    // Press and release must both fall on the barrier to close the dialog, so a press that starts
    // on the card and ends outside it does not. Without a host the card fills the dialog and there
    // is no barrier to hit.
    m_pressOnBackdrop = event->button() == Qt::LeftButton && !m_card->geometry().contains(event->position().toPoint());
    QDialog::mousePressEvent(event);
}

void AppDialog::mouseReleaseEvent(QMouseEvent *event)
{
    const bool onBackdrop = m_pressOnBackdrop && event->button() == Qt::LeftButton
                            && !m_card->geometry().contains(event->position().toPoint());
    m_pressOnBackdrop = false;
    if (onBackdrop) {
        reject();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void AppDialog::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Arrives here only if the focused control did not use the key. The visibility test keeps
    // another Enter from running the action once the dialog is closed.
    if (enter && event->modifiers() == Qt::NoModifier && m_defaultAction && isVisible()) {
        m_defaultAction();
        return;
    }
    // QDialog does the rest: Enter presses the default button and Escape rejects.
    QDialog::keyPressEvent(event);
}

bool AppDialog::event(QEvent *event)
{
    // The shortcuts of the covered window wait while the dialog is open; only the quit keys still act.
    if (event->type() == QEvent::ShortcutOverride && m_host != nullptr) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override tells Qt to deliver the keys as an ordinary key press instead of
        // triggering a shortcut, so text fields in the dialog still receive them.
        if (QKeySequence(key->keyCombination()) != quitShortcut()) {
            event->accept();
            return true;
        }
    }
    return QDialog::event(event);
}

bool AppDialog::focusNextPrevChild(bool next)
{
    if (m_host == nullptr || isHidden()) {
        // A window of its own has a focus chain without any foreign page in it, so the standard
        // handling will do.
        return QDialog::focusNextPrevChild(next);
    }
    // Tab and Backtab go round the card's controls and never reach the page beneath.
    QWidget *const start = QApplication::focusWidget() != nullptr && isAncestorOf(QApplication::focusWidget())
                               ? QApplication::focusWidget()
                               : this;
    // The focus chain is a ring through the whole window, so the walk ends back at `start`. The
    // test runs before the end condition: a lone control finds itself again and keeps the focus,
    // while a card without controls returns false. Widgets with a focus proxy are skipped, as the
    // focus would land on another widget.
    QWidget *candidate = start;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != this && isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && candidate->focusProxy() == nullptr) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start);
    return false;
}

void AppDialog::showEvent(QShowEvent *event)
{
    if (m_host != nullptr) {
        // Above everything else in the window, also above the dialogs opened before.
        raise();
        QWidget *focus = QApplication::focusWidget();
        // The focus may have moved since the constructor noted it. Focus inside the dialog does
        // not count, because the dialog's builders place it there before the dialog is shown.
        if (focus != nullptr && focus->window() == m_host && !isAncestorOf(focus)) {
            m_returnFocus = focus;
        }
    }
    followHost();
    QDialog::showEvent(event);
    // QDialog may position the dialog itself when it is shown; this puts it back over the host.
    followHost();
    layoutCard();
    // A spontaneous event comes from the window system, for instance when a minimised window
    // returns; the focus is then left where it was.
    if (m_host != nullptr && !event->spontaneous()) {
        takeFocus();
    }
}

void AppDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (m_host == nullptr || event->spontaneous()) {
        return;
    }
    QWidget *focus = QApplication::focusWidget();
    // Focus that has already gone elsewhere, say to another dialog, is left alone. No focus at all
    // counts as inside, since hiding the focused control can clear it.
    const bool focusInside = focus == nullptr || focus == this || isAncestorOf(focus);
    if (focusInside && m_returnFocus != nullptr && m_returnFocus->isVisible() && m_returnFocus->isEnabled()) {
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    }
}

void AppDialog::takeFocus()
{
    // The control the dialog's builder focused while it was hidden, if there was one.
    QWidget *target = focusWidget();
    const auto takes = [this](const QWidget *widget) {
        return widget != nullptr && widget != this && isAncestorOf(widget) && widget->isVisible() && widget->isEnabled()
               && widget->focusPolicy() != Qt::NoFocus;
    };
    if (!takes(target)) {
        target = nullptr;
        // Otherwise the first usable Tab stop in chain order; back at the dialog itself, the
        // search has gone once round.
        for (QWidget *candidate = nextInFocusChain(); candidate != this; candidate = candidate->nextInFocusChain()) {
            if (takes(candidate) && (candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
                target = candidate;
                break;
            }
        }
    }
    // Without a control of its own the dialog itself holds the focus, so that Escape still reaches it.
    QWidget *holder = target != nullptr ? target : this;
    // Setting the focus only when it differs spares the control a needless focus event.
    if (QApplication::focusWidget() != holder) {
        holder->setFocus(Qt::OtherFocusReason);
    }
}

void AppDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    layoutCard();
}

bool AppDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dragHandle && m_dragHandle != nullptr) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // A press with another button is swallowed without starting a drag.
            if (type != QEvent::MouseButtonPress || mouse->button() == Qt::LeftButton) {
                handleDrag(type, qRound(mouse->globalPosition().y()));
            }
            return true;
        }
    }
    if (watched == m_host && event->type() == QEvent::Resize) {
        followHost();
    } else if (watched == m_host && event->type() == QEvent::Hide && !event->spontaneous() && !isHidden()) {
        // The window was closed or hidden (not minimised): nothing is left to answer the dialog.
        reject();
    } else if (watched == m_contentBox->widget() && event->type() == QEvent::LayoutRequest
               && m_contentHeight == ContentHeight::content) {
        // Runs when the content's layout changed. In the other height mode the box keeps its
        // height, so nothing has to be measured again.
        layoutCard();
    }
    return QDialog::eventFilter(watched, event);
}

void AppDialog::followHost()
{
    // A real change of size leads through resizeEvent() to layoutCard(), so the card is placed
    // anew as well.
    if (m_host != nullptr && geometry() != m_host->rect()) {
        setGeometry(m_host->rect());
    }
}

void AppDialog::layoutCard()
{
    // resize() and the layout calls below can lead back here through resizeEvent() and
    // eventFilter(). Without this flag they would start a second pass inside the first.
    if (m_layingOut) {
        return;
    }
    m_layingOut = true;
    // The area the card must fit in: the covered window, or the screen for a dialog without one.
    QRect area = rect();
    if (m_host == nullptr) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        area = screen != nullptr ? QRect(QPoint(0, 0), screen->availableGeometry().size()) : QRect(0, 0, 1024, 768);
    }
    const bool sheet = isSheet();
    const int padding = cardPadding();
    // The sheet may use the window's full width up to its limit, while a dialog keeps a margin on
    // both sides. The lower bound of 1 keeps the sizes positive in a tiny window.
    const int maxCardWidth =
        sheet ? qMax(1, qMin(area.width(), kSheetMaxWidth)) : qMax(1, area.width() - 2 * kWindowMarginX);
    const int maxCardHeight =
        sheet ? qMax(1, area.height() - kSheetTopGap) : qMax(1, area.height() - 2 * kWindowMarginY);
    // A sheet always spans its width; a dialog narrows to its content width.
    const int contentWidth =
        sheet ? qMax(1, maxCardWidth - 2 * padding) : qBound(1, maxCardWidth - 2 * padding, m_contentWidth);
    // With the 24 px padding of a centred dialog, 300 px of content make a card of 348 px.
    const int cardWidth = contentWidth + 2 * padding;

    // Everything but the content box: the paddings (or the sheet's handle), the title and the actions.
    int chrome = (sheet ? m_dragHandle->height() + padding : 2 * padding) + m_actions->sizeHint().height();
    if (m_title != nullptr) {
        // Measured at the card's full width, because the holder brings its own side margins. A
        // negative answer means its height does not depend on the width, and the size hint is
        // used.
        const int title = m_title->heightForWidth(cardWidth);
        chrome += title >= 0 ? title : m_title->sizeHint().height();
    }
    int wanted = m_fixedContentHeight;
    if (m_contentHeight == ContentHeight::content) {
        const QWidget *content = m_contentBox->widget();
        wanted = content == nullptr             ? 0
                 : content->hasHeightForWidth() ? content->heightForWidth(contentWidth)
                                                : content->sizeHint().height();
        // A content never shrinks below its minimum height: the box would scroll it.
        if (content != nullptr) {
            wanted = qMax(wanted, content->minimumHeight());
        }
    }
    // The content gives way, not the title or the buttons: with 700 px wanted, 600 px allowed for
    // the card and 120 px of chrome, the box gets 480 px and scrolls.
    int contentHeight = qMax(1, qMin(wanted, maxCardHeight - chrome));
    if (sheet && m_sheetHeights.has_value()) {
        // The share of the window, moved with the handle while it is dragged (up to the largest share).
        const double share =
            qMin(m_sheetHeights->maximum, m_sheetHeights->current - m_dragOffset / double(qMax(1, area.height())));
        // The share measures the whole card, so the chrome is taken off: 0.5 of an 800 px window
        // is 400 px, which with 100 px of chrome leaves 300 px for the box.
        contentHeight = qMax(1, qRound(share * area.height()) - chrome);
    }
    m_contentBox->setFixedSize(contentWidth, contentHeight);
    // Both layouts cache their size hints; without this, activate() below could still work with
    // the old box size.
    m_contentRow->invalidate();
    m_cardLayout->invalidate();
    const QSize cardSize(cardWidth, chrome + contentHeight);

    if (m_host == nullptr) {
        // Centred again only when its size changes, so a layout pass without a change leaves the
        // window where it is.
        if (size() != cardSize) {
            resize(cardSize);
            if (const QScreen *screen = QGuiApplication::primaryScreen()) {
                const QRect available = screen->availableGeometry();
                move(available.center() - QPoint(cardSize.width() / 2, cardSize.height() / 2));
            }
        }
        m_card->setGeometry(QRect(QPoint(0, 0), cardSize));
    } else if (sheet) {
        // A sheet without shares keeps its height and slides down with the handle. With shares the
        // drag is already part of the height, and the bottom edge stays put.
        const int drop = m_sheetHeights.has_value() ? 0 : m_dragOffset;
        const QRect card(QPoint((width() - cardSize.width()) / 2, height() - cardSize.height() + drop), cardSize);
        m_card->setGeometry(card);
    } else {
        QRect card(QPoint(0, 0), cardSize);
        card.moveCenter(rect().center());
        m_card->setGeometry(card);
    }
    // Places the children at once and before the flag is cleared, so what this triggers directly
    // does not start another pass.
    m_cardLayout->activate();
    m_layingOut = false;
    // Barrier, shadow and card are painted by the dialog, so the old outline must be repainted
    // when the card moves or grows.
    update();
}

TypedConfirmationDialog::TypedConfirmationDialog(QWidget *context,
                                                 const QString &title,
                                                 const QString &message,
                                                 const QString &confirmLabel,
                                                 const QString &cancelLabel,
                                                 const QString &expectedText,
                                                 const QString &expectedTextLabel)
    : AppDialog(context)
    , m_expected(expectedText)
{
    setTitle(title);
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel *text = bodyLabel(message, textStyleBody(), content);
    text->setObjectName(QStringLiteral("message"));
    column->addWidget(text);
    column->addSpacing(16);
    // With an empty expected text there is nothing to type: no input is built, and m_input stays
    // null for the branches below.
    if (!m_expected.isEmpty()) {
        const QString line = expectedTextLabel + QStringLiteral(": \"") + m_expected + QLatin1Char('"');
        QLabel *prompt = bodyLabel(line, textStyleBody(), content);
        prompt->setObjectName(QStringLiteral("expectedTextLine"));
        column->addWidget(prompt);
        column->addSpacing(8);
        m_input = new QLineEdit(content);
        m_input->setObjectName(QStringLiteral("typedConfirmationInput"));
        m_input->setPlaceholderText(m_expected);
        m_input->setAccessibleName(line);
        const TextStyle style = textStyleBody();
        QPalette palette = m_input->palette();
        palette.setColor(QPalette::PlaceholderText, withAlpha(themeTextColor(), 128));
        m_input->setPalette(palette);
        // One pixel of border and 5 px of padding make 6 px, as do 2 px and 4 px with focus, so
        // the text does not jump when the line gets thicker.
        m_input->setStyleSheet(
            QStringLiteral("QLineEdit { %1 background: transparent; border: none;"
                           " border-bottom: 1px solid %2; border-radius: 0; padding: 6px 0 5px 0; }"
                           "QLineEdit:focus { border-bottom: 2px solid %3; padding-bottom: 4px; }")
                .arg(style.css(), cssRgba(withAlpha(themeTextColor(), 110)), cssRgba(themeTextColor())));
        column->addWidget(m_input);
        connect(m_input, &QLineEdit::textChanged, this, [this](const QString &typed) {
            // The comparison is exact: for "Delete", neither "delete" nor "Delete" with a trailing
            // blank enables the button. m_confirm is created further down, which works because
            // nothing changes the text before that.
            m_matches = typed == m_expected;
            m_confirm->setEnabled(m_matches);
        });
    }
    setContent(content, ContentHeight::content);

    m_cancel = addTextAction(cancelLabel);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm = addTextAction(confirmLabel);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    if (m_input != nullptr) {
        m_confirm->setEnabled(false);
        // Enter in the input confirms, but only while the text matches (a disabled default button is inert).
        m_confirm->setDefault(true);
    } else {
        // Nothing to type: the confirm button takes a click at once, while Enter keeps to the cancel button.
        m_matches = true;
        m_cancel->setDefault(true);
    }
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        closeWith(false);
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // A second gate besides the disabled button: true is reported only while the text matches.
        if (m_matches) {
            closeWith(true);
        }
    });
    if (m_input != nullptr) {
        m_input->setFocus();
    } else {
        m_cancel->setFocus();
    }
}

// Looks at two levels, because a dialog with a host is a direct child of its window while one
// without is a top-level window. Within a window the last entry is on top, as showEvent() raises
// each dialog when it is shown.
QList<AppDialog *> openDialogs()
{
    QList<AppDialog *> open;
    const auto add = [&open](QObject *object) {
        auto *dialog = qobject_cast<AppDialog *>(object);
        if (dialog != nullptr && !dialog->isHidden()) {
            open.append(dialog);
        }
    };
    for (QWidget *window : QApplication::topLevelWidgets()) {
        add(window);
        // A window's children stack in their order, the last on top.
        for (QObject *child : window->children()) {
            add(child);
        }
    }
    return open;
}

// Takes over the dialog and deletes it after it closes, so the caller must not use the pointer
// once the await is over. A null dialog gives an invalid QVariant at once.
QCoro::Task<QVariant> openDialog(AppDialog *dialog)
{
    QPointer<AppDialog> guard(dialog);
    if (guard == nullptr) {
        co_return QVariant();
    }
    DialogOutcome outcome;
    // The value is read inside the signal, while the dialog surely exists; by the time the
    // coroutine resumes it may be gone.
    QObject::connect(dialog, &QDialog::finished, outcome.context(), [&outcome, dialog](int) {
        outcome.finish(dialog->closeValue());
    });
    // Covers a dialog deleted without being closed, for instance together with its host window.
    // Without this the coroutine would wait for ever.
    QObject::connect(dialog, &QObject::destroyed, outcome.context(), [&outcome] {
        outcome.finish(QVariant());
    });
    // Shows the dialog and returns at once; the waiting happens in the coroutine, not in a nested
    // event loop.
    dialog->open();
    const QVariant value = co_await outcome.wait();
    // Null when the deletion of the dialog was what ended the wait.
    if (guard != nullptr) {
        guard->deleteLater();
    }
    co_return value;
}

QCoro::Task<> showInfoDialog(QWidget *context, QString message, QString title, InfoDialogOptions options)
{
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("infoDialog"));
    dialog->setTitle(title);
    QWidget *content = messageContent(message);
    if (options.link.has_value()) {
        // The cast holds because messageContent() builds a QVBoxLayout. The gap and the link go
        // between the message and the stretch, so the stretch stays last.
        auto *column = static_cast<QVBoxLayout *>(content->layout());
        const QString text = options.linkLabel.has_value() ? *options.linkLabel : *options.link;
        column->insertSpacing(1, 10);
        column->insertWidget(2, new DialogLink(text, *options.link, content), 0, Qt::AlignLeft);
    }
    dialog->setContent(content);
    QToolButton *close = dialog->addIconAction(u"closeCircleOutline", AppState::instance().texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    // QDialog knows default buttons only among push buttons, and this dialog has just a tool
    // button, so Enter needs an action of its own. A focused link takes Enter first and opens its
    // address.
    dialog->setDefaultAction([dialog] {
        dialog->reject();
    });
    close->setFocus();
    co_await openDialog(dialog);
}

QCoro::Task<bool> showConfirmDialog(QString cancelLabel,
                                    QString confirmLabel,
                                    QString message,
                                    QWidget *context,
                                    QString title,
                                    std::optional<TypedConfirmation> typedConfirmation)
{
    AppDialog *dialog = nullptr;
    if (typedConfirmation.has_value()) {
        dialog = new TypedConfirmationDialog(
            context, title, message, confirmLabel, cancelLabel, typedConfirmation->text, typedConfirmation->label);
        dialog->setObjectName(QStringLiteral("confirmDialog"));
    } else {
        // Enter confirms here. A question whose confirmation must not come from a stray Enter uses
        // the typed variant above or, as in confirmDiscardAfterSaveFailure(), the cancel default.
        dialog = questionDialog(cancelLabel, confirmLabel, message, context, title, QuestionDefault::confirm);
    }
    const QVariant value = co_await openDialog(dialog);
    // Escape, a click on the barrier and a destroyed dialog bring no value and read as false.
    co_return value.toBool();
}

QCoro::Task<bool> confirmDiscardAfterSaveFailure(QWidget *context)
{
    const AppTexts &texts = AppState::instance().texts;
    // Discarding loses the user's input: Enter, and the focus the dialog opens with, stay.
    AppDialog *dialog =
        questionDialog(texts.stayHere,
                       texts.discardAndGoBack,
                       texts.dataCouldNotSavedCheck + QStringLiteral("\n\n") + texts.discardChangesGoBackAnyway,
                       context,
                       texts.saveFailed,
                       QuestionDefault::cancel);
    const QVariant value = co_await openDialog(dialog);
    // True means that the user chose to discard. Every way out without an answer counts as
    // staying.
    co_return value.toBool();
}

QCoro::Task<QString> showTextInputDialog(QWidget *context, QString description, QString title, QString initialText)
{
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("textInputDialog"));
    // Sets the window's title alone: the visible heading is built below and goes in through
    // setTitleWidget(), so setTitle() would only build a label that is then replaced.
    dialog->setWindowTitle(title);

    auto *heading = new QWidget();
    auto *headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(0);
    QLabel *headingTitle = bodyLabel(title, TextStyle{highlightColor(), iconSize20(), 400}, heading);
    headingTitle->setObjectName(QStringLiteral("title"));
    headingTitle->setAlignment(Qt::AlignHCenter);
    headingColumn->addWidget(headingTitle);
    headingColumn->addSpacing(5);
    QLabel *headingText = bodyLabel(description, TextStyle{themeTextColor(), fontSize13(), 400}, heading);
    headingText->setObjectName(QStringLiteral("description"));
    headingText->setAlignment(Qt::AlignHCenter);
    headingColumn->addWidget(headingText);
    headingColumn->addSpacing(5);
    dialog->setTitleWidget(heading);

    auto *box = new QWidget();
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame(box);
    card->setObjectName(QStringLiteral("inputCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame#inputCard { background: %1; border-radius: 12px; }").arg(cssRgba(themeSurfaceColor())));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(0);
    QLabel *cardTitle = bodyLabel(title, textStyleLarge(), card);
    cardTitle->setTextInteractionFlags(Qt::NoTextInteraction);
    cardColumn->addWidget(cardTitle);
    cardColumn->addSpacing(5);

    QPointer<AppDialog> target(dialog);
    AppTextFormFieldOptions field;
    field.label = title;
    field.labelStyle = textStyleBody();
    field.text = initialText;
    field.keyboardKind = KeyboardKind::text;
    field.obscure = false;
    field.minLines = 1;
    field.maxLines = 1;
    field.icon = InputIcon{QStringLiteral("description")};
    field.showIcon = true;
    field.suffix = nullptr;
    field.readOnly = false;
    field.onSubmitted = [target](const QString &text) {
        // The field may submit after the dialog has closed or gone; the answer given first then
        // stands.
        if (target != nullptr && target->isVisible()) {
            target->closeWith(text);
        }
    };
    auto *input = new AppTextFormField(field, card);
    input->setObjectName(QStringLiteral("textInput"));
    cardColumn->addWidget(input);
    cardColumn->addStretch(1);
    boxLayout->addWidget(card);
    dialog->setContent(box);

    const AppTexts &texts = AppState::instance().texts;
    QToolButton *check = dialog->addIconAction(u"checkCircleOutline", texts.save);
    check->setObjectName(QStringLiteral("checkButton"));
    QToolButton *close = dialog->addIconAction(u"closeCircleOutline", texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    QPointer<AppTextFormField> source(input);
    QObject::connect(check, &QToolButton::clicked, dialog, [dialog, source] {
        // Saves the same text that Enter in the field submits, even if it is empty.
        dialog->closeWith(source != nullptr ? source->text() : QString());
    });
    QObject::connect(close, &QToolButton::clicked, dialog, [dialog] {
        // Closing, Escape and saving an empty field all end in an empty string, so the caller
        // cannot tell them apart.
        dialog->closeWith(QString());
    });
    input->editor()->setFocus();
    if (QLineEdit *line = input->lineEdit()) {
        // The caret goes behind the initial text, so typing continues it.
        line->setCursorPosition(static_cast<int>(line->text().size()));
    }

    const QVariant value = co_await openDialog(dialog);
    co_return value.toString();
}

// Returned unopened, so the caller can still set placement, width or sheet heights before passing
// it to openDialog(). The dialog owns `content` from here on.
AppDialog *buildContentDialog(QWidget *context, QWidget *content)
{
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("contentDialog"));
    dialog->setContent(content);
    QToolButton *close = dialog->addIconAction(u"closeCircleOutline", AppState::instance().texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    return dialog;
}

QCoro::Task<> showContentDialog(QWidget *context, QWidget *content)
{
    // The outcome is dropped, as the close button just rejects; the task ends when the dialog has
    // closed, and `content` is deleted along with it.
    co_await openDialog(buildContentDialog(context, content));
}

} // namespace velmar
