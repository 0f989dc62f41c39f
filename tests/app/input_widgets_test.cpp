/*
 * Tests the text inputs and the crew picker by sending real key, mouse and clipboard events to
 * widgets in an active window. An edit passes through the formatters as an old and a new
 * EditValue, and the result decides what the editor shows and whether a callback runs. The tests
 * therefore check both the text and the recorded callbacks, and keep edits by the user apart from
 * values set by code. Geometry, focus and colours are read only after the layout and the event
 * loop have had a turn. The fixture owns the window, and the window owns the placed widgets.
 */
#include "app/widgets/input_widgets.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/theme.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/menu_dropdown.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// Fixture with one window whose column takes the widgets under test. Brand colours and English
// texts are set before a test builds anything, because the tests compare with English words and
// with the error colour of the application state.
class InputWidgets : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        column = new QVBoxLayout(window.get());
        window->resize(500, 400);
    }

    void TearDown() override
    {
        window.reset();
        // After the window is gone, the event loop gets one more turn, so that events still
        // pending from the widgets are handled before the base fixture is torn down.
        QTest::qWait(1);
        test::AppFixture::TearDown();
    }

    // Shows the window with `widget` in it and makes it the active window, so that focus is real.
    template <typename W>
    W *place(W *widget)
    {
        column->addWidget(widget);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Applies the layout at once instead of waiting for a posted request, so a test can read
        // positions and sizes as soon as place() returns.
        column->activate();
        QTest::qWait(1);
        return widget;
    }

    std::unique_ptr<QWidget> window;
    QVBoxLayout *column = nullptr;
};

// Refuses every change that brings a digit in.
EditValue noDigits(const EditValue &oldValue, const EditValue &newValue)
{
    // The whole new text is checked, not only the inserted part. Going from "a" to "a1" gives back
    // the old value with its cursor, so the field looks as if the key had not been pressed.
    for (const QChar c : newValue.text) {
        if (c.isDigit()) {
            return oldValue;
        }
    }
    return newValue;
}

// Types `text` character by character, also characters that QTest's key tables do not know.
void typeText(QWidget *widget, const QString &text)
{
    // Each character travels as the text of a key event with an unknown key code, and the editor
    // inserts that text. sendEvent() delivers at once, so a formatter has handled one character
    // before the next one comes.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Returns the last entry of openDialogs(), whatever dialog it is, or null when none is open. The
// null is also how a test recognises that a dialog has closed.
AppDialog *visiblePickerDialog()
{
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? nullptr : open.last();
}

TEST_F(InputWidgets, AmountFormatterAcceptsSignedAmountsWithAtMostTwoDecimals)
{
    // Half-typed amounts such as "-" or "," must pass, since the formatter sees the text after
    // each key. "12.345" fails because two decimals follow the point and the 5 is left over;
    // "1.000,50" fails at its second separator. "12,5\n" is listed because "$" in a regular
    // expression also matches before a final line break, so matching the pattern alone would let
    // it through.
    const struct {
        const char *text;
        bool accepted;
    } cases[] = {
        {"", true},     {"-", true},       {"+", true},      {",", true},       {".", true},
        {"12", true},   {"12,", true},     {"12.5", true},   {"-0,75", true},   {"+3.10", true},
        {",50", true},  {"12.345", false}, {"1,2,3", false}, {"1a", false},     {"1.000,50", false},
        {"--1", false}, {"1-", false},     {" 12", false},   {"12,5\n", false},
    };

    const AmountInputFormatter formatter;
    EXPECT_EQ(AmountInputFormatter::pattern(), QStringLiteral(R"(^[+\-]?\d*([.,]?\d{0,2})$)"));
    // The old value differs from all the inputs, so the test can tell a refused edit, which
    // returns it with its cursor, from an accepted one, which returns the new value unchanged.
    const EditValue before{QStringLiteral("7"), 1};
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(formatter.accepts(text), c.accepted) << c.text;
        const EditValue after{text, static_cast<int>(text.size())};
        EXPECT_EQ(formatter(before, after), c.accepted ? after : before) << c.text;
    }
}

