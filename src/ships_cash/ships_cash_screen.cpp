/*
 * Builds the page for the cash of one cruise and keeps it current: crew balances, pending payments
 * and the list of movements. The constructor creates the permanent widgets once, and rebuild()
 * refills them from m_cruise, m_pending and m_expanded, so a change edits that state first and
 * rebuilds afterwards. Notices from two change streams restart a debounce timer whose timeout
 * reads the cash again, and four flags decide whether a read starts at once, is repeated or waits
 * for finishBusy(). Taps, keys and buttons start flows looked up in shipsCashScreenJoins(). When
 * the screen is destroyed, its state is written to the other copies of the cruise.
 */
#include "ships_cash/ships_cash_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/menu_placement.h"
#include "app/widgets/page_background.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "ships_cash/ships_cash_dialogs.h"
#include "ships_cash/ships_cash_settlement.h"
#include "utils/color_utils.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velmar
{
namespace
{

constexpr int kCardMaxWidth = 820;
constexpr int kCardRadius = 10;
constexpr int kHeaderIconSize = 26;
constexpr int kAddIconSize = 44;
constexpr int kThickDivider = 3;
// The movement list is as high as the window less what stands above it, and never lower than this.
constexpr int kListHeightAllowance = 350;
constexpr int kListMinHeight = 220;

// Row geometry of the movement list.
constexpr int kBookingRowHeight = 66;
constexpr int kShareRowHeight = 48;
constexpr int kRowGap = 3;
// Used for painting the square, for indenting the text behind it and for the hit test in
// eventFilter().
constexpr int kMenuSquare = 40;
constexpr int kShareIndent = 36;
constexpr int kRowIconSize = 18;

// Moves each channel linearly from base towards over: 0 gives base, 1 gives over, and 0.07 of
// black over white gives 0.93 per channel. The result is opaque, since the alpha of both inputs is
// ignored. The amount has to stay within 0 to 1.
QColor blend(const QColor &base, const QColor &over, double amount)
{
    return QColor::fromRgbF(float(base.redF() + (over.redF() - base.redF()) * amount),
                            float(base.greenF() + (over.greenF() - base.greenF()) * amount),
                            float(base.blueF() + (over.blueF() - base.blueF()) * amount));
}

// Read from the app state at each call, so that a paint after a theme change already uses the new
// colour.
QColor positiveColor()
{
    return colorOr(AppState::instance().colors.success, QColor(0xFF4CAF50));
}

QColor negativeColor()
{
    return colorOr(AppState::instance().colors.error, QColor(0xFFF44336));
}

// A value as the screen shows it: anything that rounds to zero is zero, without a sign.
double shownValue(double value)
{
    // The limit is half a cent: 0.004 and -0.004 both become 0.0, which keeps a minus sign away
    // from a printed zero, while 0.005 is passed on unchanged.
    return std::abs(value) < 0.005 ? 0.0 : value;
}

QColor signColor(double value)
{
    // Judged on the shown value, so that colour and printed number agree: a balance of -0.004
    // prints as zero and gets the neutral text colour, not the negative one.
    const double shown = shownValue(value);
    if (shown > 0.0) {
        return positiveColor();
    }
    if (shown < 0.0) {
        return negativeColor();
    }
    return themeTextColor();
}

QString currencySymbolOf(const ShipsCashData &cash)
{
    return cashCurrencySymbol(cash.shipsCashCurrency);
}

Logger &screenLog()
{
    return AppState::instance().logger();
}

QString buttonCss()
{
    // The colours are written into the returned string, so a button keeps its old look after a
    // theme change until the sheet is built and set again, as restyle() and rebuildPending() do.
    const QColor text = themeTextColor();
    return QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                          "QToolButton:hover { background: %1; }"
                          "QToolButton:pressed { background: %2; }"
                          "QToolButton:focus { border: 2px solid %3; }")
        .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50)), cssRgba(withAlpha(text, 140)));
}

QToolButton *iconButton(const QString &objectName, int iconSize)
{
    // Created without a parent: the layout the button is added to gives it one, and with it an
    // owner. The 18 px on top of the icon leave 9 px around it, so a 26 px icon sits in a 44 px
    // button.
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setFixedSize(iconSize + 18, iconSize + 18);
    return button;
}

QLabel *plainLabel(const QString &objectName)
{
    auto *label = new QLabel();
    label->setObjectName(objectName);
    // QLabel guesses the format by default and would render a crew or payer name that looks like
    // markup as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void styleLabel(QLabel *label, const TextStyle &style)
{
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    // Kept beside the style sheet so that rebuildBalances() can compare colours and leave out a
    // needless restyle.
    label->setProperty("textColor", style.color);
}

// A rounded card in the page's surface colour, read at every paint so that it follows the theme.
class CashCard : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    }
};

// A line across the card in the text colour.
class CashDivider : public QWidget
{
public:
    explicit CashDivider(int thickness) { setFixedHeight(thickness); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), themeTextColor());
    }
};

// Paints the rows of the movement list as cards: the menu square in front, the date with the booking's
// marks, and the amount line; share lines as small indented cards under their booking.
class MovementDelegate : public QStyledItemDelegate
{
public:
    explicit MovementDelegate(ShipsCashMovementModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }

    // The base of all row geometry; painting and hit testing both go through it. The row loses the
    // gap at top and bottom and 2 px at the right, and a share line starts a further 36 px in.
    static QRect cardRect(const QRect &row, ShipsCashMovementModel::Kind kind)
    {
        const QRect card = row.adjusted(0, kRowGap, -2, -kRowGap);
        return kind == ShipsCashMovementModel::Kind::shareLine ? card.adjusted(kShareIndent, 0, 0, 0) : card;
    }

    // Shared by paint(), the mouse handling in eventFilter() and the popup position in
    // openRowMenu(), so that the menu opens where the dots are drawn.
    static QRect menuRect(const QRect &row)
    {
        const QRect card = cardRect(row, ShipsCashMovementModel::Kind::booking);
        return QRect(card.left() + 4, card.center().y() - kMenuSquare / 2, kMenuSquare, kMenuSquare);
    }

    // With a menu column the text starts 54 px into the card, 10 px behind the square that ends at
    // 44; without one it starts at 10. The indent depends on the whole list, not on the single
    // row, so that the dates of rows with and without a menu line up.
    static int contentLeft(const QRect &row, bool menuColumn)
    {
        return cardRect(row, ShipsCashMovementModel::Kind::booking).left() + 10 + (menuColumn ? kMenuSquare + 4 : 0);
    }

    // The amount line, whose tap starts the split.
    static QRect amountLineRect(const QRect &row, bool menuColumn)
    {
        // Runs on almost to the right edge of the card whatever the length of the text, so a tap
        // on the empty end of the line counts too.
        const QRect card = cardRect(row, ShipsCashMovementModel::Kind::booking);
        const int left = contentLeft(row, menuColumn);
        return QRect(left, card.top() + 32, card.right() - left, 26);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Heights differ by kind, so the view must not be switched to uniform item sizes.
        const bool share = m_model->row(index.row()).kind == ShipsCashMovementModel::Kind::shareLine;
        return QSize(option.rect.width(), share ? kShareRowHeight : kBookingRowHeight);
    }

    // Paints only what the model worked out in its last rebuild; nothing is looked up in the cash
    // here. Share lines take a short way out with their own two lines, and booking rows are drawn
    // piece by piece from left to right.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ShipsCashMovementModel::Row &row = m_model->row(index.row());
        const QColor text = themeTextColor();
        const QColor surface = themeSurfaceColor();
        const QRect card = cardRect(option.rect, row.kind);

