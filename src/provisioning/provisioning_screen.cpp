/*
 * Lays out the provisioning page and passes changes made on its shopping-lists card on to the rest
 * of the app. The card works directly on the page's m_cruise through a pointer, so the page sees
 * new lists without being handed them. A change runs through _onChanged(): the lists go to the
 * other copies of the cruise, a visible page refreshes itself, and the owner's callback comes
 * last. rebuild() keeps the widgets and renews their texts and content; language and theme changes
 * use it too.
 */
#include "provisioning/provisioning_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "cruises/global_cruise_list.h"
#include "provisioning/provisioning_widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kProvisioningCardMaxWidth = 640;

} // namespace

ProvisioningScreen::ProvisioningScreen(CruisesData cruise,
                                       std::function<void()> onChanged,
                                       CruiseShoppingListsServices services,
                                       QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_onChanged(std::move(onChanged))
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::provisioningShoppingList))
{
    setObjectName(QStringLiteral("provisioningScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    m_appBar->setBackVisible(true);
    m_appBar->setActions({m_help});

    auto *backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("provisioningScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport, scroll area and content are all made see-through, or they would cover the
    // PageBackground. The selectors name the object so that the rule does not spread to the cards
    // inside.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#provisioningScroll { background: transparent; }"));
    backgroundLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("provisioningContent"));
    content->setStyleSheet(QStringLiteral("QWidget#provisioningContent { background: transparent; }"));
    scroll->setWidget(content);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(8, 8, 8, 8);
    m_column->setSpacing(12);

    // The shopping-lists card; the recipes card joins below it.
    auto *row = new QHBoxLayout();
    auto *frame = new ProvisioningCard();
    frame->setObjectName(QStringLiteral("provisioningShoppingListsFrame"));
    frame->setMaximumWidth(kProvisioningCardMaxWidth);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // The card keeps the address of m_cruise, so later code should change that object in place.
    m_shoppingLists = new CruisesSkipperShoppingListsWidget(
        &m_cruise,
        [this] {
            _onChanged();
        },
        m_services);
    frameLayout->addWidget(m_shoppingLists);
    // The frame gets 100 of 102 stretch parts, about 98 % of the width, until it reaches its 640
    // px limit. On wider pages the rest goes to both sides equally, which centres the card.
    row->addStretch(1);
    row->addWidget(frame, 100);
    row->addStretch(1);
    m_column->addLayout(row);
    m_column->addStretch(1);
    rebuild();
}

// Needs m_shoppingLists, so the constructor calls it last; that call makes builds() 1.
void ProvisioningScreen::rebuild()
{
    ++m_builds;
    m_appBar->setTitle(AppState::instance().texts.provisioning);
    m_help->retranslate();
    m_shoppingLists->redraw();
}

// The write-back comes first and does not depend on visibility, so the owner's callback finds the
// global list up to date even when the page is hidden. The callback may be empty.
void ProvisioningScreen::_onChanged()
{
    // Everybody who holds the cruise sees its lists as the page has them now.
    writeBackToCruiseList();
    if (isVisible()) {
        rebuild();
    }
    if (m_onChanged) {
        m_onChanged();
    }
}

// Replaces the shopping lists alone; other fields of the copies keep their values, as this page's
// copy of them may be older.
void ProvisioningScreen::writeBackToCruiseList()
{
    const QList<ShoppingListData> lists = m_cruise.shoppingLists;
    forEachCopyOf(m_cruise.id, [&lists](CruisesData &copy) {
        copy.shoppingLists = lists;
    });
}

void ProvisioningScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
}

void ProvisioningScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The app bar has to be restyled separately, because rebuild() gives it nothing but a new
    // title.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        rebuild();
    });
}

QCoro::Task<> openProvisioningScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    auto *page = new LoaderOverlayHost(new ProvisioningScreen(std::move(cruise), std::move(onChanged)));
    page->setObjectName(QStringLiteral("provisioningPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