TEST_F(InputWidgets, CashAmountFieldUndoesEditsThatAreNoAmount)
{
    QStringList changes;
    QString submitted;
    CashAmountFieldOptions options;
    options.label = QStringLiteral("Amount");
    options.currency = QStringLiteral("€");
    options.color = Qt::darkBlue;
    options.onChanged = [&changes](const QString &text) {
        changes << text;
    };
    options.onSubmitted = [&submitted](const QString &text) {
        submitted = text;
    };
    auto *field = place(new CashAmountField(options));
    QLineEdit *line = field->lineEdit();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(field->currencyLabel()->text(), QStringLiteral("€"));
    EXPECT_GE(field->currencyLabel()->width(), 20);
    // Both rectangles are compared directly, which needs the currency label and the line edit to
    // share a parent.
    EXPECT_LT(field->currencyLabel()->geometry().right(), line->geometry().left());
    EXPECT_TRUE(line->inputMethodHints() & Qt::ImhFormattedNumbersOnly);

    QTest::keyClicks(line, QStringLiteral("12,345"));
    EXPECT_EQ(line->text(), QStringLiteral("12,34")) << "a third decimal is refused";
    // Six keys give five changes: the 5 would be a third decimal, and a refused edit is not
    // reported.
    EXPECT_EQ(changes, QStringList({"1", "12", "12,", "12,3", "12,34"}));
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(submitted, QStringLiteral("12,34"));

    // Pasting is one edit: refused as a whole.
    const struct {
        // The pasted text is added to what is there and the sum is judged. "12" with "1.000,50"
        // becomes "121.000,50", which is no amount, so "12" stays and no part of the paste is
        // kept.
        const char *before;
        const char *pasted;
        const char *after;
    } pastes[] = {
        {"", "1.000,50", ""},
        {"12", "1.000,50", "12"},
        {"", "-0,75", "-0,75"},
        {"", "-", "-"},
        {"", ",", ","},
        {"5", "a", "5"},
    };

    for (const auto &p : pastes) {
        field->setText(QString::fromUtf8(p.before));
        // Moves the cursor to the end without selecting anything. With a selection the paste would
        // replace the old text, and the rows with a start value would test something else.
        line->end(false);
        QApplication::clipboard()->setText(QString::fromUtf8(p.pasted));
        QTest::keyClick(line, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(line->text(), QString::fromUtf8(p.after)) << p.pasted << " into " << p.before;
    }

    // A refused edit can be followed by good ones; undo history stays usable.
    field->setText(QString());
    // After the x is refused, the field holds "-1" with the cursor at its end, so the comma and
    // the 5 continue from there.
    QTest::keyClicks(line, QStringLiteral("-1x,5"));
    EXPECT_EQ(line->text(), QStringLiteral("-1,5"));
}

TEST_F(InputWidgets, CharacterFilterKeepsOnlyAllowedCharactersAndTheCursorAmongThem)
{
    AppTextFormFieldOptions options;
    options.label = QStringLiteral("Lat");
    options.maxLines = 1;
    // This filter removes what is not allowed instead of refusing the edit. "1e5" becomes "15",
    // where the amount formatter would have kept the old text. The hyphen stands last in the
    // brackets and so means itself, not a range.
    options.inputFormatters << allowCharacters(QStringLiteral("[0-9.,-]"));
    auto *field = place(new AppTextFormField(options));
    QLineEdit *line = field->lineEdit();

    // Typed and pasted alike: the other characters are taken out, the allowed ones stay.
    const struct {
        const char *before;
        const char *pasted;
        const char *after;
    } pastes[] = {
        {"", "54°15,5' N", "5415,5"},
        {"", "-12.5", "-12.5"},
        {"4", "x", "4"},
        {"", "1e5", "15"},
    };

    for (const auto &p : pastes) {
        field->setText(QString::fromUtf8(p.before));
        line->end(false);
        QApplication::clipboard()->setText(QString::fromUtf8(p.pasted));
        QTest::keyClick(line, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(line->text(), QString::fromUtf8(p.after)) << p.pasted << " into " << p.before;
    }
    field->setText(QString());
    typeText(line, QStringLiteral("4a3,b2"));
    EXPECT_EQ(line->text(), QStringLiteral("43,2"));

    // The cursor stays after the character it followed.
    const InputFormatter filter = allowCharacters(QStringLiteral("[0-9]"));
    // Position 4 in "1a2b3" lies behind the b. Of the four characters before it, 1 and 2 survive,
    // so the cursor ends up at 2 in "123", still before the 3.
    EXPECT_EQ(filter(EditValue{}, EditValue{QStringLiteral("1a2b3"), 4}), (EditValue{QStringLiteral("123"), 2}));
}

TEST_F(InputWidgets, AnErrorTextMarksTheFieldUntilItIsCleared)
{
    AppTextFormFieldOptions options;
    options.label = QStringLiteral("Lat");
    options.maxLines = 1;
    options.icon = InputIcon{QStringLiteral("location_on")};
    options.showIcon = true;
    auto *field = place(new AppTextFormField(options));
    // A second field takes the focus, because the line under a standard field also shows with
    // focus. Only then does a width above 0 further down prove that the error alone brings the
    // line out.
    auto *other = place(new QLineEdit());
    other->setFocus();
    const QColor text = field->color();
    const int heightBefore = field->height();
    // No label exists until the first error. Once the error is cleared, the label remains and is
    // merely hidden, which is why the end of the test asks for its visibility and not for null.
    EXPECT_EQ(field->errorLabel(), nullptr);
    EXPECT_EQ(field->currentLineWidth(), 0);

    field->setErrorText(QStringLiteral("Enter a latitude from -90 to 90."));
    // The message makes the field higher. The layout has to be applied again before the new height
    // and the position of the message can be read.
    column->activate();
    QTest::qWait(1);
    ASSERT_NE(field->errorLabel(), nullptr);
    EXPECT_TRUE(field->errorLabel()->isVisible());
    EXPECT_EQ(field->errorLabel()->text(), QStringLiteral("Enter a latitude from -90 to 90."));
    EXPECT_EQ(field->color(), AppState::instance().colors.error);
    EXPECT_GT(field->currentLineWidth(), 0) << "the line shows without focus";
    EXPECT_GT(field->height(), heightBefore);
    const QLabel *error = field->errorLabel();
    // The icon's geometry is relative to its parent, so the corner of the message is mapped into
    // the field. The contents rectangle is used because an indent made by margins would not show
    // in the label's own position.
    EXPECT_GT(error->mapTo(field, error->contentsRect().topLeft()).x(), field->iconWidget()->geometry().right())
        << "the message stands under the input, not under the icon";
    // The message is also given to the editor as its accessible description, so a screen reader
    // can announce it.
    EXPECT_EQ(field->lineEdit()->accessibleDescription(), QStringLiteral("Enter a latitude from -90 to 90."));

    field->setErrorText(QString());
    EXPECT_FALSE(field->errorLabel()->isVisible());
    EXPECT_EQ(field->color(), text);
    EXPECT_EQ(field->currentLineWidth(), 0);
}

TEST_F(InputWidgets, AMultiLineFieldWithAnIconIsAsHighAsItsLines)
{
    AppTextFormFieldOptions options;
    options.label = QStringLiteral("Description");
    options.minLines = 1;
    options.maxLines = 5;
    options.icon = InputIcon{QStringLiteral("description")};
    options.showIcon = true;
    options.text = QStringLiteral("One line");
    auto *field = place(new AppTextFormField(options));
    // The stretch takes the spare height of the 400 pixel window. Without it the layout could pull
    // the field taller, and the test would measure the window instead of the field's own need.
    column->addStretch(1);
    column->activate();
    QTest::qWait(1);
    // Label, one line of text and the line under it: no room for a page-high icon.
    EXPECT_LE(field->height(), field->labelWidget()->height() + field->plainTextEdit()->height() + 12);
    // The icon may be a little higher than the single line of text, but must not reach twice its
    // height.
    EXPECT_LT(field->iconWidget()->height(), 2 * field->plainTextEdit()->height());
}

TEST_F(InputWidgets, TextFormFieldIsOneLineOnlyWhenItsLimitIsOneLine)
{
    // An unset limit means free text, so only a maximum of exactly one line gives a QLineEdit. The
    // minimum has no say in it: both single-line rows have a maximum of 1.
    const struct {
        const char *name;
        std::optional<int> minLines;
        std::optional<int> maxLines;
        bool obscure;
        bool multiLine;
    } cases[] = {
        {"one line", 1, 1, false, false},
        {"free text", std::nullopt, std::nullopt, false, true},
        {"up to four lines", 2, 4, false, true},
        {"password", 1, 1, true, false},
    };

    for (const auto &c : cases) {
        AppTextFormFieldOptions options;
        options.label = QStringLiteral("Field");
        options.minLines = c.minLines;
        options.maxLines = c.maxLines;
        options.obscure = c.obscure;
        // The field is built on the stack and never shown, since the kind of editor is settled in
        // the constructor.
        AppTextFormField field(options);
        EXPECT_EQ(field.isMultiLine(), c.multiLine) << c.name;
        // Exactly one answer fits each row: a multi-line field returns null for lineEdit(), so
        // callers have to check before they use it.
        EXPECT_EQ(field.lineEdit() != nullptr, !c.multiLine) << c.name;
        if (c.obscure) {
            EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Password);
        }
    }
}

TEST_F(InputWidgets, MultiLineFieldGrowsBetweenItsLineLimits)
{
    AppTextFormFieldOptions options;
    options.label = QStringLiteral("Notes");
    options.minLines = 2;
    options.maxLines = 4;
    QString submitted;
    options.onSubmitted = [&submitted](const QString &text) {
        submitted = text;
    };
    auto *field = place(new AppTextFormField(options));
    QPlainTextEdit *edit = field->plainTextEdit();
    ASSERT_NE(edit, nullptr);
    // Sets the text, lets the event loop run so that the new height takes effect, and returns the
    // height of the editor. The heights are compared only with each other, so the test does not
    // depend on a font.
    auto heightFor = [&](const QString &text) {
        field->setText(text);
        QTest::qWait(1);
        return edit->height();
    };
    const int one = heightFor(QStringLiteral("a"));
    const int two = heightFor(QStringLiteral("a\nb"));
    const int three = heightFor(QStringLiteral("a\nb\nc"));
    const int four = heightFor(QStringLiteral("a\nb\nc\nd"));
    const int six = heightFor(QStringLiteral("a\nb\nc\nd\ne\nf"));
    EXPECT_EQ(one, two) << "never below two lines";
    EXPECT_GT(three, two);
    EXPECT_GT(four, three);
    EXPECT_EQ(six, four) << "never above four lines";

    // Enter breaks the line, Ctrl+Enter submits, Tab leaves the field.
    field->setText(QString());
    QTest::keyClicks(edit, QStringLiteral("Fair winds"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("and following seas"));
    EXPECT_EQ(field->text(), QStringLiteral("Fair winds\nand following seas"));
    EXPECT_TRUE(submitted.isEmpty());
    // Return alone has already gone into the text as a line break, so submitting needs the Ctrl
    // key here. The submitted text holds both lines.
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(submitted, QStringLiteral("Fair winds\nand following seas"));
    EXPECT_TRUE(edit->tabChangesFocus());
}

TEST_F(InputWidgets, FormattersAndCallbacksWorkOnBothEditors)
{
    // The same edits run on both editors. In the multi-line pass the limits stay unset, which is
    // what selects the multi-line editor.
    for (const bool multiLine : {false, true}) {
        SCOPED_TRACE(multiLine ? "multi-line" : "one line");
        QStringList changes;
        QStringList allChanges;
        AppTextFormFieldOptions options;
        options.label = QStringLiteral("Name");
        if (!multiLine) {
            options.minLines = 1;
            options.maxLines = 1;
        }
        options.inputFormatters << InputFormatter(noDigits);
        options.onChanged = [&changes](const QString &text) {
            changes << text;
        };
        auto *field = place(new AppTextFormField(options));
        // Two listeners show the difference: onChanged reports only what the user typed, while the
        // textChanged signal also reports text set by code. A parent that calls setText() from its
        // own onChanged therefore does not call itself again.
        QObject::connect(field, &AppTextFormField::textChanged, field, [&allChanges](const QString &text) {
            allChanges << text;
        });
        QWidget *editor = field->editor();
        QTest::keyClicks(editor, QStringLiteral("a1b"));
        EXPECT_EQ(field->text(), QStringLiteral("ab"));
        // The 1 is refused and leaves no entry, so the list goes straight from "a" to "ab".
        EXPECT_EQ(changes, QStringList({"a", "ab"}));
        field->setText(QStringLiteral("set by code"));
        EXPECT_EQ(changes.size(), 2) << "setText is no user change";
        EXPECT_EQ(allChanges.last(), QStringLiteral("set by code"));
        // The callbacks hold references to lists of this pass. Deleting the field here ends their
        // use before the lists go out of scope, and also clears the window for the next pass.
        delete field;
    }
}

TEST_F(InputWidgets, TextFormFieldPlacesIconAndSuffixAndHonoursReadOnly)
{
    for (const bool showIcon : {false, true}) {
        AppTextFormFieldOptions options;
        options.label = QStringLiteral("Place");
        options.text = QStringLiteral("Split");
        options.minLines = 1;
        options.maxLines = 1;
        // The icon is set in both passes, and showIcon alone decides whether an icon widget is
        // made.
        options.icon = InputIcon{QStringLiteral("description")};
        options.showIcon = showIcon;
        options.suffix = new QLabel(QStringLiteral("nm"));
        options.readOnly = true;
        auto *field = place(new AppTextFormField(options));
        EXPECT_EQ(field->iconWidget() != nullptr, showIcon);
        QLineEdit *line = field->lineEdit();
        if (showIcon) {
            EXPECT_LT(field->iconWidget()->geometry().right(), line->mapTo(field, QPoint(0, 0)).x());
        }
        // The positions are mapped into the field before they are compared, since suffix, label
        // and line need not share a parent.
        EXPECT_GT(options.suffix->mapTo(field, QPoint(0, 0)).x(), line->mapTo(field, QPoint(0, 0)).x());
        EXPECT_EQ(field->labelWidget()->text(), QStringLiteral("Place"));
        EXPECT_LT(field->labelWidget()->mapTo(field, QPoint(0, 0)).y(), line->mapTo(field, QPoint(0, 0)).y())
            << "the label stands above the text";
        QTest::keyClicks(line, QStringLiteral("x"));
        EXPECT_EQ(field->text(), QStringLiteral("Split"));
        delete field;
    }
}

// A read-only field that elides never cuts its text at an edge: a text wider than the field keeps its
// start and end around an ellipsis and is whole in the tool tip and while the field has focus; a text that
// fits is shown as it is. The field's text stays whole either way.
TEST_F(InputWidgets, AnElidingFieldShowsTheStartAndEndOfALongTextAndAllOfItOnFocus)
{
    // The address is far wider than the 260 pixel window, while the short one fits into it. The
    // test needs both to hold.
    const QString longAddress =
        QStringLiteral("marta.kovac.skipper-of-the-blue-yacht@sailing-club-of-the-adriatic.example.org");
    const QString shortAddress = QStringLiteral("marta@example.org");
    AppTextFormFieldOptions options;
    options.label = QStringLiteral("E-mail address");
    options.maxLines = 1;
    options.readOnly = true;
    options.elideMiddle = true;
    auto *field = new AppTextFormField(options);
    // As in the account card: the address takes focus only from a click.
    field->setFocusPolicy(Qt::NoFocus);
    field->lineEdit()->setFocusPolicy(Qt::ClickFocus);
    place(field);
    window->resize(260, 200);
    QTest::qWait(1);
    QLineEdit *line = field->lineEdit();
    ASSERT_FALSE(line->hasFocus());

    // The long text comes twice. The second row checks that the tool tip is emptied for a text
    // that fits, the third that eliding starts again afterwards, and it leaves the long address in
    // the field for the steps below.
    const struct {
        const QString *text;
        bool elided;
    } cases[] = {{&longAddress, true}, {&shortAddress, false}, {&longAddress, true}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.text->toStdString());
        field->setText(*c.text);
        EXPECT_EQ(field->text(), *c.text);
        const QString shown = line->text();
        // The text is measured with the font of the line itself, so an elided text that is still
        // cut at the edge is noticed.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
        if (c.elided) {
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
            // What stands before the ellipsis must be the start of the address and what follows it
            // must be the end, so no character is changed or moved.
            EXPECT_TRUE(c.text->startsWith(shown.section(QChar(0x2026), 0, 0)));
            EXPECT_TRUE(c.text->endsWith(shown.section(QChar(0x2026), 1)));
            EXPECT_EQ(line->toolTip(), *c.text);
        } else {
            EXPECT_EQ(shown, *c.text);
            EXPECT_EQ(line->toolTip(), QString());
        }
    }

    // Wider, the field shows more of the text; focused, all of it for selecting and copying.
    const QString narrow = line->text();
    // The text shown depends on the width, so it has to be worked out again on each resize, not
    // only in setText().
    window->resize(480, 200);
    QTest::qWait(1);
    EXPECT_GT(line->text().size(), narrow.size());
    QTest::mouseClick(line, Qt::LeftButton);
    EXPECT_TRUE(line->hasFocus());
    EXPECT_EQ(line->text(), longAddress);
    // Losing the focus brings the short form back. The address is too long for the 480 pixel
    // window as well.
    line->clearFocus();
    EXPECT_EQ(line->text().size() < longAddress.size(), true);
}

TEST_F(InputWidgets, TheLineUnderTheInputShowsOnlyWithFocus)
{
    AppTextFormFieldOptions options;
    options.label = QStringLiteral("Name");
    options.minLines = 1;
    options.maxLines = 1;
    options.color = QColor(0xFF, 0x00, 0x80);
    auto *plain = place(new AppTextFormField(options));
    HelpTextFieldOptions help;
    help.label = QStringLiteral("Interval");
    help.color = QColor(0x00, 0x80, 0x00);
    help.background = QColor(0xEE, 0xEE, 0xEE);
    auto *filled = place(new HelpTextField(help));

    // The last two columns give the thickness of the line in pixels without and with focus. The
    // standard field has no line until it is focused, while the help field always keeps a thin
    // one.
    const struct {
        const char *name;
        AppTextFormField *field;
        QColor color;
        int without;
        int with;
    } cases[] = {
        {"standard", plain, options.color.value(), 0, 2},
        {"help field", filled->field(), help.color, 1, 5},
    };

    // Reads one pixel in the middle column, counted upwards from the bottom row, which is 0. For a
    // line of 2 pixels, rows 0 and 1 have the colour and row 2 does not, so the checks below pin
    // the exact thickness.
    auto bottomPixel = [](AppTextFormField *field, int up) {
        return field->grab().toImage().pixelColor(field->width() / 2, field->height() - 1 - up);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the focus away from both editors, since the row before has left it in its own
        // field.
        window->setFocus();
        QTest::qWait(1);
        ASSERT_FALSE(c.field->editor()->hasFocus());
        EXPECT_EQ(c.field->currentLineWidth(), c.without);
        EXPECT_EQ(bottomPixel(c.field, 0) == c.color, c.without > 0);
        c.field->editor()->setFocus();
        QTest::qWait(1);
        ASSERT_TRUE(c.field->editor()->hasFocus());
        EXPECT_EQ(c.field->currentLineWidth(), c.with);
        EXPECT_EQ(bottomPixel(c.field, 0), c.color);
        EXPECT_EQ(bottomPixel(c.field, c.with - 1), c.color);
        EXPECT_NE(bottomPixel(c.field, c.with), c.color);
    }
}

TEST_F(InputWidgets, SearchFieldSearchesByButtonAndDoubleClickAndSubmitsByEnter)
{
    int searches = 0;
    QString submitted;
    SearchFieldOptions options;
    options.label = QStringLiteral("Start place");
    options.onSearch = [&searches] {
        ++searches;
    };
    options.onSubmitted = [&submitted](const QString &text) {
        submitted = text;
    };
    auto *field = place(new SearchField(options));
    QToolButton *button = field->searchButton();
    EXPECT_EQ(button->size(), QSize(30, 30));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Search"));
    EXPECT_GT(button->x(), field->field()->geometry().right());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(searches, 1);
    // A double click into the text searches just as the button does, and the counter goes up by
    // one, not once per press.
    QTest::mouseDClick(field->field()->lineEdit(), Qt::LeftButton);
    EXPECT_EQ(searches, 2);
    QTest::keyClicks(field->field()->lineEdit(), QStringLiteral("Split"));
    QTest::keyClick(field->field()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringLiteral("Split"));
    // Enter submits without searching, so the count is the same as before the typing.
    EXPECT_EQ(searches, 2);
}

TEST_F(InputWidgets, HelpTextFieldTakesAnyTextWithoutFormattersAndExplainsItself)
{
    const struct {
        const char *name;
        QList<InputFormatter> formatters;
        const char *typed;
        const char *kept;
    } cases[] = {
        {"no formatters", {}, "äß 1,2,3 -+! ?", "äß 1,2,3 -+! ?"},
        {"amount formatter", {InputFormatter(AmountInputFormatter())}, "1a,5", "1,5"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString submitted;
        HelpTextFieldOptions options;
        options.label = QStringLiteral("Refresh interval");
        options.helpText = QStringLiteral("How often the data is refreshed. (Unit: seconds)");
        options.inputFormatters = c.formatters;
        options.onSubmitted = [&submitted](const QString &text) {
            submitted = text;
        };
        auto *field = place(new HelpTextField(options));
        QLineEdit *line = field->field()->lineEdit();
        ASSERT_NE(line, nullptr);
        // The sample holds ä and ß, which QTest's own key functions do not know, so the characters
        // are sent as events.
        typeText(line, QString::fromUtf8(c.typed));
        EXPECT_EQ(field->text(), QString::fromUtf8(c.kept));
        QTest::keyClick(line, Qt::Key_Return);
        EXPECT_EQ(submitted, QString::fromUtf8(c.kept));
        delete field;
    }

    HelpTextFieldOptions options;
    options.label = QStringLiteral("Refresh interval");
    options.helpText = QStringLiteral("How often the data is refreshed. (Unit: seconds)");
    auto *field = place(new HelpTextField(options));
    EXPECT_EQ(field->helpButton()->toolTip(), QStringLiteral("Help"));
    QTest::mouseClick(field->helpButton(), Qt::LeftButton);
    // The click returns while the dialog is open, so the test can look at it and close it. Title
    // and message are found by their object names, which the dialog must keep.
    AppDialog *dialog = visiblePickerDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Refresh interval"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("message"))->text(), options.helpText);
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Closing may take some turns of the event loop, so the test waits until no dialog is left. An
    // open one would be found by the next test that asks for dialogs.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return visiblePickerDialog() == nullptr;
        },
        test::scaledMs()));
}

