// Links in user text and in short address labels: what becomes a link, what a tap opens, how it looks.
#include "app/widgets/link_text.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <ostream>
#include <stdexcept>

namespace velmar
{

// GoogleTest finds PrintTo through the namespace of the printed type, so both overloads have to
// stay in velmar and outside the unnamed namespace below. They make a failed comparison show a
// span's kind and text.
void PrintTo(const LinkTextSpan &span, std::ostream *os)
{
    *os << (span.isLink() ? "link " : "text ") << '"' << span.text.toStdString() << '"';
}

void PrintTo(const LinkLabelSpan &span, std::ostream *os)
{
    // The enumerator's number is the index, so the names must stand in the order in which
    // LinkLabelSpan::Kind declares its values. A kind added without a name would read past the
    // end.
    static const char *kinds[] = {"leading", "link", "invalid", "trailing"};
    *os << kinds[static_cast<int>(span.kind)] << " \"" << span.text.toStdString() << "\" "
        << span.url.toString().toStdString();
}

namespace
{

LinkTextSpan plain(const char *text)
{
    return {QString::fromUtf8(text), {}};
}

// An expected link repeats its text as the address, because splitting keeps what the user typed:
// EXAMPLE.ORG stays in capitals and gets no scheme. The scheme is added when the link is opened.
LinkTextSpan link(const char *text)
{
    return {QString::fromUtf8(text), QString::fromUtf8(text)};
}

// Swaps the system's link opening for a recorder, so a tap in a test ends in a list of addresses
// instead of a started browser.
class LinkTextTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState &state = AppState::instance();
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // The address is recorded before the throw, so a failing opener still shows what it was
        // asked to open. The lambda holds this, so TearDown has to replace it before the fixture
        // goes away.
        setExternalUrlOpener([this](const QUrl &url) {
            opened << url;
            if (openerThrows) {
                throw std::runtime_error("no browser");
            }
            return true;
        });
        state.logger().clearHistory();
        window = std::make_unique<QWidget>();
        column = new QVBoxLayout(window.get());
        window->resize(420, 300);
    }

    void TearDown() override
    {
        window.reset();
        setExternalUrlOpener({});
        test::AppFixture::TearDown();
    }

    // Puts a new widget into the window, which becomes its owner through the layout, and waits
    // until the window is on screen so that clicks meet laid-out text. ASSERT cannot be used here
    // because the function returns a value.
    template <typename W>
    W *place(W *widget)
    {
        column->addWidget(widget);
        column->addStretch(1);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return widget;
    }

    static QStringList warnings()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Warning) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // Clicks a few pixels into the first line of the widget's paragraph.
    static void clickStart(QWidget *widget)
    {
        // The paragraph is drawn by a label inside the widget, so the click has to go to that
        // child. It lands 4 pixels in and half a line down, so the text must begin with the link
        // that a test wants to open.
        auto *label = widget->findChild<QLabel *>();
        ASSERT_NE(label, nullptr);
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(4, label->fontMetrics().height() / 2));
        QTest::qWait(1);
    }

    QList<QUrl> opened;
    bool openerThrows = false;
    std::unique_ptr<QWidget> window;
    QVBoxLayout *column = nullptr;
};