        // The first matching case wins: a settlement payment keeps its green tint even when it is
        // locked or has share lines.
        QColor fill;
        if (row.kind == ShipsCashMovementModel::Kind::shareLine) {
            fill = blend(surface, text, 0.07);
        } else if (row.settlementPayment) {
            fill = blend(surface, positiveColor(), 0.16);
        } else if (row.hasShareLines || row.locked) {
            fill = blend(surface, text, 0.11);
        } else {
            fill = blend(surface, text, 0.04);
        }
        // Blended on top of the fill already chosen, so the tint of each kind stays recognisable
        // under the mouse.
        if (option.state & QStyle::State_MouseOver) {
            fill = blend(fill, text, 0.04);
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(card), 8, 8);
        // Drawn only while the window is active. A 2 px pen is centred on its path, so the outline
        // is moved in by 1 px and its radius cut from 8 to 7 to stay inside the card.
        if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
            painter->setPen(QPen(withAlpha(text, 200), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 7, 7);
        }

        const TextStyle body = textStyleBody();
        QFont bodyFont = body.font();
        QFont boldFont = textStyleBodyBold().font();
        QFont italicFont = textStyleBodyItalic().font();

        if (row.kind == ShipsCashMovementModel::Kind::shareLine) {
            QFont small = bodyFont;
            // A QFont is sized either in points or in pixels and reports -1 for the other. For a
            // 16 px font the point size is first set to the stand-by 9, and the pixel branch then
            // replaces it with int(13.6) = 13; a 10 px font gives 8 and is raised to 9.
            small.setPointSizeF(bodyFont.pointSizeF() > 0 ? bodyFont.pointSizeF() * 0.85 : 9);
            if (bodyFont.pixelSize() > 0) {
                small.setPixelSize(std::max(9, int(bodyFont.pixelSize() * 0.85)));
            }
            painter->setFont(small);
            painter->setPen(withAlpha(text, 190));
            const QRect inner = card.adjusted(10, 3, -8, -3);
            // The 48 px row leaves a 42 px card and 36 px inside it, which makes two lines of 18
            // px.
            const QRect top(inner.left(), inner.top(), inner.width(), inner.height() / 2);
            const QRect bottom(inner.left(), inner.top() + inner.height() / 2, inner.width(), inner.height() / 2);
            painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, row.dateText);
            painter->setFont(bodyFont);
            painter->setPen(text);
            painter->drawText(bottom,
                              Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(bodyFont).elidedText(row.shareText, Qt::ElideRight, bottom.width()));
            // Belongs to the save() above; without it this early return would leave font, pen and
            // brush changed for the next row.
            painter->restore();
            return;
        }

        // The column is reserved as soon as one booking row has a menu, but the dots appear only
        // in rows that have actions themselves.
        const bool menuColumn = m_model->showsMenuColumn();
        if (menuColumn && !row.actions.isEmpty()) {
            const QRect square = menuRect(option.rect);
            painter->drawPixmap(
                square.center().x() - 12, square.center().y() - 12, mdiPixmap(u"dotsVertical", text, 24));
        }

        const int left = contentLeft(option.rect, menuColumn);
        // The common right limit of both lines; from here on x moves right with each piece drawn.
        const int right = card.right() - 8;
        // First line: the date, then the marks of the booking.
        int x = left;
        const int firstTop = card.top() + 6;
        const int lineHeight = 24;
        painter->setFont(bodyFont);
        painter->setPen(text);
        const QFontMetrics bodyMetrics(bodyFont);
        const QFontMetrics boldMetrics(boldFont);
        painter->drawText(QRect(x, firstTop, right - x, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, row.dateText);
        x += bodyMetrics.horizontalAdvance(row.dateText) + 12;
        const AppTexts &texts = AppState::instance().texts;
        // Draws one icon with its bold label and moves x behind it. Once x has reached the right
        // limit, further marks are dropped, so in a narrow row the order of the calls decides
        // which ones remain. The body font is set again at the end for whatever is drawn next.
        const auto mark = [&](QStringView icon, const QString &label) {
            if (x >= right) {
                return;
            }
            painter->drawPixmap(x, firstTop + (lineHeight - kRowIconSize) / 2, mdiPixmap(icon, text, kRowIconSize));
            x += kRowIconSize + 4;
            painter->setFont(boldFont);
            // The icon may already have used up the rest: with the limit at 300 and a start at
            // 290, x is now 312, and the width has to be held at 0 instead of -12.
            const QString shown = boldMetrics.elidedText(label, Qt::ElideRight, std::max(0, right - x));
            painter->drawText(QRect(x, firstTop, right - x, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
            x += boldMetrics.horizontalAdvance(shown) + 12;
            painter->setFont(bodyFont);
        };
        // The three marks are independent of each other, so a row can carry more than one.
        if (row.hasShareLines) {
            mark(u"scaleBalance", texts.manuallyCompensated);
        }
        if (row.settlementPayment) {
            mark(u"cash", texts.payment);
        }
        if (row.locked) {
            mark(u"lock", texts.compensated);
        }

        // Second line: the amount, the payer and the description in italics.
        const QRect amountLine = amountLineRect(option.rect, menuColumn);
        x = amountLine.left();
        // A settlement payment is set apart by bold, neutral text; for other bookings an amount
        // above 0 takes the positive colour and the rest the negative one.
        QColor amountColor = row.settlementPayment ? text : (row.amount > 0.0 ? positiveColor() : negativeColor());
        QFont amountFont = row.settlementPayment ? boldFont : bodyFont;
        painter->setFont(amountFont);
        painter->setPen(amountColor);
        painter->drawText(QRect(x, amountLine.top(), right - x, amountLine.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          row.amountText);
        // Measured with the font the amount was drawn in, since bold text is wider and the payer
        // name would otherwise run into it.
        x += QFontMetrics(amountFont).horizontalAdvance(row.amountText) + 10;
        painter->setFont(bodyFont);
        painter->setPen(text);
        // Payer and description each get only what is left of the line, so the description is the
        // first to be shortened or to disappear.
        if (x < right) {
            const QString payer = bodyMetrics.elidedText(row.payerName, Qt::ElideRight, right - x);
            painter->drawText(
                QRect(x, amountLine.top(), right - x, amountLine.height()), Qt::AlignLeft | Qt::AlignVCenter, payer);
            x += bodyMetrics.horizontalAdvance(payer) + 10;
        }
        if (x < right) {
            painter->setFont(italicFont);
            const QString description = QFontMetrics(italicFont).elidedText(row.description, Qt::ElideRight, right - x);
            painter->drawText(QRect(x, amountLine.top(), right - x, amountLine.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              description);
        }
        painter->restore();
    }

private:
    // Not owned. It must be the model set on the view, because index rows are used directly as
    // positions in its row list.
    ShipsCashMovementModel *m_model;
};

QString actionText(ShipsCashRowAction action, const ShipsCashMovementModel::Row &row, bool expanded, bool hasReceipt)
{
    Q_UNUSED(row);
    const AppTexts &texts = AppState::instance().texts;
    // Has no default branch, so that a compiler which warns about unhandled enumerators points
    // here when an action is added. The return after it covers values outside the enumeration.
    switch (action) {
    case ShipsCashRowAction::document:
        return texts.document;
    case ShipsCashRowAction::edit:
        return texts.editBooking;
    case ShipsCashRowAction::documentAttach:
        return hasReceipt ? texts.replaceReceipt : texts.addReceipt;
    case ShipsCashRowAction::delete_:
        return texts.deleteBooking;
    case ShipsCashRowAction::removeCompensation:
        return texts.removeAssignment;
    case ShipsCashRowAction::toggleExpand:
        return expanded ? texts.hideAssignment : texts.showAssignment;
    }
    return QString();
}

QStringView actionIcon(ShipsCashRowAction action, bool expanded)
{
    // Covers the same actions as actionText(); a new one needs an entry in both.
    switch (action) {
    case ShipsCashRowAction::document:
        return u"paperclip";
    case ShipsCashRowAction::edit:
        return u"pencil";
    case ShipsCashRowAction::documentAttach:
        return u"cameraPlus";
    case ShipsCashRowAction::delete_:
        return u"delete";
    case ShipsCashRowAction::removeCompensation:
        return u"broom";
    case ShipsCashRowAction::toggleExpand:
        return expanded ? u"chevronUp" : u"chevronDown";
    }
    return u"";
}

QList<CashCrewMember> cashCrewOf(const QList<CrewData> &crew)
{
    // Cuts the crew down to what the settlement works with. Members marked as excluded are passed
    // on with their mark, not left out, and the order of the crew is kept.
    QList<CashCrewMember> members;
    members.reserve(crew.size());
    for (const CrewData &member : crew) {
        // Filled by position, so the order has to follow the fields of CashCrewMember.
        members.append(CashCrewMember{member.userId, member.name, member.shipsCashExclude});
    }
    return members;
}

} // namespace

// Connects each service to the backend or the real dialog. The constructor takes from here only
// what its caller left empty, so single services can be replaced without supplying the rest.
ShipsCashScreenServices ShipsCashScreenServices::defaults()
{
    ShipsCashScreenServices services;
    // The arguments arrive by value and are moved on, so the started task does not depend on
    // variables of the caller.
    services.loadCash = [](QPointer<QWidget> context, QString cashId, bool showLoader) {
        return ShipsCashData::shipsCashLoadWithId(std::move(context), std::move(cashId), showLoader);
    };
    services.loadPendingPayments = [](QString cashId) {
        return ShipsCashPendingPayment::shipsCashPendingPaymentsLoad(std::move(cashId));
    };
    services.loadCrew = [](QPointer<QWidget> context, QString cruiseId) {
        const DataAccessCall call{std::move(context), true};
        return DatabaseBackendSupabase::instance().crewDataLoadStrict(call, std::move(cruiseId), std::nullopt);
    };
    services.cruisesStream = [] {
        return DatabaseBackendSupabase::instance().dataCruisesReloadStream();
    };
    services.shipsCashStream = [] {
        return DatabaseBackendSupabase::instance().dataShipsCashReloadStream();
    };
    services.showSettlementOverview = &openSettlementOverviewDialog;
    return services;
}

ShipsCashScreenJoins &shipsCashScreenJoins()
{
    // One object for the whole program, created at first use and handed out for writing. Which
    // buttons and menu entries it makes available is read in rebuild(), so a flow set later shows
    // up with the next rebuild.
    static ShipsCashScreenJoins joins;
    return joins;
}

// The screen works on its own copy of the cruise. Services are completed before anything uses
// them, the widgets exist before the streams and the first read may call back, and retranslate(),
// restyle() and rebuild() at the end fill in texts, looks and data.
ShipsCashScreen::ShipsCashScreen(CruisesData cruise, ShipsCashScreenServices services, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_services(std::move(services))
    , m_debounce(new QTimer(this))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::shipsCashCrew))
{
    setObjectName(QStringLiteral("shipsCashScreen"));
    const ShipsCashScreenServices defaults = ShipsCashScreenServices::defaults();
    if (!m_services.loadCash) {
        m_services.loadCash = defaults.loadCash;
    }
    if (!m_services.loadPendingPayments) {
        m_services.loadPendingPayments = defaults.loadPendingPayments;
    }
    if (!m_services.loadCrew) {
        m_services.loadCrew = defaults.loadCrew;
    }
    if (!m_services.cruisesStream) {
        m_services.cruisesStream = defaults.cruisesStream;
    }
    if (!m_services.shipsCashStream) {
        m_services.shipsCashStream = defaults.shipsCashStream;
    }
    if (!m_services.showSettlementOverview) {
        m_services.showSettlementOverview = defaults.showSettlementOverview;
    }
    // Fires once per start; each further start() begins the wait anew, so a burst of notices ends
    // in a single read.
    m_debounce->setSingleShot(true);
    m_debounce->setTimerType(Qt::PreciseTimer);
    m_debounce->setInterval(kReloadDebounceMs);
    // Nobody asked for this read, so it runs without the loader.
    connect(m_debounce, &QTimer::timeout, this, [this] {
        startDetached(_reload(false));
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    m_title = plainLabel(QStringLiteral("shipsCashTitle"));
    m_appBar->setTitleWidget(m_title);
    m_appBar->setActions({m_help});

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea();
    m_scroll->setObjectName(QStringLiteral("shipsCashScroll"));
    m_scroll->setProperty("velmarNoDragScroll", true);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Bound to the object name, because a bare background rule would also reach the widgets inside
    // the scroll area.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#shipsCashScroll { background: transparent; }"));
    bodyLayout->addWidget(m_scroll);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("shipsCashContent"));
    content->setStyleSheet(QStringLiteral("QWidget#shipsCashContent { background: transparent; }"));
    m_scroll->setWidget(content);
    auto *contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(8, 8, 8, 8);
    auto *card = new CashCard();
    card->setObjectName(QStringLiteral("shipsCashCard"));
    card->setMaximumWidth(kCardMaxWidth);
    // Stretch 1 : 100 : 1 gives the card nearly the full width until it reaches 820 px. Beyond
    // that the rest goes to both sides equally: 1184 px of space leave 182 px on each side.
    contentLayout->addStretch(1);
    contentLayout->addWidget(card, 100);
    contentLayout->addStretch(1);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 8, 12, 12);
    cardLayout->setSpacing(6);

    // 1. The buttons and the label.
    auto *header = new QHBoxLayout();
    header->setSpacing(4);
    header->addStretch(1);
    m_settlementButton = iconButton(QStringLiteral("shipsCashSettlementButton"), kHeaderIconSize);
    connect(m_settlementButton, &QToolButton::clicked, this, [this] {
        // Looked up at the click and not at construction, so that the flow registered at that
        // moment is the one that runs.
        if (const auto flow = shipsCashScreenJoins().compensationOverview) {
            runFlow(flow(this));
        }
    });
    m_overviewButton = iconButton(QStringLiteral("shipsCashOverviewButton"), kHeaderIconSize);
    connect(m_overviewButton, &QToolButton::clicked, this, [this] {
        startDetached(_showSettlementOverview());
    });
    m_reloadButton = iconButton(QStringLiteral("shipsCashReloadButton"), kHeaderIconSize);
    connect(m_reloadButton, &QToolButton::clicked, this, [this] {
        startDetached(_refresh());
    });
    m_cashMovementLabel = plainLabel(QStringLiteral("shipsCashMovementLabel"));
    header->addWidget(m_settlementButton);
    header->addWidget(m_overviewButton);
    header->addWidget(m_reloadButton);
    header->addSpacing(6);
    header->addWidget(m_cashMovementLabel);
    header->addStretch(1);
    cardLayout->addLayout(header);

    // 2. The balance table.
    cardLayout->addWidget(new CashDivider(kThickDivider));
    m_sumLabel = plainLabel(QStringLiteral("shipsCashSumLabel"));
    cardLayout->addWidget(m_sumLabel);
    auto *balances = new QWidget();
    balances->setObjectName(QStringLiteral("shipsCashBalances"));
    m_balanceGrid = new QGridLayout(balances);
    m_balanceGrid->setContentsMargins(0, 0, 0, 0);
    m_balanceGrid->setHorizontalSpacing(16);
    m_balanceGrid->setVerticalSpacing(2);
    m_balanceGrid->setColumnStretch(0, 1);
    // Row 0 holds the headings and the members follow from row 1. Column 0 gets a label too,
    // though its text stays empty; retranslate() and restyle() fetch the other two by grid
    // position and count on them being there.
    for (int column = 0; column < 3; ++column) {
        QLabel *head = plainLabel(QStringLiteral("shipsCashBalanceHeader%1").arg(column));
        head->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_balanceGrid->addWidget(head, 0, column);
    }
    cardLayout->addWidget(balances);
    cardLayout->addWidget(new CashDivider(kThickDivider));

    // 3. The pending payments.
    m_pendingSection = new QWidget();
    m_pendingSection->setObjectName(QStringLiteral("shipsCashPending"));
    auto *pending = new QVBoxLayout(m_pendingSection);
    pending->setContentsMargins(0, 0, 0, 0);
    m_pendingLabel = plainLabel(QStringLiteral("shipsCashPendingLabel"));
    pending->addWidget(m_pendingLabel);
    // A layout of its own for the rows, so that newly made ones land between the heading and the
    // divider instead of below it.
    m_pendingLayout = new QVBoxLayout();
    m_pendingLayout->setContentsMargins(0, 0, 0, 0);
    m_pendingLayout->setSpacing(2);
    pending->addLayout(m_pendingLayout);
    pending->addWidget(new CashDivider(kThickDivider));
    cardLayout->addWidget(m_pendingSection);

    // 4. Add, or the closed cash.
    auto *addRow = new QHBoxLayout();
    addRow->addStretch(1);
    // Shares its place with the label for the closed cash: rebuild() shows the label only when the
    // cash is closed and the button only while it is open.
    m_addButton = iconButton(QStringLiteral("shipsCashAddButton"), kAddIconSize);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        if (const auto flow = shipsCashScreenJoins().addBooking) {
            runFlow(flow(this));
        }
    });
    addRow->addWidget(m_addButton);
    m_closedLabel = plainLabel(QStringLiteral("shipsCashClosedLabel"));
    addRow->addWidget(m_closedLabel);
    addRow->addStretch(1);
    cardLayout->addLayout(addRow);
    m_listLabel = plainLabel(QStringLiteral("shipsCashListLabel"));
    cardLayout->addWidget(m_listLabel);

    // 5. The movements.
    m_model = new ShipsCashMovementModel(this);
    m_list = new QListView();
    m_list->setObjectName(QStringLiteral("shipsCashMovementList"));
    m_list->setModel(m_model);
    // A view does not take ownership of its delegate; the list passed as parent is what deletes
    // it.
    m_list->setItemDelegate(new MovementDelegate(m_model, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::NoContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    // Both are needed: key events go to the list itself, mouse events to its viewport.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    cardLayout->addWidget(m_list);
    // Takes up the spare height, since fitListHeight() gives the list a fixed one.
    cardLayout->addStretch(1);

    // Start: newest first, the cash's currency for the dialogs, the change streams and the pending payments.
    _sortMovements();
    // The symbol is shared by the whole application, so opening this screen replaces the one set
    // before; _reloadCash() sets it again after each successful read.
    AppState::instance().currencySymbol = currencySymbolOf(cash());
    subscribe();
    // Runs on its own while the constructor goes on, so the page can be up before these payments
    // arrive.
    startDetached(_loadPendingPayments());

    retranslate();
    // Has to come before rebuild(), which puts back the balance styles that restyle() clears.
    restyle();
    rebuild();
}

ShipsCashScreen::~ShipsCashScreen()
{
    // The listeners hold a plain pointer to this screen, so they are cancelled before any of its
    // state goes away.
    m_cruiseSubscription.cancel();
    m_cashSubscription.cancel();
    m_debounce->stop();
    if (m_rowMenu) {
        // The pointer is guarded: a menu that was closed has deleted itself, and there is nothing
        // left to delete here.
        delete m_rowMenu.data();
    }
    writeBackToCruiseList();
}

void ShipsCashScreen::writeBackToCruiseList()
{
    // Everybody who holds the cruise sees the cash as this screen left it, and the crew when it was read
    // here (an older copy never replaces a crew read elsewhere meanwhile).
    forEachCopyOf(m_cruise.id, [this](CruisesData &copy) {
        // A copy that by now holds another cash keeps its own.
        if (copy.shipsCash.id == m_cruise.shipsCash.id) {
            copy.shipsCash = m_cruise.shipsCash;
        }
        if (m_crewRead) {
            copy.crew = m_cruise.crew;
        }
    });
}

bool ShipsCashScreen::shown() const
{
    // Also false while any ancestor is hidden. Reads and the rebuilds that follow them depend on
    // it, so a hidden page costs neither.
    return isVisible();
}

QMenu *ShipsCashScreen::shownRowMenu() const
{
    // Null once the menu has closed, because it deletes itself and the guarded pointer notices.
    return m_rowMenu.data();
}

bool ShipsCashScreen::reloadScheduled() const
{
    return m_debounce->isActive();
}

ShipsCashRights ShipsCashScreen::rights() const
{
    // Put together anew for each rebuild, so a cash that was closed meanwhile takes effect with
    // the next one. The order follows the fields of ShipsCashRights.
    return ShipsCashRights{AppState::instance().user.id, m_cruise.hasSkipperRights, m_cruise.shipsCash.shipsCashClosed};
}

// ---- The change streams ----

void ShipsCashScreen::subscribe()
{
    // The coroutines below receive the guarded pointer and the opener as parameters and capture
    // nothing: parameters are copied into the coroutine's frame, while captures would vanish with
    // the temporary lambda at the first suspension.
    QPointer<ShipsCashScreen> self(this);
    startDetached([](QPointer<ShipsCashScreen> self,
                     std::function<QCoro::Task<BroadcastStream<CruisesChange>>()> open) -> QCoro::Task<> {
        BroadcastStream<CruisesChange> stream;
        try {
            stream = co_await open();
        } catch (...) {
            // Without the channel the screen still shows what it read; its reload button reads again.
            screenLog().warning(QStringLiteral("ShipsCashScreen - subscribe: ") + errorText(std::current_exception()));
            co_return;
        }
        // The page may have been closed while the channel was opening; listening now would tie a
        // dead screen to it.
        if (!self) {
            co_return;
        }
        ShipsCashScreen *screen = self.data();
        // The subscription is kept in a member, because dropping notices at the end depends on the
        // destructor cancelling it.
        screen->m_cruiseSubscription = stream.listen(screen, [screen](const CruisesChange &change) {
            startDetached(screen->onCruiseChange(change));
        });
    }(self, m_services.cruisesStream));
    startDetached([](QPointer<ShipsCashScreen> self,
                     std::function<QCoro::Task<BroadcastStream<ShipsCashChange>>()> open) -> QCoro::Task<> {
        BroadcastStream<ShipsCashChange> stream;
        try {
            stream = co_await open();
        } catch (...) {
            // Each stream fails by itself: if this one cannot be opened, the notices about the
            // cruise still arrive.
            screenLog().warning(QStringLiteral("ShipsCashScreen - subscribe: ") + errorText(std::current_exception()));
            co_return;
        }
        if (!self) {
            co_return;
        }
        ShipsCashScreen *screen = self.data();
        screen->m_cashSubscription = stream.listen(
            screen,
            [screen](const ShipsCashChange &change) {
                screen->onCashChange(change);
            },
            [screen] {
                // The channel was down for a while: whatever it missed comes with one reload.
                screen->_scheduleReload();
            });
    }(self, m_services.shipsCashStream));
}

void ShipsCashScreen::onCashChange(const ShipsCashChange &change)
{
    // A deletion is matched by movement id and other events by cash id. A movement the screen has
    // already taken off its list is no longer found, so its own deletions cause no extra read.
    if (change.event == ShipsCashChangeEvent::delete_) {
        if (movementWithId(change.movementId)) {
            _scheduleReload();
        }
        return;
    }
    if (change.shipsCashId == cash().id) {
        _scheduleReload();
    }
}

// Takes the change by value: the coroutine may be suspended longer than the reference handed to
// the listener lives.
QCoro::Task<> ShipsCashScreen::onCruiseChange(CruisesChange change)
{
    // Only updates of this very cruise matter here; other events and other cruises are ignored.
    if (change.event != CruisesChangeEvent::update || change.id != m_cruise.id) {
        co_return;
    }
    const QString userId = AppState::instance().user.id;
    const bool concernsUser =
        (!userId.isEmpty() && change.crewMemberIdList.contains(userId)) || cruiseListContains(m_cruise.id);
    // Skippers change the crew themselves; their devices do not follow these notices here.
    const bool skipper = hasSkipperRightsOnCruise(m_cruise.id) || m_cruise.hasSkipperRights;
    // A notice that arrives while the page is hidden is dropped, not kept for later.
    if (!concernsUser || skipper || !shown()) {
        co_return;
    }
    QPointer<ShipsCashScreen> self(this);
    auto load = m_services.loadCrew(QPointer<QWidget>(this), m_cruise.id);
    const std::optional<QList<CrewData>> crew = co_await std::move(load);
    // Reading the crew may outlast the page, so no member may be touched before this check.
    if (!self) {
        co_return;
    }
    // A crew that could not all be read leaves the one shown.
    if (crew) {
        m_cruise.crew = *crew;
        m_crewRead = true;
    }
    // The new crew is not drawn here; the reload ends in a rebuild, which computes the balances
    // with it. It is also scheduled when the crew could not be read.
    _scheduleReload();
}

// ---- Loading ----

void ShipsCashScreen::_scheduleReload()
{
    // Restarts the wait if it is already running: three notices in quick succession lead to one
    // read after the last of them.
    m_debounce->start();
}

void ShipsCashScreen::cancelScheduledReload()
{
    // Stops only a read that is still waiting; one already under way goes on, and a repeat noted
    // in m_reloadAgain stays noted.
    m_debounce->stop();
}

void ShipsCashScreen::_sortMovements()
{
    cash().sortMovements();
}

QCoro::Task<> ShipsCashScreen::_reload(bool showLoader)
{
    // For callers that do not need to know whether the read succeeded. An exception still passes
    // through to them.
    auto read = _reloadCash(showLoader);
    co_await std::move(read);
}

// Reads the cash and then its pending payments and answers true only when the cash was read and
// merged. A request can be dropped (page hidden), noted in m_reloadAgain (a read is running) or
// noted in m_reloadPending (a flow is busy), and these three cases are checked in that order
// before anything starts.
QCoro::Task<bool> ShipsCashScreen::_reloadCash(bool showLoader)
{
    // Not remembered: showing the page again does not make up for a read refused here.
    if (!shown()) {
        co_return false;
    }
    if (m_reloading) {
        // What changed after the running read began comes with one more read when it ends.
        m_reloadAgain = true;
        co_return false;
    }
    if (m_busy) {
        // Picked up by finishBusy(), however many requests came in meanwhile.
        m_reloadPending = true;
        co_return false;
    }
    // Everything after a co_await may find the screen destroyed; this guarded pointer is the way
    // to tell.
    QPointer<ShipsCashScreen> self(this);
    m_reloading = true;
    // Copied so that both reads ask for the same cash without going back to the member in between.
    const QString cashId = cash().id;
    std::optional<ShipsCashData> loaded;
    std::optional<QList<ShipsCashPendingPayment>> pending;
    try {
        auto load = m_services.loadCash(QPointer<QWidget>(this), cashId, showLoader);
        loaded = co_await std::move(load);
        // The second read needs m_services, a member, and so starts only if the screen outlived
        // the first.
        if (self) {
            auto loadPending = m_services.loadPendingPayments(cashId);
            pending = co_await std::move(loadPending);
        }
    } catch (...) {
        // Without this reset a single failed read would block each later one, since they would all
        // be taken for requests during a running read.
        if (self) {
            m_reloading = false;
        }
        throw;
    }
    if (!self) {
        co_return false;
    }
    m_reloading = false;
    // What was read may be older than the flow's own changes, and merging it could bring back rows
    // the flow has just taken away.
    if (m_busy) {
        // A flow changed the list meanwhile and waits for the backend: its end reloads.
        m_reloadPending = true;
        co_return false;
    }
    // A failed read answers nothing, and a record of another cash is none of this screen's.
    const bool read = loaded && !loaded->id.isEmpty() && loaded->id == cash().id;
    if (read) {
        cash().mergeFrom(*loaded);
        AppState::instance().currencySymbol = currencySymbolOf(cash());
    }
    // Pending payments that could not be read stay as last shown.
    if (pending) {
        // Independent of whether the cash itself was read: either part can be renewed while the
        // other stays as it was.
        m_pending = std::move(*pending);
    }
    if (shown()) {
        rebuild();
    }
    // Any number of requests during the read lead to one more. The flag is cleared before the
    // start, so that the new read can collect requests of its own.
    if (m_reloadAgain) {
        m_reloadAgain = false;
        startDetached(_reload(false));
    }
    co_return read;
}

QCoro::Task<> ShipsCashScreen::_loadPendingPayments()
{
    QPointer<ShipsCashScreen> self(this);
    auto load = m_services.loadPendingPayments(cash().id);
    std::optional<QList<ShipsCashPendingPayment>> pending = co_await std::move(load);
    // No value means the read failed and the old payments stay, whereas an empty list is a valid
    // answer and clears the section.
    if (!self || !pending) {
        co_return;
    }
    m_pending = std::move(*pending);
    // While the page is hidden only the state is renewed; it is drawn with the next rebuild.
    if (shown()) {
        rebuild();
    }
}

QCoro::Task<> ShipsCashScreen::_refresh()
{
    co_await _reload(true);
}

QCoro::Task<> ShipsCashScreen::_showSettlementOverview()
{
    QPointer<ShipsCashScreen> self(this);
    // Read first, so that the settlement is worked out from current bookings. If the read is
    // refused or finds nothing, the overview opens with what the screen already holds.
    co_await _reload(false);
    if (!self || !shown() || !m_services.showSettlementOverview) {
        co_return;
    }
    // The signed-in user's own crew entry. It stays empty when nobody is signed in or the user is
    // not in the crew, and without the check for an empty id the first member without a user id
    // would be taken for the user.
    std::optional<CrewData> member;
    const QString userId = AppState::instance().user.id;
    for (const CrewData &candidate : std::as_const(m_cruise.crew)) {
        if (!userId.isEmpty() && candidate.userId == userId) {
            member = candidate;
            break;
        }
    }
    auto overview = m_services.showSettlementOverview(
        this, m_cruise.crew, m_cruise.hasSkipperRights, cash(), currencySymbolOf(cash()), member);
    co_await std::move(overview);
}

// ---- Local list operations ----

void ShipsCashScreen::replaceMovements(const QList<ShipsCashMovement> &removed, const QList<ShipsCashMovement> &added)
{
    // Removal goes by id and comes before the append. With a removed and a new version of the same
    // id, the old one goes and the new one stays; the other way round both would be lost.
    QSet<QString> ids;
    for (const ShipsCashMovement &movement : removed) {
        ids.insert(movement.id);
    }
    cash().movements.removeIf([&ids](const ShipsCashMovement &movement) {
        return ids.contains(movement.id);
    });
    cash().movements.append(added);
    // The new movements stand at the end after the append and have to move to their place by date.
    // The two removing functions below need no sort, since a removal keeps the order.
    _sortMovements();
    cash().recomputeSaldo();
    rebuild();
}

void ShipsCashScreen::removeBooking(const QString &bookingId, const QList<ShipsCashMovement> &movements)
{
    // Starts with the booking's own id, so the booking goes even when the list of movements is
    // empty or does not name it.
    QSet<QString> ids{bookingId};
    for (const ShipsCashMovement &movement : movements) {
        ids.insert(movement.id);
    }
    cash().movements.removeIf([&ids](const ShipsCashMovement &movement) {
        return ids.contains(movement.id);
    });
    cash().recomputeSaldo();
    rebuild();
}

void ShipsCashScreen::removeMovementsWithIds(const QStringList &ids)
{
    // Holds back reloads, so that a read does not restore the rows while the backend is still
    // deleting them. The caller has to end with finishBusy(), or the screen stops refreshing.
    m_busy = true;
    const QSet<QString> gone(ids.cbegin(), ids.cend());
    cash().movements.removeIf([&gone](const ShipsCashMovement &movement) {
        return gone.contains(movement.id);
    });
    cash().recomputeSaldo();
    rebuild();
}

void ShipsCashScreen::setExpanded(const QString &bookingId, bool expanded)
{
    // Kept by booking id outside the model, so an expanded booking stays expanded when a reload
    // makes all rows anew.
    if (expanded) {
        m_expanded.insert(bookingId);
    } else {
        m_expanded.remove(bookingId);
    }
    rebuild();
}

void ShipsCashScreen::setPendingPayments(const QList<ShipsCashPendingPayment> &payments)
{
    m_pending = payments;
    rebuild();
}

void ShipsCashScreen::setBusy(bool busy)
{
    // Changes only the flag. A reload held back meanwhile is not started by setBusy(false), only
    // by finishBusy().
    m_busy = busy;
}

void ShipsCashScreen::finishBusy()
{
    // Cleared before the reload starts, which would otherwise see a busy screen and put itself on
    // hold again.
    m_busy = false;
    if (m_reloadPending) {
        m_reloadPending = false;
        startDetached(_reload(false));
    }
}

// ---- Rows ----

std::optional<ShipsCashMovement> ShipsCashScreen::movementWithId(const QString &id) const
{
    // An empty id stands for no movement and must not match one that has no id itself.
    if (id.isEmpty()) {
        return std::nullopt;
    }
    for (const ShipsCashMovement &movement : m_cruise.shipsCash.movements) {
        if (movement.id == id) {
            // Handed out as a copy, which flows can keep while a reload replaces the list.
            return movement;
        }
    }
    return std::nullopt;
}

QStringList ShipsCashScreen::rowMenuTexts(const QString &movementId) const
{
    QStringList texts;
    const int index = m_model->bookingRow(movementId);
    // Share lines are not found by bookingRow(), so they give an empty list just like an unknown
    // id.
    if (index < 0) {
        return texts;
    }
    const ShipsCashMovementModel::Row &row = m_model->row(index);
    const std::optional<ShipsCashMovement> movement = movementWithId(movementId);
    const bool hasReceipt = movement && !movement->documentPath.isEmpty();
    for (const ShipsCashRowAction action : row.actions) {
        texts << actionText(action, row, m_expanded.contains(movementId), hasReceipt);
    }
    return texts;
}

QMenu *ShipsCashScreen::openRowMenu(const QString &movementId)
{
    const int index = m_model->bookingRow(movementId);
    // Answers null for an unknown id, for a share line and for a booking without any action.
    if (index < 0 || m_model->row(index).actions.isEmpty()) {
        return nullptr;
    }
    if (m_rowMenu) {
        // Only one row menu is open at a time.
        m_rowMenu->close();
    }
    const ShipsCashMovementModel::Row &row = m_model->row(index);
    const std::optional<ShipsCashMovement> movement = movementWithId(movementId);
    const bool hasReceipt = movement && !movement->documentPath.isEmpty();
    const bool expanded = m_expanded.contains(movementId);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("shipsCashRowMenu"));
    // The menu deletes itself when it closes, and m_rowMenu, being guarded, turns null with it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor text = themeTextColor();
    for (const ShipsCashRowAction action : row.actions) {
        QAction *entry = menu->addAction(mdiIcon(actionIcon(action, expanded), text, 20),
                                         actionText(action, row, expanded, hasReceipt));
        entry->setData(shipsCashRowActionValue(action));
        // Captures the id by value and not the row: a rebuild while the menu is open replaces the
        // rows, and runRowAction() looks the movement up again.
        connect(entry, &QAction::triggered, this, [this, action, movementId] {
            runRowAction(action, movementId);
        });
    }
    keepMenuInsideWindow(menu);
    const QModelIndex modelIndex = m_model->index(index);
    // Scrolled first, because visualRect() below answers for the current scroll position and would
    // place the menu outside the list for a row out of view.
    m_list->scrollTo(modelIndex);
    m_list->setCurrentIndex(modelIndex);
    const QRect square = MovementDelegate::menuRect(m_list->visualRect(modelIndex));
    m_rowMenu = menu;
    // Returns at once, unlike exec(), so the caller gets the menu while it is still open.
    menu->popup(m_list->viewport()->mapToGlobal(square.bottomLeft()));
    return menu;
}

