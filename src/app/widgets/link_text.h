#pragma once

#include "app/ui_scale.h"

#include <QCoroTask>

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;

namespace velmar
{

// One run of a LinkText paragraph: plain text when `link` is empty, otherwise the link's text.
struct LinkTextSpan {
    QString text;
    QString link;

    [[nodiscard]] bool isLink() const { return !link.isEmpty(); }

    bool operator==(const LinkTextSpan &) const = default;
};

// Splits user text into plain runs and links: web addresses ("http://", "https://", "www."), e-mail
// addresses and bare domain names under a known top-level domain. Closing punctuation at the end of a
// match (")", ".", ",", ";", ":", "!", "?", "]") stays outside the link, as a plain run of its own. Empty
// runs are left out, so a text without any link is one plain run.
[[nodiscard]] QList<LinkTextSpan> linkTextSpans(const QString &text);

// One run of a LinkLabel paragraph.
struct LinkLabelSpan {
    enum class Kind {
        leading, // text before an address: contrast text colour, 13 × font scale
        link,    // an address that parses: link colour at the label's font size, underlined, tappable
        invalid, // an address that does not parse: text colour, 13 × font scale
        trailing // text after the last address: body style
    };

    Kind kind = Kind::leading;
    QString text; // what is shown
    QUrl url;     // set for links only

    bool operator==(const LinkLabelSpan &) const = default;
};

// Splits a short text into address links and the text around them. A link shows `label` when one is given,
// the address as written when it has at most `maxLength` characters (or no maximum is given), and
// otherwise the host without a leading "www.", followed by "/…" when the address has a path.
[[nodiscard]] QList<LinkLabelSpan>
linkLabelSpans(const QString &text, const std::optional<QString> &label, std::optional<int> maxLength);

// A word-wrapped paragraph of user text (chat messages, notification texts) in which web and e-mail
// addresses are links. A click, or Enter on a link reached with Tab, opens the address in the system's
// browser or mail program; nothing opens inside the application.
class LinkText : public QWidget
{
    Q_OBJECT

public:
    LinkText(QString text, TextStyle style, TextStyle linkStyle, QWidget *parent = nullptr);

    void setText(const QString &text);

    [[nodiscard]] QString text() const { return m_text; }

    void setStyles(const TextStyle &style, const TextStyle &linkStyle);

    [[nodiscard]] const TextStyle &style() const { return m_style; }

    [[nodiscard]] const TextStyle &linkStyle() const { return m_linkStyle; }

    // The runs of the last build and the links among them, in text order.
    [[nodiscard]] const QList<LinkTextSpan> &spans() const { return m_spans; }

    [[nodiscard]] QStringList links() const;

    // The paragraph as handed to the label (rich text).
    [[nodiscard]] QString html() const;

    // What a tap on a link runs. An address without "http://" or "https://" (any letter case) gets
    // "mailto:" in front when it holds an "@", otherwise "https://". An address that then does not parse
    // opens nothing; a failure of the system call is logged as a warning and goes no further.
    static QCoro::Task<> _open(QString address);

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void onLinkActivated(const QString &href);

    QString m_text;
    TextStyle m_style;
    TextStyle m_linkStyle;
    QList<LinkTextSpan> m_spans;
    // The links of the last build; a link's anchor in the label is its index here.
    QStringList m_links;
    QLabel *m_label;
};

// A LinkText in one of two styles chosen by a flag (the notification list passes the read flag, so read
// and unread entries differ). Links take the chosen style in bold and underlined.
class EmphasisText : public LinkText
{
    Q_OBJECT

public:
    EmphasisText(QString text, bool flag, TextStyle styleIfTrue, TextStyle styleIfFalse, QWidget *parent = nullptr);

    void setFlag(bool flag);

    [[nodiscard]] bool flag() const { return m_flag; }

    // The paragraph style for `flag` and the link style derived from it.
    [[nodiscard]] static TextStyle styleFor(bool flag, const TextStyle &styleIfTrue, const TextStyle &styleIfFalse);
    [[nodiscard]] static TextStyle linkStyleFor(const TextStyle &style);

private:
    bool m_flag;
    TextStyle m_styleIfTrue;
    TextStyle m_styleIfFalse;
};

// A short text, typically one web address, whose addresses are links: shown as written, under a fixed label,
// or shortened to the host. A link opens in the system's browser when the system can open it. The colours
// of the text around the links follow the theme.
class LinkLabel : public QWidget
{
    Q_OBJECT

public:
    LinkLabel(QString text,
              QColor linkColour,
              double fontSize,
              std::optional<QString> label = std::nullopt,
              std::optional<int> maxLength = std::nullopt,
              QWidget *parent = nullptr);

    void setText(const QString &text);

    [[nodiscard]] QString text() const { return m_text; }

    [[nodiscard]] const QList<LinkLabelSpan> &spans() const { return m_spans; }

    // The paragraph as handed to the label (rich text).
    [[nodiscard]] QString html() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void onLinkActivated(const QString &href);

    QString m_text;
    QColor m_linkColour;
    double m_fontSize;
    std::optional<QString> m_label;
    std::optional<int> m_maxLength;
    QList<LinkLabelSpan> m_spans;
    QLabel *m_paragraph;
};

} // namespace velmar
