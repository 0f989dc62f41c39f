/*
 * Lets a heard sound signal be tapped in and narrows a list of catalogue entries to those that
 * begin with it. The constructor shows a spinner and starts the load from the event loop;
 * showCatalog() then builds the fixed widgets once. From there m_heard decides what is shown: each
 * input button changes it and calls rebuild(), which discards the display and the candidate list
 * and creates both anew. restyle() and a language change end in rebuild() too. Until
 * m_catalogLoaded is set, rebuild() returns at once, because the widgets it fills don't exist yet.
 */
#include "reference/seamarks/sound_signal_identifier.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "reference/lights/ui/reference_card.h"
#include "reference/seamarks/seamark_entry_sheet.h"
#include "reference/seamarks/seamark_graphic.h"
#include "reference/seamarks/seamark_symbol_painter.h"
#include "reference/seamarks/sound_signal_input.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace velmar
{

namespace
{

constexpr int kSoundIdentifierMaxWidth = 720;
constexpr double kSoundSymbolsSize = 40.0;
constexpr int kSoundBellSide = 44;
constexpr int kSoundCandidateSide = 56;
const QColor kSoundExactAmber(0xFFFFC107);

QString soundIdentifierCss(const TextStyle &style)
{
    return QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css());
}

// The heard blasts as symbols at 40 px with a letter spacing of 4, on one line, scaled down to fit.
class SoundSymbolsLine : public QWidget
{
public:
    explicit SoundSymbolsLine(QString text)
        : m_text(std::move(text))
    {
        setObjectName(QStringLiteral("soundDisplaySymbols"));
        setMinimumHeight(qRound(kSoundSymbolsSize * 1.4));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font = painter.font();
        font.setPixelSize(qRound(kSoundSymbolsSize));
        font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
        const QFontMetricsF metrics(font);
        const double textWidth = metrics.horizontalAdvance(m_text);
        // Leaves 8 px free on each side. In a widget 376 px wide the room is 360, so a text of 480
        // px is drawn at scale 0.75, while a shorter one keeps its size. The lower bound of 1
        // keeps the scale positive in a very narrow widget.
        const double room = qMax(1.0, width() - 16.0);
        const double scale = textWidth > room ? room / textWidth : 1.0;
        painter.setFont(font);
        painter.setPen(themeTextColor());
        // The origin moves to the centre before scaling, so the text shrinks towards the middle;
        // the rectangle below is therefore laid out around (0, 0) in unscaled units.
        painter.translate(QRectF(rect()).center());
        painter.scale(scale, scale);
        painter.drawText(QRectF(-textWidth / 2, -metrics.height() / 2, textWidth, metrics.height()),
                         Qt::AlignCenter | Qt::TextSingleLine,
                         m_text);
    }

private:
    QString m_text;
};

} // namespace

