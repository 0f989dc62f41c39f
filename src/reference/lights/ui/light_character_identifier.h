#pragma once

#include "reference/lights/light_character_classifier.h"
#include "reference/lights/light_records.h"
#include "reference/lights/ui/press_clock.h"

#include <QCoroTask>

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class LightPressButton;
class NearbyLightCard;
class ReferenceCard;

// "Identify light character": the user holds the round button while an observed light shines and releases
// it while the light is dark; after every press and release the rhythm is classified again, and the page
// shows the character, the catalogue entries that use it and the nearby lights that have it.
class LightCharacterIdentifier : public QWidget
{
    Q_OBJECT

public:
    // `clock` times the presses; none: the monotonic clock.
    explicit LightCharacterIdentifier(std::unique_ptr<PressClock> clock = nullptr, QWidget *parent = nullptr);
    ~LightCharacterIdentifier() override;

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *resetButton() const { return m_resetButton; }

    // Null until the catalogue has loaded.
    [[nodiscard]] LightPressButton *pressButton() const { return m_pressButton; }

    [[nodiscard]] bool isCatalogLoaded() const { return m_catalogLoaded; }

    [[nodiscard]] bool showsSpinner() const { return !m_catalogLoaded; }

    [[nodiscard]] const QList<PressInterval> &presses() const { return m_presses; }

    [[nodiscard]] bool isPressed() const { return m_pressed; }

    [[nodiscard]] const QList<NearbyLight> &nearby() const { return m_nearby; }

    [[nodiscard]] const GeoPosition &position() const { return m_position; }

    // The result area's centred hint ("Keep tapping along …"), or an empty text.
    [[nodiscard]] QString hintText() const;
    // The identified character's label, or an empty text while there is none.
    [[nodiscard]] QString resultLabel() const;

    [[nodiscard]] QList<ReferenceCard *> entryCards() const { return m_entryCards; }

    // The ids of the entries the cards stand for, in order.
    [[nodiscard]] QStringList entryCardIds() const { return m_entryCardIds; }

    // The matching-lights heading, or null when the section is empty.
    [[nodiscard]] QLabel *matchingHeading() const { return m_matchingHeading; }

    [[nodiscard]] QList<NearbyLightCard *> matchingCards() const { return m_matchingCards; }

    // The button and reset actions.
    void pressDown();
    void pressUp();
    void reset();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> loadCatalog();
    QCoro::Task<> loadNearby();
    void showCatalog();
    void rebuildResult();
    void retranslate();
    void restyle();

    std::unique_ptr<PressClock> m_clock;
    AppBar *m_appBar;
    QToolButton *m_resetButton;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_spinnerPage = nullptr;
    LightPressButton *m_pressButton = nullptr;
    QLabel *m_instruction = nullptr;
    QLabel *m_caption = nullptr;
    QWidget *m_divider = nullptr;
    QVBoxLayout *m_resultHost = nullptr;
    QWidget *m_result = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_resultLabel = nullptr;
    QList<ReferenceCard *> m_entryCards;
    QStringList m_entryCardIds;
    QLabel *m_matchingHeading = nullptr;
    QList<NearbyLightCard *> m_matchingCards;

    bool m_catalogLoaded = false;
    QList<PressInterval> m_presses;
    bool m_pressed = false;
    QList<NearbyLight> m_nearby;
    GeoPosition m_position;
    bool m_rebuildConnected = false;
};

} // namespace velmar
