#pragma once

#include "app/widgets/dialogs.h"
#include "reference/places/place_data.h"

#include <QCoroTask>

#include <QList>
#include <QMetaType>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace velmar
{

// One found place in the pick list: its name in the title style over its address in the large body style,
// on a rounded card in the colour set's card colour. A click, or Enter or Space while it has the keyboard
// focus, taps it.
class FoundPlaceCard : public QWidget
{
    Q_OBJECT

public:
    explicit FoundPlaceCard(PlaceData place, QWidget *parent = nullptr);

    [[nodiscard]] const PlaceData &place() const { return m_place; }

    [[nodiscard]] QLabel *nameLabel() const { return m_name; }

    [[nodiscard]] QLabel *addressLabel() const { return m_address; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    PlaceData m_place;
    QLabel *m_name;
    QLabel *m_address;
    bool m_hovered = false;
};

// The places a search found, one card each in the given order, in a scrolling list of 600 × 500. Tapping a
// card closes the dialog with that place; the close button and every other dismissal close it without one.
class FoundPlacesDialog : public AppDialog
{
    Q_OBJECT

public:
    FoundPlacesDialog(QWidget *context, const QList<PlaceData> &places);

    [[nodiscard]] QList<FoundPlaceCard *> cards() const { return m_cards; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QLabel *m_title;
    QList<FoundPlaceCard *> m_cards;
    QToolButton *m_closeButton;
};

// Opens the dialog over `context` and completes with the place the user tapped, or nothing when it was
// closed without one.
QCoro::Task<std::optional<PlaceData>> showFoundPlacesDialog(QWidget *context, QList<PlaceData> places);

} // namespace velmar

Q_DECLARE_METATYPE(velmar::PlaceData)
