/*
 * Turns text into word-wrapped rich text whose addresses can be clicked. Two functions cut the
 * text into runs, and the build() of a widget renders these runs as HTML for a QLabel. An anchor's
 * href is not the address but an index into a list made by the same build. A click comes back as
 * that index, is looked up, and starts a coroutine that passes the address to the system. List and
 * HTML therefore have to change together, which is why setters and theme changes go through
 * build().
 */
#include "app/widgets/link_text.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"

#include <QEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <exception>

namespace velmar
{
namespace
{

// Web addresses up to the next white space; e-mail addresses; bare domain names under one of the listed
// top-level domains that do not continue a word, an address or a path ("notes.txt", "1.2.3" and
// "example.de.x" are not links). \w, \s and \b are ASCII here: no Unicode property option.
const QRegularExpression &linkPattern()
{
    // The alternatives are tried in this order at each position. In "shop.co.uk/a b" the domain
    // part takes "shop.co.", "uk" is the top-level domain and "/a" the path, up to the space.
    static const QRegularExpression pattern(
        QStringLiteral(R"((https?:\/\/|www\.)[^\s]+|[\w.+-]+@(?:[a-z0-9-]+\.)+[a-z]{2,}|(?<![\w@.\/])(?:[a-z0-9-]+\.)+)"
                       R"((?:de|com|net|org|eu|at|ch|it|fr|es|hr|io|info|app|co|uk|nl|dk|se|no|me|tv|online|shop|site))"
                       R"(\b(?!\.\w)(?:\/[^\s]*)?)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &trailingPunctuation()
{
    static const QRegularExpression pattern(QStringLiteral(R"([).,;:!?\]]+$)"));
    return pattern;
}

const QRegularExpression &addressPattern()
{
    // Wider than linkPattern(): two or more letters after the last dot are enough, so "notes.txt"
    // counts as an address here.
    static const QRegularExpression pattern(
        QStringLiteral(R"(((https?:\/\/)?([a-zA-Z0-9\-]+\.)+[a-zA-Z]{2,}(\/\S*)?))"));
    return pattern;
}

const QRegularExpression &leadingWww()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^www\.)"));
    return pattern;
}

// A run of a rich-text paragraph. Colours go in as rgba() so that translucent theme colours keep their
// alpha in the label's HTML.
QString spanCss(const TextStyle &style)
{
    // Each arg() fills the lowest marker still open, so the calls have to follow the order of %1
    // to %8. The size is rounded and kept at 1 or more: 16.25 gives 16px, 0.3 gives 1px.
    return QStringLiteral("color: rgba(%1, %2, %3, %4); font-size: %5px; font-weight: %6; font-style: %7; "
                          "text-decoration: %8;")
        .arg(style.color.red())
        .arg(style.color.green())
        .arg(style.color.blue())
        .arg(style.color.alphaF())
        .arg(qMax(1, qRound(style.size)))
        .arg(style.weight)
        .arg(style.italic ? QStringLiteral("italic") : QStringLiteral("normal"))
        .arg(style.underline ? QStringLiteral("underline") : QStringLiteral("none"));
}

// The text ends up inside HTML: without this, "a<b" would be read as the start of a tag.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// The two-argument arg() fills %2 and %3 in one pass, so a "%2" typed by the user stays text.
QString anchor(int index, const QString &text, const TextStyle &style)
{
    return QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(index).arg(spanCss(style), escaped(text));
}

QString span(const QString &text, const TextStyle &style)
{
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(spanCss(style), escaped(text));
}

// Line breaks of the user's text stay line breaks; long lines wrap at spaces.
QString paragraph(const QString &body)
{
    return QStringLiteral("<div style=\"white-space: pre-wrap;\">%1</div>").arg(body);
}

// A label that shows rich text with tappable anchors and never opens them itself.
QLabel *linkParagraph(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    // Installs the layout on `parent`, which must not have one yet.
    auto *column = new QVBoxLayout(parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(label);
    return label;
}

bool isThemeChange(const QEvent *event)
{
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange;
}

// The index that an anchor of ours carries, or -1 for anything else.
int anchorIndex(const QString &href, qsizetype count)
{
    // toInt() yields 0 on failure, which is also a valid index, so `ok` has to be checked. With
    // three entries "2" gives 2, while "3", "-1" and "x" give -1.
    bool ok = false;
    const int index = href.toInt(&ok);
    return ok && index >= 0 && index < count ? index : -1;
}

TextStyle aroundLinkStyle(const QColor &color)
{
    return TextStyle{color, 13 * fontScale(), 400};
}

// Takes the URL by value, so the coroutine works on its own copy even if a build replaces the span
// it came from.
QCoro::Task<> openIfPossible(QUrl url)
{
    // A failure of the system call is not handled here: it reaches the unhandled-error handler.
    if (isOpenableLink(url)) {
        (void)openExternalLink(url.toString(QUrl::FullyEncoded));
    }
    co_return;
}

} // namespace

QList<LinkTextSpan> linkTextSpans(const QString &text)
{
    QList<LinkTextSpan> spans;
    auto addPlain = [&spans](const QString &plain) {
        if (!plain.isEmpty()) {
            spans.append({plain, {}});
        }
    };
    qsizetype end = 0;
    QRegularExpressionMatchIterator matches = linkPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        addPlain(text.mid(end, match.capturedStart() - end));
        const QString matched = match.captured();
        const QRegularExpressionMatch tail = trailingPunctuation().match(matched);
        // The link cannot come out empty, which isLink() would take for plain text: each
        // alternative of linkPattern() needs a character outside the punctuation set.
        const qsizetype linkLength = tail.hasMatch() ? tail.capturedStart() : matched.size();
        const QString link = matched.left(linkLength);
        spans.append({link, link});
        addPlain(matched.mid(linkLength));
        end = match.capturedEnd();
    }
    addPlain(text.mid(end));
    return spans;
}

// Text between two addresses is the leading run of the later one; what follows the last address is
// trailing. A text without an address is thus one trailing run, and an empty text gives none.
QList<LinkLabelSpan>
linkLabelSpans(const QString &text, const std::optional<QString> &label, std::optional<int> maxLength)
{
    using Kind = LinkLabelSpan::Kind;
    QList<LinkLabelSpan> spans;
    qsizetype end = 0;
    QRegularExpressionMatchIterator matches = addressPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString before = text.mid(end, match.capturedStart() - end);
        if (!before.isEmpty()) {
            spans.append({Kind::leading, before, {}});
        }
        end = match.capturedEnd();
        const QString matched = match.captured();
        // Without a scheme QUrl would read "example.de/a" as a path and report no host. The prefix
        // is for parsing; `matched` stays as written for display.
        const QString address =
            matched.startsWith(QLatin1String("http")) ? matched : QStringLiteral("https://") + matched;
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) {
            spans.append({Kind::invalid, matched, {}});
            continue;
        }
        QString shown;
        if (label) {
            shown = *label;
        } else if (!maxLength || *maxLength >= matched.size()) {
            shown = matched;
        } else {
            shown = url.host().remove(leadingWww());
            const QString path = url.path();
            const QString firstSegment = path.mid(path.startsWith(u'/') ? 1 : 0).section(u'/', 0, 0);
            if (!firstSegment.isEmpty()) {
                shown += QStringLiteral("/…");
            }
        }
        spans.append({Kind::link, shown, url});
    }
    const QString after = text.mid(end);
    if (!after.isEmpty()) {
        spans.append({Kind::trailing, after, {}});
    }
    return spans;
}

