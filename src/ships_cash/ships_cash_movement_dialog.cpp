/*
 * Implements the dialog that adds or edits one booking of the ship's cash. The constructor copies
 * an existing booking into members and builds the form; date, split and receipt then live in
 * members, while amount and description are read from their fields. Each button starts a coroutine
 * that awaits another dialog or a handler and afterwards touches the form only if the dialog still
 * exists. save() checks the fields, takes one snapshot through values() and passes it to the add
 * or edit handler. The dialog closes itself only when that handler finishes without an exception.
 */
#include "ships_cash/ships_cash_movement_dialog.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/input_widgets.h"
#include "cruises/pdf_image_service.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "ships_cash/ships_cash_dialogs.h"
#include "ships_cash/ships_cash_split_dialog.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace velmar
{
namespace
{

// Lower limit for the width that fitAmountWidth() derives from the window.
constexpr int kBookingMinimumAmountWidth = 150;

QColor bookingGreen()
{
    // Falls back to the swatch when the colour set holds no valid success colour, so the style
    // sheet is never built from an invalid one.
    const QColor success = AppState::instance().colors.success;
    return success.isValid() ? success : swatches::green().primary;
}

QColor bookingRed()
{
    const QColor error = AppState::instance().colors.error;
    return error.isValid() ? error : swatches::red().primary;
}

QLabel *bookingLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps QLabel from reading a text with tags in it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

QString bookingButtonCss(int radius)
{
    const QColor text = themeTextColor();
    // The chained arg() calls fill the lowest free marker each time, so their order must follow %1
    // to %5. The overlay of the text colour grows from hover (20) through focus (36) to pressed
    // (52), and because later rules win, a pressed button shows the strongest one even while
    // hovered and focused.
    return QStringLiteral(
               "QToolButton { %1 border: none; padding: 4px 8px; border-radius: %2px; background: transparent; }"
               "QToolButton:hover { background: %3; }"
               "QToolButton:focus { background: %4; }"
               "QToolButton:pressed { background: %5; }")
        .arg(textStyleBody().css())
        .arg(radius)
        .arg(cssRgba(withAlpha(text, 20)), cssRgba(withAlpha(text, 36)), cssRgba(withAlpha(text, 52)));
}

// Makes the flat buttons of the form. An empty text gives a round button with the icon alone, any
// other text a button with the icon beside it.
QToolButton *bookingButton(const QString &objectName, QStringView mdiName, const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    const int size = qRound(22 * iconScale());
    button->setIcon(mdiIcon(mdiName, themeTextColor(), size));
    button->setIconSize(QSize(size, size));
    button->setText(text);
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    // Half the side length makes the icon button a circle: at an icon scale of 1 the icon is 22,
    // the button 38 and the radius 19.
    button->setStyleSheet(bookingButtonCss(text.isEmpty() ? (size + 16) / 2 : 6));
    if (text.isEmpty()) {
        button->setFixedSize(size + 16, size + 16);
    }
    return button;
}

// The signed-in user's member of the crew, if any.
std::optional<CrewData> bookingSignedInMember(const QList<CrewData> &crew)
{
    const QString userId = AppState::instance().user.id;
    for (const CrewData &member : crew) {
        // Without the test for an empty id, a user without an id would match a crew member whose
        // user id is empty too.
        if (!userId.isEmpty() && member.userId == userId) {
            return member;
        }
    }
    return std::nullopt;
}

} // namespace

// Reads an amount with either a comma or a point as decimal separator, independent of the system's
// locale: " 12,50 " becomes "12.50" and gives 12.5. Thousands separators are not understood:
// "1.234,50" turns into "1.234.50" and gives no amount, and "1,234" is read as 1.234.
std::optional<double> parseCashAmount(const QString &text)
{
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(normalized, &ok);
    // Infinity and NaN can come out of a successful conversion, so they are refused separately.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The members taken from the booking are filled first, then the widgets are created, and the show
// functions at the end bring both together. A new control that displays stored state has to be
// created before those last calls.
ShipsCashMovementDialog::ShipsCashMovementDialog(QWidget *context,
                                                 CruisesData cruise,
                                                 std::optional<ShipsCashMovement> booking,
                                                 ShipsCashAddHandler onAdd,
                                                 ShipsCashEditHandler onEdit,
                                                 ShipsCashReceiptPicker pickReceipt)
    : AppDialog(context)
    , m_cruise(std::move(cruise))
    , m_booking(std::move(booking))
    , m_onAdd(std::move(onAdd))
    , m_onEdit(std::move(onEdit))
    , m_pickReceipt(std::move(pickReceipt))
{
    // Without a picker from the caller the receipt comes from PdfImageService, so pickReceipt()
    // can call m_pickReceipt without testing it.
    if (!m_pickReceipt) {
        m_pickReceipt = [](QPointer<QWidget> context, QString storageId, QString bucket) {
            return PdfImageService::pickAndUploadPdfImage(std::move(context), std::move(storageId), std::move(bucket));
        };
    }
    const AppTexts &texts = AppState::instance().texts;
    const QString symbol = cashCurrencySymbol(m_cruise.shipsCash.shipsCashCurrency);
    const QColor text = themeTextColor();

    QString amountText;
    QString description;
    // Only an edited booking fills these members. For a new one m_date stays unset, which
    // movementDate() reads as the present moment.
    if (m_booking) {
        amountText = initialAmountText(m_booking->amount);
        description = m_booking->description;
        m_date = m_booking->movementDate.dateTime;
        m_documentPath = m_booking->documentPath;
        m_documentName = m_booking->documentName;
        // Looks the payer up by user id and takes the first match. If the payer is not in the crew
        // list, m_payer stays empty.
        for (const CrewData &member : std::as_const(m_cruise.crew)) {
            if (member.userId == m_booking->fromUserId) {
                m_payer = member;
                break;
            }
        }
        const QList<ShareSpec> stored =
            ShipsCashSettlement::shareSpecsForBooking(*m_booking, m_cruise.shipsCash.movements);
        // An empty list means that no shares are stored. m_split then stays unset instead of
        // holding an empty list, because showSplit() and amountEdited() test only whether it is
        // set.
        if (!stored.isEmpty()) {
            m_split = stored;
        }
    }

    setObjectName(QStringLiteral("shipsCashMovementDialog"));
    setTitle(m_booking ? texts.editBooking : texts.cashMovement);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    QLabel *intro = bookingLabel(texts.hereEnterShipsCashTransaction, textStyleBody(), content);
    intro->setObjectName(QStringLiteral("intro"));
    intro->setWordWrap(true);
    column->addWidget(intro);

    if (m_cruise.hasSkipperRights) {
        m_payerDropdown = new CrewMemberDropdown(content);
        m_payerDropdown->setObjectName(QStringLiteral("payerDropdown"));
        // The stored payer takes precedence over the signed-in user, so opening another person's
        // booking does not show the wrong name.
        m_payerDropdown->setInputs(m_cruise.crew, m_payer ? m_payer : bookingSignedInMember(m_cruise.crew));
        connect(m_payerDropdown, &CrewMemberDropdown::chosen, this, [this](const CrewData &member) {
            m_payer = member;
        });
        column->addWidget(m_payerDropdown);
    }

    m_dateButton = bookingButton(QStringLiteral("dateButton"), u"calendarMonth", QStringLiteral("-"), content);
    connect(m_dateButton, &QToolButton::clicked, this, [this] {
        startDetached(pickDate());
    });
    column->addWidget(m_dateButton, 0, Qt::AlignLeft);

    CashAmountFieldOptions amount;
    amount.label = texts.amountCash;
    amount.text = amountText;
    amount.icon = InputIcon{QStringLiteral("cash"), InputIcon::Font::mdi};
    amount.showIcon = true;
    amount.currency = symbol;
    amount.color = text;
    amount.onChanged = [this](const QString &) {
        amountEdited();
    };
    // The description field is created further down. The lambda reads the member only when the
    // user submits the amount, by which time it is set.
    amount.onSubmitted = [this](const QString &) {
        m_descriptionField->setFocus(Qt::TabFocusReason);
    };
    m_amountField = new CashAmountField(std::move(amount), content);
    m_amountField->setObjectName(QStringLiteral("amountField"));
    // Restyling draws the label in the normal colour again, so the red of an invalid field has to
    // be reapplied after every restyle, whatever triggered it.
    connect(m_amountField->field(), &AppTextFormField::restyled, this, [this] {
        paintInvalidLabel(m_amountField->field(), m_amountValid);
    });
    column->addWidget(m_amountField, 0, Qt::AlignLeft);

    auto *splitRow = new QHBoxLayout;
    splitRow->setSpacing(10);
    m_splitButton = bookingButton(QStringLiteral("splitButton"), u"callSplit", texts.split, content);
    connect(m_splitButton, &QToolButton::clicked, this, [this] {
        startDetached(openSplit());
    });
    splitRow->addWidget(m_splitButton);
    TextStyle splitStyle = textStyleBodyBold();
    splitStyle.color = bookingGreen();
    m_splitLabel = bookingLabel(QString(), splitStyle, content);
    m_splitLabel->setObjectName(QStringLiteral("splitLabel"));
    splitRow->addWidget(m_splitLabel);
    splitRow->addStretch(1);
    column->addLayout(splitRow);

    auto *descriptionRow = new QHBoxLayout;
    descriptionRow->setSpacing(8);
    AppTextFormFieldOptions descriptionOptions;
    descriptionOptions.label = texts.descriptionCash;
    descriptionOptions.text = description;
    descriptionOptions.keyboardKind = KeyboardKind::multiline;
    descriptionOptions.minLines = 2;
    descriptionOptions.maxLines = 2;
    descriptionOptions.icon = InputIcon{QStringLiteral("description"), InputIcon::Font::material};
    descriptionOptions.showIcon = true;
    descriptionOptions.color = text;
    // Any edit removes the mark without checking the new text; save() does the checking again.
    descriptionOptions.onChanged = [this](const QString &) {
        if (!m_descriptionValid) {
            setDescriptionValid(true);
        }
    };
    descriptionOptions.onSubmitted = [this](const QString &) {
        m_saveButton->setFocus(Qt::TabFocusReason);
    };
    m_descriptionField = new AppTextFormField(std::move(descriptionOptions), content);
    m_descriptionField->setObjectName(QStringLiteral("descriptionField"));
    m_descriptionField->setFixedWidth(kDescriptionWidth);
    connect(m_descriptionField, &AppTextFormField::restyled, this, [this] {
        paintInvalidLabel(m_descriptionField, m_descriptionValid);
    });
    descriptionRow->addWidget(m_descriptionField);
    m_attachButton = bookingButton(QStringLiteral("attachButton"), u"paperclip", QString(), content);
    m_attachButton->setToolTip(texts.addReceipt);
    m_attachButton->setAccessibleName(texts.addReceipt);
    connect(m_attachButton, &QToolButton::clicked, this, [this] {
        // The explicit this-> is needed: the constructor's parameter pickReceipt hides the method
        // of the same name.
        startDetached(this->pickReceipt());
    });
    descriptionRow->addWidget(m_attachButton, 0, Qt::AlignBottom);
    descriptionRow->addStretch(1);
    column->addLayout(descriptionRow);

    m_receiptButton = bookingButton(QStringLiteral("receiptButton"), u"receiptText", QString(), content);
    m_receiptButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // bookingButton() gave this button a fixed square and a round style because its text was
    // empty. The size limits are lifted here so that it can grow with the document name, up to
    // kSaveWidth. setFixedSize() raises the minimum as well, so the minimum must be reset after
    // it.
    m_receiptButton->setFixedSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_receiptButton->setMinimumSize(0, 0);
    m_receiptButton->setMaximumWidth(kSaveWidth);
    m_receiptButton->setStyleSheet(bookingButtonCss(6));
    connect(m_receiptButton, &QToolButton::clicked, this, [this] {
        startDetached(renameReceipt());
    });
    column->addWidget(m_receiptButton, 0, Qt::AlignLeft);

    m_saveButton = new QPushButton(m_booking ? texts.editBooking : texts.add, content);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setMaximumWidth(kSaveWidth);
    m_saveButton->setMinimumHeight(40);
    m_saveButton->setCursor(Qt::PointingHandCursor);
    m_saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_saveButton->setStyleSheet(QStringLiteral("QPushButton { %1 border: 1px solid %2; border-radius: 8px;"
                                               " padding: 6px 12px; background: %3; }"
                                               "QPushButton:hover { background: %4; }"
                                               "QPushButton:focus { border: 2px solid %5; }")
                                    .arg(textStyleBodyBold().css(),
                                         cssRgba(withAlpha(text, 60)),
                                         cssRgba(themeSurfaceColor()),
                                         cssRgba(withAlpha(text, 24)),
                                         cssRgba(withAlpha(text, 160))));
    auto *saveLayout = new QHBoxLayout(m_saveButton);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    auto *progress = new QProgressBar(m_saveButton);
    progress->setObjectName(QStringLiteral("savingIndicator"));
    // A range from 0 to 0 makes QProgressBar show a busy animation instead of a percentage, as the
    // length of a save is unknown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(60, 6);
    progress->hide();
    saveLayout->addWidget(progress, 0, Qt::AlignCenter);
    connect(m_saveButton, &QPushButton::clicked, this, [this] {
        startDetached(save());
    });
    column->addWidget(m_saveButton);
    column->addStretch(1);

    setContentHeight(kScrollHeight);
    setContent(content);
    m_closeButton = addIconAction(u"closeCircleOutline", texts.close);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QToolButton::clicked, this, &QDialog::reject);

    // From here on the widgets exist, so the stored state can be displayed. showSplit() and
    // showReceipt() also hide their widgets when there is nothing to show.
    showDate();
    showSplit();
    showReceipt();
    fitAmountWidth();
    m_amountField->setFocus();
}

// Writes whole amounts without decimals and others in the shortest form that reads back as the
// same number: 12.0 gives "12" and 12.5 gives "12.5".
QString ShipsCashMovementDialog::initialAmountText(double amount)
{
    // Below 1e15 a whole double fits into qint64 without loss. The finite and size tests also keep
    // the cast away from values that qint64 cannot hold.
    if (std::isfinite(amount) && amount == std::trunc(amount) && std::abs(amount) < 1e15) {
        return QString::number(static_cast<qint64>(amount));
    }
    return QString::number(amount, 'g', QLocale::FloatingPointShortest);
}

// The present moment is read anew on each call while no date is set. A new booking therefore
// carries the time at which it is saved, not the time at which the dialog was opened.
QDateTime ShipsCashMovementDialog::movementDate() const
{
    return m_date ? *m_date : QDateTime::currentDateTime();
}

// Collects the form as it stands, without checking it. The amount goes out as the typed text, so
// the receiver has to parse it.
ShipsCashMovementValues ShipsCashMovementDialog::values() const
{
    ShipsCashMovementValues values;
    values.movementDate = movementDate();
    values.documentPath = m_documentPath;
    values.documentName = m_documentName;
    values.amountText = m_amountField->text();
    values.description = m_descriptionField->text();
    // Without skipper rights there is no drop-down, and the payer is left out even if an edited
    // booking supplied one.
    if (m_cruise.hasSkipperRights) {
        values.payer = m_payer;
    }
    values.split = m_split;
    return values;
}

void ShipsCashMovementDialog::resizeEvent(QResizeEvent *event)
{
    AppDialog::resizeEvent(event);
    fitAmountWidth();
}

// Gives the amount field 30 percent of the host window's width, or of the dialog's own when there
// is no host, but at least 150: a window of 1000 gives 300, one of 400 would give 120 and so gets
// 150.
void ShipsCashMovementDialog::fitAmountWidth()
{
    const QWidget *window = host() != nullptr ? host() : this;
    m_amountField->setFixedWidth(qMax(kBookingMinimumAmountWidth, qRound(window->width() * 0.3)));
}

// A split was chosen for the amount typed before, so changing the amount discards it and the user
// has to split again.
void ShipsCashMovementDialog::amountEdited()
{
    // Nothing to clear or unmark, so ordinary typing does not restyle the field on every key.
    if (m_amountValid && !m_split) {
        return;
    }
    m_split.reset();
    showSplit();
    setAmountValid(true);
}

void ShipsCashMovementDialog::setAmountValid(bool valid)
{
    // The flag must be set before markField(): the restyle in there leads to paintInvalidLabel(),
    // which reads it.
    m_amountValid = valid;
    markField(m_amountField->field(), AppState::instance().texts.amountCash, valid);
}

void ShipsCashMovementDialog::setDescriptionValid(bool valid)
{
    m_descriptionValid = valid;
    markField(m_descriptionField, AppState::instance().texts.descriptionCash, valid);
}

// Builds the label from the plain text each time instead of extending the one on display, so
// marking a field twice does not add a second asterisk.
void ShipsCashMovementDialog::markField(AppTextFormField *field, const QString &label, bool valid)
{
    field->setLabel(valid ? label : label + QStringLiteral(" *"));
    // The restyle draws the label in the field's colour; an invalid field's label is then drawn red again.
    field->restyle();
}

void ShipsCashMovementDialog::paintInvalidLabel(AppTextFormField *field, bool valid)
{
    // A valid field keeps the colour from the restyle, and a field without a label widget has
    // nothing to paint.
    if (valid || field->labelWidget() == nullptr) {
        return;
    }
    TextStyle style = textStyleBody();
    style.color = bookingRed();
    style.size = 13 * fontScale();
    field->labelWidget()->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
}

void ShipsCashMovementDialog::showDate()
{
    m_dateButton->setText(movementDate().toString(QStringLiteral("dd.MM.yyyy")));
}

// Shows the number of shares behind the text. Without a split the label is hidden and its old text
// stays in it unseen.
void ShipsCashMovementDialog::showSplit()
{
    if (m_split) {
        m_splitLabel->setText(AppState::instance().texts.splitBetweenPeople + QLatin1Char(' ')
                              + QString::number(m_split->size()));
    }
    m_splitLabel->setVisible(m_split.has_value());
}

void ShipsCashMovementDialog::showReceipt()
{
    // The document path decides whether there is a receipt; the name is only what the user sees. A
    // long name is shortened on the button and remains complete in the tooltip and for screen
    // readers.
    const bool shown = !m_documentPath.isEmpty();
    m_receiptButton->setVisible(shown);
    if (shown) {
        const QFontMetrics metrics(m_receiptButton->font());
        m_receiptButton->setText(metrics.elidedText(m_documentName, Qt::ElideRight, kSaveWidth - 60));
        m_receiptButton->setToolTip(m_documentName);
        m_receiptButton->setAccessibleName(m_documentName);
    }
}

// Brings the save button in line with m_saving, so call it after changing that flag. While saving,
// the text is emptied to leave the button to the progress bar.
void ShipsCashMovementDialog::showSaving()
{
    const AppTexts &texts = AppState::instance().texts;
    m_saveButton->setEnabled(!m_saving);
    m_saveButton->setText(m_saving ? QString() : (m_booking ? texts.editBooking : texts.add));
    if (auto *progress = m_saveButton->findChild<QProgressBar *>(QStringLiteral("savingIndicator"))) {
        progress->setVisible(m_saving);
    }
}

QCoro::Task<> ShipsCashMovementDialog::pickDate()
{
    // The dialog can be destroyed while the picker is open. After the co_await only `self` may be
    // used, and only once it has been tested.
    QPointer<ShipsCashMovementDialog> self(this);
    const QDate today = QDate::currentDate();
    DatePickRequest request;
    request.initial = today;
    // Allows 1 January of last year up to 1 January of next year: in 2025 that is 01.01.2024 to
    // 01.01.2026.
    request.first = QDate(today.year() - 1, 1, 1);
    request.last = QDate(today.year() + 1, 1, 1);
    request.title = AppState::instance().texts.date;
    // The qualified name is needed because this method hides the free function pickDate().
    auto asking = velmar::pickDate(this, request);
    const std::optional<QDate> picked = co_await std::move(asking);
    if (!self) {
        co_return;
    }
    // Cancelling keeps the date chosen before, so that an edited booking is not re-dated by accident.
    if (picked) {
        // A picked day is stored as midnight local time, so it has no time of day, unlike a
        // booking whose date was left alone.
        self->m_date = QDateTime(*picked, QTime(0, 0), Qt::LocalTime);
    }
    self->showDate();
}

QCoro::Task<> ShipsCashMovementDialog::openSplit()
{
    QPointer<ShipsCashMovementDialog> self(this);
    const std::optional<double> amount = parseCashAmount(m_amountField->text());
    // Splitting needs an amount other than zero. Otherwise the field is marked and focused and the
    // split dialog does not open.
    if (!amount || *amount == 0.0) {
        setAmountValid(false);
        m_amountField->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    auto asking = openShipsCashSplitDialog(this,
                                           m_cruise.crew,
                                           cashCurrencySymbol(m_cruise.shipsCash.shipsCashCurrency),
                                           m_split.value_or(QList<ShareSpec>()),
                                           *amount);
    const std::optional<QList<ShareSpec>> chosen = co_await std::move(asking);
    // Closing the split dialog without a choice leaves the earlier split as it was.
    if (!self || !chosen) {
        co_return;
    }
    self->m_split = *chosen;
    self->showSplit();
}

QCoro::Task<> ShipsCashMovementDialog::pickReceipt()
{
    QPointer<ShipsCashMovementDialog> self(this);
    auto picking = m_pickReceipt(QPointer<QWidget>(this), m_cruise.id, QString::fromLatin1(kShipsCashDocumentsBucket));
    const PicturesData picked = co_await std::move(picking);
    // An empty nameUuid stands for no receipt picked, and the one already attached stays.
    if (!self || picked.nameUuid.isEmpty()) {
        co_return;
    }
    self->m_documentPath = picked.nameUuid;
    self->m_documentName = picked.name;
    self->showReceipt();
}

// Changes only the name shown and saved with the booking. The document path, and with it the
// stored document, is not touched.
QCoro::Task<> ShipsCashMovementDialog::renameReceipt()
{
    QPointer<ShipsCashMovementDialog> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto asking = showTextInputDialog(this, texts.hereChangeNameDocument, texts.renameDocument, m_documentName);
    const QString answer = co_await std::move(asking);
    if (!self || answer.trimmed().isEmpty()) {
        co_return;
    }
    self->m_documentName = answer.trimmed();
    self->showReceipt();
}

QCoro::Task<> ShipsCashMovementDialog::save()
{
    // A second start while the handler is still running ends here, so one booking is not sent
    // twice.
    if (m_saving) {
        co_return;
    }
    const QString amountText = m_amountField->text();
    // A lone sign or separator passes the field but reads as no amount: it is marked like an empty one.
    const bool amountValid = !amountText.trimmed().isEmpty() && parseCashAmount(amountText).has_value();
    const bool descriptionValid = !m_descriptionField->text().trimmed().isEmpty();
    if (!amountValid || !descriptionValid) {
        // Both fields are updated, not just the wrong one, so a mark left from an earlier attempt
        // goes away once its field is right. The focus goes to the amount first if both are
        // invalid.
        setAmountValid(amountValid);
        setDescriptionValid(descriptionValid);
        if (!amountValid) {
            m_amountField->setFocus(Qt::OtherFocusReason);
        } else {
            m_descriptionField->setFocus(Qt::OtherFocusReason);
        }
        co_return;
    }

    QPointer<ShipsCashMovementDialog> self(this);
    m_saving = true;
    showSaving();
    // Taken before the first co_await, so the handler works on the values as they were when the
    // user pressed save.
    const ShipsCashMovementValues shown = values();
    std::exception_ptr failure;
    // Copies: the handler runs on when the dialog is closed meanwhile.
    const ShipsCashAddHandler onAdd = m_onAdd;
    const ShipsCashEditHandler onEdit = m_onEdit;
    const std::optional<ShipsCashMovement> booking = m_booking;
    // The exception is held back so that the button can be released first; it is thrown again at
    // the end. If the matching handler is not set, nothing is awaited and the dialog closes as
    // after a success.
    try {
        if (booking) {
            if (onEdit) {
                co_await onEdit(*booking, shown);
            }
        } else if (onAdd) {
            co_await onAdd(shown);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failure the dialog stays open with everything the user typed, and the button is
    // ready for another attempt.
    if (self) {
        self->m_saving = false;
        if (!failure) {
            self->closeWith(QVariant(true));
        } else {
            self->showSaving();
        }
    }
    // Thrown on even if the dialog is gone by now, so a failed save still reaches whoever started
    // this task.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Completes when the dialog is closed and does not tell how it ended; the outcome of a save
// reaches the caller through the handlers. It passes no receipt picker, so the default one is
// used.
QCoro::Task<> openShipsCashMovementDialog(QWidget *context,
                                          CruisesData cruise,
                                          std::optional<ShipsCashMovement> booking,
                                          ShipsCashAddHandler onAdd,
                                          ShipsCashEditHandler onEdit)
{
    co_await openDialog(new ShipsCashMovementDialog(
        context, std::move(cruise), std::move(booking), std::move(onAdd), std::move(onEdit)));
}

} // namespace velmar
