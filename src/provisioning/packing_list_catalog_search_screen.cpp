/*
 * Shows a dialog for picking one packing list from a catalogue and hands the loaded list back to
 * the awaiting caller. Typing in the search field starts a detached search whose answer replaces
 * the result cards; tapping a card loads that list by id, and success closes the dialog with it.
 * Both loads suspend, so the dialog may be gone or its contents outdated when they resume. A
 * guarded pointer, a round counter and a busy flag cover those cases.
 */
#include "provisioning/packing_list_catalog_search_screen.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/cards.h"
#include "app/widgets/input_widgets.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kPackingCardRadius = 10;
constexpr int kPackingCardPadding = 14;
constexpr int kPackingGap = 5;
constexpr int kPackingGlobeSize = 20;

// The search field's card and the result cards share this background.
void paintPackingCard(QWidget *widget, bool hovered)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor card = AppState::instance().colors.surface;
    painter.setBrush(hovered ? darkenColor(card, 0.04) : card);
    painter.drawRoundedRect(QRectF(widget->rect()), kPackingCardRadius, kPackingCardRadius);
}

// Paints the shared background without a hover state; it declares no signals or slots, so it needs
// no Q_OBJECT.
class PackingSearchCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { paintPackingCard(this, false); }
};

} // namespace

// Name label and accessible name read m_header, because the parameter has been moved from by then.
// This relies on m_header being declared before m_name, as members are initialised in declaration
// order.
PackingCatalogResultCard::PackingCatalogResultCard(PackingListCatalogData header, QWidget *parent)
    : QWidget(parent)
    , m_header(std::move(header))
    , m_name(new QLabel(m_header.name, this))
{
    setObjectName(QStringLiteral("packingCatalogResult"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setAccessibleName(m_header.name);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPackingCardPadding, kPackingCardPadding, kPackingCardPadding, kPackingCardPadding);
    row->setSpacing(kPackingGap);
    if (m_header.shared) {
        m_shared = new QLabel(this);
        m_shared->setObjectName(QStringLiteral("sharedIcon"));
        m_shared->setPixmap(mdiPixmap(u"earth", AppState::instance().colors.text, kPackingGlobeSize));
        // Icon and name let mouse events through, so a click on either lands on the card, in the
        // card's coordinates.
        m_shared->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_shared, 0, Qt::AlignVCenter);
    }
    m_name->setObjectName(QStringLiteral("listName"));
    m_name->setWordWrap(true);
    // A name that contains markup is shown literally; by default QLabel would detect and render
    // rich text.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_name->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
    row->addWidget(m_name, 1);
}

void PackingCatalogResultCard::paintEvent(QPaintEvent *)
{
    paintPackingCard(this, m_hovered);
}

void PackingCatalogResultCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The position is relative to the card, so a press that is dragged off and released outside
    // does not tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        Q_EMIT tapped();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PackingCatalogResultCard::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        event->accept();
        Q_EMIT tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PackingCatalogResultCard::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void PackingCatalogResultCard::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

PackingListCatalogSearchScreen::PackingListCatalogSearchScreen(QWidget *context, QList<PackingListCatalogData> headers)
    : AppDialog(context)
    , m_refresh(dialogIconButton(u"refresh", QString(), nullptr))
    , m_list(new QWidget())
    , m_listColumn(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("packingListCatalogSearch"));
    const AppTexts &texts = AppState::instance().texts;
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    AppTextFormFieldOptions options;
    options.label = texts.searchGeneral;
    options.maxLines = 1;
    options.icon = InputIcon{QStringLiteral("magnify"), InputIcon::Font::mdi};
    options.showIcon = true;
    options.suffix = m_refresh;
    options.onChanged = [this](const QString &text) {
        startDetached(search(text));
    };
    m_search = new AppTextFormField(options);
    m_search->setObjectName(QStringLiteral("searchField"));
    // Emptying the field leaves the shown lists as they are until the text changes again.
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        m_search->setText(QString());
    });

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("packingSearchContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kPackingGap);
    auto *searchCard = new PackingSearchCard(content);
    searchCard->setObjectName(QStringLiteral("searchCard"));
    auto *searchRow = new QVBoxLayout(searchCard);
    searchRow->setContentsMargins(kPackingCardPadding, 4, kPackingCardPadding, 8);
    searchRow->addWidget(m_search);
    column->addWidget(searchCard);

    m_list->setObjectName(QStringLiteral("packingSearchResults"));
    // Room for the focus ring and the card corners at the scroll area's edges.
    m_listColumn->setContentsMargins(2, 2, 2, 2);
    m_listColumn->setSpacing(kPackingGap);
    // Takes up spare height so that the cards stay at the top; showResults() relies on it being
    // the last item.
    m_listColumn->addStretch(1);
    auto *scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("resultScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_list);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget() turns this property on for the widget it takes, so it has to be switched off
    // afterwards.
    m_list->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    // As tall as the window allows.
    setContentHeight(QWIDGETSIZE_MAX / 2);
    setContent(content);

    m_closeButton = addIconAction(u"closeCircleOutline", texts.close);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QToolButton::clicked, this, &QDialog::reject);
    // Sets the first texts as well. It uses the field, the refresh button and the close button, so
    // all three must exist by now.
    retranslate();
    showResults(std::move(headers));
}

