/*
 * Builds two drop-downs over the same six languages: one switches the language of the whole
 * application, the other reports a choice to its owner. In both, an item's value is the language
 * code and its label the language's name in the current UI language. A choice in the selector runs
 * choose(), which fills the shared text object; the LanguageChange event this sends comes back
 * through changeEvent() to refresh(), so the selector redraws itself from AppState.
 */
#include "l10n/language_selector.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/menu_dropdown.h"
#include "l10n/app_texts.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace velmar
{
namespace
{

QList<MenuDropdownItem> languageItems()
{
    const AppTexts &texts = AppState::instance().texts;
    QList<MenuDropdownItem> items;
    for (AppLanguages language : languageChoiceOrder()) {
        items << MenuDropdownItem{appLanguageCode(language), languageDisplayName(texts, language)};
    }
    return items;
}

} // namespace

LanguageSelector::LanguageSelector(std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
    , m_icon(new QLabel(this))
    , m_label(new QLabel(this))
    , m_dropdown(new MenuDropdown(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_dropdown, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_dropdown->setDropdownWidth(180);
    m_dropdown->setOnChanged([this](const QVariant &value) {
        // An invalid value would turn into an empty string, which appLanguageFromCode() maps to
        // English, so it is dropped here.
        if (value.isValid()) {
            choose(value.toString());
        }
    });
    refresh();
}

void LanguageSelector::refresh()
{
    const AppState &state = AppState::instance();
    // The widget's palette stands in while the theme has no valid text colour.
    const QColor text = state.colors.text.isValid() ? state.colors.text : palette().windowText().color();
    const int iconSize = qRound(24 * iconScale());
    m_icon->setPixmap(materialIconPixmap(u"language", text, iconSize));
    m_label->setText(state.texts.languageLabel);
    m_label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(textStyleBody().css()));
    // The language names are themselves translated, so the items are built anew before the current
    // language is selected again.
    m_dropdown->setItems(languageItems());
    m_dropdown->setValue(appLanguageCode(state.texts.language));
}

void LanguageSelector::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    }
}

void LanguageSelector::choose(const QString &code)
{
    AppState &state = AppState::instance();
    const AppLanguages language = appLanguageFromCode(code);
    state.user.language = language;
    // Fills the texts before it first waits: every window shows the new language when this returns.
    startDetached(state.texts.setLanguage(language));
    if (m_onChanged) {
        m_onChanged();
    }
}

// Turns the chosen code back into the enum and passes it on; the application's own language stays
// as it is. An empty onChosen is allowed.
MenuDropdown *
crewListLanguageDropdown(AppLanguages current, std::function<void(AppLanguages)> onChosen, QWidget *parent)
{
    auto *dropdown = new MenuDropdown(parent);
    dropdown->setDropdownWidth(140);
    dropdown->setItems(languageItems());
    dropdown->setValue(appLanguageCode(current));
    dropdown->setOnChanged([onChosen = std::move(onChosen)](const QVariant &value) {
        if (value.isValid() && onChosen) {
            onChosen(appLanguageFromCode(value.toString()));
        }
    });
    return dropdown;
}

} // namespace velmar