void ShipsCashScreen::runFlow(QCoro::Task<> flow)
{
    startDetached(std::move(flow));
}

void ShipsCashScreen::runRowAction(ShipsCashRowAction action, const QString &movementId)
{
    // The row may have gone with a reload since the menu opened.
    const std::optional<ShipsCashMovement> movement = movementWithId(movementId);
    if (!movement) {
        return;
    }
    // A flow may have been taken away since the menu was built, so each case checks for it again
    // and does nothing without it.
    const ShipsCashScreenJoins &joins = shipsCashScreenJoins();
    switch (action) {
    case ShipsCashRowAction::toggleExpand:
        setExpanded(movementId, !m_expanded.contains(movementId));
        return;
    case ShipsCashRowAction::document:
        if (joins.openDocument) {
            runFlow(joins.openDocument(this, *movement));
        }
        return;
    case ShipsCashRowAction::edit:
        if (joins.editBooking) {
            // Editing is the one flow here that is followed by a read, with the loader. Pointer,
            // flow and movement are passed as parameters so that they live in the coroutine's
            // frame, and the pointer is checked again because the page may close during the edit.
            runFlow([](QPointer<ShipsCashScreen> self,
                       ShipsCashScreenJoins::RowFlow edit,
                       ShipsCashMovement movement) -> QCoro::Task<> {
                co_await edit(self.data(), std::move(movement));
                if (self) {
                    co_await self->_reload(true);
                }
            }(QPointer<ShipsCashScreen>(this), joins.editBooking, *movement));
        }
        return;
    case ShipsCashRowAction::documentAttach:
        if (joins.attachDocument) {
            runFlow(joins.attachDocument(this, *movement));
        }
        return;
    case ShipsCashRowAction::delete_:
        if (joins.deleteBooking) {
            runFlow(joins.deleteBooking(this, *movement));
        }
        return;
    case ShipsCashRowAction::removeCompensation:
        if (joins.removeCompensation) {
            runFlow(joins.removeCompensation(this, *movement));
        }
        return;
    }
}

