/*
 * Shows the user's map choices as radio buttons and switches and stores each one as soon as it is
 * clicked. A click starts a coroutine that hands the choice to TileLayers through
 * storeSettingOrSay; the member fields hold what is chosen, and showState copies them onto the
 * controls. The constructor reads the current choices, builds the controls, then sets texts and
 * styles, and last starts the count of the offline maps. The card can be deleted while a coroutine
 * waits, so those that use members afterwards test a QPointer to the card first.
 */
#include "map/map_settings_card.h"

#include "app/app_state.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/toggle_switch.h"
#include "map/mbtiles_map_data.h"
#include "map/offline_maps_screen.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

const QString kMapCardLogName = QStringLiteral("MapSettingsCard");

// Plain text format keeps Qt from reading a text that happens to contain tags as rich text. The
// label has no parent yet; it gets one when it is added to a layout that belongs to a widget.
QLabel *mapCardLabel(const QString &objectName, bool wrap = true)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

// A row of one or two lines of text with a switch at its end.
QWidget *mapCardSwitchRow(QLabel *title, QLabel *subtitle, ToggleSwitch *toggle)
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto *texts = new QVBoxLayout();
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(title);
    // The overlay rows pass null here and get a single line; only the ENC row has a subtitle.
    if (subtitle != nullptr) {
        texts->addWidget(subtitle);
    }
    // The texts take all the spare width, which pushes the switch to the end of the row, centred
    // against one or two lines.
    layout->addLayout(texts, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// The accent colour, or the text colour where the accent would hardly stand out (a dark accent on a dark
// theme).
QColor accentOn(const QColor &accent, const QColor &text)
{
    // Both conditions must hold. The fallback accent of restyle, 1A2E52, has a lightness of (82 +
    // 26) / 2 / 255, about 0.21, so on a dark theme the text colour is used, while on a light
    // theme the accent stays.
    return AppState::instance().colors.brightness == Brightness::dark && accent.lightnessF() < 0.45 ? text : accent;
}

} // namespace

// The constructor makes one row for each entry, in this order. A provider added here also needs a
// case in tileLayerProviderLabel, or its row shows the bare provider name.
const QList<TileLayerProvider> MapSettingsCard::kBaseMaps{
    TileLayerProvider::cartodb, TileLayerProvider::osm, TileLayerProvider::oceanbasemap};
// This list decides both which switches are built and which overlays toggleOverlay keeps when it
// stores.
const QList<TileLayerProvider> MapSettingsCard::kOverlays{TileLayerProvider::osmsea};

QString tileLayerProviderLabel(TileLayerProvider provider)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (provider) {
    case TileLayerProvider::osm:
        return texts.openstreetmap;
    case TileLayerProvider::osmsea:
        return texts.seamarksOpenseamap;
    case TileLayerProvider::oceanbasemap:
        return texts.esriOceanBaseMap;
    case TileLayerProvider::cartodb:
        return texts.cartoVoyager;
    // Because of this default, the compiler need not point out a provider that lacks a case; it
    // falls through to the name below.
    default:
        break;
    }
    return tileLayerProviderName(provider);
}

