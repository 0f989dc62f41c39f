#include "weather/weather_settings.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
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

constexpr auto kWeatherSavedNoticeTime = std::chrono::seconds(4);
constexpr int kWeatherPageMaxWidth = 640;
constexpr int kWeatherSaveIconSize = 30;
const QList<WeatherMode> kWeatherModes{WeatherMode::off, WeatherMode::openMeteo, WeatherMode::google};

QLabel *weatherSettingsLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QColor weatherSettingsAccentFill()
{
    const AppColors &colors = AppState::instance().colors;
    return colors.accent.isValid() ? colors.accent : QColor(0xFF1A2E52);
}

// The accent colour, or the text colour where a dark accent would hardly show on a dark theme.
QColor weatherSettingsAccent()
{
    const AppColors &colors = AppState::instance().colors;
    const QColor accent = weatherSettingsAccentFill();
    return colors.brightness == Brightness::dark && accent.lightnessF() < 0.45 ? themeTextColor() : accent;
}

} // namespace

WeatherSettingsCard::WeatherSettingsCard(QWidget *parent)
    : SettingsCard(AppState::instance().texts.weatherMarkers, parent)
    , m_mode(WeatherService::instance().mode())
    , m_intro(weatherSettingsLabel(QStringLiteral("weatherCardIntro")))
    , m_source(weatherSettingsLabel(QStringLiteral("weatherCardSource")))
    , m_configure(new QPushButton())
{
    setObjectName(QStringLiteral("weatherSettingsCard"));
    body()->addSpacing(8);
    body()->addWidget(m_intro);
    body()->addSpacing(12);
    body()->addWidget(m_source);
    body()->addSpacing(12);
    m_configure->setObjectName(QStringLiteral("weatherCardConfigure"));
    m_configure->setCursor(Qt::PointingHandCursor);
    connect(m_configure, &QPushButton::clicked, this, [this] {
        startDetached(openSettings());
    });
    body()->addWidget(m_configure, 0, Qt::AlignLeft);
    body()->addStretch(1);
    retranslate();
    restyle();
}

QCoro::Task<> WeatherSettingsCard::openSettings()
{
    const QPointer<WeatherSettingsCard> self(this);
    co_await pushPage(this, new WeatherSourceSettings());
    if (self.isNull()) {
        co_return;
    }
    m_mode = WeatherService::instance().mode();
    showMode();
}

void WeatherSettingsCard::showMode()
{
    m_source->setText(AppState::instance().texts.weatherSource + QStringLiteral(": ") + weatherModeLabel(m_mode));
}

void WeatherSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.weatherMarkers);
    m_intro->setText(texts.shows3x3GridWeatherData);
    m_configure->setText(texts.configureWeatherSource);
    showMode();
}

void WeatherSettingsCard::restyle()
{
    SettingsCard::restyle();
    const QColor text = themeTextColor();
    m_intro->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    m_source->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css()));
    const QColor accent = weatherSettingsAccentFill();
    const QColor onAccent = accent.lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
    const int iconSize = qRound(20 * iconScale());
    m_configure->setIcon(mdiIcon(u"weatherPartlyCloudy", onAccent, iconSize));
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

WeatherSourceSettings::WeatherSourceSettings(QWidget *parent)
    : QWidget(parent)
    , m_mode(WeatherService::instance().mode())
    , m_appBar(new AppBar())
    , m_save(new QToolButton())
    , m_help(new HelpButton(HelpTopic::weatherTides))
    , m_heading(weatherSettingsLabel(QStringLiteral("weatherSourceHeading")))
{
    setObjectName(QStringLiteral("weatherSourceSettings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_save->setObjectName(QStringLiteral("weatherSettingsSave"));
    m_save->setAutoRaise(true);
    m_save->setCursor(Qt::PointingHandCursor);
    m_save->setFocusPolicy(Qt::StrongFocus);
    m_save->setFixedSize(48, 48);
    m_save->setIconSize(QSize(kWeatherSaveIconSize, kWeatherSaveIconSize));
    connect(m_save, &QToolButton::clicked, this, [this] {
        startDetached(save());
    });
    m_appBar->setActions({m_save, m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("weatherSettingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#weatherSettingsScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("weatherSettingsContent"));
    content->setStyleSheet(QStringLiteral("QWidget#weatherSettingsContent { background: transparent; }"));
    scroll->setWidget(content);
    auto *centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 16, 16, 16);
    auto *formWidget = new QWidget();
    formWidget->setMaximumWidth(kWeatherPageMaxWidth);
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
    for (WeatherMode mode : kWeatherModes) {
        auto *row = new QRadioButton();
        row->setObjectName(QStringLiteral("weatherMode_") + weatherModeName(mode));
        row->setCursor(Qt::PointingHandCursor);
        group->addButton(row);
        m_rows.insert(mode, row);
        connect(row, &QRadioButton::clicked, this, [this, mode] {
            setMode(mode);
        });
        form->addWidget(row);
    }
    form->addStretch(1);

    setMode(m_mode);
    retranslate();
    restyle();
}

void WeatherSourceSettings::setMode(WeatherMode mode)
{
    m_mode = mode;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        it.value()->setChecked(it.key() == mode);
    }
}

QCoro::Task<> WeatherSourceSettings::save()
{
    if (m_saving) {
        co_return;
    }
    m_saving = true;
    const QPointer<WeatherSourceSettings> self(this);
    const WeatherMode mode = m_mode;
    try {
        co_await WeatherService::instance().setMode(mode);
    } catch (...) {
        // The page stays open with the choice, so that it can be saved again.
        AppState::instance().logger().error(QStringLiteral("WeatherSourceSettings - save: ")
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
    SnackBar::show(this, AppState::instance().texts.weatherSettingsSaved, kWeatherSavedNoticeTime);
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this));
    }
}

void WeatherSourceSettings::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.weatherMarkers);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    m_heading->setText(texts.weatherSource);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        it.value()->setText(weatherModeLabel(it.key()));
    }
    m_help->retranslate();
}

void WeatherSourceSettings::restyle()
{
    m_appBar->restyle();
    const QColor text = themeTextColor();
    // White on the bar, amber while the pointer is on it or it is pressed.
    QIcon saveIcon;
    const QColor amber = swatches::amber().primary;
    saveIcon.addPixmap(materialIconPixmap(u"check_circle_outline", Qt::white, kWeatherSaveIconSize), QIcon::Normal);
    saveIcon.addPixmap(materialIconPixmap(u"check_circle_outline", amber, kWeatherSaveIconSize), QIcon::Active);
    saveIcon.addPixmap(materialIconPixmap(u"check_circle_outline", amber, kWeatherSaveIconSize), QIcon::Selected);
    m_save->setIcon(saveIcon);
    m_save->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:pressed { background: rgba(255, 255, 255, 40); }"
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
            .arg(body.css(), cssRgba(withAlpha(text, 150)), cssRgba(weatherSettingsAccent()));
    for (QRadioButton *row : std::as_const(m_rows)) {
        row->setStyleSheet(radio);
    }
    update();
}

void WeatherSourceSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void WeatherSourceSettings::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

} // namespace velmar