void ShipsCashScreen::tapAmountLine(const QString &movementId)
{
    const int index = m_model->bookingRow(movementId);
    const std::optional<ShipsCashMovement> movement = movementWithId(movementId);
    // The model and the cash are asked separately; the tap counts only if both still know the
    // booking.
    if (index < 0 || !movement) {
        return;
    }
    // A row that can be split stays silent when no split flow is registered; the notice below is
    // only for rows that cannot be split at all.
    if (m_model->row(index).splittable) {
        if (const auto split = shipsCashScreenJoins().split) {
            runFlow(split(this, *movement));
        }
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    startDetached(showInfoDialog(this, texts.unfortunatelyManualReconciliationNotPossible, texts.noManualCompensation));
}

// Turns clicks and keys on the list into row actions. True means the event is used up and the view
// does not see it; false leaves it to the view.
bool ShipsCashScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (mouse->button() != Qt::LeftButton || !index.isValid()) {
            return false;
        }
        const ShipsCashMovementModel::Row &row = m_model->row(index.row());
        // Share lines have neither a menu nor a split, so clicks on them pass through.
        if (row.kind != ShipsCashMovementModel::Kind::booking) {
            return false;
        }
        const QRect rect = m_list->visualRect(index);
        const QPoint at = mouse->position().toPoint();
        // Without a menu column the square is not painted and must not react. The square and the
        // amount line do not overlap: one ends 44 px into the card, the other starts at 54.
        if (m_model->showsMenuColumn() && MovementDelegate::menuRect(rect).contains(at)) {
            openRowMenu(row.movementId);
            return true;
        }
        if (MovementDelegate::amountLineRect(rect, m_model->showsMenuColumn()).contains(at)) {
            tapAmountLine(row.movementId);
            return true;
        }
        return false;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_list->currentIndex();
        if (!current.isValid()) {
            return false;
        }
        const ShipsCashMovementModel::Row &row = m_model->row(current.row());
        if (row.kind != ShipsCashMovementModel::Kind::booking) {
            return false;
        }
        // The two usual keyboard ways to open a context menu, the Menu key and Shift+F10.
        const bool menuKey =
            key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers().testFlag(Qt::ShiftModifier));
        if (menuKey) {
            openRowMenu(row.movementId);
            return true;
        }
        // The keyboard counterpart of a tap on the amount line, with the same notice for rows that
        // cannot be split.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            tapAmountLine(row.movementId);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Building ----