// Replaces all cards. The old ones are deleted later by the event loop and hidden now, so they
// take no space, but until then they still count as layout items: with two old cards and the
// stretch the count is 3, and the first new card goes in at index 2, behind the old ones.
void PackingListCatalogSearchScreen::showResults(QList<PackingListCatalogData> results)
{
    m_results = std::move(results);
    for (PackingCatalogResultCard *card : std::as_const(m_cards)) {
        card->deleteLater();
        card->hide();
    }
    m_cards.clear();
    for (const PackingListCatalogData &header : std::as_const(m_results)) {
        auto *card = new PackingCatalogResultCard(header, m_list);
        // The handler keeps its own copy of the id, independent of m_results, which the next
        // search replaces.
        const QString listId = header.id;
        connect(card, &PackingCatalogResultCard::tapped, this, [this, listId] {
            startDetached(choose(listId));
        });
        // Before the stretch at the end.
        m_listColumn->insertWidget(m_listColumn->count() - 1, card);
        m_cards.append(card);
    }
}

// The text is taken by value so that it lives in the coroutine's frame; a reference could dangle
// after the suspension.
QCoro::Task<> PackingListCatalogSearchScreen::search(QString text)
{
    QPointer<PackingListCatalogSearchScreen> self(this);
    // If "ab" is typed while the first search, for "a", still runs, rounds 1 and 2 are under way.
    // The answer to round 1 then finds m_searchRound at 2 and is dropped, whichever arrives first.
    const int round = ++m_searchRound;
    auto load = PackingListCatalogData::packingListCatalogDataLoadWithString(this, text);
    QList<PackingListCatalogData> found = co_await std::move(load);
    // The pointer is tested first, because m_searchRound may be read only while the dialog exists.
    if (!self || round != m_searchRound) {
        co_return;
    }
    showResults(std::move(found));
}

QCoro::Task<> PackingListCatalogSearchScreen::choose(QString listId)
{
    // Further taps during a load are ignored, so two loads cannot both try to close the dialog.
    if (m_loading) {
        co_return;
    }
    m_loading = true;
    QPointer<PackingListCatalogSearchScreen> self(this);
    auto load = PackingListCatalogData::packingListCatalogDataLoadWithId(this, listId);
    const std::optional<PackingListCatalogData> list = co_await std::move(load);
    if (!self || !isVisible()) {
        co_return;
    }
    // Cleared before the message is shown, so that a card can be tapped again after a failed load.
    m_loading = false;
    if (list.has_value()) {
        closeWith(QVariant::fromValue(*list));
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.dataNotLoadedCheckConnection, texts.loadingFailed);
}

void PackingListCatalogSearchScreen::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Runs at construction and on each language change. The cards are left out, as they show list
// names rather than translated texts.
void PackingListCatalogSearchScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.packingListCatalog);
    m_search->setLabel(texts.searchGeneral);
    m_refresh->setToolTip(texts.reload);
    m_refresh->setAccessibleName(texts.reload);
    m_closeButton->setToolTip(texts.close);
    m_closeButton->setAccessibleName(texts.close);
}

QCoro::Task<std::optional<PackingListCatalogData>> showPackingListCatalogSearch(QWidget *context,
                                                                                QList<PackingListCatalogData> headers)
{
    const QVariant value = co_await openDialog(new PackingListCatalogSearchScreen(context, std::move(headers)));
    // Only an exact type match counts as a choice; a result of another type, including an invalid
    // QVariant, becomes nothing instead of a default-constructed list.
    if (value.metaType() != QMetaType::fromType<PackingListCatalogData>()) {
        co_return std::nullopt;
    }
    co_return value.value<PackingListCatalogData>();
}

} // namespace velmar
