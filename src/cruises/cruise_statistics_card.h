#pragma once

#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QList>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;

namespace velmar
{

class ElidedLabel;

// One cruise of the cruise list: cover picture, name with an "Active" badge on the active cruise, the date
// range, the description, the distance, average speed and engine hours, and a chevron. A click opens the
// cruise hub. A long press (or a right click) by a skipper of the cruise makes it the active cruise by hand,
// or inactive when it is the active one; for anybody else it does nothing. The card keeps no state: the list
// builds new cards whenever it redraws.
class CruiseStatisticsCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCoverSize = 54;
    static constexpr int kFrame = 6;
    static constexpr int kPadding = 12;
    static constexpr std::chrono::milliseconds kLongPress{500};
    static constexpr std::chrono::milliseconds kNoticeDuration{4000};

    CruiseStatisticsCard(CruisesData cruise, std::function<void()> onChanged, QWidget *parent = nullptr);

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    // Whether the card shows the active cruise (by id).
    [[nodiscard]] bool isActiveCard() const;

    [[nodiscard]] ElidedLabel *nameLabel() const { return m_name; }

    [[nodiscard]] QLabel *activeBadge() const { return m_badge; }

    // Null when the card has no such line.
    [[nodiscard]] ElidedLabel *dateLabel() const { return m_dates; }

    [[nodiscard]] ElidedLabel *descriptionLabel() const { return m_description; }

    [[nodiscard]] QWidget *figuresRow() const { return m_figures; }

    // The texts of the figures row, in order ("123.5 sm", …).
    [[nodiscard]] QStringList figureTexts() const;

    // The frame colour: the card colour, darkened by 0.1 on the active card.
    [[nodiscard]] QColor frameColor() const;

    // The cruise hub for this cruise; the change callback runs when it has been closed.
    QCoro::Task<> openHub();
    // The long press: skippers only.
    void toggleActive();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void restyle();
    void startHub();

    CruisesData m_cruise;
    std::function<void()> m_onChanged;
    QLabel *m_cover;
    ElidedLabel *m_name;
    QLabel *m_badge;
    ElidedLabel *m_dates = nullptr;
    ElidedLabel *m_description = nullptr;
    QWidget *m_figures = nullptr;
    QList<QLabel *> m_figureIcons;
    QList<QLabel *> m_figureTexts;
    QLabel *m_chevron;
    QTimer m_longPressTimer;
    bool m_longPressed = false;
    bool m_hovered = false;
    bool m_hubOpen = false;
};

} // namespace velmar
