/*
 * Lets the user divide one receipt amount among a crew, with the shares held as doubles and spread
 * in whole cents. Each member is left out, fixed by typing, or automatic, and the automatic ones
 * divide what the fixed ones leave. Every tick, typed text, unlock or reset changes that state
 * first, then runs spreadRest() to recompute the automatic shares and showState() to redraw the
 * rows and the remainder. Confirming closes with the list of shares only when they add up to the
 * amount, and the opening coroutine hands that list to its caller, or nothing when the dialog
 * closed otherwise.
 */
#include "ships_cash/ships_cash_split_dialog.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "ships_cash/ships_cash_data.h"
#include "utils/color_utils.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velmar
{
namespace
{

// Reads the theme on each call, so a redraw picks up the current colour; the swatch stands in
// while the theme's success colour is not valid.
QColor splitGreen()
{
    const QColor success = AppState::instance().colors.success;
    return success.isValid() ? success : swatches::green().primary;
}

QColor splitRed()
{
    const QColor error = AppState::instance().colors.error;
    return error.isValid() ? error : swatches::red().primary;
}

QLabel *splitLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

TextStyle splitWithColor(TextStyle style, const QColor &color)
{
    style.color = color;
    return style;
}

// Half the extent as corner radius makes the square button a circle: an icon of 22 px plus 14
// gives an extent of 36 and a radius of 18. The number goes in by its own arg() call because the
// form taking several arguments accepts strings only; it then fills %2 to %4.
QString splitRoundButtonCss(int extent)
{
    const QColor text = themeTextColor();
    return QStringLiteral("QToolButton { border: none; padding: 0; border-radius: %1px; background: transparent; }"
                          "QToolButton:hover { background: %2; }"
                          "QToolButton:focus { background: %3; }"
                          "QToolButton:pressed { background: %4; }")
        .arg(extent / 2)
        .arg(cssRgba(withAlpha(text, 20)), cssRgba(withAlpha(text, 36)), cssRgba(withAlpha(text, 52)));
}

// A typed share: a comma reads as a decimal point, and a text that is no number (a lone sign or separator)
// counts as nothing.
double splitShareFromText(const QString &text)
{
    // With the comma replaced, "12,5" reads as 12.5 whatever the system's locale is. A text with
    // both signs, such as "1.234,5", becomes "1.234.5", which is no number and so gives 0.
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(normalized, &ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// A member's name on one line, cut with an ellipsis when the row is narrow.
class SplitNameLabel : public QLabel
{
public:
    SplitNameLabel(QString name, const TextStyle &style, QWidget *parent)
        : QLabel(parent)
        , m_name(std::move(name))
    {
        setTextFormat(Qt::PlainText);
        setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
        setToolTip(m_name);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        elide();
    }

    // Without this small minimum width a plain label would ask for room for its current text, and
    // the layout could not shrink it far enough to need the ellipsis.
    [[nodiscard]] QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

    // The whole name's width, not the elided text's: a name cut once would otherwise never get its room back.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(m_name) + margins.left() + margins.right() + 2 * margin() + 1,
                QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // A new font or style changes the width of the text without a resize, so the cut has to be
        // worked out again.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            elide();
        }
    }

private:
    // Cuts from the full m_name, not from the text on show, so a widened row gets back the letters
    // it lost. The text is set only when it differs, because setText() can trigger a new layout
    // and with it another resize that lands here again.
    void elide()
    {
        const QString shown = fontMetrics().elidedText(m_name, Qt::ElideRight, qMax(0, contentsRect().width()));
        if (shown != text()) {
            setText(shown);
        }
    }

    QString m_name;
};

} // namespace

// Writes the decimal comma that splitShareFromText() turns back into a point, so a share put into
// a field can be read again from its text.
QString shareFieldText(double share)
{
    return formatMoney(share).replace(QLatin1Char('.'), QLatin1Char(','));
}

ShipsCashSplitDialog::ShipsCashSplitDialog(
    QWidget *context, QList<CrewData> crew, QString currencySymbol, QList<ShareSpec> initialSplit, double amount)
    : AppDialog(context)
    , m_crew(std::move(crew))
    , m_currencySymbol(std::move(currencySymbol))
    , m_amount(amount)
{
    const AppTexts &texts = AppState::instance().texts;
    setObjectName(QStringLiteral("shipsCashSplitDialog"));
    setTitle(texts.splitAmount);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    QLabel *intro = splitLabel(texts.defineShareReceiptEachCrew, textStyleBody(), content);
    intro->setWordWrap(true);
    column->addWidget(intro);
    m_amountLabel = splitLabel(formatMoney(m_amount) + QLatin1Char(' ') + m_currencySymbol,
                               splitWithColor(textStyleBodyBold(), splitGreen()),
                               content);
    m_amountLabel->setObjectName(QStringLiteral("receiptAmount"));
    column->addWidget(m_amountLabel);

    const int iconSize = qRound(22 * iconScale());
    const int extent = iconSize + 14;
    // m_crew, m_members and m_rows run in parallel: index i means the same person in all three,
    // and the handlers below capture it. Reordering or removing an entry in one of them later
    // would send input to the wrong member.
    for (qsizetype i = 0; i < m_crew.size(); ++i) {
        const CrewData &member = m_crew.at(i);
        MemberState state;
        state.included = !member.shipsCashExclude;
        m_members.append(state);

        auto *line = new QWidget(content);
        line->setObjectName(QStringLiteral("memberRow"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);

        MemberRow widgets;
        widgets.tick = new QCheckBox(line);
        widgets.tick->setObjectName(QStringLiteral("memberTick"));
        // Set before toggled is connected, so filling in the initial state does not call
        // setIncluded() while the dialog is half built.
        widgets.tick->setChecked(state.included);
        widgets.tick->setAccessibleName(member.name);
        row->addWidget(widgets.tick);

        widgets.name = new SplitNameLabel(member.name, textStyleBody(), line);
        widgets.name->setObjectName(QStringLiteral("memberName"));
        // As wide as the row allows up to the full width: a narrow window keeps the lock in view.
        widgets.name->setMaximumWidth(kNameWidth);
        widgets.name->setMinimumWidth(kNameWidth / 2);
        row->addWidget(widgets.name);

        CashAmountFieldOptions options;
        options.currency = m_currencySymbol;
        options.color = themeTextColor();
        options.onChanged = [this, i](const QString &text) {
            typed(i, text);
        };
        options.onSubmitted = [this, i](const QString &text) {
            typed(i, text);
        };
        widgets.field = new CashAmountField(std::move(options), line);
        widgets.field->setObjectName(QStringLiteral("memberShare"));
        widgets.field->setMaximumWidth(kFieldWidth);
        widgets.field->setMinimumWidth(kFieldWidth / 2);
        widgets.field->lineEdit()->setAccessibleName(member.name);
        // showState() casts the field's effect to this type without a check, so each field needs
        // one, and it must stay a QGraphicsOpacityEffect.
        widgets.field->setGraphicsEffect(new QGraphicsOpacityEffect(widgets.field));
        row->addWidget(widgets.field);

        widgets.lock = new QToolButton(line);
        widgets.lock->setObjectName(QStringLiteral("memberLock"));
        widgets.lock->setIconSize(QSize(iconSize, iconSize));
        widgets.lock->setFixedSize(extent, extent);
        widgets.lock->setAutoRaise(true);
        widgets.lock->setStyleSheet(splitRoundButtonCss(extent));
        row->addWidget(widgets.lock);
        row->addStretch(1);
        column->addWidget(line);
        m_rows.append(widgets);

        connect(widgets.tick, &QCheckBox::toggled, this, [this, i](bool checked) {
            setIncluded(i, checked);
        });
        connect(widgets.lock, &QToolButton::clicked, this, [this, i] {
            unlock(i);
        });
    }

    auto *restLine = new QHBoxLayout;
    restLine->setSpacing(8);
    m_restLabel = splitLabel(QString(), textStyleBodyBold(), content);
    m_restLabel->setObjectName(QStringLiteral("restLabel"));
    m_restLabel->setWordWrap(true);
    restLine->addWidget(m_restLabel, 1);
    m_resetButton = new QToolButton(content);
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_resetButton->setText(texts.reset);
    m_resetButton->setIcon(mdiIcon(u"restore", themeTextColor(), iconSize));
    m_resetButton->setIconSize(QSize(iconSize, iconSize));
    m_resetButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_resetButton->setAutoRaise(true);
    m_resetButton->setCursor(Qt::PointingHandCursor);
    m_resetButton->setStyleSheet(
        QStringLiteral(
            "QToolButton { %1 border: none; padding: 4px 10px; border-radius: 6px; background: transparent; }"
            "QToolButton:hover { background: %2; }"
            "QToolButton:focus { background: %3; }")
            .arg(textStyleBody().css(),
                 cssRgba(withAlpha(themeTextColor(), 20)),
                 cssRgba(withAlpha(themeTextColor(), 36))));
    restLine->addWidget(m_resetButton);
    column->addLayout(restLine);
    column->addStretch(1);
    setContent(content);
    connect(m_resetButton, &QToolButton::clicked, this, &ShipsCashSplitDialog::reset);

    m_confirmButton = addIconAction(u"checkCircleOutline", texts.okPick);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    connect(m_confirmButton, &QToolButton::clicked, this, [this] {
        startDetached(confirm());
    });
    m_closeButton = addIconAction(u"closeCircleOutline", texts.close);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QToolButton::clicked, this, &QDialog::reject);

    // With no earlier split, the members ticked above share the amount evenly. An earlier split is
    // taken over as stored and not spread, so if it was made for another amount the difference
    // shows up as a remainder instead of silently changing anybody's share.
    if (initialSplit.isEmpty()) {
        spreadRest();
    } else {
        for (qsizetype i = 0; i < m_crew.size(); ++i) {
            const CrewData &member = m_crew.at(i);
            bool found = false;
            double sum = 0.0;
            for (const ShareSpec &spec : std::as_const(initialSplit)) {
                // A member without an account is known by name.
                if (spec.userId == member.userId && (!member.userId.isEmpty() || spec.name == member.name)) {
                    found = true;
                    // Several entries for one member are added up: 10.00 and 5.00 become a single
                    // share of 15.00.
                    sum += spec.amount;
                }
            }
            // A member missing from the earlier split starts unticked, whatever shipsCashExclude
            // says. The others start fixed, so changing one of them leaves the rest of the stored
            // shares alone until they are unlocked.
            m_members[i].included = found;
            m_members[i].fixed = found;
            m_members[i].share = sum;
            if (found) {
                m_rows.at(i).field->setText(shareFieldText(sum));
            }
        }
    }
    showState();
}

// Sums every member without looking at the tick, which holds only because a member who is left out
// has a share of 0. The result is negative when more than the amount has been given out.
double ShipsCashSplitDialog::rest() const
{
    double sum = 0.0;
    for (const MemberState &member : m_members) {
        sum += member.share;
    }
    return m_amount - sum;
}

// Compares against a threshold because sums of doubles such as 33.34 + 33.33 + 33.33 need not hit
// the amount exactly.
bool ShipsCashSplitDialog::addsUp() const
{
    return std::abs(rest()) < ShipsCashSettlement::shareLineThreshold;
}

// Members who are ticked but whose share is below the threshold get no entry. If the result is
// passed in again as the initial split, they therefore come back unticked.
QList<ShareSpec> ShipsCashSplitDialog::split() const
{
    QList<ShareSpec> specs;
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        const MemberState &member = m_members.at(i);
        if (member.included && std::abs(member.share) >= ShipsCashSettlement::shareLineThreshold) {
            specs.append({m_crew.at(i).userId, m_crew.at(i).name, member.share});
        }
    }
    return specs;
}