LinkText::LinkText(QString text, TextStyle style, TextStyle linkStyle, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_style(std::move(style))
    , m_linkStyle(std::move(linkStyle))
    , m_label(linkParagraph(this))
{
    m_label->setWordWrap(true);
    connect(m_label, &QLabel::linkActivated, this, &LinkText::onLinkActivated);
    build();
}

void LinkText::setText(const QString &text)
{
    m_text = text;
    build();
}

void LinkText::setStyles(const TextStyle &style, const TextStyle &linkStyle)
{
    m_style = style;
    m_linkStyle = linkStyle;
    build();
}

QStringList LinkText::links() const
{
    return m_links;
}

QString LinkText::html() const
{
    return m_label->text();
}

QCoro::Task<> LinkText::_open(QString address)
{
    // Used for the comparison; the address itself keeps its letter case, which can matter in a
    // path.
    const QString lower = address.toLower();
    if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://"))) {
        address.prepend(address.contains(u'@') ? QStringLiteral("mailto:") : QStringLiteral("https://"));
    }
    if (!QUrl(address, QUrl::StrictMode).isValid()) {
        co_return;
    }
    try {
        // Whether the system accepted the address is not looked at: there is nothing to tell the user.
        (void)openExternalLink(address);
    } catch (...) {
        AppState::instance().logger().warning(QStringLiteral("LinkText - _open: ")
                                              + errorText(std::current_exception()));
    }
}

// The rebuild reuses the two stored styles, so new theme colours have to come in through
// setStyles().
void LinkText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (isThemeChange(event)) {
        build();
    }
}

