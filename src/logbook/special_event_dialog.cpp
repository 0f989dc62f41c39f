/*
 * Edits one logbook event in a dialog that works on copies of the event's values and writes them
 * back only on confirmation. Choosing a kind, a time or a map position changes just those copies
 * and the widgets. Confirming checks the coordinates, commits the picture changes, fills the event
 * and closes with true; any other ending makes the opening function discard the picture changes
 * instead. Saving and uploading lock the buttons, and code that resumes after a wait first checks
 * that the dialog still exists.
 */
#include "logbook/special_event_dialog.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/ui_scale.h"
#include "app/widgets/input_widgets.h"
#include "logbook/logbook_map_joins.h"
#include "logbook/special_event_pictures.h"
#include "platform/async/async.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// Marks chooser values that name a user's own type, so a user type called like a built-in kind
// still gets a different value.
const QString kCustomPrefix = QStringLiteral("custom:");
const QString kDateTimeFormat = QStringLiteral("dd.MM.yyyy HH:mm");

// The result points into the list held by AppState, so use it at once and don't keep it: a change
// to that list can invalidate it. With duplicate names the first entry wins; null means the user
// has no such type.
const CustomEventType *userTypeNamed(const QString &name)
{
    for (const CustomEventType &type : AppState::instance().user.customEventTypes) {
        if (type.name == name) {
            return &type;
        }
    }
    return nullptr;
}

// The value of a field as the record gets it: the record's own value while the field still shows it
// unchanged (six decimals would round it), else what the field reads as.
double storedCoordinate(double original, const QString &text, double read)
{
    return text == coordinateText(original) ? original : read;
}

} // namespace