SoundInputButton::SoundInputButton(QString symbol, QString iconName, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_iconName(std::move(iconName))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

QSize SoundInputButton::sizeHint() const
{
    // Room below and at the sides for the shadow.
    return {kDiameter + 4, kDiameter + 10};
}

void SoundInputButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // In the fixed size of 76 x 82 the centre is (38, 38): the disc of radius 36 leaves 2 px above
    // it and 8 px below it for the shadow.
    const QPointF centre(width() / 2.0, kDiameter / 2.0 + 2);
    const double radius = kDiameter / 2.0;
    // The soft shadow is four stacked discs, the widest and faintest first: radius 38.8 with alpha
    // 10, down to radius 36.7 with alpha 22. Where they overlap the alphas add up, so the shadow
    // fades outwards.
    for (int i = 4; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, 10 + 4 * (4 - i)));
        painter.drawEllipse(centre + QPointF(0, 2.5), radius + i * 0.7, radius + i * 0.7);
    }
    QColor fill = referenceControlColor();
    // Pressed is tested before hover, since the mouse is usually over the button in both states.
    if (isDown()) {
        fill = darkenColor(fill, 0.08);
    } else if (underMouse()) {
        fill = darkenColor(fill, -0.06);
    }
    painter.setBrush(fill);
    painter.drawEllipse(centre, radius, radius);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(referenceOnControlColor(referenceControlColor()), 170), 2));
        painter.drawEllipse(centre, radius - 4, radius - 4);
    }
    // Taken from the plain control colour and not from `fill`, so that symbol and icon keep their
    // colour while the button is hovered or pressed.
    const QColor ink = referenceOnControlColor(referenceControlColor());
    if (!m_symbol.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(28);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(
            QRectF(centre - QPointF(radius, radius), QSizeF(kDiameter, kDiameter)), Qt::AlignCenter, m_symbol);
        return;
    }
    const QPixmap icon = mdiPixmap(m_iconName, ink, 32);
    // The pixmap's size is in device pixels, the painter works in logical ones: 64 pixels at a
    // ratio of 2 are drawn 32 wide. The source rectangle below stays in device pixels.
    const QSizeF side = QSizeF(icon.size()) / icon.devicePixelRatio();
    painter.drawPixmap(QRectF(centre - QPointF(side.width() / 2, side.height() / 2), side), icon, QRectF(icon.rect()));
}

SoundSignalIdentifier::SoundSignalIdentifier(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar())
    , m_bodyLayout(nullptr)
{
    setObjectName(QStringLiteral("soundSignalIdentifier"));
    m_bodyLayout = buildReferencePageFrame(this, m_appBar);
    m_appBar->setTitle(AppState::instance().texts.identifySoundSignal);
    m_appBar->setActions({new HelpButton(HelpTopic::seaLightSoundSigns)});

    m_spinnerPage = new QWidget();
    auto *spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(new Spinner(40, 4), 0, Qt::AlignCenter);
    m_bodyLayout->addWidget(m_spinnerPage);

    // The catalogue is read on the next turn of the event loop, so that the page shows its progress
    // indicator first.
    QTimer::singleShot(0, this, [this] {
        startDetached(loadCatalog());
    });
}

QCoro::Task<> SoundSignalIdentifier::loadCatalog()
{
    // The page may be destroyed while the coroutine is suspended, so members are touched after the
    // await only once `self` has been checked.
    QPointer<SoundSignalIdentifier> self(this);
    std::exception_ptr failure;
    try {
        auto load = loadSeamarkCatalog();
        co_await std::move(load);
    } catch (...) {
        // A handler can't contain co_await, so the exception is kept here and dealt with after the
        // try block, where the closing of the page can be awaited.
        failure = std::current_exception();
    }
    if (failure) {
        // Logged through AppState, with no use of the page, so a failure is recorded even when the
        // page has gone.
        AppState::instance().logger().error(QStringLiteral("SoundSignalIdentifier - catalogue: ") + errorText(failure));
        if (self) {
            auto close = closeAfterCatalogueFailure(self, AppState::instance().texts.identifySoundSignal);
            co_await std::move(close);
        }
        co_return;
    }
    if (self) {
        showCatalog();
    }
}

