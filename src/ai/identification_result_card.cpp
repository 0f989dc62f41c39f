/*
 * Builds the widgets that show a photo identification: a progress notice while the answer is
 * awaited, and a bottom sheet with the result. buildIdentificationSheet() wraps an
 * IdentificationResultCard in a dialog, and the card's constructor lays out everything once from
 * the result it is given. Optional parts are created only when the result calls for them, and
 * their pointers stay null otherwise. A click on the catalogue button travels through the card's
 * callback to the sheet, which closes with the entry's id. Colours and texts are read from
 * AppState during construction, so a card does not follow later changes.
 */
#include "ai/identification_result_card.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/cards.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

const QColor kResultGreen700(0xFF388E3C);
const QColor kResultOrange800(0xFFEF6C00);
const QColor kResultRed700(0xFFD32F2F);
// Pixmap pixels per logical pixel: the 96 wide photo is drawn 192 pixels wide and stays sharp on
// dense screens.
constexpr int kResultPhotoScale = 2;

// An invalid QColor, such as a default-constructed one, falls back to the primary colour of the
// light velmar table.
QColor resultMainColor()
{
    const QColor primary = AppState::instance().colors.primary;
    return primary.isValid() ? primary : QColor(0xFF1A2E52);
}

// The label has no parent yet; the layout it is added to hands it to that layout's widget.
QLabel *resultLabel(const QString &text, const QString &objectName, const TextStyle &style)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // The answer's words are shown literally; with Qt's automatic format, text that looks like
    // HTML would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

// The photo cut to fill a rounded square (a grey square when the bytes are no picture).
QPixmap resultPhotoPixmap(const QByteArray &bytes, int side)
{
    const int pixels = side * kResultPhotoScale;
    QPixmap pixmap(pixels, pixels);
    // A new pixmap has undefined contents, and the corners outside the clip are not painted later,
    // so they must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The painter works in raw pixels here, because the device pixel ratio is set only at the end;
    // the radius of 12 therefore becomes 24.
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), 12.0 * kResultPhotoScale, 12.0 * kResultPhotoScale);
    painter.setClipPath(clip);
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) {
        painter.fillRect(pixmap.rect(), QColor(0xFFBDBDBD));
    } else {
        // Expanding makes the shorter side fit and the longer one overshoot, and the source
        // rectangle then takes the middle. With 192 pixels, a 400 x 300 photo becomes 256 x 192
        // and is cut from x = 32, y = 0.
        const QImage filled = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(
            QPoint(0, 0), filled, QRect((filled.width() - pixels) / 2, (filled.height() - pixels) / 2, pixels, pixels));
    }
    // Painting has to end before the pixmap is changed below and returned.
    painter.end();
    pixmap.setDevicePixelRatio(kResultPhotoScale);
    return pixmap;
}

} // namespace

// The comparison is case-sensitive, so "High" or an empty text ends at the red chip. The colour is
// returned apart from the text because the card uses it both in a style sheet and as a property.
SeamarkConfidenceChip seamarkConfidenceChip(const QString &confidence)
{
    const AppTexts &texts = AppState::instance().texts;
    if (confidence == QStringLiteral("high")) {
        return {texts.confident, kResultGreen700};
    }
    if (confidence == QStringLiteral("medium")) {
        return {texts.likely, kResultOrange800};
    }
    return {texts.uncertain, kResultRed700};
}

std::optional<SeamarkCatalogEntry> seamarkIdentifiedEntry(const SeamarkIdentificationResult &result)
{
    // An empty id means the answer names no entry, so the catalogue is not searched.
    if (result.catalogId.isEmpty()) {
        return std::nullopt;
    }
    return seamarkCatalogEntry(result.catalogId);
}

