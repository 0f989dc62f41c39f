// Gallery pictures of the logbook's event dialogs: the special-event dialog new, filled (with its pictures),
// read-only and with a position that does not read, the radio-message dialog new, filled and read-only, and
// the time picker. The pictures are drawn here and put into the image cache, so nothing asks a backend.
#include "app/app_state.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/time_picker.h"
#include "cruises/storage_image_view.h"
#include "gallery.h"
#include "logbook/radio_message_dialog.h"
#include "logbook/special_event_dialog.h"
#include "logbook/special_event_pictures.h"
#include "platform/async/async.h"
#include "platform/images/image_cache.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Shows the special-event and radio-message dialogs in several states, and the time picker. The
// event entries prepare a record, and openEventDialog then sets the user's event types, fills the
// picture controller from drawn images in the image cache, opens the dialog and waits for its
// tiles. Some of them scroll on to the position card afterwards. The records are static objects
// that the dialogs point to, and they are reset for each picture. The cruise and the moment 15:40
// on 14 June 2025 are shared by the event pictures.
const QDateTime kEventsShownAt(QDate(2025, 6, 14), QTime(15, 40));

// A sea scene: sky, water and a dolphin's fin whose place and colours depend on `seed`.
QByteArray eventPicture(int seed)
{
    const QColor skies[] = {QColor(0xFF8EC5E8), QColor(0xFFF2A65A), QColor(0xFF6FB1D9), QColor(0xFF9FB8C9)};
    const QColor seas[] = {QColor(0xFF1E4E79), QColor(0xFF23395B), QColor(0xFF0F6C8C), QColor(0xFF4A6478)};
    QImage image(900, 600, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 360);
    // Colours repeat after four seeds and the fin's place after three, so seeds 0 to 3 all differ:
    // seed 3 has the fin of seed 0 under another sky. The seed must not be negative, since the
    // remainder is used as an index.
    sky.setColorAt(0, skies[seed % 4]);
    sky.setColorAt(1, skies[seed % 4].lighter(140));
    painter.fillRect(QRect(0, 0, 900, 360), sky);
    painter.fillRect(QRect(0, 360, 900, 240), seas[seed % 4]);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 44, 52));
    // The left edge of the fin: 220, 380 or 540. It is 120 wide, so it ends at 660 at most, inside
    // the 900 pixels.
    const double x = 220 + 160 * (seed % 3);
    QPolygonF fin;
    fin << QPointF(x, 380) << QPointF(x + 60, 280) << QPointF(x + 120, 380);
    painter.drawPolygon(fin);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 88);
    return bytes;
}

// `count` stored pictures of the event, drawn into the image cache under the keys their views read.
QList<PicturesData> cachedEventPictures(const QString &eventId, int count)
{
    QList<PicturesData> pictures;
    for (int index = 0; index < count; ++index) {
        PicturesData picture = PicturesData::empty();
        picture.id = QStringLiteral("gallery-event-picture-%1").arg(index);
        picture.name = QStringLiteral("IMG_%1.jpg").arg(5200 + index);
        picture.nameUuid = QStringLiteral("event-picture-%1.jpg").arg(index);
        picture.storageId = eventId;
        picture.storageName = SpecialEventPicturesController::kBucket;
        // One minute apart, so four pictures run from 15:40 to 15:43.
        picture.pictureGetDate = kEventsShownAt.addSecs(60 * index);
        // Built from the fields of the picture record itself, so that the record and the cached
        // bytes belong together. It has to happen before the tiles look for their images.
        ImageCacheManager::instance().put(picture.storageName + QLatin1Char('/')
                                              + storageObjectPath(picture.storageId, picture.nameUuid),
                                          eventPicture(index));
        pictures.append(picture);
    }
    return pictures;
}

CruisesData eventsCruise()
{
    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.name = QStringLiteral("Kornati 2025");
    return cruise;
}

