/*
 * Provides the two reusable halves of a data-source setting: a card that shows the stored source,
 * and a page of radio buttons that changes it. The card's button pushes the page the derived class
 * creates, waits until it is left and then has the derived class read the source again, so no
 * signal has to run from page to card. On the page a click reaches choose(), while the save button
 * runs save(), which awaits the derived store() and then closes the page or reports the failure.
 * Mode keys, texts and storage belong to the derived classes; the code here sees only integer
 * keys.
 */
#include "app/settings/source_settings_page.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace velmar
{
namespace
{

constexpr auto kSourceSavedNoticeTime = std::chrono::seconds(4);
constexpr int kSourcePageMaxWidth = 640;
constexpr int kSourceSaveIconSize = 30;

// An accent that is not valid falls back to a fixed dark blue, so callers can take its lightness
// or put it into a style sheet without checking first.
QColor sourceSettingsAccentFill()
{
    const AppColors &colors = AppState::instance().colors;
    return colors.accent.isValid() ? colors.accent : QColor(0xFF1A2E52);
}

// The accent colour, or the text colour where a dark accent would hardly show on a dark theme.
QColor sourceSettingsAccent()
{
    // The fallback accent has channels 26, 46 and 82, so its HSL lightness is (82 + 26) / 2 / 255,
    // about 0.21. That is below 0.45, so on a dark theme the text colour is returned instead.
    const AppColors &colors = AppState::instance().colors;
    const QColor accent = sourceSettingsAccentFill();
    return colors.brightness == Brightness::dark && accent.lightnessF() < 0.45 ? themeTextColor() : accent;
}

} // namespace

// The label is returned without a parent, so the caller has to put it into a layout or otherwise
// own it. Plain text format makes a source name that contains markup characters appear as it is
// written.
QLabel *sourceSettingsLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

SourceSettingsCard::SourceSettingsCard(const QString &title,
                                       const QString &prefix,
                                       const QString &buttonObjectName,
                                       const QString &iconName,
                                       QWidget *parent)
    : SettingsCard(title, parent)
    , m_iconName(iconName)
    , m_intro(sourceSettingsLabel(prefix + QStringLiteral("CardIntro")))
    , m_source(sourceSettingsLabel(prefix + QStringLiteral("CardSource")))
    , m_open(new QPushButton())
{
    setObjectName(prefix + QStringLiteral("SettingsCard"));
    body()->addSpacing(8);
    body()->addWidget(m_intro);
    body()->addSpacing(12);
    body()->addWidget(m_source);
    body()->addSpacing(12);
    m_open->setObjectName(buttonObjectName);
    m_open->setCursor(Qt::PointingHandCursor);
    // The card is the context object, so the connection ends with it. A slot cannot await, hence
    // the coroutine is started detached.
    connect(m_open, &QPushButton::clicked, this, [this] {
        startDetached(openSettings());
    });
    // The left alignment keeps the button at its own width instead of stretching it across the
    // card, and the stretch below it takes up spare height so that the parts stay together at the
    // top.
    body()->addWidget(m_open, 0, Qt::AlignLeft);
    body()->addStretch(1);
}

QCoro::Task<> SourceSettingsCard::openSettings()
{
    // The card can be destroyed while the page is open. The guarded pointer is checked before
    // reread(), which would otherwise be called on a deleted object.
    const QPointer<SourceSettingsCard> self(this);
    co_await pushPage(this, createPage());
    if (self.isNull()) {
        co_return;
    }
    reread();
}

void SourceSettingsCard::showSource(const QString &sourceTitle, const QString &sourceName)
{
    m_source->setText(sourceTitle + QStringLiteral(": ") + sourceName);
}

void SourceSettingsCard::restyle()
{
    SettingsCard::restyle();
    const QColor text = themeTextColor();
    // The css() text is followed directly by another declaration, so it has to end with a
    // semicolon for the background rule to be understood.
    m_intro->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    m_source->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css()));
    const QColor accent = sourceSettingsAccentFill();
    // Chooses dark or white lettering by the lightness of the fill: the fallback accent at about
    // 0.21 gets white, a light yellow such as #FFD54F at about 0.65 gets the dark tone. The icon
    // is drawn in this colour too, so it has to be made anew whenever the accent changes.
    const QColor onAccent = accent.lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
    const int iconSize = qRound(20 * iconScale());
    m_open->setIcon(mdiIcon(m_iconName, onAccent, iconSize));
    m_open->setIconSize(QSize(iconSize, iconSize));
    m_open->setStyleSheet(
        QStringLiteral("QPushButton { %1 color: %2; background: %3; border: none; border-radius: 18px;"
                       " padding: 8px 18px; min-height: 20px; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:focus { border: 2px solid %5; }")
            .arg(textStyleBodyBold().css(),
                 cssRgba(onAccent),
                 cssRgba(accent),
                 cssRgba(accent.lighter(115)),
                 cssRgba(withAlpha(text, 160))));
}

