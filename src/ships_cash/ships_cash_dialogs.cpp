/*
 * Builds two dialogs over a ship's cash: one shows what a person still has to pay and to receive,
 * the other lists the payments that settle the cash and lets the user pick one to pay. Both work
 * on the crew and cash handed over at opening, leave the arithmetic to ShipsCashSettlement and
 * only display its results, so neither one writes a booking. A shared drop-down picks the person,
 * and its `chosen` signal leads to showPerson or showPayments, which throw away the old rows or
 * cards and build new ones. The dialogs connect to that signal only after the drop-down has its
 * inputs, so each constructor fills the first view itself at its end. The two coroutines at the
 * end of each part open a dialog and wait for it; the one for payments turns the dialog's result
 * into an optional choice.
 */
#include "ships_cash/ships_cash_dialogs.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/snack_bar.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace velmar
{
namespace
{

constexpr auto kErrorSnackBarDuration = std::chrono::seconds(4);

// A QColor that was never set is invalid, so the red swatch steps in when the app's colours carry
// no error colour. The colour is read at each call, and a widget built earlier keeps the one it
// was given.
QColor redColor()
{
    const QColor error = AppState::instance().colors.error;
    return error.isValid() ? error : swatches::red().primary;
}

QColor greenColor()
{
    const QColor success = AppState::instance().colors.success;
    return success.isValid() ? success : swatches::green().primary;
}

QLabel *styledLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The labels show names from the data. By default QLabel guesses whether a text is markup, so
    // a name such as "<b>Jo</b>" would lose its brackets and turn bold.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

TextStyle withColor(TextStyle style, const QColor &color)
{
    style.color = color;
    return style;
}

// Gives both dialogs the same way out without a result: the button and the dialog's default action
// both end in reject(), and neither passes a value through closeWith.
QToolButton *addCloseAction(AppDialog *dialog)
{
    QToolButton *close = dialog->addIconAction(u"closeCircleOutline", AppState::instance().texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    dialog->setDefaultAction([dialog] {
        dialog->reject();
    });
    return close;
}

// Whether the payment side with `userId` and `name` is the person: by user id, or, for a person without an
// account, by name.
bool isPerson(const QString &userId, const QString &name, const QString &personUserId, const QString &personName)
{
    // A person with a user id is matched by that id alone: for id "u1" and name "Ann", a side
    // without an id does not match even if it is named "Ann".
    if (!personUserId.isEmpty()) {
        return userId == personUserId;
    }
    // The side must have no user id either, so that a person without an account is not mixed up
    // with an account holder of the same name. Two people without accounts who share a name cannot
    // be told apart here.
    return userId.isEmpty() && name == personName;
}

} // namespace

// ------------------------------------------------------------------------------------------ drop-down

CrewMemberDropdown::CrewMemberDropdown(QWidget *parent)
    : QWidget(parent)
    , m_box(new MenuDropdown(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_box);
    row->addStretch(1);
    m_box->setObjectName(QStringLiteral("crewMemberBox"));
    m_box->setMenuWidth(kMenuWidth);
    // Lets the dialogs call setFocus() on the drop-down as a whole; the focus then lands on the
    // box inside it.
    setFocusProxy(m_box);
    // The box's values are positions in m_crew, as setInputs numbers them. A value that is no
    // number or lies outside the current list is ignored, and the selection stays as it was.
    m_box->setOnChanged([this](const QVariant &value) {
        bool ok = false;
        const qsizetype index = value.toLongLong(&ok);
        if (!ok || index < 0 || index >= m_crew.size()) {
            return;
        }
        // Set before the signal goes out, so that a receiver that calls selected() already gets
        // the new member.
        m_selected = index;
        m_box->setValue(value);
        // A copy: a receiver may give the drop-down new inputs.
        const CrewData member = m_crew.at(index);
        Q_EMIT chosen(member);
    });
}

// Replaces the crew and the selection together. `initial` is looked up by comparing whole CrewData
// values, not user ids, so a copy that differs in a compared field is not found and the first
// member is selected instead. Only an empty crew leaves nothing selected.
void CrewMemberDropdown::setInputs(QList<CrewData> crew, std::optional<CrewData> initial)
{
    m_crew = std::move(crew);
    // The old index belongs to the previous list and could point past the end of the new one.
    m_selected.reset();
    if (initial) {
        const qsizetype index = m_crew.indexOf(*initial);
        if (index >= 0) {
            m_selected = index;
        }
    }
    if (!m_selected && !m_crew.isEmpty()) {
        m_selected = 0;
    }
    QList<MenuDropdownItem> items;
    items.reserve(m_crew.size());
    for (qsizetype i = 0; i < m_crew.size(); ++i) {
        // The position serves as the value and the name only as the text, so two members with the
        // same name remain separate choices.
        items.append({QVariant(static_cast<qlonglong>(i)), m_crew.at(i).name});
    }
    m_box->setItems(std::move(items));
    m_box->setValue(m_selected ? QVariant(static_cast<qlonglong>(*m_selected)) : QVariant());
}

std::optional<CrewData> CrewMemberDropdown::selected() const
{
    if (!m_selected) {
        return std::nullopt;
    }
    // The index is in range here: setInputs and the change handler are the places that set it, and
    // both take it from the current m_crew.
    return m_crew.at(*m_selected);
}

void showErrorSnackBar(QWidget *context, const QString &text)
{
    SnackBar::show(context, text, kErrorSnackBarDuration, redColor());
}

// ---------------------------------------------------------------------------------- settlement overview

SettlementSection::SettlementSection(QString heading, QString doneHeading, QColor openSumColor, QWidget *parent)
    : QWidget(parent)
    , m_heading(styledLabel(heading, textStyleLarge(), this))
    , m_doneHeading(std::move(doneHeading))
    , m_openSumColor(openSumColor)
{
    m_heading->setObjectName(QStringLiteral("sectionHeading"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(m_heading);
}

// Can be called any number of times; the heading stays and everything below it is rebuilt. Each
// call leaves either the dash with m_sum empty, or the header line, one line per row and the sum.
void SettlementSection::setRows(const QList<SettlementRow> &rows, const QString &currencySymbol)
{
    // Deleting the body also destroys the labels in it and takes it out of the layout. The
    // pointers to those labels must therefore be reset right after, before anything can read them.
    delete m_body;
    m_emptyMark = nullptr;
    m_rows.clear();
    m_sum.reset();
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("sectionBody"));
    layout()->addWidget(m_body);

    if (rows.isEmpty()) {
        auto *column = new QVBoxLayout(m_body);
        column->setContentsMargins(0, 0, 0, 0);
        m_emptyMark = styledLabel(QStringLiteral("–"), textStyleBody(), m_body);
        m_emptyMark->setObjectName(QStringLiteral("emptyMark"));
        column->addWidget(m_emptyMark);
        return;
    }

    const AppTexts &texts = AppState::instance().texts;
    auto *grid = new QGridLayout(m_body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    // The name column takes all spare width, which keeps the two amount columns narrow and at the
    // right edge.
    grid->setColumnStretch(0, 1);
    const Qt::Alignment amountAlignment = Qt::AlignRight | Qt::AlignVCenter;

    int line = 0;
    grid->addWidget(styledLabel(texts.stillOpen, textStyleSmallBold(), m_body), line, 1, amountAlignment);
    grid->addWidget(styledLabel(m_doneHeading, textStyleSmallBold(), m_body), line, 2, amountAlignment);
    ++line;

    double openSum = 0.0;
    double doneSum = 0.0;
    for (const SettlementRow &row : rows) {
        RowLabels labels{styledLabel(row.name, textStyleBody(), m_body),
                         styledLabel(formatMoney(currencySymbol, row.open), textStyleBody(), m_body),
                         styledLabel(formatMoney(currencySymbol, row.done), textStyleBody(), m_body)};
        labels.name->setWordWrap(true);
        grid->addWidget(labels.name, line, 0);
        grid->addWidget(labels.open, line, 1, amountAlignment);
        grid->addWidget(labels.done, line, 2, amountAlignment);
        m_rows.append(labels);
        // The sums add the unrounded amounts, and formatMoney rounds only for display. The shown
        // sum can thus differ from the sum of the shown rows: 1.004 and 1.004 appear as 1.00 each,
        // but their sum 2.008 appears as 2.01.
        openSum += row.open;
        doneSum += row.done;
        ++line;
    }

    auto *divider = new QFrame(m_body);
    divider->setObjectName(QStringLiteral("sumDivider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("QFrame { background: %1; border: none; }").arg(cssRgba(withAlpha(themeTextColor(), 60))));
    grid->addWidget(divider, line, 0, 1, 3);
    ++line;

    // Only the open sum is coloured, with the colour given to the constructor: red for what is to
    // be paid, green for what is to be received.
    RowLabels sum{
        styledLabel(texts.sum, textStyleBodyBold(), m_body),
        styledLabel(formatMoney(currencySymbol, openSum), withColor(textStyleBodyBold(), m_openSumColor), m_body),
        styledLabel(formatMoney(currencySymbol, doneSum), textStyleBodyBold(), m_body)};
    grid->addWidget(sum.name, line, 0);
    grid->addWidget(sum.open, line, 1, amountAlignment);
    grid->addWidget(sum.done, line, 2, amountAlignment);
    m_sum = sum;
}

// `skipperRights` decides between a drop-down over the whole crew and a fixed name. The sections
// and the close button must exist before the last block, which fills the sections and sets the
// focus.
SettlementOverviewDialog::SettlementOverviewDialog(QWidget *context,
                                                   QList<CrewData> crew,
                                                   bool skipperRights,
                                                   ShipsCashData cash,
                                                   QString currencySymbol,
                                                   std::optional<CrewData> currentMember)
    : AppDialog(context)
    , m_crew(std::move(crew))
    , m_cash(std::move(cash))
    , m_currencySymbol(std::move(currencySymbol))
{
    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    setObjectName(QStringLiteral("settlementOverviewDialog"));
    setTitle(skipperRights ? texts.finalSettlement : texts.myFinalSettlement);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    if (skipperRights) {
        m_dropdown = new CrewMemberDropdown(content);
        m_dropdown->setObjectName(QStringLiteral("personDropdown"));
        m_dropdown->setInputs(m_crew, currentMember);
        column->addWidget(m_dropdown);
        // Connected after setInputs on purpose of order: showPerson uses m_toPay and m_toReceive,
        // which are created further down.
        connect(m_dropdown, &CrewMemberDropdown::chosen, this, [this](const CrewData &member) {
            showPerson(member.userId, member.name);
        });
    } else {
        const QString name = currentMember ? currentMember->name : state.user.name;
        m_personLabel = styledLabel(name, textStyleBodyBold(), content);
        m_personLabel->setObjectName(QStringLiteral("personName"));
        column->addWidget(m_personLabel);
    }
    m_toPay = new SettlementSection(texts.toPay, texts.alreadyPaid, redColor(), content);
    m_toPay->setObjectName(QStringLiteral("toPaySection"));
    m_toReceive = new SettlementSection(texts.toReceive, texts.alreadyReceived, greenColor(), content);
    m_toReceive->setObjectName(QStringLiteral("toReceiveSection"));
    column->addWidget(m_toPay);
    column->addWidget(m_toReceive);
    column->addStretch(1);
    setContentWidth(480);
    setContent(content, ContentHeight::content);

    m_closeButton = addCloseAction(this);

    if (m_dropdown != nullptr) {
        const std::optional<CrewData> shown = m_dropdown->selected();
        // With an empty crew nothing is selected, and the two empty texts make showPerson show
        // empty sections.
        showPerson(shown ? shown->userId : QString(), shown ? shown->name : QString());
        m_dropdown->setFocus();
    } else if (currentMember) {
        showPerson(currentMember->userId, currentMember->name);
        m_closeButton->setFocus();
    } else {
        // Without a crew entry the signed-in user is looked up by id alone; the name shown above
        // comes from the user's own data.
        showPerson(state.user.id, QString());
        m_closeButton->setFocus();
    }
}

// Computes the settlement afresh from the stored crew and cash for each person shown. When both id
// and name are empty nothing is computed, and the default settlement gives two sections without
// rows.
void SettlementOverviewDialog::showPerson(const QString &userId, const QString &name)
{
    PersonalSettlement settlement;
    if (!userId.isEmpty() || !name.isEmpty()) {
        settlement = ShipsCashSettlement::personalSettlement(cashCrewMembers(m_crew), m_cash.movements, userId, name);
    }
    m_toPay->setRows(settlement.toPay, m_currencySymbol);
    m_toReceive->setRows(settlement.toReceive, m_currencySymbol);
}

// The arguments are taken by value because a coroutine can outlive the caller's statement.
// `context` is used only to create the dialog, before the first suspension.
QCoro::Task<> openSettlementOverviewDialog(QWidget *context,
                                           QList<CrewData> crew,
                                           bool skipperRights,
                                           ShipsCashData cash,
                                           QString currencySymbol,
                                           std::optional<CrewData> currentMember)
{
    co_await openDialog(new SettlementOverviewDialog(
        context, std::move(crew), skipperRights, std::move(cash), std::move(currencySymbol), std::move(currentMember)));
}

// ------------------------------------------------------------------------------- compensation payments

CompensationPaymentsDialog::CompensationPaymentsDialog(QWidget *context,
                                                       QList<CrewData> crew,
                                                       bool withDropdown,
                                                       bool withPaymentButtons,
                                                       QString userId,
                                                       ShipsCashData cash,
                                                       QString title)
    : AppDialog(context)
    , m_payments(ShipsCashSettlement::compensationPayments(cashCrewMembers(crew), cash.movements))
    , m_withPaymentButtons(withPaymentButtons)
{
    // An empty id stands for the signed-in user. The payments were already computed in the
    // initialiser list, from the whole crew and cash; choosing a person later only filters them.
    if (userId.isEmpty()) {
        userId = AppState::instance().user.id;
    }
    setObjectName(QStringLiteral("compensationPaymentsDialog"));
    setTitle(title);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (withDropdown) {
        std::optional<CrewData> preset;
        // Takes the crew's own entry, so that the comparison by value in setInputs finds it. If no
        // member has this id, `preset` stays empty and the drop-down starts with the first member.
        for (const CrewData &member : std::as_const(crew)) {
            if (member.userId == userId) {
                preset = member;
                break;
            }
        }
        m_dropdown = new CrewMemberDropdown(content);
        m_dropdown->setObjectName(QStringLiteral("personDropdown"));
        m_dropdown->setInputs(crew, preset);
        column->addWidget(m_dropdown);
        connect(m_dropdown, &CrewMemberDropdown::chosen, this, [this](const CrewData &member) {
            showPayments(member.userId, member.name);
        });
    }
    // The cards get a container of their own, so that showPayments can replace them without
    // touching the drop-down above.
    auto *list = new QWidget(content);
    list->setObjectName(QStringLiteral("paymentList"));
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
    column->addWidget(list);
    column->addStretch(1);
    setContentWidth(520);
    setContent(content, ContentHeight::content);

    m_closeButton = addCloseAction(this);

    if (m_dropdown != nullptr) {
        const std::optional<CrewData> shown = m_dropdown->selected();
        showPayments(shown ? shown->userId : QString(), shown ? shown->name : QString());
        m_dropdown->setFocus();
    } else {
        showPayments(userId, QString());
        m_closeButton->setFocus();
    }
}

// Shows the payments in which the person is payer or receiver. With payments from A to B and from
// C to D, choosing B shows only the first.
void CompensationPaymentsDialog::showPayments(const QString &personUserId, const QString &personName)
{
    // Deleting a card also deletes its labels and buttons and ends their connections. The list
    // must be cleared afterwards, as its entries still hold the old pointers.
    for (const PaymentCard &card : std::as_const(m_cards)) {
        delete card.card;
    }
    m_cards.clear();
    delete m_allPaid;
    m_allPaid = nullptr;

    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    QWidget *list = m_list->parentWidget();
    // Here an empty id and name mean no filter, so each payment is listed, for instance when the
    // drop-down has no crew. In showPerson the same input gives an empty view.
    const bool everyone = personUserId.isEmpty() && personName.isEmpty();
    const QString signedIn = state.user.id;
    const QColor cardColor = themeSurfaceColor();
    for (const CompensationPayment &payment : std::as_const(m_payments)) {
        if (!everyone && !isPerson(payment.fromUserId, payment.fromUserName, personUserId, personName)
            && !isPerson(payment.toUserId, payment.toUserName, personUserId, personName)) {
            continue;
        }
        PaymentCard shown;
        shown.payment = payment;
        auto *card = new QFrame(list);
        card->setObjectName(QStringLiteral("paymentCard"));
        // The selector names the card because QLabel is itself a QFrame: a plain "QFrame" rule
        // would also draw the border around the labels inside.
        card->setStyleSheet(QStringLiteral("QFrame#paymentCard { background: %1; border: 1px solid %2;"
                                           " border-radius: 8px; }")
                                .arg(cssRgba(cardColor), cssRgba(withAlpha(themeTextColor(), 28))));
        shown.card = card;
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 10, 8, 10);
        row->setSpacing(8);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        // The amount stays on one line with its symbol when the title wraps.
        const QString amount = formatMoney(state.currencySymbol, payment.amount).replace(QLatin1Char(' '), QChar::Nbsp);
        shown.title = styledLabel(payment.fromUserName + QLatin1Char(' ') + texts.hasToPay + QLatin1Char(' ') + amount,
                                  textStyleBodyBold(),
                                  card);
        shown.title->setWordWrap(true);
        shown.subtitle = styledLabel(texts.payTo + QLatin1Char(' ') + payment.toUserName, textStyleBody(), card);
        shown.subtitle->setWordWrap(true);
        lines->addWidget(shown.title);
        lines->addWidget(shown.subtitle);
        row->addLayout(lines, 1);
        // Without the general permission, the buttons appear only on payments the signed-in user
        // has to make. The check for an empty id matters because a payer without an account also
        // has an empty id and would otherwise match when nobody is signed in.
        if (m_withPaymentButtons || (!signedIn.isEmpty() && payment.fromUserId == signedIn)) {
            shown.providerButton = dialogIconButton(u"creditCardOutline", texts.payViaPaymentProvider, card);
            shown.providerButton->setObjectName(QStringLiteral("providerButton"));
            shown.cashButton = dialogIconButton(u"cash", texts.bookPayment, card);
            shown.cashButton->setObjectName(QStringLiteral("cashButton"));
            row->addWidget(shown.providerButton);
            row->addWidget(shown.cashButton);
            // `payment` is captured by value, since the reference of the loop is gone when the
            // button is clicked. The flag tells the caller which way was picked: true for the
            // payment provider, false for booking the payment.
            connect(shown.providerButton, &QToolButton::clicked, this, [this, payment] {
                closeWith(QVariant::fromValue(CompensationChoice{payment, true}));
            });
            connect(shown.cashButton, &QToolButton::clicked, this, [this, payment] {
                closeWith(QVariant::fromValue(CompensationChoice{payment, false}));
            });
        }
        m_list->addWidget(card);
        m_cards.append(shown);
    }
    // Tests the cards, not m_payments, so the text also appears when only this person has nothing
    // to pay or receive while payments between others remain.
    if (m_cards.isEmpty()) {
        m_allPaid = styledLabel(texts.allPaid, textStyleBody(), list);
        m_allPaid->setObjectName(QStringLiteral("allPaid"));
        m_list->addWidget(m_allPaid);
    }
}

QCoro::Task<std::optional<CompensationChoice>> openCompensationPaymentsDialog(QWidget *context,
                                                                              QList<CrewData> crew,
                                                                              bool withDropdown,
                                                                              bool withPaymentButtons,
                                                                              QString userId,
                                                                              ShipsCashData cash,
                                                                              QString title)
{
    if (userId.isEmpty()) {
        userId = AppState::instance().user.id;
    }
    const QVariant value = co_await openDialog(new CompensationPaymentsDialog(context,
                                                                              std::move(crew),
                                                                              withDropdown,
                                                                              withPaymentButtons,
                                                                              std::move(userId),
                                                                              std::move(cash),
                                                                              std::move(title)));
    // The type is checked first because value<CompensationChoice>() on another type yields a
    // default-constructed choice, which the caller could not tell from a real one. A dialog closed
    // without picking a payment therefore gives none.
    if (value.metaType() != QMetaType::fromType<CompensationChoice>()) {
        co_return std::nullopt;
    }
    co_return value.value<CompensationChoice>();
}

} // namespace velmar
