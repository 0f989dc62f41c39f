#pragma once

#include <QCoroTask>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QUrl;
class QVBoxLayout;
class QHBoxLayout;

namespace velmar
{

// How an editor dialog of a feature ended. Printed as "AddChangeFunction." followed by the name.
enum class AddChangeFunction { add, change, nothing };

[[nodiscard]] QString addChangeFunctionText(AddChangeFunction value);

// Whether a record holds loaded data (filled) or is a default or placeholder (empty); `unkown` is only the
// value before a constructor sets one of the other two. Printed as "ModelState." followed by the name.
enum class ModelState { filled, empty, unkown };

[[nodiscard]] QString modelStateText(ModelState value);

// Empties the field, puts the cursor at position 0 and drops any text an input method is still composing.
void clearTextField(QLineEdit *field);
void clearTextField(QPlainTextEdit *field);

// Hands `link` to the system (browser, mail program) when it parses as an http, https or mailto address;
// anything else opens nothing. Returns whether the address was handed over and accepted.
bool openExternalLink(const QString &link);
// True for the addresses that openExternalLink hands over.
[[nodiscard]] bool isOpenableLink(const QUrl &url);

using ExternalUrlOpener = std::function<bool(const QUrl &)>;
// Replaces the system call that opens addresses (tests); an empty function restores QDesktopServices.
void setExternalUrlOpener(ExternalUrlOpener opener);

// A round icon button of the community icon font in AppColors.text, as the dialogs' actions are drawn.
[[nodiscard]] QToolButton *dialogIconButton(QStringView mdiName, const QString &toolTip, QWidget *parent);

// The frame of every shared dialog: a rounded card (background AppColors.background, radius 10, a soft
// shadow) with an optional title, a content box and a row of actions at the bottom right.
//
// With a context the dialog is a layer inside the context's window: a child widget over everything else in
// that window, as large as the window, that dims it (drawn by the application itself, so the dimming stays
// translucent without a compositor). While it is open it is modal for its window: it takes every pointer
// event, holds the keyboard focus (Tab cycles through the card's controls), keeps the window's shortcuts
// from firing (the quit keys excepted), and on closing hands the focus back to where it was. A click on the
// dimmed backdrop, Escape, or the window being closed or destroyed dismisses it. Without a context it is a
// card-sized window of its own in the middle of the screen. The content box is 600 × 500 px (or 600 px wide
// and as high as its content) but shrinks, with scroll bars, so that the card keeps 40 px to the left and
// right and 24 px to the top and bottom edges of the window it covers.
//
// Open it with openDialog(), which awaits it; closeWith() ends it with a value, every dismissal ends it
// without one.
class AppDialog : public QDialog
{
    Q_OBJECT

public:
    enum class ContentHeight { fixed, content };
    // Centred in the covered window, or a sheet along its bottom edge.
    enum class Placement { centre, bottomSheet };

    static constexpr int kContentWidth = 600;
    static constexpr int kContentHeight = 500;
    static constexpr int kWindowMarginX = 40;
    static constexpr int kWindowMarginY = 24;
    static constexpr int kCornerRadius = 10;
    static constexpr int kSheetCornerRadius = 16;
    static constexpr int kSheetPadding = 16;
    static constexpr int kSheetMaxWidth = 640;
    // The sheet leaves at least this much of the window above it.
    static constexpr int kSheetTopGap = 56;

    explicit AppDialog(QWidget *context);

    // The title in dialogTitleStyle(), or a widget of the caller's in the title's place.
    void setTitle(const QString &title);
    void setTitleWidget(QWidget *title);
    // Takes `content` over and shows it in the content box.
    void setContent(QWidget *content, ContentHeight height = ContentHeight::fixed);
    // A content box narrower than kContentWidth; it still shrinks with a narrow window.
    void setContentWidth(int width);
    // The height of a fixed content box (kContentHeight unless set); it still shrinks with a low window.
    void setContentHeight(int height);
    // A bottom sheet (over a window only) spans the window's width up to kSheetMaxWidth, stands on its bottom
    // edge with the top corners rounded and a padding of kSheetPadding, and carries a drag handle at its top:
    // dragging the sheet down by more than a third of its height dismisses it, a shorter drag lets it spring
    // back.
    void setPlacement(Placement placement);

    [[nodiscard]] Placement placement() const { return m_placement; }

    // A bottom sheet as high as a share of the window instead of its content: it opens at `initial`, its
    // handle drags it between `minimum` and `maximum`, and letting go below `minimum` dismisses it.
    void setSheetHeights(double initial, double minimum, double maximum);

    // The share of the window the sheet covers now; none without sheet heights.
    [[nodiscard]] std::optional<double> sheetHeight() const;

    // Null unless the dialog is a bottom sheet.
    [[nodiscard]] QWidget *dragHandle() const { return m_dragHandle; }

    // An icon button of the community icon font in AppColors.text, added at the right end of the actions.
    QToolButton *addIconAction(QStringView mdiName, const QString &toolTip);
    // A text button in the theme's flat style, added at the right end of the actions.
    QPushButton *addTextAction(const QString &label);
    // What Enter does where no button or input takes it (the text buttons and line edits handle it).
    void setDefaultAction(std::function<void()> action);