void LinkText::build()
{
    m_links.clear();
    m_spans = linkTextSpans(m_text);
    QString body;
    for (const LinkTextSpan &part : std::as_const(m_spans)) {
        if (part.isLink()) {
            // The size before the append is the index the link is about to get, so two links are
            // numbered "0" and "1" whatever plain runs lie between them. This relies on m_links
            // being emptied first.
            body += anchor(static_cast<int>(m_links.size()), part.text, m_linkStyle);
            m_links.append(part.link);
        } else {
            // Plain runs inherit the paragraph's style.
            body += escaped(part.text);
        }
    }
    m_label->setText(paragraph(QStringLiteral("<span style=\"%1\">%2</span>").arg(spanCss(m_style), body)));
}

void LinkText::onLinkActivated(const QString &href)
{
    const int index = anchorIndex(href, m_links.size());
    if (index >= 0) {
        startDetached(_open(m_links.at(index)));
    }
}

// The base is built before the members, so its styles are chosen from the parameters through
// static functions; the parameters are moved from after that.
EmphasisText::EmphasisText(QString text, bool flag, TextStyle styleIfTrue, TextStyle styleIfFalse, QWidget *parent)
    : LinkText(std::move(text),
               styleFor(flag, styleIfTrue, styleIfFalse),
               linkStyleFor(styleFor(flag, styleIfTrue, styleIfFalse)),
               parent)
    , m_flag(flag)
    , m_styleIfTrue(std::move(styleIfTrue))
    , m_styleIfFalse(std::move(styleIfFalse))
{
}

// Replaces both styles, so styles set directly through setStyles() last until the next call.
void EmphasisText::setFlag(bool flag)
{
    m_flag = flag;
    const TextStyle chosen = styleFor(flag, m_styleIfTrue, m_styleIfFalse);
    setStyles(chosen, linkStyleFor(chosen));
}

TextStyle EmphasisText::styleFor(bool flag, const TextStyle &styleIfTrue, const TextStyle &styleIfFalse)
{
    return flag ? styleIfTrue : styleIfFalse;
}

// Colour, size and italics stay those of the surrounding text.
TextStyle EmphasisText::linkStyleFor(const TextStyle &style)
{
    TextStyle link = style;
    link.weight = 700;
    link.underline = true;
    return link;
}

LinkLabel::LinkLabel(QString text,
                     QColor linkColour,
                     double fontSize,
                     std::optional<QString> label,
                     std::optional<int> maxLength,
                     QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_linkColour(std::move(linkColour))
    , m_fontSize(fontSize)
    , m_label(std::move(label))
    , m_maxLength(maxLength)
    , m_paragraph(linkParagraph(this))
{
    m_paragraph->setWordWrap(true);
    connect(m_paragraph, &QLabel::linkActivated, this, &LinkLabel::onLinkActivated);
    build();
}

void LinkLabel::setText(const QString &text)
{
    m_text = text;
    build();
}

QString LinkLabel::html() const
{
    return m_paragraph->text();
}

// Unlike in LinkText, the rebuild picks up new colours: leading and invalid runs read them from
// AppState, while links keep m_linkColour.
void LinkLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (isThemeChange(event)) {
        build();
    }
}

void LinkLabel::build()
{
    using Kind = LinkLabelSpan::Kind;
    const AppColors &colors = AppState::instance().colors;
    m_spans = linkLabelSpans(m_text, m_label, m_maxLength);
    QString body;
    // The anchor number counts runs of every kind, unlike in LinkText: in "Visit a.de now" the
    // link is run 1 and gets the href "1".
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        const LinkLabelSpan &part = m_spans.at(i);
        switch (part.kind) {
        case Kind::leading:
            body += span(part.text, aroundLinkStyle(colors.textOnPrimary));
            break;
        case Kind::link:
            body += anchor(static_cast<int>(i), part.text, TextStyle{m_linkColour, m_fontSize, 400, false, true});
            break;
        case Kind::invalid:
            body += span(part.text, aroundLinkStyle(colors.text));
            break;
        case Kind::trailing:
            body += span(part.text, textStyleBody());
            break;
        }
    }
    m_paragraph->setText(paragraph(body));
}

// The index covers runs that are not links too, and those carry an empty URL, so the kind is
// checked as well.
void LinkLabel::onLinkActivated(const QString &href)
{
    const int index = anchorIndex(href, m_spans.size());
    if (index >= 0 && m_spans.at(index).kind == LinkLabelSpan::Kind::link) {
        startDetached(openIfPossible(m_spans.at(index).url));
    }
}

} // namespace velmar
