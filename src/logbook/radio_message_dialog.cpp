/*
 * Edits a single radio message. The choices and the time are held in members while the user works,
 * and the text and coordinates are taken from their fields when needed. confirm() is the one place
 * that writes to the message, once the position has been checked. The two pickers are coroutines
 * started by button clicks, and after waiting they test whether the dialog still exists.
 * showRadioMessageDialog turns the dialog's result into the message pointer or null.
 */
#include "logbook/radio_message_dialog.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "logbook/logbook_map_joins.h"
#include "platform/async/async.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// Has no zone in it; showTime() appends "UTC" as fixed text, which is right only while m_time is
// held in UTC.
const QString kRadioTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm");

// The items of one enumeration, each labelled and valued with its stored name.
template <typename Values, typename NameOf>
QList<MenuDropdownItem> radioChoices(const Values &values, NameOf nameOf)
{
    QList<MenuDropdownItem> items;
    for (const auto value : values) {
        items.append({nameOf(value), nameOf(value)});
    }
    return items;
}

// Keeps the stored precision of a coordinate the user did not change. The field shows six
// decimals, so an original of 54.123456789 appears as "54.123457"; while that text stands, the
// original is returned, otherwise the number read from the field. An original of 0 appears as
// empty text and matches in the same way.
double radioStoredCoordinate(double original, const QString &text, double read)
{
    return text == coordinateText(original) ? original : read;
}

} // namespace

