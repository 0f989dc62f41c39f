/*
 * Draws a fixed-height bar with a back button, a title and a row of actions, and by default
 * decides from the page's place in the navigator whether the button shows. Colours and texts are
 * copied into the child widgets by restyle() and retranslate(). A language change triggers the
 * latter through changeEvent(), but restyle() runs here only in the constructor, so the owner has
 * to call it after a theme change.
 */
#include "app/widgets/app_bar.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "app/widgets/cards.h"
#include "platform/ui/icon_font.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace velmar
{

AppBar::AppBar(QWidget *parent)
    : QWidget(parent)
    , m_back(new QToolButton(this))
    , m_title(new ElidedLabel(this))
    , m_row(new QHBoxLayout(this))
    , m_actions(new QHBoxLayout())
{
    setFixedHeight(60);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QHBoxLayout *row = m_row;
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(0);
    m_back->setFixedSize(48, 48);
    m_back->setIconSize(QSize(24, 24));
    m_back->setAutoRaise(true);
    m_back->setShortcut(QKeySequence::Back);
    row->addWidget(m_back);
    row->addSpacing(8);
    row->addWidget(m_title, 1);
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->setSpacing(0);
    // m_actions was created without a parent; adding it here makes the row its owner.
    row->addLayout(m_actions);
    connect(m_back, &QToolButton::clicked, this, [this] {
        // Directly connected listeners run first, while the page is still in place. They must not
        // delete the bar on the spot, since its members are read afterwards.
        Q_EMIT backRequested();
        if (!m_backClosesPage) {
            return;
        }
        if (Navigator *navigator = Navigator::of(this)) {
            if (QWidget *page = Navigator::pageOf(this)) {
                navigator->remove(page);
            }
        }
    });
    retranslate();
    restyle();
}

void AppBar::retranslate()
{
    const QString back = AppState::instance().texts.back;
    m_back->setToolTip(back);
    m_back->setAccessibleName(back);
}

void AppBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void AppBar::setTitle(const QString &title)
{
    m_title->setFullText(title);
}

QString AppBar::title() const
{
    return m_title->fullText();
}

void AppBar::setTitleWidget(QWidget *widget)
{
    // The bar takes ownership and deletes the previous widget, so each call needs a new widget or
    // null.
    if (m_titleWidget != nullptr) {
        m_row->removeWidget(m_titleWidget);
        m_titleWidget->deleteLater();
        m_titleWidget = nullptr;
    }
    m_title->setVisible(widget == nullptr);
    if (widget != nullptr) {
        m_titleWidget = widget;
        m_titleWidget->setParent(this);
        // The hidden title stays in the layout and still marks the position: button 0, gap 1,
        // title 2, so the widget goes in at 3, ahead of the actions.
        m_row->insertWidget(m_row->indexOf(m_title) + 1, m_titleWidget, 1);
        m_titleWidget->show();
    }
}

void AppBar::setBackground(std::optional<QColor> color)
{
    m_background = std::move(color);
    update();
}

void AppBar::setBackVisible(std::optional<bool> visible)
{
    m_backVisible = visible;
    updateBackVisibility();
}

void AppBar::setActions(const QList<QWidget *> &actions)
{
    while (QLayoutItem *item = m_actions->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // deleteLater() waits for the event loop, so the old action is hidden at once.
            // takeAt() hands over the layout item, which does not own the widget and is deleted
            // separately.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (QWidget *action : actions) {
        m_actions->addWidget(action);
        // Shown now, not on the layout's next pass: a row replaced while the bar is shown (after a language
        // or theme change) never stands empty. A widget its owner hid stays hidden.
        if (isVisible() && !(action->isHidden() && action->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
            action->show();
        }
    }
}

void AppBar::restyle()
{
    const AppColors &colors = AppState::instance().colors;
    const QColor foreground = colors.appBarForeground.isValid() ? colors.appBarForeground : QColor(Qt::white);
    m_back->setIcon(materialIcon(u"arrow_back", foreground, 24));
    m_back->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 40); }"));
    m_title->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 22px; font-weight: 700; letter-spacing: -0.3px; }")
            .arg(foreground.name(QColor::HexArgb)));
    update();
}

void AppBar::updateBackVisibility()
{
    bool visible = false;
    // An explicit setting wins over the navigator. Otherwise the page at index 0 shows no button
    // and a page at index 1 or higher does. Hiding the button also silences its Back shortcut.
    if (m_backVisible) {
        visible = *m_backVisible;
    } else if (Navigator *navigator = Navigator::of(this)) {
        QWidget *page = Navigator::pageOf(this);
        visible = page != nullptr && navigator->indexOf(page) > 0;
    }
    m_back->setVisible(visible);
}

void AppBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The lookup needs the bar to sit inside its page, which need not be so during construction,
    // so it is repeated at each show.
    updateBackVisibility();
}

void AppBar::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    // The theme colour is read at paint time, so a repaint is enough to pick up a new one, while
    // the icon and title need restyle().
    const QColor primary = AppState::instance().colors.primary;
    painter.fillRect(rect(), m_background.value_or(primary.isValid() ? primary : QColor(0xFF1A2E52)));
}

} // namespace velmar