// The labels and controls start without a parent and join the card as the body takes them in. The
// switch and row maps are filled here once and keep their keys from then on, which showState and
// retranslate rely on.
MapSettingsCard::MapSettingsCard(QWidget *parent)
    : SettingsCard(AppState::instance().texts.offlineMaps, parent)
    , m_intro(mapCardLabel(QStringLiteral("mapCardIntro")))
    , m_baseHeading(mapCardLabel(QStringLiteral("mapCardBaseHeading")))
    , m_overlayHeading(mapCardLabel(QStringLiteral("mapCardOverlayHeading")))
    , m_encHeading(mapCardLabel(QStringLiteral("mapCardEncHeading")))
    , m_encLabel(mapCardLabel(QStringLiteral("mapCardEncLabel")))
    , m_encSubtitle(mapCardLabel(QStringLiteral("mapCardEncSubtitle")))
    , m_countLabel(mapCardLabel(QStringLiteral("mapCardCount")))
    , m_manage(new QPushButton())
    , m_encSwitch(new ToggleSwitch())
{
    setObjectName(QStringLiteral("mapSettingsCard"));
    // What the maps draw now; the count follows once the catalogue is read.
    m_base = TileLayers::baseProvider;
    // This can take in overlays that kOverlays does not offer. They have no switch, but stay in
    // m_overlays until the first toggle.
    for (TileLayerProvider provider : std::as_const(TileLayers::overlayProviders)) {
        m_overlays.insert(provider);
    }
    m_enc = TileLayers::encTestEnabled();

    body()->addSpacing(8);
    body()->addWidget(m_intro);
    body()->addSpacing(16);

    body()->addWidget(m_baseHeading);
    // The group makes the rows exclude each other; its parent is the card, which deletes it.
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (TileLayerProvider provider : kBaseMaps) {
        auto *row = new QRadioButton();
        // The object name is built from the provider's name and not its label, so it stays the
        // same in every language.
        row->setObjectName(QStringLiteral("mapCardBase_") + tileLayerProviderName(provider));
        row->setCursor(Qt::PointingHandCursor);
        group->addButton(row);
        m_baseRows.insert(provider, row);
        // Qt emits clicked for the user's action but not for setChecked, so showState can set the
        // rows without storing the choice again.
        connect(row, &QRadioButton::clicked, this, [this, provider] {
            QCoro::connect(chooseBase(provider), this, [] {});
        });
        body()->addWidget(row);
    }
    body()->addSpacing(16);

    body()->addWidget(m_overlayHeading);
    for (TileLayerProvider provider : kOverlays) {
        auto *label = mapCardLabel(QStringLiteral("mapCardOverlayLabel_") + tileLayerProviderName(provider));
        auto *toggle = new ToggleSwitch();
        toggle->setObjectName(QStringLiteral("mapCardOverlay_") + tileLayerProviderName(provider));
        // Label and switch go in under the same provider, so that retranslate can find the switch
        // that belongs to a label.
        m_overlayLabels.insert(provider, label);
        m_overlaySwitches.insert(provider, toggle);
        connect(toggle, &ToggleSwitch::clicked, this, [this, provider](bool on) {
            QCoro::connect(toggleOverlay(provider, on), this, [] {});
        });
        body()->addWidget(mapCardSwitchRow(label, nullptr, toggle));
    }
    body()->addSpacing(16);

    body()->addWidget(m_encHeading);
    m_encSwitch->setObjectName(QStringLiteral("mapCardEncSwitch"));
    connect(m_encSwitch, &ToggleSwitch::clicked, this, [this](bool on) {
        QCoro::connect(toggleEnc(on), this, [] {});
    });
    body()->addWidget(mapCardSwitchRow(m_encLabel, m_encSubtitle, m_encSwitch));
    body()->addSpacing(16);

    body()->addWidget(m_countLabel);
    m_countLabel->hide();
    body()->addSpacing(8);
    m_manage->setObjectName(QStringLiteral("mapCardManageButton"));
    m_manage->setCursor(Qt::PointingHandCursor);
    // In a dialog, an auto-default button can be pressed with the Enter key; switched off, Enter
    // meant for something else does not open the manager.
    m_manage->setAutoDefault(false);
    connect(m_manage, &QPushButton::clicked, this, [this] {
        QCoro::connect(openManager(), this, [] {});
    });
    body()->addWidget(m_manage, 0, Qt::AlignLeft);
    body()->addStretch(1);

    // The controls must all exist by now, as these three calls reach into the maps and labels
    // filled above. Called from the constructor, the virtual retranslate and restyle run this
    // class's versions, even for a derived class.
    showState();
    retranslate();
    restyle();
    // Started last, because it ends in showState once the catalogue is read; until then m_count is
    // 0 and the count label stays hidden.
    QCoro::connect(loadCount(), this, [] {});
}