void sampleEventTypes()
{
    // Replaces the list in the shared state, so each event dialog starts with the same two types
    // whatever was shown before. filledEvent uses the first one, "Dolphins", by name.
    AppState::instance().user.customEventTypes = {
        CustomEventType{QStringLiteral("Dolphins"), QStringLiteral("dolphin"), QStringLiteral("Dolphins alongside")},
        CustomEventType{QStringLiteral("Fishing"), QStringLiteral("fish"), QString()},
    };
}

LogbookSpecialEvent *newEvent()
{
    // Static because the dialog keeps working with the pointer after this function returns. The
    // assignment below clears what an earlier dialog may have changed. Each call returns the same
    // object, so a further call also resets the record of a dialog that is still open.
    static LogbookSpecialEvent event;
    event = LogbookSpecialEvent();
    event.id = QStringLiteral("gallery-event-new");
    event.eventDateTime = PreciseDateTime{kEventsShownAt};
    return &event;
}

LogbookSpecialEvent *filledEvent()
{
    static LogbookSpecialEvent event;
    event = LogbookSpecialEvent();
    event.id = QStringLiteral("gallery-event-filled");
    event.eventType = LogbookSpecialEventType::custom;
    event.customTypeName = QStringLiteral("Dolphins");
    event.customIconName = QStringLiteral("dolphin");
    event.title = QStringLiteral("Dolphins alongside");
    event.description =
        QStringLiteral("A group of about ten dolphins rode the bow wave for twenty minutes off the north cape.");
    event.eventDateTime = PreciseDateTime{kEventsShownAt};
    event.latitude = 43.812345;
    event.longitude = 15.234567;
    // Matches the 4 that the entries with this event pass to openEventDialog; change both
    // together.
    event.pictureCount = 4;
    return &event;
}

// The dialog for `event`, its pictures shown as a finished load leaves them, opened over the root; with
// `scrollToPictures` its content is scrolled down to the pictures card.
SpecialEventDialog *
openEventDialog(QWidget *root, LogbookSpecialEvent *event, int pictures, RecordDialogOptions options)
{
    sampleEventTypes();
    auto *dialog = new SpecialEventDialog(root, eventsCruise(), event, options);
    // The pictures are handed over as if a load had finished, then the card is refreshed, and only
    // then does the dialog open, so it appears with its tiles in place.
    dialog->picturesController()->setLoadedPictures(cachedEventPictures(event->id, pictures));
    dialog->picturesCard()->refresh();
    dialog->open();
    // Limits the wait to five seconds, so that a tile that never finishes cannot stop the gallery.
    const QDeadlineTimer deadline(5000);
    const auto loading = [dialog] {
        // One loading tile is enough to go on waiting. Without pictures there are no tiles, the
        // answer is false and the wait ends at once.
        for (const EventPictureTile *tile : dialog->picturesCard()->tiles()) {
            if (tile->view()->state() == StorageImageView::State::loading) {
                return true;
            }
        }
        return false;
    };
    while (loading() && !deadline.hasExpired()) {
        // Waiting this way runs the event loop, which the tiles need to get on with loading.
        QTest::qWait(20);
    }
    return dialog;
}

void scrollEventDialogTo(AppDialog *dialog, QWidget *part)
{
    // Gives the layout time to settle, as the scroll position is worked out from the part's place
    // in the content.
    QTest::qWait(20);
    // Keeps a margin of 12 pixels above and below the part and none at the sides.
    dialog->contentBox()->ensureWidgetVisible(part, 0, 12);
}

RadioMessage *filledMessage()
{
    static RadioMessage message;
    message = RadioMessage();
    message.id = QStringLiteral("gallery-radio-filled");
    message.radioMessageCategory = RadioMessageCategory::safety;
    message.radioMessageType = RadioMessageType::allShips;
    message.radioMessageDirection = RadioMessageDirection::received;
    message.radioMessage =
        QStringLiteral("Securité, securité: navigational warning, unlit buoy adrift two miles west of the light.");
    // Given directly in UTC, so the stored time does not depend on the zone of the machine.
    message.messageTimeUtc = PreciseDateTime{QDateTime(QDate(2025, 6, 14), QTime(13, 5), Qt::UTC)};
    message.latitude = 43.701234;
    message.longitude = 15.853456;
    return &message;
}

} // namespace