// Builds the page without texts. Those come from the derived class through showTexts(), and the
// virtual functions it overrides cannot be reached from a base constructor. m_form starts as null
// because the widget it lays out is only made further down.
SourceSettingsPage::SourceSettingsPage(const QString &objectName,
                                       const QString &prefix,
                                       const QString &logName,
                                       HelpTopic help,
                                       const QList<SourceChoice> &choices,
                                       QWidget *parent)
    : QWidget(parent)
    , m_logName(logName)
    , m_appBar(new AppBar())
    , m_save(new QToolButton())
    , m_help(new HelpButton(help))
    , m_scroll(new QScrollArea())
    , m_form(nullptr)
    , m_heading(sourceSettingsLabel(prefix + QStringLiteral("SourceHeading")))
{
    setObjectName(objectName);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_save->setObjectName(prefix + QStringLiteral("SettingsSave"));
    m_save->setAutoRaise(true);
    m_save->setCursor(Qt::PointingHandCursor);
    m_save->setFocusPolicy(Qt::StrongFocus);
    m_save->setFixedSize(48, 48);
    m_save->setIconSize(QSize(kSourceSaveIconSize, kSourceSaveIconSize));
    connect(m_save, &QToolButton::clicked, this, [this] {
        startDetached(save());
    });
    m_appBar->setActions({m_save, m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    const QString scrollName = prefix + QStringLiteral("SettingsScroll");
    m_scroll->setObjectName(scrollName);
    // The content follows the width of the viewport, and with the horizontal bar switched off a
    // long heading wraps instead of running out sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The rule is tied to the object name; without that selector the transparent background would
    // also be inherited by the controls inside the scroll area.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#%1 { background: transparent; }").arg(scrollName));
    bodyLayout->addWidget(m_scroll);
    auto *content = new QWidget();
    const QString contentName = prefix + QStringLiteral("SettingsContent");
    content->setObjectName(contentName);
    content->setStyleSheet(QStringLiteral("QWidget#%1 { background: transparent; }").arg(contentName));
    m_scroll->setWidget(content);
    auto *centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 16, 16, 16);
    auto *formWidget = new QWidget();
    formWidget->setMaximumWidth(kSourcePageMaxWidth);
    // Centres the form. With 1000 px of content the margins leave 968, the form stops at its
    // maximum of 640 and each side gets 164; in a narrow window the 1:100:1 ratio gives the form
    // nearly the whole width.
    centred->addStretch(1);
    centred->addWidget(formWidget, 100);
    centred->addStretch(1);
    m_form = new QVBoxLayout(formWidget);
    m_form->setContentsMargins(0, 0, 0, 0);
    m_form->setSpacing(0);

    m_form->addWidget(m_heading);
    m_form->addSpacing(4);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const SourceChoice &choice : choices) {
        const int key = choice.first;
        auto *button = new QRadioButton();
        button->setObjectName(prefix + QStringLiteral("Mode_") + choice.second);
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button);
        m_choices.insert(key, button);
        // Qt emits clicked for user actions but not for setChecked(), so checkChoice() can set the
        // buttons without calling choose() in return. Clicking the button that is already checked
        // does call choose() again with the same key.
        connect(button, &QRadioButton::clicked, this, [this, key] {
            choose(key);
        });
        m_form->addWidget(button);
    }
    m_form->addStretch(1);
}

