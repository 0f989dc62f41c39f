/*
 * Shows the places of a search as clickable cards in a dialog and hands the chosen one back to an
 * awaiting caller. showFoundPlacesDialog() opens the dialog, which builds one card per place; a
 * card emits tapped(), and the dialog answers by closing with that card's place wrapped in a
 * QVariant. The coroutine then unwraps the QVariant, taking its type as the sign of whether a
 * place was picked. Colours and texts come from the shared AppState, and the title and close
 * button texts are set again on a language change.
 */
#include "reference/places/found_places_dialog.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/cards.h"
#include "utils/color_utils.h"

#include <QEnterEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kPlaceCardRadius = 12;
constexpr int kPlaceCardPadding = 16;
constexpr int kPlaceCardSpacing = 8;

// Plain text keeps markup characters in a place name or address visible as typed. The label lets
// mouse events through, so a click on the text reaches the card underneath.
QLabel *placeCardLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

} // namespace

// The labels are built from m_place, not from `place`, which has been moved from by then. This
// relies on m_place being declared before m_name and m_address in the class, since members are
// initialised in declaration order.
FoundPlaceCard::FoundPlaceCard(PlaceData place, QWidget *parent)
    : QWidget(parent)
    , m_place(std::move(place))
    , m_name(placeCardLabel(m_place.name, textStyleTitle(), this))
    , m_address(placeCardLabel(m_place.shortAddress, textStyleLarge(), this))
{
    setObjectName(QStringLiteral("foundPlaceCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_place.name);
    setAccessibleDescription(m_place.shortAddress);
    m_name->setObjectName(QStringLiteral("placeName"));
    m_address->setObjectName(QStringLiteral("placeAddress"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPlaceCardPadding, kPlaceCardPadding, kPlaceCardPadding, kPlaceCardPadding);
    column->setSpacing(4);
    column->addWidget(m_name);
    column->addWidget(m_address);
}

void FoundPlaceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor card = AppState::instance().colors.surface;
    // The hover shade depends on m_hovered, which enterEvent() and leaveEvent() set before they
    // request a repaint.
    painter.setBrush(m_hovered ? darkenColor(card, 0.04) : card);
    painter.drawRoundedRect(QRectF(rect()), kPlaceCardRadius, kPlaceCardRadius);
}

void FoundPlaceCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The tap happens on release, and the pointer must still be inside the card, so pressing and
    // then dragging off cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Accept before emitting: the connected handler closes the dialog that holds this card, so
        // nothing here touches the card or the event after the signal.
        event->accept();
        Q_EMIT tapped();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void FoundPlaceCard::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        event->accept();
        Q_EMIT tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FoundPlaceCard::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void FoundPlaceCard::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

FoundPlacesDialog::FoundPlacesDialog(QWidget *context, const QList<PlaceData> &places)
    : AppDialog(context)
    , m_title(new QLabel())
{
    setObjectName(QStringLiteral("foundPlacesDialog"));
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    m_title->setText(AppState::instance().texts.foundPlaces);
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleTitle().css()));
    setTitleWidget(m_title);

    auto *list = new QWidget();
    list->setObjectName(QStringLiteral("foundPlacesList"));
    auto *column = new QVBoxLayout(list);
    // Room for the focus ring and the card corners at the scroll area's edges.
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(kPlaceCardSpacing);
    for (const PlaceData &place : places) {
        auto *card = new FoundPlaceCard(place, list);
        // The place is read from the card at the moment of the tap. Wrapping it needs PlaceData
        // declared as a metatype, which the header does.
        connect(card, &FoundPlaceCard::tapped, this, [this, card] {
            closeWith(QVariant::fromValue(card->place()));
        });
        column->addWidget(card);
        m_cards.append(card);
    }
    // The stretch takes up spare height, so a short list stays at the top.
    column->addStretch(1);
    setContent(list);

    m_closeButton = addIconAction(u"closeCircleOutline", AppState::instance().texts.close);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QToolButton::clicked, this, &QDialog::reject);
    // Must follow the creation of m_closeButton, which retranslate() dereferences.
    retranslate();
}

void FoundPlacesDialog::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void FoundPlacesDialog::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.foundPlaces);
    setWindowTitle(texts.foundPlaces);
    m_closeButton->setToolTip(texts.close);
    m_closeButton->setAccessibleName(texts.close);
}

QCoro::Task<std::optional<PlaceData>> showFoundPlacesDialog(QWidget *context, QList<PlaceData> places)
{
    const QVariant value = co_await openDialog(new FoundPlacesDialog(context, places));
    // A dismissal without a place leaves a value of another type, such as an invalid QVariant, and
    // that becomes nullopt. Without the check, value() would return a default-constructed
    // PlaceData that looks like a choice.
    if (value.metaType() != QMetaType::fromType<PlaceData>()) {
        co_return std::nullopt;
    }
    co_return value.value<PlaceData>();
}

} // namespace velmar
