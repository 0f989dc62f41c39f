#include "map/ais_settings.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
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

constexpr auto kAisSavedNoticeTime = std::chrono::seconds(4);
constexpr int kAisPageMaxWidth = 640;
const QList<AisMode> kAisModes{AisMode::off, AisMode::nmeaTcp};

QLabel *aisSettingsLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The accent colour, or the text colour where a dark accent would hardly show on a dark theme.
QColor aisSettingsAccent()
{
    const AppColors &colors = AppState::instance().colors;
    const QColor accent = colors.accent.isValid() ? colors.accent : QColor(0xFF1A2E52);
    return colors.brightness == Brightness::dark && accent.lightnessF() < 0.45 ? themeTextColor() : accent;
}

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
    return texts.aisSourceOff;
}

AisSettingsCard::AisSettingsCard(QWidget *parent)
    : SettingsCard(AppState::instance().texts.aisVesselTraffic, parent)
    , m_mode(AisManager::readMode())
    , m_intro(aisSettingsLabel(QStringLiteral("aisCardIntro")))
    , m_source(aisSettingsLabel(QStringLiteral("aisCardSource")))
    , m_configure(new QPushButton())
{
    setObjectName(QStringLiteral("aisSettingsCard"));
    body()->addSpacing(8);
    body()->addWidget(m_intro);
    body()->addSpacing(12);
    body()->addWidget(m_source);
    body()->addSpacing(12);
    m_configure->setObjectName(QStringLiteral("aisCardConfigure"));
    m_configure->setCursor(Qt::PointingHandCursor);
    connect(m_configure, &QPushButton::clicked, this, [this] {
        startDetached(openSettings());
    });
    body()->addWidget(m_configure, 0, Qt::AlignLeft);
    body()->addStretch(1);
    retranslate();
    restyle();
}

QCoro::Task<> AisSettingsCard::openSettings()
{
    const QPointer<AisSettingsCard> self(this);
    co_await pushPage(this, new AisSettingsScreen());
    if (self.isNull()) {
        co_return;
    }
    m_mode = AisManager::readMode();
    showMode();
}

void AisSettingsCard::showMode()
{
    m_source->setText(AppState::instance().texts.aisSource + QStringLiteral(": ") + aisModeLabel(m_mode));
}

void AisSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.aisVesselTraffic);
    m_intro->setText(texts.showsNearbyVesselsLiveNavigation);
    m_configure->setText(texts.configureAisSource);
    showMode();
}