TEST_F(LinkTextTest, FindsWebMailAndDomainLinksAndLeavesClosingPunctuationOutside)
{
    // Spans are compared exactly and in order. In each case their texts joined together give the
    // input back, and empty input gives an empty list. Neighbouring text spans may stay separate:
    // after marina-split.hr/berths/7 the semicolon and the words behind it are two spans.
    const struct {
        const char *text;
        QList<LinkTextSpan> spans;
    } cases[] = {
        {"See www.example.de.", {plain("See "), link("www.example.de"), plain(".")}},
        {"(https://a.org/x)", {plain("("), link("https://a.org/x"), plain(")")}},
        {"[see http://a.org/?q=1]!?", {plain("[see "), link("http://a.org/?q=1"), plain("]!?")}},
        {"mail me at ana@example.org", {plain("mail me at "), link("ana@example.org")}},
        {"user@example.de", {link("user@example.de")}},
        {"first.last+sail@mail.example.co.uk, thanks", {link("first.last+sail@mail.example.co.uk"), plain(", thanks")}},
        {"Book at marina-split.hr/berths/7; call first",
         {plain("Book at "), link("marina-split.hr/berths/7"), plain(";"), plain(" call first")}},
        {"EXAMPLE.ORG or Sail.Shop", {link("EXAMPLE.ORG"), plain(" or "), link("Sail.Shop")}},
        {"a.de\nb.com", {link("a.de"), plain("\n"), link("b.com")}},
        {"HTTPS://EXAMPLE.ORG", {link("HTTPS://EXAMPLE.ORG")}},
        // No listed top-level domain, more name after the domain, or the name continues an address or path.
        {"notes.txt", {plain("notes.txt")}},
        {"version 1.2.3", {plain("version 1.2.3")}},
        {"example.de.x", {plain("example.de.x")}},
        {"x.de.a", {plain("x.de.a")}},
        {"ask user@host.de today", {plain("ask "), link("user@host.de"), plain(" today")}},
        {"ask @host.de", {plain("ask @host.de")}},
        {"see /srv/files.de now", {plain("see /srv/files.de now")}},
        {"write to crew@boat", {plain("write to crew@boat")}},
        {"", {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(linkTextSpans(QString::fromUtf8(c.text)), c.spans);
    }
}

// Bare hosts get https, mail addresses get mailto, and a scheme typed in capitals is kept. An
// address that does not parse is dropped without a warning, while an exception from the opener
// ends as a logged warning and does not reach the caller.
TEST_F(LinkTextTest, OpeningPutsTheMissingSchemeInFrontAndSwallowsFailures)
{
    const struct {
        const char *address;
        bool throws;
        const char *expectedUrl; // nullptr: nothing reaches the system
        QStringList warnings;
    } cases[] = {
        {"www.example.de", false, "https://www.example.de", {}},
        {"example.com/harbour", false, "https://example.com/harbour", {}},
        {"ana@example.org", false, "mailto:ana@example.org", {}},
        {"HTTPS://EXAMPLE.ORG", false, "https://example.org", {}},
        {"Http://a.org/x", false, "http://a.org/x", {}},
        {"a.org/x|y", false, nullptr, {}},
        {"https://a.org/%zz", false, nullptr, {}},
        {"www.example.de", true, "https://www.example.de", {QStringLiteral("LinkText - _open: no browser")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        opened.clear();
        openerThrows = c.throws;
        AppState::instance().logger().clearHistory();
        test::runTask(LinkText::_open(QString::fromUtf8(c.address)));
        EXPECT_EQ(opened, c.expectedUrl ? QList<QUrl>{QUrl(QString::fromUtf8(c.expectedUrl))} : QList<QUrl>{});
        EXPECT_EQ(warnings(), c.warnings);
    }
}

// The paragraph is rich text: user text must never turn into markup, and links carry their own style.
TEST_F(LinkTextTest, TheParagraphEscapesUserTextAndStylesOnlyTheLinks)
{
    // Two different colours let the checks tell which style reached the markup: 0x11, 0x22, 0x33
    // appears as rgba(17, 34, 51, 1) and 0xaa, 0xbb, 0xcc as rgba(170, 187, 204, 1).
    const TextStyle body{QColor(0x11, 0x22, 0x33), 14, 400};
    const TextStyle linkStyle{QColor(0xaa, 0xbb, 0xcc), 14, 700, false, true};
    LinkText text(QStringLiteral("<b>bold</b> & \"quotes\" www.a.de/?x=<i>"), body, linkStyle);

    const QString html = text.html();
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quotes&quot; ")));
    EXPECT_TRUE(html.contains(QStringLiteral(">www.a.de/?x=&lt;i&gt;</a>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<i>")));
    // The stored address keeps its raw characters; escaping belongs to the markup alone, or a tap
    // would open a different address.
    EXPECT_EQ(text.links(), QStringList{QStringLiteral("www.a.de/?x=<i>")});
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 1);
    EXPECT_TRUE(html.contains(QStringLiteral("rgba(170, 187, 204, 1)")));
    EXPECT_TRUE(html.contains(QStringLiteral("text-decoration: underline")));
    EXPECT_TRUE(html.contains(QStringLiteral("rgba(17, 34, 51, 1)")));
}

TEST_F(LinkTextTest, EmphasisTextChoosesItsStyleByTheFlagAndBoldensUnderlinedLinks)
{
    const TextStyle unread{QColor(Qt::black), 13, 700};
    const TextStyle read{QColor(Qt::gray), 12, 400, true};
    EmphasisText text(QStringLiteral("News on www.example.de"), false, unread, read);

    // The first round sets the value the constructor already had; the other two switch there and
    // back, so a style left over from an earlier state would show.
    for (const bool flag : {false, true, false}) {
        SCOPED_TRACE(flag);
        text.setFlag(flag);
        const TextStyle chosen = flag ? unread : read;
        EXPECT_EQ(text.style(), chosen);
        // Links take colour, size and italic from the chosen style, while the weight becomes 700
        // and the underline is switched on. A link in read text is therefore grey, 12 and italic,
        // but bold although the text around it is 400.
        EXPECT_EQ(text.linkStyle(), (TextStyle{chosen.color, chosen.size, 700, chosen.italic, true}));
        EXPECT_EQ(text.links(), QStringList{QStringLiteral("www.example.de")});
    }
}

// The maximum decides whether an address is shortened; it does not cap the result. The marina
// address has 40 characters, so it stays whole at 40 and shrinks to its host at 39, while a
// maximum of 5 still shows all 18 characters of example-marina.com. The slash and ellipsis stand
// for a path that was cut off. The link's target stays the full address.
TEST_F(LinkTextTest, LinkLabelShowsTheAddressTheLabelOrTheShortenedHost)
{
    using Kind = LinkLabelSpan::Kind;
    const QString marina = QStringLiteral("https://www.example-marina.com/berths/12");
    const QUrl marinaUrl(marina);

    const struct {
        const char *name;
        QString text;
        std::optional<QString> label;
        std::optional<int> maxLength;
        // Text ahead of a link is leading, even between two links. Trailing is what follows the
        // last link, or the whole text if it holds no address. An invalid span has no target.
        QList<LinkLabelSpan> spans;
    } cases[] = {
        {"too long: host and path mark",
         marina,
         std::nullopt,
         20,
         {{Kind::link, QStringLiteral("example-marina.com/…"), marinaUrl}}},
        {"label wins", marina, QStringLiteral("Marina"), 20, {{Kind::link, QStringLiteral("Marina"), marinaUrl}}},
        {"no maximum", marina, std::nullopt, std::nullopt, {{Kind::link, marina, marinaUrl}}},
        {"exactly the maximum", marina, std::nullopt, int(marina.size()), {{Kind::link, marina, marinaUrl}}},
        {"one below the maximum",
         marina,
         std::nullopt,
         int(marina.size()) - 1,
         {{Kind::link, QStringLiteral("example-marina.com/…"), marinaUrl}}},
        {"no path: bare host",
         QStringLiteral("www.example-marina.com"),
         std::nullopt,
         5,
         {{Kind::link, QStringLiteral("example-marina.com"), QUrl(QStringLiteral("https://www.example-marina.com"))}}},
        {"empty path: bare host",
         QStringLiteral("http://Sail.Example.org/"),
         std::nullopt,
         5,
         {{Kind::link, QStringLiteral("sail.example.org"), QUrl(QStringLiteral("http://sail.example.org/"))}}},
        {"text around two addresses",
         QStringLiteral("Port: a.hr or b.de/x (ask)"),
         std::nullopt,
         std::nullopt,
         {{Kind::leading, QStringLiteral("Port: "), {}},
          {Kind::link, QStringLiteral("a.hr"), QUrl(QStringLiteral("https://a.hr"))},
          {Kind::leading, QStringLiteral(" or "), {}},
          {Kind::link, QStringLiteral("b.de/x"), QUrl(QStringLiteral("https://b.de/x"))},
          {Kind::trailing, QStringLiteral(" (ask)"), {}}}},
        {"address that does not parse",
         QStringLiteral("https://a.org/x|y"),
         std::nullopt,
         std::nullopt,
         {{Kind::invalid, QStringLiteral("https://a.org/x|y"), {}}}},
        {"no address",
         QStringLiteral("Marina Kremik"),
         std::nullopt,
         20,
         {{Kind::trailing, QStringLiteral("Marina Kremik"), {}}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linkLabelSpans(c.text, c.label, c.maxLength), c.spans);
    }
}

// The text around the links is drawn in the colour set's colours, so a theme switch must redraw it.
TEST_F(LinkTextTest, LinkLabelTextAroundLinksFollowsTheTheme)
{
    AppColors &colors = AppState::instance().colors;
    // The second address has a broken percent escape and does not parse, so the label holds plain
    // text, a working link and an invalid address at once.
    auto *label = place(new LinkLabel(QStringLiteral("Port: a.hr, http://b.org/%zz"), QColor(Qt::blue), 15));
    auto css = [](const QColor &c) {
        return QStringLiteral("rgba(%1, %2, %3, 1)").arg(c.red()).arg(c.green()).arg(c.blue());
    };
    EXPECT_TRUE(label->html().contains(css(colors.textOnPrimary)));
    EXPECT_TRUE(label->html().contains(css(colors.text)));

    const QString lightText = css(colors.text);
    applyBrandColors(colors, ThemeColors::velmar, Brightness::dark);
    // If both brightness values gave the same text colour, the checks below would pass without a
    // redraw.
    ASSERT_NE(css(colors.text), lightText);
    // A new palette on the window sends change events down to its children, the label among them;
    // the short wait lets queued events run before the markup is read.
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colors.background);
    window->setPalette(palette);
    QTest::qWait(1);
    EXPECT_TRUE(label->html().contains(css(colors.textOnPrimary)));
    EXPECT_TRUE(label->html().contains(css(colors.text)));
    // The link colour was given to the constructor, so it is the same blue in the dark theme.
    EXPECT_TRUE(label->html().contains(QStringLiteral("rgba(0, 0, 255, 1)")));
}

// A real click: the link under the pointer opens, the punctuation after it is not part of it, and a new
// text replaces the links of the old one.
TEST_F(LinkTextTest, ClickingALinkOpensItThroughTheSystem)
{
    auto *text = place(new LinkText(QStringLiteral("www.example.de. Then more text"),
                                    textStyleBody(),
                                    TextStyle{QColor(Qt::blue), 13, 700, false, true}));
    // Shows Marina but must open the full address: the label and the maximum of 20 change the
    // text, not the target.
    auto *label = place(new LinkLabel(QStringLiteral("https://www.example-marina.com/berths/12"),
                                      QColor(Qt::blue),
                                      13,
                                      QStringLiteral("Marina"),
                                      20));

    clickStart(text);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.example.de"))});

    opened.clear();
    text->setText(QStringLiteral("ana@example.org"));
    EXPECT_EQ(text->links(), QStringList{QStringLiteral("ana@example.org")});
    clickStart(text);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("mailto:ana@example.org"))});

    opened.clear();
    clickStart(label);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.example-marina.com/berths/12"))});

    // Keyboard users reach the links with Tab and open them with Enter.
    opened.clear();
    text->setText(QStringLiteral("Ask www.a.de or www.b.de"));
    auto *paragraph = text->findChild<QLabel *>();
    paragraph->setFocus(Qt::TabFocusReason);
    // Tab moves on to the next link in the paragraph and Return opens it, so two rounds give both
    // addresses in reading order.
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(paragraph, Qt::Key_Tab);
        QTest::keyClick(paragraph, Qt::Key_Return);
    }
    QTest::qWait(1);
    EXPECT_EQ(opened,
              (QList<QUrl>{QUrl(QStringLiteral("https://www.a.de")), QUrl(QStringLiteral("https://www.b.de"))}));
}

} // namespace
} // namespace velmar