void SoundSignalIdentifier::showCatalog()
{
    // Must be set before restyle() at the end of this method, which would otherwise return early
    // and leave the page without its styles and its first content.
    m_catalogLoaded = true;
    m_spinnerPage->hide();
    // Deletion waits for the event loop; hiding the spinner first frees its place in the layout at
    // once.
    m_spinnerPage->deleteLater();
    m_spinnerPage = nullptr;

    auto *page = new QWidget();
    QVBoxLayout *column =
        makeCentredReferenceColumn(page, QStringLiteral("soundIdentifierPage"), kSoundIdentifierMaxWidth);
    column->setSpacing(12);

    m_display = new QWidget();
    m_display->setObjectName(QStringLiteral("soundDisplay"));
    m_display->setAttribute(Qt::WA_StyledBackground);
    m_display->setMinimumHeight(84);
    auto *displayLayout = new QVBoxLayout(m_display);
    displayLayout->setContentsMargins(16, 12, 16, 12);
    column->addWidget(m_display);

    const AppTexts &texts = AppState::instance().texts;

    struct ButtonSpec {
        const char *symbol;
        const char *icon;
        QString caption;
        std::function<void()> action;
        const char *objectName;
    };

    // The order is relied on elsewhere: inputButtons() exposes it, and changeEvent() renews the
    // first three captions by index. Each entry has either a symbol or an icon, as
    // SoundInputButton draws the icon only for an empty symbol.
    const QList<ButtonSpec> specs{
        {"●",
         "",
         texts.signalShort,
         [this] {
             addBlast(QLatin1Char('S'));
         },
         "soundShort"},
        {"▬",
         "",
         texts.signalProlonged,
         [this] {
             addBlast(QLatin1Char('L'));
         },
         "soundProlonged"},
        {"",
         "bellRingOutline",
         texts.signalBell,
         [this] {
             setBell();
         },
         "soundBell"},
        {"",
         "backspaceOutline",
         QString(),
         [this] {
             deleteLast();
         },
         "soundBackspace"},
        {"",
         "deleteOutline",
         QString(),
         [this] {
             clear();
         },
         "soundClear"},
    };
    auto *buttonRow = new QHBoxLayout();
    buttonRow->setSpacing(4);
    for (const ButtonSpec &spec : specs) {
        auto *button = new SoundInputButton(QString::fromUtf8(spec.symbol), QString::fromLatin1(spec.icon));
        button->setObjectName(QString::fromLatin1(spec.objectName));
        connect(button, &QAbstractButton::clicked, this, spec.action);
        m_buttons.append(button);
        auto *cell = new QVBoxLayout();
        cell->setSpacing(2);
        cell->addWidget(button, 0, Qt::AlignHCenter);
        // Made for the buttons without a caption too, so that an index means the same button in
        // m_buttonCaptions and m_buttons.
        auto *caption = new QLabel(spec.caption);
        caption->setObjectName(QStringLiteral("soundButtonCaption"));
        caption->setTextFormat(Qt::PlainText);
        caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_buttonCaptions.append(caption);
        cell->addWidget(caption);
        cell->addStretch(1);
        // One stretch before each cell and one after the last share the spare width equally, six
        // gaps for five buttons.
        buttonRow->addStretch(1);
        buttonRow->addLayout(cell);
    }
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);

    m_divider = new QWidget();
    m_divider->setObjectName(QStringLiteral("soundDivider"));
    m_divider->setFixedHeight(2);
    m_divider->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(m_divider);
    m_listHost = new QVBoxLayout();
    m_listHost->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_listHost, 1);
    m_bodyLayout->addWidget(page);

    // Sets the styles and, through rebuild(), fills the display and the list for whatever m_heard
    // already holds.
    restyle();
}

void SoundSignalIdentifier::addBlast(QChar letter)
{
    m_heard = addSoundBlast(m_heard, letter);
    rebuild();
}

void SoundSignalIdentifier::setBell()
{
    // Replaces any blasts entered so far. The word must stay the same as the one tested in
    // rebuild() and in sound_signal_input.cpp, and entries are found only if their sequence begins
    // with it.
    m_heard = QStringLiteral("bell");
    rebuild();
}

void SoundSignalIdentifier::deleteLast()
{
    // Takes off one blast, but the whole word after a bell, so a single tap returns to the empty
    // state.
    m_heard = deleteLastSound(m_heard);
    rebuild();
}

void SoundSignalIdentifier::clear()
{
    m_heard.clear();
    rebuild();
}

QString SoundSignalIdentifier::displayHint() const
{
    return m_displayHint ? m_displayHint->text() : QString();
}

QString SoundSignalIdentifier::displaySymbols() const
{
    // Worked out again from m_heard, as the symbols widget keeps its text private. Empty while the
    // hint or the bell is shown.
    return m_displaySymbols ? soundSequenceSymbols(m_heard) : QString();
}

