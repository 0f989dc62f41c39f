/*
 * Fills a settings card with a wrapped description and a button that opens the sailing career
 * screen over it. The constructor builds the widgets without texts or colours, then runs
 * retranslate() and restyle() once; the same two methods bring the card up to date when they are
 * called again. Opening is detached, so the card neither waits for the career screen nor takes a
 * result from it.
 */
#include "logbook/sailing_career_settings_tile.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "logbook/sailing_career_screen.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmar
{

SailingCareerSettingsTile::SailingCareerSettingsTile(QWidget *parent)
    : SettingsCard(AppState::instance().texts.sailingCareer, parent)
    , m_description(new QLabel())
    , m_open(new QPushButton())
{
    setObjectName(QStringLiteral("sailingCareerSettingsTile"));
    m_description->setObjectName(QStringLiteral("sailingCareerDescription"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    m_open->setObjectName(QStringLiteral("sailingCareerOpen"));
    m_open->setCursor(Qt::PointingHandCursor);
    m_open->setIconSize(QSize(20, 20));
    connect(m_open, &QPushButton::clicked, this, [this] {
        // A click handler cannot await, so the task is started detached; the card itself is the
        // context the screen is pushed over.
        startDetached(openSailingCareer(this));
    });
    body()->addSpacing(15);
    body()->addWidget(m_description);
    body()->addSpacing(16);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_open);
    row->addStretch(1);
    body()->addLayout(row);
    // Spare height collects below the button, so a taller card keeps its contents at the top.
    body()->addStretch(1);
    // Both calls use m_description and m_open, so they come after the widgets are made.
    retranslate();
    restyle();
}

void SailingCareerSettingsTile::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.sailingCareer);
    m_description->setText(texts.manageCertificatesLicensesCreateMile);
    m_open->setText(texts.openSailingCareer);
    m_open->setAccessibleName(texts.openSailingCareer);
}

void SailingCareerSettingsTile::restyle()
{
    SettingsCard::restyle();
    const QColor text = themeTextColor();
    m_description->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    // The text colour is drawn into the icon and no stylesheet can change it later, so the icon is
    // made anew on each restyle.
    m_open->setIcon(mdiIcon(u"certificateOutline", text, 20));
    // The fills are the text colour at rising opacity (12 at rest, 30 hovered, 50 pressed), so
    // they follow the theme without colours of their own.
    m_open->setStyleSheet(QStringLiteral("QPushButton { %1 border: 1px solid %2; border-radius: 8px;"
                                         " background: %3; padding: 8px 14px; text-align: left; }"
                                         "QPushButton:hover { background: %4; }"
                                         "QPushButton:pressed { background: %5; }"
                                         "QPushButton:focus { border: 2px solid %6; }")
                              .arg(textStyleBodyBold().css(),
                                   cssRgba(withAlpha(text, 90)),
                                   cssRgba(withAlpha(text, 12)),
                                   cssRgba(withAlpha(text, 30)),
                                   cssRgba(withAlpha(text, 50)),
                                   cssRgba(withAlpha(text, 170))));
}

} // namespace velmar