VELMAR_GALLERY_ENTRY("dialog-special-event-new", [](QWidget *root) -> QWidget * {
    return openEventDialog(root, newEvent(), 0, RecordDialogOptions());
});

VELMAR_GALLERY_ENTRY("dialog-special-event-filled", [](QWidget *root) -> QWidget * {
    return openEventDialog(root, filledEvent(), 4, RecordDialogOptions());
});

// The lower half: the pictures card with its thumbnails and the position.
VELMAR_GALLERY_ENTRY("dialog-special-event-pictures", [](QWidget *root) -> QWidget * {
    SpecialEventDialog *dialog = openEventDialog(root, filledEvent(), 4, RecordDialogOptions());
    scrollEventDialogTo(dialog, dialog->positionCard());
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-special-event-read-only", [](QWidget *root) -> QWidget * {
    RecordDialogOptions options;
    options.readOnly = true;
    SpecialEventDialog *dialog = openEventDialog(root, filledEvent(), 4, options);
    scrollEventDialogTo(dialog, dialog->positionCard());
    return dialog;
});

// A latitude that does not read and a longitude beyond 180, after the save button.
VELMAR_GALLERY_ENTRY("dialog-special-event-position-error", [](QWidget *root) -> QWidget * {
    SpecialEventDialog *dialog = openEventDialog(root, newEvent(), 0, RecordDialogOptions());
    dialog->positionCard()->latitudeField()->setText(QStringLiteral("5-"));
    dialog->positionCard()->longitudeField()->setText(QStringLiteral("181"));
    // The texts have to be in the fields before this, so that confirm checks them. It is started
    // without being awaited, and the short wait in scrollEventDialogTo gives it time to show its
    // messages before the picture.
    startDetached(dialog->confirm());
    scrollEventDialogTo(dialog, dialog->positionCard());
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-radio-message-new", [](QWidget *root) -> QWidget * {
    // Static for the same reason as in filledMessage: the dialog holds a pointer to it beyond the
    // end of this function.
    static RadioMessage message;
    message = RadioMessage();
    message.id = QStringLiteral("gallery-radio-new");
    message.messageTimeUtc = PreciseDateTime{QDateTime(QDate(2025, 6, 14), QTime(13, 5), Qt::UTC)};
    auto *dialog = new RadioMessageDialog(root, eventsCruise(), &message, RecordDialogOptions());
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-radio-message-filled", [](QWidget *root) -> QWidget * {
    auto *dialog = new RadioMessageDialog(root, eventsCruise(), filledMessage(), RecordDialogOptions());
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-radio-message-read-only", [](QWidget *root) -> QWidget * {
    RecordDialogOptions options;
    options.readOnly = true;
    auto *dialog = new RadioMessageDialog(root, eventsCruise(), filledMessage(), options);
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-time-picker", [](QWidget *root) -> QWidget * {
    TimePickRequest request;
    request.initial = QTime(15, 40);
    request.title = AppState::instance().texts.timeOfDay;
    // The picker's task ends only when a time is chosen or the dialog closes, so it runs detached
    // while the entry goes on. The widget and the request are passed as parameters, which the
    // coroutine keeps in its own frame; captures would be lost with the temporary lambda.
    startDetached([](QWidget *context, TimePickRequest request) -> QCoro::Task<> {
        auto ask = pickTime(context, request);
        co_await std::move(ask);
    }(root, request));
    QTest::qWait(20);
    const QList<AppDialog *> open = openDialogs();
    // pickTime does not hand out its dialog, so the last one in the list of open dialogs is taken;
    // with none open, the root is shown instead.
    return open.isEmpty() ? root : open.last();
});

} // namespace velmar::gallery