void ShipsCashScreen::rebuild()
{
    const ShipsCashScreenJoins &joins = shipsCashScreenJoins();
    const bool closed = cash().shipsCashClosed;
    // Settling and adding need an open cash and a registered flow, while the overview stays
    // available for a closed one.
    m_settlementButton->setVisible(!closed && static_cast<bool>(joins.compensationOverview));
    m_overviewButton->setVisible(static_cast<bool>(m_services.showSettlementOverview));
    m_addButton->setVisible(!closed && static_cast<bool>(joins.addBooking));
    m_closedLabel->setVisible(closed);
    rebuildBalances();
    rebuildPending();
    rebuildList();
    // Sent last, so a listener finds balances, pending payments and list already renewed.
    Q_EMIT rebuilt();
}

void ShipsCashScreen::rebuildBalances()
{
    const QString symbol = currencySymbolOf(cash());
    const QList<CrewBalance> balances = ShipsCashSettlement::crewBalances(cashCrewOf(m_cruise.crew), cash().movements);
    // The labels are reused: surplus rows are deleted, missing ones added, then all are filled.
    // Deleting a label also takes it out of the grid.
    while (m_balanceCells.size() > balances.size()) {
        const BalanceCells cells = m_balanceCells.takeLast();
        delete cells.name;
        delete cells.share;
        delete cells.balance;
    }
    const TextStyle body = textStyleBody();
    while (m_balanceCells.size() < balances.size()) {
        // One further down because of the headings: with three members shown, the fourth gets row
        // 4.
        const int row = int(m_balanceCells.size()) + 1;
        BalanceCells cells{plainLabel(QStringLiteral("shipsCashBalanceName")),
                           plainLabel(QStringLiteral("shipsCashBalanceShare")),
                           plainLabel(QStringLiteral("shipsCashBalanceValue"))};
        cells.share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cells.balance->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The balance label is left out here, since its colour depends on the value and is set in
        // the loop below.
        styleLabel(cells.name, body);
        styleLabel(cells.share, body);
        m_balanceGrid->addWidget(cells.name, row, 0);
        m_balanceGrid->addWidget(cells.share, row, 1);
        m_balanceGrid->addWidget(cells.balance, row, 2);
        m_balanceCells.append(cells);
    }
    for (qsizetype i = 0; i < balances.size(); ++i) {
        const CrewBalance &balance = balances.at(i);
        const BalanceCells &cells = m_balanceCells.at(i);
        cells.name->setText(balance.member.name);
        cells.share->setText(formatMoney(symbol, shownValue(balance.share)));
        cells.balance->setText(formatMoney(symbol, shownValue(balance.balance)));
        TextStyle bold = textStyleBodyBold();
        bold.color = signColor(balance.balance);
        // Setting a style sheet is costly, so it happens only when the sign colour changed or the
        // sheet is empty. The latter holds for a new label and after restyle(), where the font may
        // differ although the colour is the same.
        if (cells.balance->property("textColor").value<QColor>() != bold.color
            || cells.balance->styleSheet().isEmpty()) {
            styleLabel(cells.balance, bold);
        }
    }
}