void MapSettingsCard::showState()
{
    // An exclusive group ignores setChecked(false) on its checked row; the old row goes out when
    // the new one is checked, so the order of the map does not matter. If m_base is not among the
    // offered base maps when the card opens, no row is checked.
    for (auto it = m_baseRows.cbegin(); it != m_baseRows.cend(); ++it) {
        it.value()->setChecked(it.key() == m_base);
    }
    for (auto it = m_overlaySwitches.cbegin(); it != m_overlaySwitches.cend(); ++it) {
        it.value()->setChecked(m_overlays.contains(it.key()));
    }
    m_encSwitch->setChecked(m_enc);
    // The card's title is used again in lower case: a count of 3 with the title "Offline maps"
    // gives "3 offline maps".
    m_countLabel->setText(QString::number(m_count) + QStringLiteral(" ")
                          + AppState::instance().texts.offlineMaps.toLower());
    m_countLabel->setVisible(m_count > 0);
}

QCoro::Task<> MapSettingsCard::chooseBase(TileLayerProvider provider)
{
    const QPointer<MapSettingsCard> self(this);
    // Clicking the row already chosen stores nothing; showState only brings the controls back in
    // line with the members.
    if (provider == m_base) {
        showState();
        co_return;
    }
    // Not stored, the choice still holds for this run: the card shows it either way.
    (void)co_await storeSettingOrSay(this, kMapCardLogName, TileLayers::baseMapSet(provider));
    // The wait may have outlasted the card, so no member may be touched before this test.
    if (self.isNull()) {
        co_return;
    }
    m_base = provider;
    showState();
}

// Works on a copy of the selection: m_overlays changes only after storing has finished, and then
// takes exactly the list that was handed over.
QCoro::Task<> MapSettingsCard::toggleOverlay(TileLayerProvider provider, bool on)
{
    const QPointer<MapSettingsCard> self(this);
    QSet<TileLayerProvider> selected = m_overlays;
    if (on) {
        selected.insert(provider);
    } else {
        selected.remove(provider);
    }
    // Only the offered overlays are stored: others kept from earlier go at the first toggle.
    QList<TileLayerProvider> stored;
    // Going through kOverlays gives the stored list a fixed order without duplicates. With osmsea
    // as the only one offered, switching it on stores one entry and switching it off stores an
    // empty list, whatever else was selected.
    for (TileLayerProvider offered : kOverlays) {
        if (selected.contains(offered)) {
            stored << offered;
        }
    }
    (void)co_await storeSettingOrSay(this, kMapCardLogName, TileLayers::overlaysSet(stored));
    if (self.isNull()) {
        co_return;
    }
    m_overlays = QSet<TileLayerProvider>(stored.cbegin(), stored.cend());
    showState();
}

// Here the member changes before the wait. Nothing of the card is used after it, so this coroutine
// needs no QPointer.
QCoro::Task<> MapSettingsCard::toggleEnc(bool on)
{
    m_enc = on;
    showState();
    (void)co_await storeSettingOrSay(this, kMapCardLogName, TileLayers::encTestLayerSet(on));
}

QCoro::Task<> MapSettingsCard::openManager()
{
    const QPointer<MapSettingsCard> self(this);
    co_await pushPage(this, new OfflineMapsScreen());
    // The card may have gone while the manager was open; loadCount is a member and must not be
    // started on a deleted card.
    if (self.isNull()) {
        co_return;
    }
    co_await loadCount();
}

// Runs once from the constructor and again after the manager closes, as maps may have been added
// or removed there.
QCoro::Task<> MapSettingsCard::loadCount()
{
    const QPointer<MapSettingsCard> self(this);
    const QList<MBTilesMapData> maps = co_await MBTilesMapData::loadAll();
    if (self.isNull()) {
        co_return;
    }
    m_count = static_cast<int>(maps.size());
    showState();
}

void MapSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.offlineMaps);
    m_intro->setText(texts.importManageOwnMbtilesMaps);
    m_baseHeading->setText(texts.onlineBaseMap);
    for (auto it = m_baseRows.cbegin(); it != m_baseRows.cend(); ++it) {
        it.value()->setText(tileLayerProviderLabel(it.key()));
    }
    m_overlayHeading->setText(texts.onlineOverlays);
    for (auto it = m_overlayLabels.cbegin(); it != m_overlayLabels.cend(); ++it) {
        it.value()->setText(tileLayerProviderLabel(it.key()));
        // The switch is given no text of its own, so a screen reader gets the label's text as its
        // name.
        m_overlaySwitches.value(it.key())->setAccessibleName(tileLayerProviderLabel(it.key()));
    }
    m_encHeading->setText(texts.encVectorChartTest);
    m_encLabel->setText(texts.showEncTestChart);
    m_encSubtitle->setText(texts.s57ChartInRoutePlanner);
    m_encSwitch->setAccessibleName(texts.showEncTestChart);
    m_manage->setText(texts.manageMaps);
    // The count text contains a translated word too, and showState is what builds it.
    showState();
}