// Either way the member loses a fixed share: ticked again, they join the automatic ones and get
// their amount from spreadRest(). Unticked, the share is cleared here, since spreadRest() skips
// members who are left out and rest() would go on counting it.
void ShipsCashSplitDialog::setIncluded(qsizetype member, bool included)
{
    MemberState &state = m_members[member];
    state.included = included;
    state.fixed = false;
    if (!included) {
        state.share = 0.0;
        showShare(member);
    }
    spreadRest();
    showState();
}

// Fixes the typed share, and an emptied field counts as a fixed 0. With 90.00 for three automatic
// members, typing 30 for one leaves 30.00 for each of the others. The field itself is not
// rewritten, so the user's text stays as it is while typing.
void ShipsCashSplitDialog::typed(qsizetype member, const QString &text)
{
    MemberState &state = m_members[member];
    state.share = splitShareFromText(text);
    state.fixed = true;
    spreadRest();
    showState();
}

// Gives the share back to the automatic spread. For 100.00 with shares fixed at 70.00 and 20.00,
// unlocking the second one turns it into 30.00.
void ShipsCashSplitDialog::unlock(qsizetype member)
{
    if (!m_members.at(member).fixed) {
        return;
    }
    m_members[member].fixed = false;
    spreadRest();
    showState();
}