// Fills only the id and the name. The picker tests use the id to tell members apart and the name
// as the label.
CrewData member(const char *id, const char *name)
{
    CrewData m;
    m.id = QString::fromUtf8(id);
    m.name = QString::fromUtf8(name);
    return m;
}

TEST_F(InputWidgets, CrewMemberPickerKeepsItsChoiceWhereItCan)
{
    const CrewData anna = member("a", "Anna");
    const CrewData ben = member("b", "Ben");
    const CrewData cara = member("c", "Cara");
    const CrewData dan = member("d", "Dan");
    const CrewData benRenamed = member("b", "Ben Jr.");
    using Crew = QList<CrewData>;
    using Value = std::optional<CrewData>;

    // Members are matched by id. A value found in the crew is selected; otherwise the present
    // selection stays if it is still there, and if not, the first member takes its place. With
    // crew Cara, Anna and the value Dan, Ben's lost selection therefore moves to Cara. An empty
    // crew selects nobody. A crew that arrives later while the value stays unset also selects
    // nobody, although a picker created with that crew starts with its first member.
    const struct {
        const char *name;
        Crew items;
        Value value;
        std::optional<std::pair<Crew, Value>> rebuild; // the parent's rebuild, if any
        const char *selected;                          // id, or "" for none
        const char *label;
    } cases[] = {
        {"created with a member of the crew", Crew{anna, ben, cara}, ben, std::nullopt, "b", "Ben"},
        {"created without a value", Crew{anna, ben, cara}, std::nullopt, std::nullopt, "a", "Anna"},
        {"created with a stranger", Crew{anna, ben, cara}, dan, std::nullopt, "a", "Anna"},
        {"created with an empty crew", Crew{}, anna, std::nullopt, "", ""},
        {"same value, crew lost the selected member",
         Crew{anna, ben, cara},
         ben,
         std::pair(Crew{anna, cara}, ben),
         "a",
         "Anna"},
        {"same value, member renamed", Crew{anna, ben}, ben, std::pair(Crew{anna, benRenamed}, ben), "b", "Ben Jr."},
        {"same value, crew now empty", Crew{anna, ben}, ben, std::pair(Crew{}, ben), "", ""},
        {"same empty value, crew arrives later", Crew{}, std::nullopt, std::pair(Crew{anna, ben}, Value()), "", ""},
        {"new value in the crew", Crew{anna, ben, cara}, ben, std::pair(Crew{anna, ben, cara}, cara), "c", "Cara"},
        {"new value not in the crew, selection still there",
         Crew{anna, ben, cara},
         ben,
         std::pair(Crew{anna, ben}, dan),
         "b",
         "Ben"},
        {"new value not in the crew, selection gone",
         Crew{anna, ben, cara},
         ben,
         std::pair(Crew{cara, anna}, dan),
         "c",
         "Cara"},
        {"value cleared, selection gone", Crew{anna, ben}, ben, std::pair(Crew{anna}, Value()), "a", "Anna"},
        {"value cleared, crew empty", Crew{anna, ben}, ben, std::pair(Crew{}, Value()), "", ""},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        CrewMemberPicker picker(c.items, c.value, [&calls](const CrewData &) {
            ++calls;
        });
        // The constructor and setCrew() follow different rules, so rows without a rebuild check
        // the first choice alone and the others check what a rebuild makes of it.
        if (c.rebuild.has_value()) {
            picker.setCrew(c.rebuild->first, c.rebuild->second);
        }
        // No selection is turned into an empty id, which compares equal to the "" in the table.
        EXPECT_EQ(picker.selected().has_value() ? picker.selected()->id : QString(), QString::fromUtf8(c.selected));
        EXPECT_EQ(picker.label(), QString::fromUtf8(c.label));
        EXPECT_EQ(calls, 0) << "only a choice in the menu calls back";
        // The width is fixed, so it stays the same for short names, long names and an empty crew.
        EXPECT_EQ(picker.dropdown()->sizeHint().width(), CrewMemberPicker::kWidth);
    }
}

