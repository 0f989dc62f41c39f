/*
 * Builds the card of one light and the texts on it, as well as the notice that goes with a list of
 * lights. The constructor copies the light, fills the labels once from it and the given position,
 * arranges them in the base card's row and ends with restyle(), which sets what depends on the
 * theme. Bearing and distance therefore stay as they were at construction, and a new position
 * needs a new card.
 */
#include "reference/lights/ui/nearby_light_card.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmar
{

namespace
{

constexpr int kNearbyLightIconSide = 34;

QLabel *nearbyLightCardLabel(const char *objectName)
{
    auto *label = new QLabel();
    label->setObjectName(QString::fromLatin1(objectName));
    // The default text format would render a name that looks like markup as rich text; plain text
    // shows it literally and keeps the line breaks between sectors.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QString nearbyLightIconName(const QString &seamarkType)
{
    // A case-sensitive substring test, so "buoy_lateral" and "buoy_cardinal" both count as buoys;
    // an empty type falls through to the lighthouse.
    if (seamarkType.contains(QLatin1String("buoy"))) {
        return QStringLiteral("recordCircleOutline");
    }
    if (seamarkType.contains(QLatin1String("beacon"))) {
        return QStringLiteral("towerBeach");
    }
    return QStringLiteral("lighthouse");
}

QString nearbyLightTitle(const NearbyLight &light)
{
    QString title = light.name;
    // The emptiness check must come before first(), which may not be called on an empty list.
    if (title.isEmpty() && !light.sectors.isEmpty()) {
        title = formatLightCharacter(light.sectors.first());
    }
    if (!light.reference.isEmpty()) {
        title += QStringLiteral(" · ") + light.reference;
    }
    return title;
}

QString nearbyLightSectorLines(const NearbyLight &light)
{
    QStringList lines;
    for (const LightSector &sector : light.sectors) {
        lines.append(formatLightCharacter(sector));
    }
    return lines.join(QLatin1Char('\n'));
}

QLabel *makeLightsDataNotice()
{
    auto *notice = new QLabel(AppState::instance().texts.dataNgaListLightsOpenstreetmap);
    notice->setObjectName(QStringLiteral("lightsDataNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignCenter);
    TextStyle style = textStyleBodyItalic();
    // The colour is fixed into the style sheet here, so a theme change needs a new notice.
    style.color = withAlpha(themeTextColor(), qRound(255 * 0.7));
    notice->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return notice;
}

NearbyLightCard::NearbyLightCard(const NearbyLight &light, const GeoPosition &from, Options options, QWidget *parent)
    : ReferenceCard({}, parent)
    , m_light(light)
    , m_iconName(options.highlighted ? QStringLiteral("lighthouse") : nearbyLightIconName(light.seamarkType))
    , m_icon(new QLabel())
    , m_title(nearbyLightCardLabel("nearbyLightTitle"))
    , m_sectors(nearbyLightCardLabel("nearbyLightSectors"))
    , m_bearing(nearbyLightCardLabel("nearbyLightBearing"))
    , m_distance(nearbyLightCardLabel("nearbyLightDistance"))
{
    setObjectName(QStringLiteral("nearbyLightCard"));
    if (options.highlighted) {
        setBorder(kHighlightBorder, 2);
    }
    m_icon->setObjectName(QStringLiteral("nearbyLightIcon"));
    m_icon->setFixedSize(kNearbyLightIconSide, kNearbyLightIconSide);
    m_title->setText(nearbyLightTitle(light));
    m_title->setWordWrap(true);
    m_sectors->setText(nearbyLightSectorLines(light));
    m_sectors->setWordWrap(true);
    m_bearing->setText(formatLightBearing(light.bearingFrom(from)));
    m_distance->setText(formatLightDistance(light.distanceNmFrom(from)));
    m_bearing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_distance->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The labels were created without a parent; adding them, or the layouts that hold them, to the
    // card's row makes the card their owner.
    row()->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_sectors);
    row()->addLayout(texts, 1);
    auto *trailing = new QVBoxLayout();
    trailing->setSpacing(2);
    trailing->addStretch(1);
    trailing->addWidget(m_bearing);
    trailing->addWidget(m_distance);
    trailing->addStretch(1);
    row()->addLayout(trailing);
    restyle();
}

void NearbyLightCard::restyle()
{
    // The colour is part of the rendered pixmap, so a new theme needs a new pixmap, not just a new
    // style sheet.
    m_icon->setPixmap(mdiPixmap(m_iconName, themeAccentColor(), kNearbyLightIconSide));
    const QString bold = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css());
    const QString body = QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css());
    m_title->setStyleSheet(bold);
    m_sectors->setStyleSheet(body);
    m_bearing->setStyleSheet(bold);
    m_distance->setStyleSheet(body);
}

} // namespace velmar