// The result is moved into m_result, so the body must read m_result and not the parameter. The
// header stays on top, the middle part scrolls and the button sits below the scroll area, where it
// remains visible with long answers.
IdentificationResultCard::IdentificationResultCard(SeamarkIdentificationResult result,
                                                   QByteArray photo,
                                                   std::function<void(SeamarkCatalogEntry)> onViewInCatalog,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_result(std::move(result))
    , m_chip(new QLabel())
    , m_photo(new QLabel())
{
    setObjectName(QStringLiteral("identificationResultCard"));
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    const QColor main = resultMainColor();
    const int iconSide = qRound(22 * iconScale());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setSpacing(8);
    auto *headerIcon = new QLabel();
    headerIcon->setPixmap(mdiPixmap(u"autoFix", themeAccentColor(), iconSide));
    header->addWidget(headerIcon);
    TextStyle titleStyle = textStyleTitle();
    titleStyle.color = text;
    auto *title = resultLabel(texts.aiIdentification, QStringLiteral("identificationTitle"), titleStyle);
    title->setWordWrap(false);
    header->addWidget(title, 1);
    const SeamarkConfidenceChip chip = seamarkConfidenceChip(m_result.confidence);
    m_chip->setObjectName(QStringLiteral("identificationConfidence"));
    m_chip->setText(chip.text);
    // Keeps the colour readable from the widget without parsing its style sheet.
    m_chip->setProperty("chipColor", chip.color);
    TextStyle chipStyle = textStyleSmallBold();
    chipStyle.color = Qt::white;
    m_chip->setStyleSheet(QStringLiteral("QLabel { %1 background: %2; border-radius: 10px; padding: 4px 10px; }")
                              .arg(chipStyle.css(), cssRgba(chip.color)));
    header->addWidget(m_chip, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addSpacing(12);

    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("identificationScroll"));
    // The content takes the viewport's width, so the labels wrap and grow downwards; this is why
    // the horizontal scroll bar can be off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport would otherwise paint its own background over that of the sheet.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("identificationContent"));
    // The id selector keeps the rule on this widget; a plain QWidget rule would reach its children
    // too.
    content->setStyleSheet(QStringLiteral("QWidget#identificationContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto *photoRow = new QHBoxLayout();
    photoRow->setSpacing(12);
    m_photo->setObjectName(QStringLiteral("identificationPhoto"));
    m_photo->setFixedSize(kPhotoSide, kPhotoSide);
    m_photo->setPixmap(resultPhotoPixmap(photo, kPhotoSide));
    photoRow->addWidget(m_photo, 0, Qt::AlignTop);
    auto *words = new QVBoxLayout();
    words->setSpacing(4);
    TextStyle nameStyle = textStyleBodyBold();
    nameStyle.color = text;
    words->addWidget(resultLabel(m_result.name, QStringLiteral("identificationName"), nameStyle));
    TextStyle bodyStyle = textStyleBody();
    bodyStyle.color = text;
    words->addWidget(resultLabel(m_result.meaning, QStringLiteral("identificationMeaning"), bodyStyle));
    // Keeps the name and meaning at the top when the photo is taller than the words.
    words->addStretch(1);
    photoRow->addLayout(words, 1);
    body->addLayout(photoRow);

    if (!m_result.behavior.isEmpty()) {
        body->addSpacing(12);
        m_advice = new QFrame();
        m_advice->setObjectName(QStringLiteral("identificationAdvice"));
        // QLabel derives from QFrame, so a selector without the id would give the labels inside
        // the card's box and rounded corners too.
        m_advice->setStyleSheet(
            QStringLiteral("QFrame#identificationAdvice { background: %1; border-radius: 12px; }").arg(cssRgba(main)));
        auto *adviceRow = new QHBoxLayout(m_advice);
        adviceRow->setContentsMargins(12, 12, 12, 12);
        adviceRow->setSpacing(10);
        auto *wheel = new QLabel();
        wheel->setPixmap(mdiPixmap(u"shipWheel", Qt::white, iconSide));
        adviceRow->addWidget(wheel, 0, Qt::AlignTop);
        TextStyle adviceStyle = textStyleBody();
        adviceStyle.color = Qt::white;
        adviceRow->addWidget(resultLabel(m_result.behavior, QStringLiteral("identificationBehavior"), adviceStyle), 1);
        body->addWidget(m_advice);
    }

    // Only the exact value "low" brings the warning. Any other unknown value gets the red chip
    // alone, so the chip's colour does not tell whether this row exists.
    if (m_result.confidence == QStringLiteral("low")) {
        body->addSpacing(10);
        m_warning = new QWidget();
        m_warning->setObjectName(QStringLiteral("identificationWarning"));
        auto *warningRow = new QHBoxLayout(m_warning);
        warningRow->setContentsMargins(0, 0, 0, 0);
        warningRow->setSpacing(8);
        auto *triangle = new QLabel();
        triangle->setPixmap(materialIconPixmap(u"warning", kResultOrange800, 20));
        warningRow->addWidget(triangle, 0, Qt::AlignTop);
        warningRow->addWidget(resultLabel(texts.notClearlyIdentifiableCheckCatalog,
                                          QStringLiteral("identificationWarningText"),
                                          bodyStyle),
                              1);
        body->addWidget(m_warning);
    }

    body->addSpacing(10);
    TextStyle disclaimerStyle = textStyleBodyItalic();
    // An alpha of 179 out of 255 is about 70 % opacity, which sets the disclaimer back from the
    // answer.
    disclaimerStyle.color = withAlpha(text, 179);
    body->addWidget(
        resultLabel(texts.aiAssessmentWithoutGuaranteeNo, QStringLiteral("identificationDisclaimer"), disclaimerStyle));
    body->addStretch(1);
    // Only the scroll area stretches; the header above and the button below keep their own
    // heights.
    column->addWidget(scroll, 1);

    // An id that the catalogue lacks leaves the button out, just as an empty one does, so a click
    // always has an entry to hand over.
    const std::optional<SeamarkCatalogEntry> entry = seamarkIdentifiedEntry(m_result);
    if (entry) {
        column->addSpacing(8);
        m_view = new QPushButton(mdiIcon(u"lighthouse", Qt::white, iconSide), texts.viewInCatalog);
        m_view->setObjectName(QStringLiteral("identificationViewInCatalog"));
        m_view->setCursor(Qt::PointingHandCursor);
        TextStyle buttonStyle = textStyleBodyBold();
        buttonStyle.color = Qt::white;
        m_view->setStyleSheet(
            QStringLiteral("QPushButton { %1 background: %2; border: none; border-radius: 12px; padding: 10px 16px; }"
                           "QPushButton:hover, QPushButton:focus { background: %3; }")
                .arg(buttonStyle.css(), cssRgba(main), cssRgba(main.lighter(115))));
        // The callback and the entry are copied into the lambda, as both locals are gone by the
        // time of a click. An empty std::function is skipped because calling it would throw.
        connect(m_view, &QPushButton::clicked, this, [onViewInCatalog, found = *entry] {
            if (onViewInCatalog) {
                onViewInCatalog(found);
            }
        });
        column->addWidget(m_view);
    }
}

SeamarkIdentificationProgress::SeamarkIdentificationProgress(QWidget *context)
    : AppDialog(context)
{
    setObjectName(QStringLiteral("seamarkIdentificationProgress"));
    auto *content = new QWidget();
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(20);
    row->addWidget(new Spinner(32, 3), 0, Qt::AlignVCenter);
    TextStyle style = textStyleBody();
    style.color = themeTextColor();
    auto *label = resultLabel(
        AppState::instance().texts.analyzingImage, QStringLiteral("seamarkIdentificationProgressText"), style);
    row->addWidget(label, 1, Qt::AlignVCenter);
    setContent(content, ContentHeight::content);
    setContentWidth(320);
}

// The flag is raised before closeWith(), so that a close which passes through reject() gets
// through. It is not lowered again, so one notice serves one run.
void SeamarkIdentificationProgress::finish()
{
    m_finishing = true;
    closeWith(QVariant());
}

// Requests to dismiss the dialog, such as Escape, end here without effect until finish() has run.
void SeamarkIdentificationProgress::reject()
{
    if (m_finishing) {
        AppDialog::reject();
    }
}

// The caller opens the sheet and reads its outcome. The card's callback keeps a plain pointer to
// the sheet, which holds the card as its content, so the sheet has to exist whenever the button
// can be clicked.
AppDialog *
buildIdentificationSheet(QWidget *context, const SeamarkIdentificationResult &result, const QByteArray &photo)
{
    auto *sheet = new AppDialog(context);
    sheet->setObjectName(QStringLiteral("seamarkIdentificationSheet"));
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    auto *card = new IdentificationResultCard(result, photo, [sheet](SeamarkCatalogEntry entry) {
        sheet->closeWith(entry.id);
    });
    sheet->setContent(card, AppDialog::ContentHeight::content);
    return sheet;
}

} // namespace velmar