TEST_F(InputWidgets, CrewMemberPickerChoiceInTheMenuIsKeptAndReported)
{
    QList<CrewData> reported;
    const QList<CrewData> crew{member("a", "Anna"), member("b", "Ben"), member("c", "Cara")};
    auto *picker = place(new CrewMemberPicker(crew, std::nullopt, [&reported](const CrewData &chosen) {
        reported << chosen;
    }));
    // Anna is shown because she is first, but nothing is reported: the parent passed no value and
    // is not told about this default.
    EXPECT_EQ(picker->label(), QStringLiteral("Anna"));
    // The Down key opens the menu without blocking, so the test can go on and reach into the open
    // menu.
    QTest::keyClick(picker->dropdown(), Qt::Key_Down);
    QMenu *menu = picker->dropdown()->openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().at(2)->text(), QStringLiteral("Cara"));
    // Triggering the action from code picks the entry but does not close the menu as a click
    // would, so the menu is closed by hand.
    menu->actions().at(2)->trigger();
    menu->close();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.first().name, QStringLiteral("Cara"));
    EXPECT_EQ(picker->label(), QStringLiteral("Cara"));
    // The parent rebuilds with the value it was told; the choice stays.
    picker->setCrew(crew, reported.first());
    // Handing the reported value back must change nothing and call nothing. If setCrew() reported
    // as well, a parent that rebuilds on each report would go round in circles.
    EXPECT_EQ(picker->label(), QStringLiteral("Cara"));
    EXPECT_EQ(reported.size(), 1);
}

} // namespace
} // namespace velmar