void ShipsCashScreen::rebuildPending()
{
    for (const PendingRow &row : std::as_const(m_pendingRows)) {
        if (row.text != nullptr) {
            // The line widget is the parent of icon, text and buttons, so deleting it removes the
            // whole row.
            delete row.text->parentWidget();
        }
    }
    // The entries now point to deleted widgets and must go before new ones are added.
    m_pendingRows.clear();
    m_pendingSection->setVisible(!m_pending.isEmpty());
    if (m_pending.isEmpty()) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    const ShipsCashScreenJoins &joins = shipsCashScreenJoins();
    const QString userId = AppState::instance().user.id;
    const QString symbol = currencySymbolOf(cash());
    const QColor text = themeTextColor();
    const QString css = buttonCss();
    for (const ShipsCashPendingPayment &payment : std::as_const(m_pending)) {
        auto *line = new QWidget();
        line->setObjectName(QStringLiteral("shipsCashPendingRow"));
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto *icon = new QLabel();
        icon->setPixmap(mdiPixmap(u"timerSand", text, 22));
        icon->setFixedSize(22, 22);
        layout->addWidget(icon);
        PendingRow row;
        row.text = plainLabel(QStringLiteral("shipsCashPendingText"));
        row.text->setWordWrap(true);
        // Joined in a fixed order: payer, "has to pay", amount, "to", payee, with one space
        // between them.
        row.text->setText(QStringList{
            payment.fromUserName, texts.hasToPay, formatMoney(symbol, payment.amount), texts.payTo, payment.toUserName}
                              .join(QLatin1Char(' ')));
        styleLabel(row.text, textStyleBody());
        layout->addWidget(row.text, 1);
        // Only the payee can confirm and, below, only the payer can withdraw. The check for an
        // empty id keeps a payment without a user id from matching when nobody is signed in.
        if (!userId.isEmpty() && payment.toUserId == userId && joins.confirmPendingPayment) {
            row.confirm = iconButton(QStringLiteral("shipsCashConfirmPayment"), 24);
            row.confirm->setIcon(mdiIcon(u"checkCircle", positiveColor(), 24));
            row.confirm->setToolTip(texts.confirmPayment);
            row.confirm->setAccessibleName(texts.confirmPayment);
            row.confirm->setStyleSheet(css);
            // The payment is captured by value, because m_pending may be replaced while the button
            // is still there.
            connect(row.confirm, &QToolButton::clicked, this, [this, payment] {
                if (const auto flow = shipsCashScreenJoins().confirmPendingPayment) {
                    runFlow(flow(this, payment));
                }
            });
            layout->addWidget(row.confirm);
        }
        if (!userId.isEmpty() && payment.fromUserId == userId && joins.withdrawPendingPayment) {
            row.withdraw = iconButton(QStringLiteral("shipsCashWithdrawPayment"), 24);
            row.withdraw->setIcon(mdiIcon(u"delete", text, 24));
            row.withdraw->setToolTip(texts.deleteEntry);
            row.withdraw->setAccessibleName(texts.deleteEntry);
            row.withdraw->setStyleSheet(css);
            connect(row.withdraw, &QToolButton::clicked, this, [this, payment] {
                if (const auto flow = shipsCashScreenJoins().withdrawPendingPayment) {
                    runFlow(flow(this, payment));
                }
            });
            layout->addWidget(row.withdraw);
        }
        m_pendingLayout->addWidget(line);
        m_pendingRows.append(row);
    }
}