bool SoundSignalIdentifier::displayShowsBell() const
{
    return m_displayBell != nullptr;
}

QString SoundSignalIdentifier::unknownText() const
{
    return m_unknown ? m_unknown->text() : QString();
}

void SoundSignalIdentifier::rebuild()
{
    // Input that arrives before the catalogue is kept in m_heard and appears once showCatalog()
    // has run.
    if (!m_catalogLoaded) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;

    // The display.
    QLayout *displayLayout = m_display->layout();
    // At most one of the three is set. It is hidden at once because deleteLater() leaves it alive
    // until the event loop runs, and old and new content would otherwise share the layout.
    const QList<QWidget *> shown{m_displayHint, m_displayBell, m_displaySymbols};
    for (QWidget *old : shown) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    // The getters read these pointers to tell what is shown, so all three are cleared before
    // exactly one is set again.
    m_displayHint = nullptr;
    m_displayBell = nullptr;
    m_displaySymbols = nullptr;
    if (m_heard.isEmpty()) {
        m_displayHint = new QLabel(texts.tapHeardSequenceShortAbout);
        m_displayHint->setObjectName(QStringLiteral("soundDisplayHint"));
        m_displayHint->setTextFormat(Qt::PlainText);
        m_displayHint->setWordWrap(true);
        m_displayHint->setAlignment(Qt::AlignCenter);
        TextStyle hint = textStyleBody();
        hint.color = withAlpha(themeTextColor(), qRound(255 * 0.7));
        m_displayHint->setStyleSheet(soundIdentifierCss(hint));
        displayLayout->addWidget(m_displayHint);
    } else if (m_heard.startsWith(QLatin1String("bell"))) {
        m_displayBell = new QLabel();
        m_displayBell->setObjectName(QStringLiteral("soundDisplayBell"));
        m_displayBell->setAlignment(Qt::AlignCenter);
        m_displayBell->setPixmap(mdiPixmap(u"bellRingOutline", themeTextColor(), kSoundBellSide));
        displayLayout->addWidget(m_displayBell);
    } else {
        m_displaySymbols = new SoundSymbolsLine(soundSequenceSymbols(m_heard));
        displayLayout->addWidget(m_displaySymbols);
    }

    // The candidates.
    if (m_list) {
        m_list->hide();
        m_list->deleteLater();
    }
    m_list = nullptr;
    m_unknown = nullptr;
    // Results are reset before matching, so the early return for an unknown sequence leaves no old
    // ids behind, nor pointers to cards about to be deleted.
    m_candidateIds.clear();
    m_candidateCards.clear();
    m_exactId.clear();
    // With nothing heard yet this is the full list of sound signals.
    const QList<SeamarkCatalogEntry> candidates =
        soundSignalCandidates(seamarkEntriesOfCategory(SeamarkCategory::soundSignals), m_heard);
    if (candidates.isEmpty()) {
        m_unknown = new QLabel(texts.unknownSignalSequenceCheckInput);
        m_unknown->setObjectName(QStringLiteral("soundUnknown"));
        m_unknown->setTextFormat(Qt::PlainText);
        m_unknown->setWordWrap(true);
        m_unknown->setAlignment(Qt::AlignCenter);
        m_unknown->setStyleSheet(soundIdentifierCss(textStyleBody()));
        // The label stands in for the list, so the next rebuild() removes it through m_list like a
        // scroll area.
        m_list = m_unknown;
        m_listHost->addWidget(m_list, 1);
        return;
    }

    QVBoxLayout *items = nullptr;
    QScrollArea *scroll = makeTransparentReferenceScroll(QStringLiteral("soundCandidates"), items);
    items->setContentsMargins(0, 8, 0, 12);
    items->setSpacing(4);
    for (const SeamarkCatalogEntry &entry : candidates) {
        // For "LS" heard, an entry "LS" is exact while "LSS" is only a candidate. With nothing
        // heard no card is marked.
        const bool exact = isExactSoundMatch(entry, m_heard);
        QPointer<SoundSignalIdentifier> self(this);
        // The card keeps its own copy of the entry, since `candidates` ends with this method, and
        // a guarded pointer to the page.
        auto *card = new ReferenceCard([self, entry] {
            if (self) {
                // The task is passed as a parameter and not captured: parameters live in the
                // coroutine's frame, whereas captures would be lost with the temporary lambda at
                // the first suspension.
                startDetached([](QCoro::Task<QVariant> push) -> QCoro::Task<> {
                    co_await std::move(push);
                }(pushPage(self, new SeamarkEntrySheet(entry))));
            }
        });
        card->setObjectName(QStringLiteral("soundCandidateCard"));
        if (exact) {
            card->setElevation(6);
            card->setRadius(12);
            card->setBorder(kSoundExactAmber, 3);
            // If several entries have the same sequence, each is marked and the last one's id is
            // kept.
            m_exactId = entry.id;
        }
        auto *tile = new QWidget();
        tile->setObjectName(QStringLiteral("soundCandidateTile"));
        tile->setAttribute(Qt::WA_StyledBackground);
        tile->setStyleSheet(QStringLiteral("QWidget#soundCandidateTile { background: #FFFFFF; border-radius: 8px; }"));
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 0);
        tileLayout->addWidget(new SeamarkGraphic(entry.graphic, kSoundCandidateSide));
        card->row()->addWidget(tile, 0, Qt::AlignVCenter);
        auto *title = new QLabel(entry.name);
        title->setObjectName(QStringLiteral("soundCandidateTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        title->setStyleSheet(soundIdentifierCss(textStyleBodyBold()));
        card->row()->addWidget(title, 1);
        auto *trailing = new QLabel();
        trailing->setObjectName(exact ? QStringLiteral("soundCandidateCheck")
                                      : QStringLiteral("soundCandidateChevron"));
        trailing->setPixmap(exact ? mdiPixmap(u"checkCircle", kSoundExactAmber, 28)
                                  : mdiPixmap(u"chevronRight", themeTextColor(), 24));
        card->row()->addWidget(trailing, 0, Qt::AlignVCenter);
        m_candidateIds.append(entry.id);
        m_candidateCards.append(card);
        items->addWidget(card);
    }
    // Keeps a short list at the top instead of spreading the cards over the height.
    items->addStretch(1);
    m_list = scroll;
    m_listHost->addWidget(m_list, 1);
}

void SoundSignalIdentifier::restyle()
{
    // The app bar exists from the constructor on, so it is restyled even while the catalogue is
    // loading.
    m_appBar->restyle();
    if (!m_catalogLoaded) {
        return;
    }
    m_display->setStyleSheet(QStringLiteral("QWidget#soundDisplay { border: 2px solid %1; border-radius: 16px; }")
                                 .arg(referenceControlColor().name()));
    m_divider->setStyleSheet(
        QStringLiteral("QWidget#soundDivider { background: %1; }").arg(referenceControlColor().name()));
    for (QLabel *caption : std::as_const(m_buttonCaptions)) {
        caption->setStyleSheet(soundIdentifierCss(textStyleBody()));
    }
    // Display and candidates have theme colours fixed in their pixmaps and style sheets, so they
    // are made anew. The input buttons need nothing here, as they read their colours on each
    // paint.
    rebuild();
}

void SoundSignalIdentifier::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &SoundSignalIdentifier::restyle);
}

void SoundSignalIdentifier::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        const AppTexts &texts = AppState::instance().texts;
        m_appBar->setTitle(texts.identifySoundSignal);
        if (m_catalogLoaded) {
            // The backspace and clear buttons have empty captions, so only the first three change.
            // The hint and the unknown text are renewed by rebuild().
            m_buttonCaptions.at(0)->setText(texts.signalShort);
            m_buttonCaptions.at(1)->setText(texts.signalProlonged);
            m_buttonCaptions.at(2)->setText(texts.signalBell);
            rebuild();
        }
    }
}

} // namespace velmar
