#pragma once

#include "reference/lights/light_records.h"

#include <QCoroTask>

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class NearbyLightCard;

// The navigation lights around the boat's last known position, nearest first, with their characters,
// bearing and distance. Loads when created and again with the app bar's refresh button; an answer that
// arrives after the page has closed is dropped.
class NearbyLightsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit NearbyLightsScreen(QWidget *parent = nullptr);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *refreshButton() const { return m_refresh; }

    [[nodiscard]] bool isLoading() const { return m_loading; }

    [[nodiscard]] const GeoPosition &position() const { return m_position; }

    [[nodiscard]] const std::optional<QList<NearbyLight>> &lights() const { return m_lights; }

    // The centred message the body shows, or an empty text while it shows the spinner or the list.
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool showsSpinner() const;
    [[nodiscard]] QList<NearbyLightCard *> cards() const;

    // The data notice under the list, or null when no list is shown.
    [[nodiscard]] QLabel *dataNotice() const { return m_notice; }

    // Reads the position again and asks for the lights; `force` skips the stored answer.
    void load(bool force);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> runLoad(bool force);
    void rebuildBody();
    void restyle();

    AppBar *m_appBar;
    QToolButton *m_refresh;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_content = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_notice = nullptr;
    QList<NearbyLightCard *> m_cards;
    bool m_loading = true;
    GeoPosition m_position;
    std::optional<QList<NearbyLight>> m_lights;
    bool m_rebuildConnected = false;
};

} // namespace velmar
