// Gallery picture of the link widgets: a chat text, notification texts read and unread, address labels.
#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/link_text.h"
#include "gallery.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmar::gallery
{
namespace
{

// Builds one page that shows the link widgets below each other, with a small bold caption over
// each group. The entry picks one link colour from the current theme and uses it for the chat text
// and the address labels, while the notification texts get a bold and a greyed style instead. The
// finished page goes to showPage, which puts it on the root.
QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(textStyleSmallBold().css()));
    return label;
}

VELMAR_GALLERY_ENTRY("link-text", [](QWidget *root) -> QWidget * {
    const AppColors &colors = AppState::instance().colors;
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("linkTextPage"));
    // The selector names the page's object, so the background applies to the page alone and is not
    // passed on to the widgets in it.
    page->setStyleSheet(QStringLiteral("QWidget#linkTextPage { background: %1; }").arg(colors.background.name()));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);

    // Amber links are hard to read on the light background.
    const QColor linkColour = colors.brightness == Brightness::light ? colors.primary : colors.highlight;
    TextStyle chatLink = textStyleBody();
    chatLink.color = linkColour;
    chatLink.underline = true;
    layout->addWidget(caption(QStringLiteral("Chat message")));
    // The text mixes a bare www address, a mail address and a full address with a query. The first
    // is followed by a full stop and the last by an exclamation mark, so the picture also shows
    // where a link ends before punctuation.
    layout->addWidget(new LinkText(QStringLiteral("Berth booked, details on www.marina-kremik.hr. Questions to "
                                                  "harbour@marina-kremik.hr (office until 18:00) or see "
                                                  "https://example.org/weather?area=adriatic!"),
                                   textStyleBody(),
                                   chatLink));

    layout->addWidget(caption(QStringLiteral("Notifications, unread and read")));
    TextStyle read = textStyleBody();
    read.color = colors.border;
    for (const bool unread : {true, false}) {
        layout->addWidget(new EmphasisText(QStringLiteral("New crew list for Kiel – Bornholm, see velmar.app/crew"),
                                           unread,
                                           textStyleBodyBold(),
                                           read));
    }

    const QString address = QStringLiteral("https://www.example-marina.com/berths/12");
    layout->addWidget(caption(QStringLiteral("Address labels: full, shortened, labelled")));
    layout->addWidget(new LinkLabel(address, linkColour, textStyleBody().size));
    // The address has 40 characters, so a limit of 20 forces the shortened form. `std::nullopt`
    // leaves the label out, to reach the argument after it.
    layout->addWidget(new LinkLabel(address, linkColour, textStyleBody().size, std::nullopt, 20));
    layout->addWidget(new LinkLabel(address, linkColour, textStyleBody().size, QStringLiteral("Marina Kremik")));
    // Takes up the spare height, so that the widgets stay together at the top.
    layout->addStretch(1);
    return showPage(root, page);
});

} // namespace
} // namespace velmar::gallery