// Returns to the even spread over the crew's default members, not to the split the dialog was
// opened with.
void ShipsCashSplitDialog::reset()
{
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        MemberState &state = m_members[i];
        state.fixed = false;
        state.included = !m_crew.at(i).shipsCashExclude;
        if (!state.included) {
            state.share = 0.0;
            showShare(i);
        }
    }
    spreadRest();
    showState();
}

// Shares out what the fixed members leave among the ticked members who are not fixed, and writes
// it into their fields. Fixed shares are never touched.
void ShipsCashSplitDialog::spreadRest()
{
    QList<qsizetype> automatic;
    double fixedSum = 0.0;
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        const MemberState &state = m_members.at(i);
        if (!state.included) {
            continue;
        }
        if (state.fixed) {
            fixedSum += state.share;
        } else {
            automatic.append(i);
        }
    }
    // With nobody to take it, the remainder stays open; rest() reports it and confirm() refuses to
    // close until it is settled.
    if (automatic.isEmpty()) {
        return;
    }
    // Rounded, not cut off, because a product such as 19.99 * 100 comes out just below 1999 and
    // would lose a cent.
    qint64 restCents = std::llround((m_amount - fixedSum) * 100.0);
    // What is left never runs against the receipt: fixed shares beyond the amount leave the others at 0.
    if ((m_amount >= 0.0 && restCents < 0) || (m_amount < 0.0 && restCents > 0)) {
        restCents = 0;
    }
    const auto count = static_cast<qint64>(automatic.size());
    const qint64 each = restCents / count;
    // Division drops the fraction of a cent, so the first automatic member takes the leftover
    // cents and the sum stays exact. 100.00 for three gives each = 3333 and first = 3334, that is
    // 33.34, 33.33 and 33.33. A negative amount works alike, as integer division rounds towards
    // zero: -33.34, -33.33 and -33.33.
    const qint64 first = each + (restCents - count * each);
    for (qsizetype k = 0; k < automatic.size(); ++k) {
        const qsizetype i = automatic.at(k);
        m_members[i].share = static_cast<double>(k == 0 ? first : each) / 100.0;
        showShare(i);
    }
}

