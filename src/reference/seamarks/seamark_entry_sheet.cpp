/*
 * Lays out a scrolling page for a single catalogue entry, with a section for each field the entry
 * fills. The constructor builds the widget tree once; the badge, light, behaviour and mnemonic
 * sections are created only when the entry has something for them, and their pointers otherwise
 * stay null. retranslate() then writes the texts that contain translated words, and restyle() sets
 * the style sheets and icons; both test those pointers before use. Later a language change runs
 * retranslate() again, while restyle() is handed to followRebuilds() whenever the page is shown.
 */
#include "reference/seamarks/seamark_entry_sheet.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "platform/ui/icon_font.h"
#include "reference/seamarks/seamark_graphic.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kSeamarkSheetMaxWidth = 640;
constexpr double kSeamarkSheetPictureSide = 200;
// The mnemonic's icon keeps this amber whatever the theme, while the other icons take the text
// colour or the colour chosen against the accent.
const QColor kSeamarkMnemonicAmber(0xFFFFC107);

// An unset accent is an invalid QColor, so a dark blue stands in for it; restyle() can then
// measure its lightness and write it into style sheets without a check of its own.
QColor seamarkSheetAccent()
{
    const AppColors &colors = AppState::instance().colors;
    return colors.accent.isValid() ? colors.accent : QColor(0xFF1A2E52);
}

// Plain text makes the label show an entry's text literally, even if it contains characters that
// look like markup. The label has no parent until a layout takes it in.
QLabel *seamarkSheetLabel(const QString &objectName, bool wrap = true)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The label stays empty until restyle() gives it a pixmap, because the icon's size and colour
// depend on the current scale and theme.
QLabel *seamarkSheetIcon(const QString &objectName)
{
    auto *icon = new QLabel();
    icon->setObjectName(objectName);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return icon;
}

} // namespace