void ShipsCashScreen::rebuildList()
{
    ShipsCashMovementModel::Input input;
    // Lent only for the rebuild call below; the model copies what it shows.
    input.cash = &cash();
    input.rights = rights();
    input.expanded = m_expanded;
    input.currencySymbol = currencySymbolOf(cash());
    const ShipsCashScreenJoins &joins = shipsCashScreenJoins();
    // The reference may be captured because the joins live as long as the program. Expanding is
    // done by the screen itself and needs no flow, so it is always offered.
    input.offered = [&joins](ShipsCashRowAction action) {
        switch (action) {
        case ShipsCashRowAction::document:
            return static_cast<bool>(joins.openDocument);
        case ShipsCashRowAction::edit:
            return static_cast<bool>(joins.editBooking);
        case ShipsCashRowAction::documentAttach:
            return static_cast<bool>(joins.attachDocument);
        case ShipsCashRowAction::delete_:
            return static_cast<bool>(joins.deleteBooking);
        case ShipsCashRowAction::removeCompensation:
            return static_cast<bool>(joins.removeCompensation);
        case ShipsCashRowAction::toggleExpand:
            return true;
        }
        return false;
    };
    // The row under the keyboard stays under it when the rows are made anew.
    const QModelIndex current = m_list->currentIndex();
    // Copied before the rebuild, which replaces the rows and resets the view's current index.
    const QString currentId = current.isValid() ? m_model->row(current.row()).movementId : QString();
    m_model->rebuild(input);
    if (!currentId.isEmpty()) {
        for (int i = 0; i < m_model->rowCount(); ++i) {
            // If the movement is gone, no row becomes current again.
            if (m_model->row(i).movementId == currentId) {
                m_list->setCurrentIndex(m_model->index(i));
                break;
            }
        }
    }
    m_list->setVisible(!cash().movements.isEmpty());
    fitListHeight();
}