// The message may not be null, since the initialiser list already reads through it;
// showRadioMessageDialog tests for that beforehand.
RadioMessageDialog::RadioMessageDialog(QWidget *context,
                                       CruisesData cruise,
                                       RadioMessage *message,
                                       RecordDialogOptions options)
    : AppDialog(context)
    , m_cruise(std::move(cruise))
    , m_message(message)
    , m_options(options)
    , m_category(message->radioMessageCategory)
    , m_type(message->radioMessageType)
    , m_direction(message->radioMessageDirection)
    , m_time(message->messageTimeUtc.dateTime.toUTC())
{
    setObjectName(QStringLiteral("radioMessageDialog"));
    const bool readOnly = m_options.readOnly;

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("radioMessageContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_choicesCard = new QFrame(content);
    m_choicesCard->setObjectName(QStringLiteral("radioChoicesCard"));
    auto *grid = new QGridLayout(m_choicesCard);
    grid->setContentsMargins(14, 10, 14, 10);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // Takes the label and chooser pointers by reference and fills in the members themselves, so
    // the three calls below must come before those members are used.
    const auto addChoice = [this, grid, readOnly](int row, QLabel *&label, MenuDropdown *&chooser, const char *name) {
        label = new QLabel(m_choicesCard);
        chooser = new MenuDropdown(m_choicesCard);
        chooser->setObjectName(QLatin1String(name));
        chooser->setEnabled(!readOnly);
        label->setBuddy(chooser);
        grid->addWidget(label, row, 0, Qt::AlignVCenter);
        grid->addWidget(chooser, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    };
    addChoice(0, m_categoryLabel, m_categoryChooser, "categoryChooser");
    addChoice(1, m_typeLabel, m_typeChooser, "typeChooser");
    addChoice(2, m_directionLabel, m_directionChooser, "directionChooser");
    grid->setColumnStretch(1, 1);
    m_categoryChooser->setItems(radioChoices(kRadioMessageCategories, radioMessageCategoryName));
    m_categoryChooser->setValue(radioMessageCategoryName(m_category));
    m_typeChooser->setItems(radioChoices(kRadioMessageTypes, radioMessageTypeName));
    m_typeChooser->setValue(radioMessageTypeName(m_type));
    m_directionChooser->setItems(radioChoices(kRadioMessageDirections, radioMessageDirectionName));
    m_directionChooser->setValue(radioMessageDirectionName(m_direction));
    if (!readOnly) {
        // The chosen name is turned into an enumeration value and that value's name is set on the
        // chooser again, so display and member agree; a name that matches none becomes unkown in
        // both.
        m_categoryChooser->setOnChanged([this](const QVariant &value) {
            m_category = radioMessageCategoryFromName(value.toString());
            m_categoryChooser->setValue(radioMessageCategoryName(m_category));
        });
        m_typeChooser->setOnChanged([this](const QVariant &value) {
            m_type = radioMessageTypeFromName(value.toString());
            m_typeChooser->setValue(radioMessageTypeName(m_type));
        });
        m_directionChooser->setOnChanged([this](const QVariant &value) {
            m_direction = radioMessageDirectionFromName(value.toString());
            m_directionChooser->setValue(radioMessageDirectionName(m_direction));
        });
    }
    column->addWidget(m_choicesCard);

    m_timeButton = new RecordCardButton(QStringLiteral("clockOutline"), content);
    m_timeButton->setObjectName(QStringLiteral("timeButton"));
    m_timeButton->setEnabled(!readOnly);
    connect(m_timeButton, &QPushButton::clicked, this, [this] {
        startDetached(pickTime());
    });
    column->addWidget(m_timeButton);

    AppTextFormFieldOptions text;
    text.text = message->radioMessage;
    text.label = AppState::instance().texts.radioMessage;
    text.keyboardKind = KeyboardKind::multiline;
    text.minLines = 1;
    text.maxLines = 5;
    text.icon = InputIcon{QStringLiteral("message")};
    text.showIcon = true;
    text.readOnly = readOnly;
    m_text = new AppTextFormField(text, content);
    m_text->setObjectName(QStringLiteral("messageField"));
    column->addWidget(m_text);

    // Whether a map button is possible is settled here once: a pickPosition join has to be set at
    // this moment, and the card then looks at the options too.
    m_positionCard = new RecordPositionCard(message->latitude,
                                            message->longitude,
                                            m_options.positionTools,
                                            bool(logbookMapJoins().pickPosition),
                                            readOnly,
                                            content);
    connect(m_positionCard, &RecordPositionCard::mapRequested, this, [this] {
        startDetached(pickOnMap());
    });
    column->addWidget(m_positionCard);
    column->addStretch(1);
    setContent(content);
    setContentHeight(kContentHeight);

    // m_saveButton stays null in a read-only dialog, so code that uses it has to test it, as
    // retranslate() does.
    if (!readOnly) {
        m_saveButton = addIconAction(u"checkCircleOutline", QString());
        m_saveButton->setObjectName(QStringLiteral("saveButton"));
        connect(m_saveButton, &QToolButton::clicked, this, &RadioMessageDialog::confirm);
    }
    m_closeButton = addIconAction(u"closeCircleOutline", QString());
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QToolButton::clicked, this, &QDialog::reject);

    restyle();
    retranslate();
    showTime();
    (readOnly ? static_cast<QWidget *>(m_closeButton) : m_categoryChooser)->setFocus();
}

QCoro::Task<> RadioMessageDialog::pickTime()
{
    if (m_options.readOnly) {
        co_return;
    }
    // The dialog may be destroyed while the picker is open, and the coroutine would then resume
    // with a dangling this. The QPointer turns null in that case, so it is tested before a member
    // is used.
    QPointer<RadioMessageDialog> self(this);
    auto ask = pickDayAndTime(this, m_time);
    const std::optional<QDateTime> picked = co_await std::move(ask);
    if (self == nullptr || !picked) {
        co_return;
    }
    // pickDayAndTime() keeps the time spec of m_time, so a picked 14:30 already means 14:30 UTC.
    // It drops seconds: 14:30:45 becomes 14:30:00 even if the same minute is picked again.
    m_time = picked->toUTC();
    showTime();
}

// The map gets a separate message built from what the dialog shows now, unsaved edits included, so
// the real message stays unchanged if the user later closes without saving.
QCoro::Task<> RadioMessageDialog::pickOnMap()
{
    const auto pick = logbookMapJoins().pickPosition;
    if (!pick || m_options.readOnly) {
        co_return;
    }
    QPointer<RadioMessageDialog> self(this);
    RadioMessage preview;
    preview.id = m_message->id;
    preview.creationDateTime = m_message->creationDateTime;
    preview.radioMessageCategory = m_category;
    preview.radioMessageType = m_type;
    preview.radioMessageDirection = m_direction;
    preview.messageTimeUtc = PreciseDateTime{m_time};
    preview.radioMessage = m_text->text();
    // A coordinate that does not read counts as 0 here, so a half-typed field does not keep the
    // map from opening.
    const GeoPosition at = m_positionCard->previewPosition();
    preview.latitude = at.latitude;
    preview.longitude = at.longitude;
    const LogbookMapPreview shown = preview;
    std::optional<GeoPosition> picked;
    {
        // The block limits how long the dialog is out of the way: it is hidden while the map is
        // awaited and brought back when aside is destroyed at the closing brace, before the picked
        // position is filled in.
        DialogStepAside aside(this);
        auto ask = pick(window(), m_cruise, shown);
        picked = co_await std::move(ask);
    }
    if (self != nullptr && picked) {
        m_positionCard->setPosition(*picked);
    }
}

void RadioMessageDialog::confirm()
{
    if (m_options.readOnly) {
        return;
    }
    // Checked before the first write, so a refused position leaves the message wholly unchanged
    // and not half updated.
    const std::optional<GeoPosition> position = m_positionCard->checkedPosition();
    if (!position) {
        return;
    }
    RadioMessage &message = *m_message;
    message.radioMessageCategory = m_category;
    message.radioMessageType = m_type;
    message.radioMessageDirection = m_direction;
    // An unchanged time leaves the stored PreciseDateTime as it is, instead of replacing it with
    // one rebuilt from its QDateTime.
    if (m_time != message.messageTimeUtc.dateTime.toUTC()) {
        message.messageTimeUtc = PreciseDateTime{m_time};
    }
    message.radioMessage = m_text->text();
    message.latitude =
        radioStoredCoordinate(message.latitude, m_positionCard->latitudeField()->text(), position->latitude);
    message.longitude =
        radioStoredCoordinate(message.longitude, m_positionCard->longitudeField()->text(), position->longitude);
    // The value makes the dialog's result a valid QVariant, which showRadioMessageDialog takes as
    // confirmed.
    closeWith(true);
}

void RadioMessageDialog::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void RadioMessageDialog::showEvent(QShowEvent *event)
{
    AppDialog::showEvent(event);
    // Runs again each time the dialog reappears, for instance after pickOnMap() had it hidden, so
    // m_rebuildConnected has to live in the dialog and not in this call.
    followRebuilds(this, m_rebuildConnected, &RadioMessageDialog::restyle);
}

// Leaves out the choosers' items, which are stored names and do not vary with the language, and
// the position card, which handles the language change itself.
void RadioMessageDialog::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setWindowTitle(texts.radioMessage);
    setTitle(texts.radioMessage);
    m_categoryLabel->setText(texts.category);
    m_typeLabel->setText(texts.type);
    m_directionLabel->setText(texts.direction);
    m_categoryChooser->setAccessibleName(texts.category);
    m_typeChooser->setAccessibleName(texts.type);
    m_directionChooser->setAccessibleName(texts.direction);
    m_text->setLabel(texts.radioMessage);
    if (m_saveButton != nullptr) {
        m_saveButton->setToolTip(texts.save);
        m_saveButton->setAccessibleName(texts.save);
    }
    m_closeButton->setToolTip(texts.close);
    m_closeButton->setAccessibleName(texts.close);
    m_timeButton->setAccessibleName(texts.timeOfDay);
}