// Members are initialised in the order the class declares them, and m_entry comes first, so
// m_graphic can read m_entry.graphic. The parameter `entry` has been moved from by then; the body
// must use m_entry.
SeamarkEntrySheet::SeamarkEntrySheet(SeamarkCatalogEntry entry, QWidget *parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
    , m_appBar(new AppBar())
    , m_pictureCard(new QFrame())
    , m_graphic(new SeamarkGraphic(m_entry.graphic, kSeamarkSheetPictureSide))
    , m_description(seamarkSheetLabel(QStringLiteral("seamarkEntryDescription")))
{
    setObjectName(QStringLiteral("seamarkEntrySheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);
    m_appBar->setTitle(m_entry.name);
    m_appBar->setActions({new HelpButton(HelpTopic::seaLightSoundSigns)});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("seamarkEntryScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the scroll area and its content may paint a background, or they
    // would hide the PageBackground behind them. The style rules name one object each so that they
    // do not spread to the child widgets.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#seamarkEntryScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("seamarkEntryContent"));
    content->setStyleSheet(QStringLiteral("QWidget#seamarkEntryContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 16, 16, 16);
    auto *columnWidget = new QWidget();
    columnWidget->setMaximumWidth(kSeamarkSheetMaxWidth);
    // The stretches of 1, 100 and 1 give a narrow page's width almost wholly to the column. Once
    // the column reaches its maximum the outer two share the rest: of 1000 pixels inside the
    // margins it takes 640 and leaves 180 on each side.
    centred->addStretch(1);
    centred->addWidget(columnWidget, 100);
    centred->addStretch(1);
    auto *items = new QVBoxLayout(columnWidget);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(16);

    m_pictureCard->setObjectName(QStringLiteral("seamarkEntryPicture"));
    auto *pictureLayout = new QHBoxLayout(m_pictureCard);
    pictureLayout->setContentsMargins(16, 16, 16, 16);
    pictureLayout->addWidget(m_graphic, 0, Qt::AlignCenter);
    items->addWidget(m_pictureCard);

    // An entry that holds for both regions gets no badge. The label does not wrap, and its
    // alignment keeps it at its own width instead of filling the column.
    if (m_entry.region != SeamarkRegion::both) {
        m_regionBadge = seamarkSheetLabel(QStringLiteral("seamarkEntryRegionBadge"), false);
        m_regionBadge->setAlignment(Qt::AlignCenter);
        items->addWidget(m_regionBadge, 0, Qt::AlignHCenter);
    }

    if (!m_entry.lightCharacter.isEmpty()) {
        m_lightRow = new QWidget();
        m_lightRow->setObjectName(QStringLiteral("seamarkEntryLightCharacter"));
        auto *row = new QHBoxLayout(m_lightRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_lightIcon = seamarkSheetIcon(QStringLiteral("seamarkEntryLightIcon"));
        m_lightText = seamarkSheetLabel(QStringLiteral("seamarkEntryLightText"));
        // This label alone leaves plain text, since retranslate() sets its caption in bold;
        // whatever is put into it has to be escaped there.
        m_lightText->setTextFormat(Qt::RichText);
        row->addWidget(m_lightIcon, 0, Qt::AlignTop);
        row->addWidget(m_lightText, 1);
        items->addWidget(m_lightRow);
    }

    // The entry's own description and behaviour are set once here, as they do not come from the
    // application's translated texts.
    m_description->setText(m_entry.description);
    items->addWidget(m_description);

    if (!m_entry.behavior.isEmpty()) {
        m_behaviourCard = new QFrame();
        m_behaviourCard->setObjectName(QStringLiteral("seamarkEntryBehaviour"));
        auto *row = new QHBoxLayout(m_behaviourCard);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(12);
        m_behaviourIcon = seamarkSheetIcon(QStringLiteral("seamarkEntryBehaviourIcon"));
        row->addWidget(m_behaviourIcon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(4);
        m_behaviourHeading = seamarkSheetLabel(QStringLiteral("seamarkEntryBehaviourHeading"));
        m_behaviourText = seamarkSheetLabel(QStringLiteral("seamarkEntryBehaviourText"));
        m_behaviourText->setText(m_entry.behavior);
        texts->addWidget(m_behaviourHeading);
        texts->addWidget(m_behaviourText);
        row->addLayout(texts, 1);
        items->addWidget(m_behaviourCard);
    }

    if (!m_entry.mnemonic.isEmpty()) {
        m_mnemonicRow = new QWidget();
        m_mnemonicRow->setObjectName(QStringLiteral("seamarkEntryMnemonic"));
        auto *row = new QHBoxLayout(m_mnemonicRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_mnemonicIcon = seamarkSheetIcon(QStringLiteral("seamarkEntryMnemonicIcon"));
        m_mnemonicText = seamarkSheetLabel(QStringLiteral("seamarkEntryMnemonicText"));
        row->addWidget(m_mnemonicIcon, 0, Qt::AlignTop);
        row->addWidget(m_mnemonicText, 1);
        items->addWidget(m_mnemonicRow);
    }
    // Takes up the spare height on a tall page, so the sections stay together at the top.
    items->addStretch(1);

    // Both calls come last because they skip sections whose pointers are null: a section created
    // after them would stay without text, colours and icon.
    retranslate();
    restyle();
}

// Rewrites only the labels that contain words from the application's texts. It reads the current
// texts on each call, so it can be repeated at any time.
void SeamarkEntrySheet::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    if (m_regionBadge) {
        m_regionBadge->setText(texts.ialaRegion + QLatin1Char(' ') + seamarkRegionName(m_entry.region).toUpper());
    }
    if (m_lightText) {
        // Both parts are escaped because the label reads rich text: a "<" in the light character
        // becomes "&lt;" and is shown as typed. Passing both to a single arg() call also keeps a
        // "%2" inside the caption from being replaced.
        m_lightText->setText(QStringLiteral("<b>%1</b>: %2")
                                 .arg(texts.lightCharacter.toHtmlEscaped(), m_entry.lightCharacter.toHtmlEscaped()));
    }
    if (m_behaviourHeading) {
        m_behaviourHeading->setText(texts.behaviour);
    }
    if (m_mnemonicText) {
        m_mnemonicText->setText(texts.mnemonic + QStringLiteral(": ") + m_entry.mnemonic);
    }
}

void SeamarkEntrySheet::restyle()
{
    m_appBar->restyle();
    const QColor accent = seamarkSheetAccent();
    // Chooses the writing colour for the badge and the behaviour card by the accent's HSL
    // lightness, from 0 to 1. The fallback accent has about 0.21, well under 0.6, and so gets
    // white.
    const QColor onAccent = accent.lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
    const QColor text = themeTextColor();
    const int iconSide = qRound(22 * iconScale());

    // The card stays white in every theme because the graphic on it is drawn in fixed colours that
    // do not follow the theme.
    m_pictureCard->setStyleSheet(
        QStringLiteral("QFrame#seamarkEntryPicture { background: #FFFFFF; border: 1px solid %1; border-radius: 16px; }")
            .arg(cssRgba(withAlpha(QColor(Qt::black), 30))));
    if (m_regionBadge) {
        m_regionBadge->setStyleSheet(
            QStringLiteral("QLabel { %1 color: %2; background: %3; border-radius: 14px; padding: 6px 16px; }")
                .arg(textStyleBodyBold().css(), cssRgba(onAccent), cssRgba(accent)));
    }
    const QString bodyCss = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css());
    if (m_lightText) {
        m_lightIcon->setPixmap(mdiPixmap(u"lightbulb", text, iconSide));
        m_lightText->setStyleSheet(bodyCss);
    }
    m_description->setStyleSheet(bodyCss);
    // The card, its icon, heading and text are created together, so testing the card covers all
    // four.
    if (m_behaviourCard) {
        m_behaviourCard->setStyleSheet(
            QStringLiteral("QFrame#seamarkEntryBehaviour { background: %1; border-radius: 14px; }")
                .arg(cssRgba(accent)));
        // White on the usual dark accent; a light accent (dark theme) takes the dark text colour instead.
        m_behaviourIcon->setPixmap(mdiPixmap(u"shipWheel", onAccent, iconSide));
        // The colour is replaced in local copies before css() is called, so the shared text styles
        // stay as they are.
        TextStyle heading = textStyleBodyBold();
        heading.color = onAccent;
        TextStyle body = textStyleBody();
        body.color = onAccent;
        m_behaviourHeading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(heading.css()));
        m_behaviourText->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(body.css()));
    }
    if (m_mnemonicRow) {
        m_mnemonicIcon->setPixmap(mdiPixmap(u"lightbulb", kSeamarkMnemonicAmber, iconSide));
        m_mnemonicText->setStyleSheet(
            QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyItalic().css()));
    }
}

// A page can be shown many times, so m_rebuildConnected is kept in the object and handed over on
// each call.
void SeamarkEntrySheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &SeamarkEntrySheet::restyle);
}

// A new language affects only the wording, so restyle() is not needed here.
void SeamarkEntrySheet::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

} // namespace velmar