void ShipsCashScreen::fitListHeight()
{
    const QWidget *top = window();
    const int height = top != nullptr ? top->height() : this->height();
    // A window 900 px high gives a list of 550; at 500 px the difference of 150 is too small and
    // the minimum of 220 applies.
    m_list->setFixedHeight(std::max(kListMinHeight, height - kListHeightAllowance));
}

// Sets the texts of the permanent widgets only. Pending rows take theirs in rebuildPending(), so a
// change of language needs a rebuild as well.
void ShipsCashScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.shipsCash);
    m_settlementButton->setToolTip(texts.compensationPaymentsTitle);
    m_settlementButton->setAccessibleName(texts.compensationPaymentsTitle);
    // Somebody with skipper rights sees the final settlement, others see it named as their own.
    const QString overview = m_cruise.hasSkipperRights ? texts.finalSettlement : texts.myFinalSettlement;
    m_overviewButton->setToolTip(overview);
    m_overviewButton->setAccessibleName(overview);
    m_reloadButton->setToolTip(texts.reload);
    m_reloadButton->setAccessibleName(texts.reload);
    m_addButton->setToolTip(texts.add);
    m_addButton->setAccessibleName(texts.add);
    m_cashMovementLabel->setText(texts.cashMovement);
    m_sumLabel->setText(texts.sum);
    // itemAtPosition() answers null for an empty cell, so the headings made in the constructor
    // must stay in row 0.
    if (auto *head = qobject_cast<QLabel *>(m_balanceGrid->itemAtPosition(0, 1)->widget())) {
        head->setText(texts.shareCash);
    }
    if (auto *head = qobject_cast<QLabel *>(m_balanceGrid->itemAtPosition(0, 2)->widget())) {
        head->setText(texts.balance);
    }
    m_pendingLabel->setText(texts.pendingPayments);
    m_closedLabel->setText(texts.shipsCashClosed);
    m_listLabel->setText(texts.listOfTheMovements);
    m_list->setAccessibleName(texts.listOfTheMovements);
    m_help->retranslate();
}

void ShipsCashScreen::restyle()
{
    const QColor text = themeTextColor();
    m_appBar->restyle();
    styleLabel(m_title, textStyleTitleAccent());
    const QString css = buttonCss();
    // Icons are drawn in a fixed colour and have to be made anew for a new theme; a style sheet
    // alone would not recolour them.
    const auto icon = [&css, &text](QToolButton *button, QStringView name, int size) {
        button->setStyleSheet(css);
        button->setIcon(mdiIcon(name, text, size));
    };
    icon(m_settlementButton, u"pointOfSale", kHeaderIconSize);
    icon(m_overviewButton, u"receiptText", kHeaderIconSize);
    icon(m_reloadButton, u"reload", kHeaderIconSize);
    icon(m_addButton, u"plusBox", kAddIconSize);
    styleLabel(m_cashMovementLabel, textStyleLarge());
    styleLabel(m_sumLabel, textStyleLarge());
    styleLabel(m_pendingLabel, textStyleLarge());
    styleLabel(m_listLabel, textStyleLarge());
    styleLabel(m_closedLabel, textStyleBodyBold());
    m_closedLabel->setContentsMargins(0, 6, 0, 6);
    // Starts at 1, as the heading over the names has no text.
    for (int column = 1; column < 3; ++column) {
        if (auto *head = qobject_cast<QLabel *>(m_balanceGrid->itemAtPosition(0, column)->widget())) {
            styleLabel(head, textStyleBodyBold());
        }
    }
    for (const BalanceCells &cells : std::as_const(m_balanceCells)) {
        styleLabel(cells.name, textStyleBody());
        styleLabel(cells.share, textStyleBody());
        // Emptied so that the next rebuildBalances() styles it again with the new font and the
        // colour of its sign. Until then the label is unstyled, so a rebuild has to follow.
        cells.balance->setStyleSheet(QString());
    }
    // The application's focus ring marks the list; the delegate marks its current row.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // The delegate reads the theme colours while painting, so a repaint is enough to recolour the
    // rows.
    m_list->viewport()->update();
    update();
}

void ShipsCashScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // In the constructor the screen may not yet have been part of its window, so the height is
    // worked out again once it is shown.
    fitListHeight();
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
        rebuild();
    });
}

void ShipsCashScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The list height is fixed and would not follow the window by itself.
    fitListHeight();
}

void ShipsCashScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // Marks, menu texts and pending rows are made from the translated texts during a rebuild
        // or paint, so retranslate() alone would leave the pending rows in the old language.
        rebuild();
    }
}

QCoro::Task<> openShipsCashScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    Q_UNUSED(onChanged);
    // The screen takes over this copy of the cruise and fills in the default services. What
    // changes here reaches the other copies when the screen is destroyed.
    auto *page = new LoaderOverlayHost(new ShipsCashScreen(std::move(cruise)));
    page->setObjectName(QStringLiteral("shipsCashPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