void ShipsCashSplitDialog::showShare(qsizetype member)
{
    m_rows.at(member).field->setText(shareFieldText(m_members.at(member).share));
}

// Brings the widgets in line with m_members, apart from the texts of the share fields, which
// showShare() writes. Call it after the shares are final, since the remainder and its colour are
// computed from them.
void ShipsCashSplitDialog::showState()
{
    const AppTexts &texts = AppState::instance().texts;
    const int iconSize = qRound(22 * iconScale());
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        const MemberState &state = m_members.at(i);
        const MemberRow &row = m_rows.at(i);
        {
            // Without the blocker, setChecked() could emit toggled and run setIncluded() again,
            // which would clear the member's fixed state.
            const QSignalBlocker blocker(row.tick);
            row.tick->setChecked(state.included);
        }
        row.field->setEnabled(state.included);
        static_cast<QGraphicsOpacityEffect *>(row.field->graphicsEffect())->setOpacity(state.included ? 1.0 : 0.4);
        // The lock can be clicked only while the share is fixed; an automatic share shows the
        // faded renew icon instead.
        row.lock->setEnabled(state.fixed);
        row.lock->setIcon(state.fixed ? mdiIcon(u"lock", themeTextColor(), iconSize)
                                      : mdiIcon(u"autorenew", withAlpha(themeTextColor(), 110), iconSize));
        row.lock->setCursor(state.fixed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    const QColor colour = addsUp() ? splitGreen() : splitRed();
    m_restLabel->setText(texts.leftToDistribute + QLatin1Char(' ') + formatMoney(rest()) + QLatin1Char(' ')
                         + m_currencySymbol);
    m_restLabel->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }")
                                   .arg(splitWithColor(textStyleBodyBold(), colour).css()));
}

// Closes with the split when it adds up; otherwise explains the problem and leaves the dialog open
// with all input kept.
QCoro::Task<> ShipsCashSplitDialog::confirm()
{
    if (addsUp()) {
        closeWith(QVariant::fromValue(split()));
        co_return;
    }
    // A second click while the message is still open must not stack another one on top.
    if (m_confirming) {
        co_return;
    }
    m_confirming = true;
    // The dialog can be destroyed while the message is awaited, so the flag is reset through a
    // guarded pointer and not through this.
    QPointer<ShipsCashSplitDialog> self(this);
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.sharesMustAddUpReceipt, texts.splitNotAddUp);
    if (self) {
        self->m_confirming = false;
    }
}

QCoro::Task<std::optional<QList<ShareSpec>>> openShipsCashSplitDialog(
    QWidget *context, QList<CrewData> crew, QString currencySymbol, QList<ShareSpec> initialSplit, double amount)
{
    const QVariant value = co_await openDialog(
        new ShipsCashSplitDialog(context, std::move(crew), std::move(currencySymbol), std::move(initialSplit), amount));
    // Only confirm() closes with a list of shares; after any other way of closing the value has
    // another type and the caller gets nullopt. An empty list is a valid answer and differs from
    // that: it means the split was confirmed with no share large enough to list.
    if (value.metaType() != QMetaType::fromType<QList<ShareSpec>>()) {
        co_return std::nullopt;
    }
    co_return value.value<QList<ShareSpec>>();
}

} // namespace velmar
