#pragma once

#include "l10n/app_languages.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace velmar
{

class MenuDropdown;

// "Language" with a drop-down of the six UI languages, for the sign-in, password-recovery and account pages.
// A choice switches the texts at once (every window follows through its LanguageChange event, the root
// window's locale too), sets the signed-in user's language in memory and then calls the owner's callback,
// if any.
class LanguageSelector : public QWidget
{
    Q_OBJECT

public:
    explicit LanguageSelector(std::function<void()> onChanged = {}, QWidget *parent = nullptr);

    // Re-reads the texts and the current language; runs on every language change.
    void refresh();

    [[nodiscard]] MenuDropdown *dropdown() const { return m_dropdown; }

    // What a choice in the drop-down does; `code` is the chosen language's code.
    void choose(const QString &code);

protected:
    void changeEvent(QEvent *event) override;

private:
    std::function<void()> m_onChanged;
    QLabel *m_icon;
    QLabel *m_label;
    MenuDropdown *m_dropdown;
};

// The crew-list language drop-down of a cruise: the same six languages; a choice goes to `onChosen`.
[[nodiscard]] MenuDropdown *
crewListLanguageDropdown(AppLanguages current, std::function<void(AppLanguages)> onChosen, QWidget *parent = nullptr);

} // namespace velmar