// With a heading, its spacing, three choices and the stretch the form has 6 items, so the spacing
// goes in at 5 and the widget at 6, and the stretch moves to 7. A second call therefore places its
// widget below the first.
void SourceSettingsPage::addBelowChoices(QWidget *widget)
{
    // Before the stretch that closes the form.
    const int at = m_form->count() - 1;
    m_form->insertSpacing(at, 12);
    m_form->insertWidget(at + 1, widget);
}

void SourceSettingsPage::checkChoice(int key)
{
    for (auto it = m_choices.cbegin(); it != m_choices.cend(); ++it) {
        // Qt ignores setChecked(false) on the checked button of an exclusive group; the old choice
        // is released when the button of `key` is checked. A key without a button thus leaves the
        // present choice standing.
        it.value()->setChecked(it.key() == key);
    }
}

QCoro::Task<> SourceSettingsPage::save()
{
    // A second click while store() is still running is dropped, so one choice is not stored twice
    // at the same time.
    if (m_saving) {
        co_return;
    }
    m_saving = true;
    const QPointer<SourceSettingsPage> self(this);
    // Copied because the log line in the handler is written before the check whether the page
    // still exists.
    const QString logName = m_logName;
    // C++ does not allow co_await inside a catch handler, so the outcome is carried out of it in
    // this flag and the dialog is awaited afterwards.
    bool stored = false;
    try {
        co_await store();
        stored = true;
    } catch (...) {
        // A warning: the dialog below tells the user, no alert needs to repeat it.
        AppState::instance().logger().warning(logName + QStringLiteral(" - save: ")
                                              + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    if (!stored) {
        // The page stays open with the choice, so that it can be saved again.
        m_saving = false;
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.settingsNotSavedOnDevice, texts.saveFailed);
        co_return;
    }
    m_saving = false;
    SnackBar::show(this, savedNotice(), kSourceSavedNoticeTime);
    // The choice is already stored here, so the card's reread() finds the new source once the page
    // is gone. Without a navigator around it the page stays open after the notice.
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this));
    }
}

void SourceSettingsPage::showTexts(const QString &title,
                                   const QString &heading,
                                   const std::function<QString(int)> &choiceName)
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(title);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    m_heading->setText(heading);
    // The map runs in ascending key order, which need not be the order of the rows, so choiceName
    // has to go by the key alone.
    for (auto it = m_choices.cbegin(); it != m_choices.cend(); ++it) {
        it.value()->setText(choiceName(it.key()));
    }
    m_help->retranslate();
}

void SourceSettingsPage::styleParts(const QIcon &saveIcon, int saveHoverAlpha)
{
    m_appBar->restyle();
    const QColor text = themeTextColor();
    m_save->setIcon(saveIcon);
    // The radius of 24 px is half the button's fixed size of 48, which makes the hover area a
    // circle.
    m_save->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, %1); }"
                       "QToolButton:focus { border: 2px solid white; }")
            .arg(saveHoverAlpha));
    m_heading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
    // The indicator is 16 px plus a 2 px border on either side, 20 in all, so a radius of 10 makes
    // it round. The gradient is solid up to 0.55 and clear from 0.65, which leaves a ring of
    // background between dot and border.
    const QString radio =
        QStringLiteral("QRadioButton { %1 background: transparent; padding: 8px 0; spacing: 12px; }"
                       "QRadioButton::indicator { width: 16px; height: 16px; border-radius: 10px;"
                       " border: 2px solid %2; background: transparent; }"
                       "QRadioButton::indicator:checked { border-color: %3; background: qradialgradient(cx: 0.5,"
                       " cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %3, stop: 0.55 %3, stop: 0.65 transparent); }"
                       "QRadioButton:focus { text-decoration: underline; }")
            .arg(textStyleBody().css(), cssRgba(withAlpha(text, 150)), cssRgba(sourceSettingsAccent()));
    for (QRadioButton *button : std::as_const(m_choices)) {
        button->setStyleSheet(radio);
    }
}

void SourceSettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // restyle() is pure virtual in this class; by the time the page is shown the derived object is
    // complete and its version is the one called.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void SourceSettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

} // namespace velmar