// `event` is kept as a raw pointer and read again by the map preview and by confirm, so it must
// outlive the dialog. The time is held in local time for display and picking.
SpecialEventDialog::SpecialEventDialog(QWidget *context,
                                       CruisesData cruise,
                                       LogbookSpecialEvent *event,
                                       RecordDialogOptions options)
    : AppDialog(context)
    , m_cruise(std::move(cruise))
    , m_event(event)
    , m_options(options)
    , m_kind(event->eventType)
    , m_customTypeName(event->customTypeName)
    , m_customIconName(event->customIconName)
    , m_dateTime(event->eventDateTime.dateTime.toLocalTime())
    , m_pictureCount(event->pictureCount)
    , m_pictures(std::make_shared<SpecialEventPicturesController>(event->id))
{
    setObjectName(QStringLiteral("specialEventDialog"));
    // The kind the event had on opening is remembered apart from m_kind, so showKind can keep
    // offering it after the user has chosen another one.
    m_openedKind.eventType = event->eventType;
    m_openedKind.customTypeName = event->customTypeName;
    // Seeding the automatic title lets a later change of kind replace a title that is still the
    // type's default, while a title the user wrote stays.
    if (m_kind == LogbookSpecialEventType::custom) {
        if (const CustomEventType *type = userTypeNamed(m_customTypeName)) {
            m_autoTitle = type->defaultTitle;
        }
    }
    const bool readOnly = m_options.readOnly;

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("specialEventContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_kindCard = new QFrame(content);
    m_kindCard->setObjectName(QStringLiteral("kindCard"));
    auto *kindRow = new QHBoxLayout(m_kindCard);
    kindRow->setContentsMargins(14, 8, 14, 8);
    kindRow->setSpacing(12);
    m_kindIcon = new QLabel(m_kindCard);
    m_kindIcon->setObjectName(QStringLiteral("kindIcon"));
    kindRow->addWidget(m_kindIcon, 0, Qt::AlignVCenter);
    m_kindChooser = new MenuDropdown(m_kindCard);
    m_kindChooser->setObjectName(QStringLiteral("kindChooser"));
    if (!readOnly) {
        m_kindChooser->setOnChanged([this](const QVariant &value) {
            chooseKind(value.toString());
        });
    }
    m_kindChooser->setEnabled(!readOnly);
    kindRow->addWidget(m_kindChooser, 0, Qt::AlignVCenter);
    kindRow->addStretch(1);
    column->addWidget(m_kindCard);

    m_dateButton = new RecordCardButton(QStringLiteral("calendar"), content);
    m_dateButton->setObjectName(QStringLiteral("dateTimeButton"));
    m_dateButton->setEnabled(!readOnly);
    connect(m_dateButton, &QPushButton::clicked, this, [this] {
        startDetached(pickDateTime());
    });
    column->addWidget(m_dateButton);

    AppTextFormFieldOptions title;
    title.text = event->title;
    title.label = AppState::instance().texts.titleLogbook;
    title.maxLines = 1;
    title.icon = InputIcon{QStringLiteral("title")};
    title.showIcon = true;
    title.readOnly = readOnly;
    m_title = new AppTextFormField(title, content);
    m_title->setObjectName(QStringLiteral("titleField"));
    column->addWidget(m_title);

    AppTextFormFieldOptions description;
    description.text = event->description;
    description.label = AppState::instance().texts.descriptionLogbook;
    description.keyboardKind = KeyboardKind::multiline;
    description.minLines = 1;
    description.maxLines = 5;
    description.icon = InputIcon{QStringLiteral("description")};
    description.showIcon = true;
    description.readOnly = readOnly;
    m_description = new AppTextFormField(description, content);
    m_description->setObjectName(QStringLiteral("descriptionField"));
    column->addWidget(m_description);

    m_picturesCard = new SpecialEventPicturesCard(
        m_pictures,
        readOnly,
        [this](int count) {
            // Kept for confirm, which falls back on this count when the picture list was never
            // loaded.
            m_pictureCount = count;
        },
        content);
    connect(m_picturesCard, &SpecialEventPicturesCard::busyChanged, this, &SpecialEventDialog::updateBusy);
    column->addWidget(m_picturesCard);

    m_positionCard = new RecordPositionCard(event->latitude,
                                            event->longitude,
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

    // A read-only dialog has no save button, so m_saveButton stays null and its users must test
    // for that.
    if (!readOnly) {
        m_saveButton = addIconAction(u"checkCircleOutline", QString());
        m_saveButton->setObjectName(QStringLiteral("saveButton"));
        connect(m_saveButton, &QToolButton::clicked, this, [this] {
            startDetached(confirm());
        });
    }
    m_closeButton = addIconAction(u"closeCircleOutline", QString());
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QToolButton::clicked, this, &SpecialEventDialog::reject);

    // These calls fill the widgets made above and use most of them without a null check, so they
    // must stay after the last one is created.
    restyle();
    retranslate();
    showDateTime();
    (readOnly ? static_cast<QWidget *>(m_closeButton) : m_title)->setFocus();
}

SpecialEventDialog::~SpecialEventDialog() = default;

// Built-in kinds come first, then the user's types. The plain custom kind is left out of the first
// loop because it means nothing without a type name.
QList<MenuDropdownItem> SpecialEventDialog::kindChoices(const LogbookSpecialEvent &event,
                                                        const QList<CustomEventType> &types)
{
    QList<MenuDropdownItem> items;
    for (LogbookSpecialEventType kind : kLogbookSpecialEventTypes) {
        if (kind != LogbookSpecialEventType::custom) {
            items.append({logbookSpecialEventTypeName(kind), LogbookSpecialEventsData::typeLabel(kind)});
        }
    }
    bool eventTypeListed = false;
    for (const CustomEventType &type : types) {
        items.append({QString(kCustomPrefix + type.name), type.name});
        eventTypeListed = eventTypeListed || type.name == event.customTypeName;
    }
    // An event may carry a type that is no longer in the user's list. It gets an entry of its own,
    // otherwise the chooser would have nothing matching the event's current kind.
    if (event.eventType == LogbookSpecialEventType::custom && !eventTypeListed) {
        items.append({QString(kCustomPrefix + event.customTypeName),
                      LogbookSpecialEventsData::typeLabel(LogbookSpecialEventType::custom, event.customTypeName)});
    }
    return items;
}

// Must build the same strings as kindChoices, since showKind uses the result to select one of
// those items.
QString SpecialEventDialog::kindValue(LogbookSpecialEventType kind, const QString &customTypeName)
{
    return kind == LogbookSpecialEventType::custom ? kCustomPrefix + customTypeName : logbookSpecialEventTypeName(kind);
}

// Takes a chooser value apart: "custom:Whale" gives the custom kind with the type name "Whale",
// while a value without the prefix is read as a built-in kind name and clears the custom name and
// icon.
void SpecialEventDialog::chooseKind(const QString &value)
{
    if (value.startsWith(kCustomPrefix)) {
        m_kind = LogbookSpecialEventType::custom;
        m_customTypeName = value.mid(kCustomPrefix.size());
        if (const CustomEventType *type = userTypeNamed(m_customTypeName)) {
            m_customIconName = type->iconName;
            // Only an empty title or the last automatic one is replaced. If the previous type
            // filled in "Whale seen", choosing a type with the default "Dolphins seen" swaps it,
            // but "Two whales at dawn" stays.
            if (m_title->text().trimmed().isEmpty() || m_title->text() == m_autoTitle) {
                m_title->setText(type->defaultTitle);
            }
            m_autoTitle = type->defaultTitle;
        }
    } else {
        const LogbookSpecialEventType kind = logbookSpecialEventTypeFromName(value);
        // A custom kind without a type name would be incomplete, so it is turned into `other`.
        m_kind = kind == LogbookSpecialEventType::custom ? LogbookSpecialEventType::other : kind;
        m_customTypeName.clear();
        m_customIconName.clear();
        // A built-in kind brings no default title, so a title that came from the previous type is
        // removed with it.
        if (m_title->text() == m_autoTitle) {
            m_title->setText(QString());
        }
        m_autoTitle.clear();
    }
    showKind();
}

QCoro::Task<> SpecialEventDialog::pickDateTime()
{
    if (m_options.readOnly) {
        co_return;
    }
    // The dialog can be destroyed while the picker is open; the guarded pointer is tested before
    // any member is touched again.
    QPointer<SpecialEventDialog> self(this);
    auto ask = pickDayAndTime(this, m_dateTime);
    const std::optional<QDateTime> picked = co_await std::move(ask);
    if (self == nullptr || !picked) {
        co_return;
    }
    m_dateTime = *picked;
    showDateTime();
}

QCoro::Task<> SpecialEventDialog::pickOnMap()
{
    const auto pick = logbookMapJoins().pickPosition;
    if (!pick || m_options.readOnly) {
        co_return;
    }
    QPointer<SpecialEventDialog> self(this);
    // The map gets a separate event filled from the current, unsaved values, so it shows what the
    // user sees in the form while the record itself stays unchanged.
    LogbookSpecialEvent preview;
    preview.id = m_event->id;
    preview.creationDateTime = m_event->creationDateTime;
    preview.eventDateTime = PreciseDateTime{m_dateTime};
    preview.eventType = m_kind;
    preview.customTypeName = m_customTypeName;
    preview.customIconName = m_customIconName;
    preview.title = m_title->text();
    preview.description = m_description->text();
    const GeoPosition at = m_positionCard->previewPosition();
    preview.latitude = at.latitude;
    preview.longitude = at.longitude;
    const LogbookMapPreview shown = preview;
    std::optional<GeoPosition> picked;
    {
        DialogStepAside aside(this);
        auto ask = pick(window(), m_cruise, shown);
        picked = co_await std::move(ask);
    }
    if (self != nullptr && picked) {
        m_positionCard->setPosition(*picked);
    }
}

// Writes the form into the event and closes. It does nothing in read-only mode, during a running
// save or while pictures upload, so a second click cannot start a parallel save.
QCoro::Task<> SpecialEventDialog::confirm()
{
    if (m_options.readOnly || m_saving || m_picturesCard->uploading()) {
        co_return;
    }
    // Checked before the commit, so an invalid position leaves both the pictures and the event
    // untouched and the dialog open.
    const std::optional<GeoPosition> position = m_positionCard->checkedPosition();
    if (!position) {
        co_return;
    }
    QPointer<SpecialEventDialog> self(this);
    // This copy keeps the controller alive until the commit ends, even if the dialog and its own
    // reference go away meanwhile.
    const std::shared_ptr<SpecialEventPicturesController> pictures = m_pictures;
    m_saving = true;
    updateBusy();
    co_await pictures->commit(self.data());
    // If the dialog vanished during the commit, the event is not written: neither the fields nor
    // the event pointer can be reached through it any more.
    if (self == nullptr) {
        co_return;
    }
    LogbookSpecialEvent &event = *m_event;
    // A loaded list gives the exact number; otherwise the last known count is kept, so a list that
    // was not loaded isn't recorded as zero pictures.
    event.pictureCount = pictures->loaded() ? qint64(pictures->pictures().size()) : m_pictureCount;
    event.eventType = m_kind;
    event.customTypeName = m_customTypeName;
    event.customIconName = m_customIconName;
    // An unchanged time keeps the event's own value instead of one rebuilt from the local time
    // shown in the form.
    if (m_dateTime != event.eventDateTime.dateTime.toLocalTime()) {
        event.eventDateTime = PreciseDateTime{m_dateTime};
    }
    event.title = m_title->text();
    event.description = m_description->text();
    // A latitude of 54.12345678 appears as 54.123457; if that text is untouched, the record keeps
    // all eight decimals. Each coordinate is decided separately, so editing one does not round the
    // other.
    event.latitude = storedCoordinate(event.latitude, m_positionCard->latitudeField()->text(), position->latitude);
    event.longitude = storedCoordinate(event.longitude, m_positionCard->longitudeField()->text(), position->longitude);
    m_saving = false;
    closeWith(true);
}

// Closing is refused while a save or an upload runs, because the caller would start discarding
// pictures that are still being worked on.
void SpecialEventDialog::reject()
{
    if (m_saving || m_picturesCard->uploading()) {
        return;
    }
    AppDialog::reject();
}

void SpecialEventDialog::changeEvent(QEvent *event)
{
    AppDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void SpecialEventDialog::showEvent(QShowEvent *event)
{
    AppDialog::showEvent(event);
    followRebuilds(this, m_rebuildConnected, &SpecialEventDialog::restyle);
}

void SpecialEventDialog::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setWindowTitle(texts.specialEvents);
    setTitle(texts.specialEvents);
    m_title->setLabel(texts.titleLogbook);
    m_description->setLabel(texts.descriptionLogbook);
    if (m_saveButton != nullptr) {
        m_saveButton->setToolTip(texts.save);
        m_saveButton->setAccessibleName(texts.save);
    }
    m_closeButton->setToolTip(texts.close);
    m_closeButton->setAccessibleName(texts.close);
    m_dateButton->setAccessibleName(texts.date);
    // The chooser's labels are built as plain strings, so the items must be made again for the new
    // language.
    showKind();
}

void SpecialEventDialog::restyle()
{
    const QColor surface = colorOr(AppState::instance().colors.surface, QColor(0xFFEAF0F7));
    m_kindCard->setStyleSheet(
        QStringLiteral("QFrame#kindCard { background: %1; border-radius: 12px; }").arg(cssRgba(surface)));
    // The kind icon is a pixmap drawn in the text colour at the current scale, so it has to be
    // drawn again too.
    showKind();
}

// Brings chooser and icon in line with m_kind and the custom names. The items are rebuilt from the
// user's current types before the value is set, so that it can match one of them. A temporary
// event carries the unsaved kind to the icon drawing.
void SpecialEventDialog::showKind()
{
    m_kindChooser->setItems(kindChoices(m_openedKind, AppState::instance().user.customEventTypes));
    m_kindChooser->setValue(kindValue(m_kind, m_customTypeName));
    LogbookSpecialEvent shown;
    shown.eventType = m_kind;
    shown.customIconName = m_customIconName;
    const int size = qRound(24 * iconScale());
    const QColor text = colorOr(AppState::instance().colors.text, QColor(Qt::black));
    m_kindIcon->setPixmap(shown.icon(text, size).pixmap(size, size));
    m_kindChooser->updateGeometry();
}

void SpecialEventDialog::showDateTime()
{
    m_dateButton->setText(m_dateTime.toString(kDateTimeFormat));
}

// Call this whenever m_saving or the upload state changes. An upload blocks only save and close,
// leaving the fields editable; a save also disables the whole content.
void SpecialEventDialog::updateBusy()
{
    const bool busy = m_saving || m_picturesCard->uploading();
    if (m_saveButton != nullptr) {
        m_saveButton->setEnabled(!busy);
    }
    m_closeButton->setEnabled(!busy);
    if (QWidget *content = contentBox()->widget()) {
        // The values stay as they were checked while the save runs.
        content->setEnabled(!m_saving);
    }
}

// Opens the dialog and returns `event` after a confirmed edit, or null when there was no event or
// the dialog was left without saving.
QCoro::Task<LogbookSpecialEvent *>
showSpecialEventDialog(QWidget *context, CruisesData cruise, LogbookSpecialEvent *event, RecordDialogOptions options)
{
    if (event == nullptr) {
        co_return nullptr;
    }
    const bool withScreen = context != nullptr;
    QPointer<QWidget> screen(context);
    auto *dialog = new SpecialEventDialog(context, std::move(cruise), event, options);
    // Fetched before the wait, because the dialog may no longer exist afterwards while the
    // controller is still needed for discarding.
    const std::shared_ptr<SpecialEventPicturesController> pictures = dialog->picturesController();
    const QVariant result = co_await openDialog(dialog);
    // Confirm closes with true, which makes the result valid; an invalid result therefore means
    // that nothing was saved.
    if (result.isValid()) {
        co_return event;
    }
    // Discarding runs with a living context or when none was given from the start. If a given
    // context was destroyed during the wait, it is skipped; `withScreen` tells these two null
    // cases apart.
    if (!withScreen || screen != nullptr) {
        co_await pictures->discard(screen);
    }
    co_return nullptr;
}

QCoro::Task<LogbookSpecialEvent *>
showSpecialEventDialog(QWidget *context, CruisesData cruise, LogbookSpecialEvent *event)
{
    const RecordDialogOptions options;
    auto task = showSpecialEventDialog(context, std::move(cruise), event, options);
    co_return co_await std::move(task);
}

} // namespace velmar