    // Ends the dialog with `value`, which openDialog() hands back.
    void closeWith(QVariant value);

    [[nodiscard]] QVariant closeValue() const { return m_closeValue; }

    [[nodiscard]] QWidget *card() const { return m_card; }

    [[nodiscard]] QScrollArea *contentBox() const { return m_contentBox; }

    // The window the dialog covers, or null.
    [[nodiscard]] QWidget *host() const { return m_host; }

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followHost();
    void layoutCard();
    [[nodiscard]] int cardPadding() const;
    [[nodiscard]] bool isSheet() const;
    // The drag of the sheet's handle: pressed at `globalY`, moved, released.
    void handleDrag(QEvent::Type type, int globalY);
    // Moves the keyboard focus into the card: to the control the dialog chose, else its first one.
    void takeFocus();

    QPointer<QWidget> m_host;
    // Where the focus was in the host window before the dialog opened; it goes back there on closing.
    QPointer<QWidget> m_returnFocus;
    QWidget *m_card;
    QVBoxLayout *m_cardLayout;
    QWidget *m_title = nullptr;
    QScrollArea *m_contentBox;
    QHBoxLayout *m_contentRow;
    QWidget *m_actions;
    QHBoxLayout *m_actionsLayout;
    ContentHeight m_contentHeight = ContentHeight::fixed;
    int m_contentWidth = kContentWidth;
    int m_fixedContentHeight = kContentHeight;
    std::function<void()> m_defaultAction;
    QVariant m_closeValue;
    bool m_pressOnBackdrop = false;
    bool m_layingOut = false;
    Placement m_placement = Placement::centre;
    QWidget *m_dragHandle = nullptr;
    std::optional<int> m_dragStartY;
    int m_dragOffset = 0;

    struct SheetHeights {
        double current = 0.0;
        double minimum = 0.0;
        double maximum = 1.0;
    };

    std::optional<SheetHeights> m_sheetHeights;
};

// The confirmation that asks the user to type a given text (for example a cruise's name) before the
// confirm button is enabled; with an empty expected text there is nothing to type and the confirm button is
// enabled at once (Enter then presses cancel). Closes with true only through the confirm button.
class TypedConfirmationDialog : public AppDialog
{
    Q_OBJECT

public:
    TypedConfirmationDialog(QWidget *context,
                            const QString &title,
                            const QString &message,
                            const QString &confirmLabel,
                            const QString &cancelLabel,
                            const QString &expectedText,
                            const QString &expectedTextLabel);

    // Whether the typed text equals the expected text exactly (case and blanks count); true without one.
    [[nodiscard]] bool matches() const { return m_matches; }

    // The input, or null when the expected text is empty.
    [[nodiscard]] QLineEdit *input() const { return m_input; }

    [[nodiscard]] QPushButton *confirmButton() const { return m_confirm; }

    [[nodiscard]] QPushButton *cancelButton() const { return m_cancel; }

private:
    QString m_expected;
    QLineEdit *m_input = nullptr;
    QPushButton *m_confirm;
    QPushButton *m_cancel;
    bool m_matches = false;
};

struct InfoDialogOptions {
    std::optional<QString> link;
    std::optional<QString> linkLabel;
};

struct TypedConfirmation {
    QString text;  // what the user must type; empty: no input, the confirm button is enabled at once
    QString label; // stands before the quoted text
};

// The dialogs open now (shown and not yet closed), in the order they stack, the topmost last.
[[nodiscard]] QList<AppDialog *> openDialogs();

// Opens `dialog` with open() and completes once it has closed, with the value it was closed with, or an
// invalid QVariant when it was dismissed or destroyed before. The dialog is deleted afterwards.
QCoro::Task<QVariant> openDialog(AppDialog *dialog);

// A notice: the title, the message and, when `link` is given, the link below it (its label, else the
// address), which opens the address with the system.
QCoro::Task<> showInfoDialog(QWidget *context, QString message, QString title, InfoDialogOptions options = {});

// A yes/no question; true only when the confirm button closed it. With a typed confirmation the confirm
// button waits for the expected text.
QCoro::Task<bool> showConfirmDialog(QString cancelLabel,
                                    QString confirmLabel,
                                    QString message,
                                    QWidget *context,
                                    QString title,
                                    std::optional<TypedConfirmation> typedConfirmation = std::nullopt);

// Asked by an editor whose save failed before it closes; true when the user chose to discard. Enter stays.
QCoro::Task<bool> confirmDiscardAfterSaveFailure(QWidget *context);

// Asks for one line of text; the entered text, or the empty text when the dialog was closed otherwise.
QCoro::Task<QString>
showTextInputDialog(QWidget *context, QString description, QString title, QString initialText = {});

// The frame without title around `content` (taken over) with a close button; not yet opened.
[[nodiscard]] AppDialog *buildContentDialog(QWidget *context, QWidget *content);
// Builds it, opens it and completes when it has closed.
QCoro::Task<> showContentDialog(QWidget *context, QWidget *content);

} // namespace velmar