void AisSettingsCard::restyle()
{
    SettingsCard::restyle();
    const QColor text = themeTextColor();
    m_intro->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    m_source->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css()));
    const QColor accent =
        AppState::instance().colors.accent.isValid() ? AppState::instance().colors.accent : QColor(0xFF1A2E52);
    const QColor onAccent = accent.lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
    const int iconSize = qRound(20 * iconScale());
    m_configure->setIcon(mdiIcon(u"radar", onAccent, iconSize));
    m_configure->setIconSize(QSize(iconSize, iconSize));
    m_configure->setStyleSheet(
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

AisSettingsScreen::AisSettingsScreen(QWidget *parent)
    : QWidget(parent)
    , m_mode(AisManager::readMode())
    , m_appBar(new AppBar())
    , m_save(new QToolButton())
    , m_help(new HelpButton(HelpTopic::aisShipTraffic))
    , m_heading(aisSettingsLabel(QStringLiteral("aisSourceHeading")))
    , m_receiver(new QWidget())
    , m_hint(aisSettingsLabel(QStringLiteral("aisReceiverHint")))
{
    setObjectName(QStringLiteral("aisSettingsScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_save->setObjectName(QStringLiteral("aisSettingsSave"));
    m_save->setAutoRaise(true);
    m_save->setCursor(Qt::PointingHandCursor);
    m_save->setFocusPolicy(Qt::StrongFocus);
    m_save->setFixedSize(48, 48);
    m_save->setIconSize(QSize(30, 30));
    connect(m_save, &QToolButton::clicked, this, [this] {
        startDetached(save());
    });
    m_appBar->setActions({m_save, m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("aisSettingsScroll"));
    // The fields keep their mouse selection.
    scroll->setProperty("velmarNoDragScroll", true);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#aisSettingsScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("aisSettingsContent"));
    content->setStyleSheet(QStringLiteral("QWidget#aisSettingsContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 16, 16, 16);
    auto *formWidget = new QWidget();
    formWidget->setMaximumWidth(kAisPageMaxWidth);
    centred->addStretch(1);
    centred->addWidget(formWidget, 100);
    centred->addStretch(1);
    auto *form = new QVBoxLayout(formWidget);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);

    form->addWidget(m_heading);
    form->addSpacing(4);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (AisMode mode : kAisModes) {
        auto *tile = new QRadioButton();
        tile->setObjectName(QStringLiteral("aisMode_") + aisModeName(mode));
        tile->setCursor(Qt::PointingHandCursor);
        group->addButton(tile);
        m_tiles.insert(mode, tile);
        connect(tile, &QRadioButton::clicked, this, [this, mode] {
            setMode(mode);
        });
        form->addWidget(tile);
    }
    form->addSpacing(12);

    m_receiver->setObjectName(QStringLiteral("aisReceiverCard"));
    m_receiver->setAttribute(Qt::WA_StyledBackground);
    auto *receiver = new QVBoxLayout(m_receiver);
    receiver->setContentsMargins(16, 12, 16, 16);
    receiver->setSpacing(0);
    const auto field = [](const QString &objectName, const QString &text, KeyboardKind kind) {
        AppTextFormFieldOptions options;
        options.label = QStringLiteral(" ");
        options.text = text;
        options.maxLines = 1;
        options.keyboardKind = kind;
        options.look.lineWidth = 1;
        if (kind == KeyboardKind::number) {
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
    form->addWidget(m_receiver);
    form->addStretch(1);

    setMode(m_mode);
    retranslate();
    restyle();
}

void AisSettingsScreen::setMode(AisMode mode)
{
    m_mode = mode;
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        it.value()->setChecked(it.key() == mode);
    }
    m_receiver->setVisible(mode == AisMode::nmeaTcp);
}

QCoro::Task<> AisSettingsScreen::save()
{
    if (m_saving) {
        co_return;
    }
    m_saving = true;
    const QPointer<AisSettingsScreen> self(this);
    const AisMode mode = m_mode;
    const QString host = m_host->text().trimmed();
    bool parsed = false;
    int port = m_port->text().trimmed().toInt(&parsed);
    if (!parsed) {
        port = AisManager::kDefaultPort;
    }
    try {
        co_await AisManager::saveMode(mode);
        if (mode == AisMode::nmeaTcp) {
            co_await AisManager::saveTcp(host, port);
        }
    } catch (...) {
        // The page stays open with the choice, so that it can be saved again.
        AppState::instance().logger().error(QStringLiteral("AisSettingsScreen - save: ")
                                            + errorText(std::current_exception()));
        if (self) {
            m_saving = false;
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_saving = false;
    SnackBar::show(this, AppState::instance().texts.aisSettingsSaved, kAisSavedNoticeTime);
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this));
    }
}

void AisSettingsScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.aisVesselTraffic);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    m_heading->setText(texts.aisSource);
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        it.value()->setText(aisModeLabel(it.key()));
    }
    m_host->setLabel(texts.receiverAddressHost);
    m_port->setLabel(texts.receiverPort);
    m_hint->setText(texts.aisCommonDefaults);
    m_help->retranslate();
}

void AisSettingsScreen::restyle()
{
    m_appBar->restyle();
    const QColor text = themeTextColor();
    m_save->setIcon(materialIcon(u"check_circle_outline", swatches::amber().primary, 30));
    m_save->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 60); }"
                       "QToolButton:focus { border: 2px solid white; }"));
    m_heading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
    const TextStyle body = textStyleBody();
    const QString radio =
        QStringLiteral("QRadioButton { %1 background: transparent; padding: 8px 0; spacing: 12px; }"
                       "QRadioButton::indicator { width: 16px; height: 16px; border-radius: 10px;"
                       " border: 2px solid %2; background: transparent; }"
                       "QRadioButton::indicator:checked { border-color: %3; background: qradialgradient(cx: 0.5,"
                       " cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %3, stop: 0.55 %3, stop: 0.65 transparent); }"
                       "QRadioButton:focus { text-decoration: underline; }")
            .arg(body.css(), cssRgba(withAlpha(text, 150)), cssRgba(aisSettingsAccent()));
    for (QRadioButton *tile : std::as_const(m_tiles)) {
        tile->setStyleSheet(radio);
    }
    m_receiver->setStyleSheet(QStringLiteral("QWidget#aisReceiverCard { background: %1; border-radius: 12px; }")
                                  .arg(cssRgba(themeSurfaceColor())));
    m_hint->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css()));
    m_host->restyle();
    m_port->restyle();
    update();
}

void AisSettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void AisSettingsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

} // namespace velmar