void RadioMessageDialog::restyle()
{
    const AppState &state = AppState::instance();
    const QColor surface = colorOr(state.colors.surface, QColor(0xFFEAF0F7));
    const QColor text = colorOr(state.colors.text, QColor(Qt::black));
    // The selector names the object, so the background does not spread to the widgets inside the
    // card; the name must match the one set in the constructor.
    m_choicesCard->setStyleSheet(
        QStringLiteral("QFrame#radioChoicesCard { background: %1; border-radius: 12px; }").arg(cssRgba(surface)));
    const QString label = QStringLiteral("QLabel { %1 background: transparent; }")
                              .arg(TextStyle{withAlpha(text, 190), 13 * fontScale(), 500}.css());
    for (QLabel *small : {m_categoryLabel, m_typeLabel, m_directionLabel}) {
        small->setStyleSheet(label);
    }
}

void RadioMessageDialog::showTime()
{
    m_timeButton->setText(m_time.toString(kRadioTimeFormat) + QStringLiteral(" UTC"));
}

QCoro::Task<RadioMessage *>
showRadioMessageDialog(QWidget *context, CruisesData cruise, RadioMessage *message, RecordDialogOptions options)
{
    // A null message opens no dialog and gives the same answer as a cancelled one.
    if (message == nullptr) {
        co_return nullptr;
    }
    auto *dialog = new RadioMessageDialog(context, std::move(cruise), message, options);
    const QVariant result = co_await openDialog(dialog);
    co_return result.isValid() ? message : nullptr;
}

QCoro::Task<RadioMessage *> showRadioMessageDialog(QWidget *context, CruisesData cruise, RadioMessage *message)
{
    const RecordDialogOptions options;
    auto task = showRadioMessageDialog(context, std::move(cruise), message, options);
    co_return co_await std::move(task);
}

} // namespace velmar
