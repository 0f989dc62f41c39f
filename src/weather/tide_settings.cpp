/*
 * Shows the stored tide source on a settings card and lets the user change it on a separate page.
 * Card and page each hold their own copy of the mode, read from TideService when they are built.
 * On the page a choice changes only that copy, the checked button and the note; store() is what
 * hands it to TideService. The card picks up the result when reread() runs.
 */
#include "weather/tide_settings.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/help_button.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"
#include "weather/tide_panels.h"
#include "weather/tide_service.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace velmar
{
namespace
{

const QList<TideMode> kTideModes{TideMode::off, TideMode::openMeteo, TideMode::worldTides};

} // namespace

QString tideSourceLabel(TideMode mode)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (mode) {
    case TideMode::off:
        return texts.weatherSourceOff;
    case TideMode::openMeteo:
        return texts.openMeteoFreeNoKey;
    case TideMode::worldTides:
        return texts.worldtidesStationBased;
    }
    // Reached only for a value outside the enumeration, which is then labelled as off.
    return texts.weatherSourceOff;
}

TideSettingsCard::TideSettingsCard(QWidget *parent)
    : SourceSettingsCard(AppState::instance().texts.tides,
                         QStringLiteral("tide"),
                         QStringLiteral("tideCardSetUp"),
                         QStringLiteral("waves"),
                         parent)
    , m_mode(TideService::mode())
{
    retranslate();
    restyle();
}

QWidget *TideSettingsCard::createPage()
{
    // The page is created without a parent, so ownership passes to the caller.
    return new TideSourceSettings();
}

void TideSettingsCard::reread()
{
    m_mode = TideService::mode();
    showMode();
}

void TideSettingsCard::showMode()
{
    showSource(AppState::instance().texts.tideSource, tideSourceLabel(m_mode));
}

void TideSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.tides);
    introLabel()->setText(texts.showsTideCurveHighLow);
    openButton()->setText(texts.setUpTideSource);
    showMode();
}

TideSourceSettings::TideSourceSettings(QWidget *parent)
    : SourceSettingsPage(QStringLiteral("tideSourceSettings"),
                         QStringLiteral("tide"),
                         QStringLiteral("TideSourceSettings"),
                         HelpTopic::weatherTides,
                         sourceChoices(kTideModes, tideModeName),
                         parent)
    , m_mode(TideService::mode())
    , m_note(sourceSettingsLabel(QStringLiteral("tideSourceNote")))
{
    addBelowChoices(m_note);
    // Needs m_note, which the initializer list has already created, because setMode() also fills
    // in the note.
    setMode(m_mode);
    retranslate();
    restyle();
}

void TideSourceSettings::setMode(TideMode mode)
{
    // Set before showNote(), which picks its text by m_mode.
    m_mode = mode;
    checkChoice(static_cast<int>(mode));
    showNote();
}

void TideSourceSettings::choose(int key)
{
    // The choices are keyed by the integer value of TideMode; setMode() and the label lookup in
    // retranslate() rely on the same mapping.
    setMode(static_cast<TideMode>(key));
}

void TideSourceSettings::showNote()
{
    // Off has no note of its own and shows the one for Open-Meteo.
    m_note->setText(tideSourceNote(
        QString::fromLatin1(m_mode == TideMode::worldTides ? kTideSourceWorldTides : kTideSourceOpenMeteo)));
}

QCoro::Task<> TideSourceSettings::store()
{
    // An error raised by a failed write passes through this wait to whoever awaits store().
    co_await TideService::setMode(m_mode);
}

QString TideSourceSettings::savedNotice() const
{
    return AppState::instance().texts.tideSettingsSaved;
}

void TideSourceSettings::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    // The base class knows the choices only as integer keys, so it gets a function that turns a
    // key into its label.
    showTexts(texts.tides, texts.tideSource, [](int key) {
        return tideSourceLabel(static_cast<TideMode>(key));
    });
    showNote();
}

void TideSourceSettings::restyle()
{
    styleParts(materialIcon(u"check_circle_outline", Qt::white, 30), 60);
    // Both texts are filled in by one arg() call, so a percent sign inside the first is not taken
    // for a placeholder.
    m_note->setStyleSheet(QStringLiteral("QLabel { %1 color: %2; background: transparent; }")
                              .arg(textStyleBodyItalic().css(), cssRgba(withAlpha(themeTextColor(), 170))));
    update();
}

} // namespace velmar
