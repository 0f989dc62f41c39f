/*
 * Lets the user choose the source of AIS traffic and stores the choice through AisManager. The
 * card only displays the stored mode and reads it again in reread, while the page works on its own
 * copy in m_mode and in two text fields. Nothing the page changes reaches AisManager until store
 * runs. In both classes the mode is read first, and retranslate and restyle run at the end of the
 * constructor, because they use the mode or the widgets made before them.
 */
#include "map/ais_settings.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// A mode added here also needs a case in aisModeLabel, or it would be labelled as off.
const QList<AisMode> kAisModes{AisMode::off, AisMode::nmeaTcp};

} // namespace

QString aisModeLabel(AisMode mode)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (mode) {
    case AisMode::off:
        return texts.aisSourceOff;
    case AisMode::nmeaTcp:
        return texts.onboardReceiverNmeaTcp;
    }
    // Reached only by a value that matches no enumerator, such as a choice key cast to AisMode; it
    // reads as off.
    return texts.aisSourceOff;
}

AisSettingsCard::AisSettingsCard(QWidget *parent)
    : SourceSettingsCard(AppState::instance().texts.aisVesselTraffic,
                         QStringLiteral("ais"),
                         QStringLiteral("aisCardConfigure"),
                         QStringLiteral("radar"),
                         parent)
    , m_mode(AisManager::readMode())
{
    // Called here because the overrides of this class are not yet in effect while the base
    // constructor runs.
    retranslate();
    restyle();
}

QWidget *AisSettingsCard::createPage()
{
    return new AisSettingsScreen();
}

void AisSettingsCard::reread()
{
    m_mode = AisManager::readMode();
    showMode();
}

void AisSettingsCard::showMode()
{
    showSource(AppState::instance().texts.aisSource, aisModeLabel(m_mode));
}

void AisSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.aisVesselTraffic);
    introLabel()->setText(texts.showsNearbyVesselsLiveNavigation);
    openButton()->setText(texts.configureAisSource);
    showMode();
}

AisSettingsScreen::AisSettingsScreen(QWidget *parent)
    : SourceSettingsPage(QStringLiteral("aisSettingsScreen"),
                         QStringLiteral("ais"),
                         QStringLiteral("AisSettingsScreen"),
                         HelpTopic::aisShipTraffic,
                         sourceChoices(kAisModes, aisModeName),
                         parent)
    , m_mode(AisManager::readMode())
    , m_receiver(new QWidget())
    , m_hint(sourceSettingsLabel(QStringLiteral("aisReceiverHint")))
{
    // The fields keep their mouse selection.
    scrollArea()->setProperty("velmarNoDragScroll", true);

    m_receiver->setObjectName(QStringLiteral("aisReceiverCard"));
    // Makes the plain widget draw the style sheet background that restyle gives it.
    m_receiver->setAttribute(Qt::WA_StyledBackground);
    auto *receiver = new QVBoxLayout(m_receiver);
    receiver->setContentsMargins(16, 12, 16, 16);
    receiver->setSpacing(0);
    const auto field = [](const QString &objectName, const QString &text, KeyboardKind kind) {
        AppTextFormFieldOptions options;
        // Stands in until retranslate sets the real label at the end of the constructor.
        options.label = QStringLiteral(" ");
        options.text = text;
        options.maxLines = 1;
        options.keyboardKind = kind;
        options.look.lineWidth = 1;
        if (kind == KeyboardKind::number) {
            // Restricts the characters, not the value: 70000 can be typed, and AisSourceNmeaTcp
            // checks the range 1 to 65535 when it connects.
            options.inputFormatters.append(allowCharacters(QStringLiteral("[0-9]")));
        }
        auto *created = new AppTextFormField(std::move(options));
        created->setObjectName(objectName);
        return created;
    };
    m_host = field(QStringLiteral("aisHostField"), AisManager::readHost(), KeyboardKind::text);
    m_port = field(QStringLiteral("aisPortField"), QString::number(AisManager::readPort()), KeyboardKind::number);
    receiver->addWidget(m_host);
    receiver->addSpacing(8);
    receiver->addWidget(m_port);
    receiver->addSpacing(8);
    receiver->addWidget(m_hint);
    addBelowChoices(m_receiver);

    setMode(m_mode);
    retranslate();
    restyle();
}

// Changes the page only. The constructor and choose both come through here, so the checked tile,
// m_mode and the visibility of the receiver card stay in step.
void AisSettingsScreen::setMode(AisMode mode)
{
    m_mode = mode;
    checkChoice(static_cast<int>(mode));
    m_receiver->setVisible(mode == AisMode::nmeaTcp);
}

void AisSettingsScreen::choose(int key)
{
    setMode(static_cast<AisMode>(key));
}

QCoro::Task<> AisSettingsScreen::store()
{
    // Everything is copied before the first co_await, so nothing below depends on the page or its
    // fields while saving is suspended.
    const AisMode mode = m_mode;
    const QString host = m_host->text().trimmed();
    bool parsed = false;
    int port = m_port->text().trimmed().toInt(&parsed);
    // Empty text, or a number too large for an int, falls back to the default port; "4000" gives
    // 4000.
    if (!parsed) {
        port = AisManager::kDefaultPort;
    }
    co_await AisManager::saveMode(mode);
    // With the source off, edits to the host and port are not saved here.
    if (mode == AisMode::nmeaTcp) {
        co_await AisManager::saveTcp(host, port);
    }
}

QString AisSettingsScreen::savedNotice() const
{
    return AppState::instance().texts.aisSettingsSaved;
}

void AisSettingsScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    showTexts(texts.aisVesselTraffic, texts.aisSource, [](int key) {
        return aisModeLabel(static_cast<AisMode>(key));
    });
    m_host->setLabel(texts.receiverAddressHost);
    m_port->setLabel(texts.receiverPort);
    m_hint->setText(texts.aisCommonDefaults);
}

void AisSettingsScreen::restyle()
{
    styleParts(materialIcon(u"check_circle_outline", swatches::amber().primary, 30), 60);
    // The selector must match the object name set in the constructor; naming the card keeps its
    // background off the widgets inside it.
    m_receiver->setStyleSheet(QStringLiteral("QWidget#aisReceiverCard { background: %1; border-radius: 12px; }")
                                  .arg(cssRgba(themeSurfaceColor())));
    m_hint->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css()));
    m_host->restyle();
    m_port->restyle();
    update();
}

} // namespace velmar