void MapSettingsCard::restyle()
{
    SettingsCard::restyle();
    const QColor text = themeTextColor();
    // Within this method the name body means the text style and hides the card's body() used in
    // the constructor.
    const TextStyle body = textStyleBody();
    const TextStyle bold = textStyleBodyBold();
    const QString plain = QStringLiteral("QLabel { %1 background: transparent; }").arg(body.css());
    const QString muted = QStringLiteral("QLabel { %1 color: %2; background: transparent; }")
                              .arg(body.css(), cssRgba(withAlpha(text, 170)));
    // The size follows the user's font scale with one decimal: at a scale of 1.25 it reads 20.0px.
    const QString heading = QStringLiteral("QLabel { %1 font-size: %2px; background: transparent; }")
                                .arg(bold.css())
                                .arg(16 * fontScale(), 0, 'f', 1);
    m_intro->setStyleSheet(muted);
    for (QLabel *label : {m_baseHeading, m_overlayHeading, m_encHeading}) {
        label->setStyleSheet(heading);
    }
    m_encLabel->setStyleSheet(plain);
    for (QLabel *label : std::as_const(m_overlayLabels)) {
        label->setStyleSheet(plain);
    }
    m_encSubtitle->setStyleSheet(QStringLiteral("QLabel { %1 font-size: %2px; color: %3; background: transparent; }")
                                     .arg(body.css())
                                     .arg(fontSize13(), 0, 'f', 1)
                                     .arg(cssRgba(withAlpha(text, 170))));
    m_countLabel->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(bold.css()));
    const AppColors &colors = AppState::instance().colors;
    // An accent that is not set gives an invalid colour, which would be of no use in the style
    // sheets and lightness tests below.
    const QColor accent = colors.accent.isValid() ? colors.accent : QColor(0xFF1A2E52);
    // The ring of every row, filled with a dot in the accent colour on the chosen one.
    const QString radio =
        QStringLiteral("QRadioButton { %1 background: transparent; padding: 5px 0; spacing: 12px; }"
                       "QRadioButton::indicator { width: 16px; height: 16px; border-radius: 10px;"
                       " border: 2px solid %2; background: transparent; }"
                       "QRadioButton::indicator:checked { border-color: %3; background: qradialgradient(cx: 0.5,"
                       " cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %3, stop: 0.55 %3, stop: 0.65 transparent); }"
                       "QRadioButton:focus { text-decoration: underline; }")
            .arg(body.css(), cssRgba(withAlpha(text, 150)), cssRgba(accentOn(accent, text)));
    // The 16px indicator with its 2px border on both sides is 20px across, so the 10px radius
    // makes it a circle. The dot is solid up to 0.55 of the gradient's radius and fades out by
    // 0.65, leaving a gap before the ring.
    for (QRadioButton *row : std::as_const(m_baseRows)) {
        row->setStyleSheet(radio);
    }
    // Dark text goes on a light accent and white on the rest: the fallback accent, at about 0.21,
    // gets white. The icon takes the same colour as the text.
    const QColor onAccent = accent.lightnessF() > 0.6 ? QColor(0xFF1A1C1E) : QColor(Qt::white);
    const int iconSize = qRound(20 * iconScale());
    m_manage->setIcon(mdiIcon(u"map", onAccent, iconSize));
    m_manage->setIconSize(QSize(iconSize, iconSize));
    m_manage->setStyleSheet(
        QStringLiteral("QPushButton { %1 color: %2; background: %3; border: none; border-radius: 18px;"
                       " padding: 8px 18px; min-height: 20px; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:focus { border: 2px solid %5; }")
            .arg(bold.css(),
                 cssRgba(onAccent),
                 cssRgba(accent),
                 cssRgba(accent.lighter(115)),
                 cssRgba(withAlpha(text, 160))));
}

} // namespace velmar
