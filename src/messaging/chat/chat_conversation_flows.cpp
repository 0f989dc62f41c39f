// The conversation screen's flows beyond plain text: pictures and files, editing and deleting own messages,
// clearing the history and sharing a cruise with the support account.
#include "app/app_state.h"
#include "app/file_opening.h"
#include "app/navigator.h"
#include "app/widgets/cards.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/global_cruise_list.h"
#include "cruises/pdf_image_service.h"
#include "cruises/storage_image_view.h"
#include "messaging/chat/chat_attachment_widgets.h"
#include "messaging/chat/chat_attachments.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat/chat_message_list.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/images/image_decoding.h"
#include "platform/log/logger.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace velmar
{
namespace
{

const QString kFlowClass = QStringLiteral("ChatConversationScreen - ");
const QString kDateFormat = QStringLiteral("dd.MM.yyyy");
constexpr int kHoursDay = 24;
// 7 × 24 hours.
constexpr int kHoursWeek = 168;

Logger &flowLog()
{
    return AppState::instance().logger();
}

// One row of a sheet. The key is what the sheet returns when the row is tapped, so it must not be
// empty: an empty result means that the sheet was dismissed.
struct SheetEntry {
    QString objectName;
    QString icon; // a community icon name
    QString title;
    std::optional<QString> subtitle;
    QString key;
};

// A bottom sheet of entries; the key of the chosen one, or empty when the sheet was dismissed.
QCoro::Task<QString> chooseFromSheet(QWidget *context, QString objectName, QString heading, QList<SheetEntry> entries)
{
    auto *sheet = new AppDialog(context);
    sheet->setObjectName(objectName);
    sheet->setPlacement(AppDialog::Placement::bottomSheet);
    if (!heading.isEmpty()) {
        sheet->setTitle(heading);
    }
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    SelectableListTile *first = nullptr;
    for (const SheetEntry &entry : std::as_const(entries)) {
        SelectableListTileOptions options;
        options.title = entry.title;
        options.subtitle = entry.subtitle;
        options.icon = InputIcon{entry.icon, InputIcon::Font::mdi};
        // The tap handler runs long after the loop has moved on, so it holds its own copy of the
        // key instead of a reference to the loop variable.
        const QString key = entry.key;
        options.onTap = [sheet, key] {
            sheet->closeWith(key);
        };
        auto *tile = new SelectableListTile(options);
        tile->setObjectName(entry.objectName);
        tile->setAccessibleName(entry.title);
        column->addWidget(tile);
        if (first == nullptr) {
            first = tile;
        }
    }
    // The tiles keep the height of their size hints, which can be more than their height for the sheet's
    // width: the sheet is never lower than that, so that it shows every entry without scrolling. Polished
    // first, so that the hints are those of the tiles' own fonts.
    content->ensurePolished();
    content->setMinimumHeight(content->sizeHint().height());
    sheet->setContent(content, AppDialog::ContentHeight::content);
    // Focus goes to the first entry once the tiles are part of the sheet; with an empty list there
    // is nothing to focus.
    if (first != nullptr) {
        first->setFocus();
    }
    const QVariant answer = co_await openDialog(sheet);
    // Closing without a key leaves the variant invalid, which callers receive as an empty string
    // that matches none of their choices.
    co_return answer.isValid() ? answer.toString() : QString();
}

// Deletes a single file that no message needs, because its message was deleted or not sent. The
// service logs its failures instead of raising, so callers may await this without a try block and
// go on with their own steps; an empty path causes no request.
QCoro::Task<> removeAttachment(ChatAttachmentStorage storage, QString path)
{
    QStringList paths;
    paths.append(path);
    co_await ChatAttachmentService::remove(std::move(storage), std::move(paths));
}

QString pictureObjectPath(const PicturesData &picture)
{
    return storageObjectPath(picture.storageId, picture.nameUuid);
}

// Removes uploaded pictures that no message and no gallery entry points to; never raises.
QCoro::Task<> removeUnusedPictures(std::function<QCoro::Task<>(QStringList)> removePictures, QStringList paths)
{
    if (paths.isEmpty()) {
        co_return;
    }
    try {
        co_await removePictures(paths);
    } catch (...) {
        flowLog().error(kFlowClass + QStringLiteral("uploadImage: the unused pictures stay in storage: ")
                        + errorText(std::current_exception()));
    }
}

// A received picture, scaled down to fit the dialog.
QWidget *picturePreview(const QByteArray &bytes)
{
    auto *label = new QLabel();
    label->setObjectName(QStringLiteral("chatPicturePreview"));
    label->setAlignment(Qt::AlignCenter);
    const QImage image = decodeImage(bytes, 0);
    // Bytes that cannot be decoded leave the label without a picture, so the dialog still opens,
    // but blank.
    if (!image.isNull()) {
        // Scaled only when one side is over its limit, so small pictures are not enlarged. Were
        // the limits 600 × 400, a picture of 1200 × 400 would become 600 × 200, while one of 300 ×
        // 200 would stay as it is.
        label->setPixmap(QPixmap::fromImage(
            image.size().width() > AppDialog::kContentWidth || image.size().height() > AppDialog::kContentHeight
                ? image.scaled(
                    AppDialog::kContentWidth, AppDialog::kContentHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : image));
    }
    return label;
}

} // namespace

// ---- Pictures ----

QCoro::Task<> ChatConversationScreen::choosePicture()
{
    // The screen can be destroyed while this coroutine waits; self is then null, and it must be
    // tested after a wait before this or a member is touched. The texts belong to the AppState and
    // not to the screen, so the reference does not depend on self. The other flows here follow the
    // same pattern.
    QPointer<ChatConversationScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QList<SheetEntry> entries{{QStringLiteral("chatPictureFromGallery"),
                                     QStringLiteral("imageMultiple"),
                                     texts.fromCruiseGallery,
                                     std::nullopt,
                                     QStringLiteral("gallery")},
                                    {QStringLiteral("chatPictureUpload"),
                                     QStringLiteral("imagePlus"),
                                     texts.uploadImage,
                                     std::nullopt,
                                     QStringLiteral("upload")}};
    auto sheet = chooseFromSheet(this, QStringLiteral("chatPictureSheet"), QString(), entries);
    const QString choice = co_await std::move(sheet);
    if (!self) {
        co_return;
    }
    if (choice == QStringLiteral("gallery")) {
        co_await pickImageFromGallery();
    } else if (choice == QStringLiteral("upload")) {
        co_await uploadImage();
    }
}

QCoro::Task<> ChatConversationScreen::pickImageFromGallery()
{
    QPointer<ChatConversationScreen> self(this);
    Navigator *navigator = Navigator::of(this);
    // The picker is built from the request's cruise and pushed on the navigator, so without either
    // of them the flow ends silently.
    if (!m_request.cruise || navigator == nullptr) {
        co_return;
    }
    auto *picker = new CruiseGalleryPickerScreen(*m_request.cruise, m_services.galleryPictures);
    const std::shared_ptr<Completion<QVariant>> picked = navigator->pushForResult(picker, Navigator::Transition::none);
    const QVariant answer = co_await picked->wait();
    const QString path = answer.toString();
    // Leaving the picker without a choice gives an answer that converts to an empty path, which
    // counts as cancelling.
    if (!self || path.isEmpty()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    // Whatever is already typed in the input becomes the proposed caption. The flag after the
    // preview is true only in uploadImage, the one flow that reads saveToGallery from the result.
    auto caption =
        showChatCaptionDialog(this,
                              m_input->toPlainText().trimmed(),
                              PdfImageService::getImageFromStorage(path, kChatPicturesBucket, 1200, ImageFit::cover),
                              false,
                              texts.fromCruiseGallery);
    const std::optional<ChatCaptionResult> result = co_await std::move(caption);
    if (!self || !result) {
        co_return;
    }
    // Cleared only after the caption was confirmed, because the dialog has taken the text over;
    // cancelling the dialog leaves the typed text in the input.
    clearTextField(m_input);
    const bool sent = co_await sendImage(path, result->text);
    // sendImage has already logged the failure and taken the message out of the list, so only the
    // notice to the user remains.
    if (!sent && self) {
        co_await tellNotSent();
    }
}

QCoro::Task<> ChatConversationScreen::uploadImage()
{
    QPointer<ChatConversationScreen> self(this);
    if (!m_request.cruise) {
        co_return;
    }
    const QString cruiseId = m_request.cruise->id;
    // Copied before the first wait. If the screen is destroyed during the upload, m_services goes
    // with it, but the new pictures must still be removed.
    const auto removePictures = m_services.removePictures;
    const auto savePictures = m_services.savePictures;
    auto uploading = m_services.uploadPictures(QPointer<QWidget>(this), cruiseId);
    const QList<PicturesData> pictures = co_await std::move(uploading);
    if (pictures.isEmpty()) {
        co_return;
    }
    // Built in the order of the pictures, so paths.first() belongs to pictures.first() in the
    // preview, and the loop below sends them in that same order.
    QStringList paths;
    for (const PicturesData &picture : pictures) {
        paths.append(pictureObjectPath(picture));
    }
    if (!self) {
        // Nothing is sent, and nothing else points to the new pictures.
        co_await removeUnusedPictures(removePictures, paths);
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    const PicturesData &first = pictures.first();
    // Only the first picture is previewed, although one caption dialog serves the whole upload. A
    // picture without a storage name is looked up in the bucket of cruise pictures.
    auto caption = showChatCaptionDialog(
        this,
        m_input->toPlainText().trimmed(),
        PdfImageService::getImageFromStorage(paths.first(),
                                             first.storageName.isEmpty() ? kChatPicturesBucket : first.storageName,
                                             1200,
                                             ImageFit::cover),
        true,
        texts.uploadImage);
    const std::optional<ChatCaptionResult> result = co_await std::move(caption);
    // No message has been sent yet, so cancelling and losing the screen both mean that all the
    // uploaded pictures are removed.
    if (!self || !result) {
        co_await removeUnusedPictures(removePictures, paths);
        co_return;
    }
    clearTextField(m_input);
    bool inGallery = false;
    if (result->saveToGallery) {
        auto saving = savePictures(QPointer<QWidget>(this), pictures, cruiseId);
        inGallery = co_await std::move(saving);
        // A failed gallery entry does not stop the sending. It leaves inGallery false, which
        // decides further down whether pictures that could not be sent are deleted.
        if (!inGallery) {
            flowLog().error(kFlowClass + QStringLiteral("uploadImage: the pictures were not entered in the gallery"));
        }
        if (!self) {
            co_return;
        }
    }
    // Each picture becomes a message of its own, sent only after the previous one has succeeded,
    // which keeps their order. The caption goes with the first: three pictures with the caption
    // "Hi" give one message with "Hi" and two without text.
    for (qsizetype at = 0; at < paths.size(); ++at) {
        const QString path = paths.at(at);
        const QString text = at == 0 ? result->text : QString();
        auto sending = sendImage(path, text);
        const bool sent = co_await std::move(sending);
        if (!sent) {
            // The pictures from the failed one on are referenced by nothing unless they are in the gallery.
            if (!inGallery) {
                // Starts at the failed picture: with paths {a, b, c} and a failure at index 1, b
                // and c are removed, while a stays because a sent message points to it.
                const QStringList unsent = paths.mid(at);
                co_await removeUnusedPictures(removePictures, unsent);
            }
            if (self) {
                co_await tellNotSent();
            }
            co_return;
        }
        if (!self) {
            co_return;
        }
    }
}

// Shows the message at once and takes it back if sending fails. The result is returned even when
// the screen was destroyed meanwhile, so that uploadImage can still clean up the storage. An empty
// path gives false without showing anything.
QCoro::Task<bool> ChatConversationScreen::sendImage(QString path, QString caption)
{
    if (path.isEmpty()) {
        co_return false;
    }
    QPointer<ChatConversationScreen> self(this);
    ChatMessage message = outgoing(caption);
    message.imagePath = path;
    showOutgoing(message);
    auto send = m_services.send(message);
    try {
        co_await std::move(send);
        co_return true;
    } catch (...) {
        flowLog().error(kFlowClass + QStringLiteral("_sendImage: ") + errorText(std::current_exception()));
    }
    // The message is found again by the id it was shown with. Without the screen there is no list
    // left to correct, only the result to report.
    if (self) {
        takeBack(message.id);
    }
    co_return false;
}

// ---- Files ----

QCoro::Task<> ChatConversationScreen::attachFile()
{
    QPointer<ChatConversationScreen> self(this);
    // A copy, because the uploaded file may have to be deleted after the screen and its m_services
    // are gone.
    const ChatAttachmentStorage storage = m_services.attachments;
    const AppTexts &texts = AppState::instance().texts;
    std::optional<ChatAttachmentUpload> upload;
    // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and
    // the dialog is awaited after it. The clearing and granting flows below use a flag for the
    // same reason.
    bool failed = false;
    try {
        auto picking = ChatAttachmentService::pickAndUpload(storage, QPointer<QWidget>(this), m_request.conversationId);
        upload = co_await std::move(picking);
    } catch (...) {
        failed = true; // logged by the service
    }
    if (failed) {
        if (self) {
            co_await showInfoDialog(this, texts.fileCouldNotUploaded, texts.unfortunatelyErrorOccurred);
        }
        co_return;
    }
    // Nothing was picked, or the picker itself failed, which the service has logged; no dialog is
    // shown in either case.
    if (!upload) {
        co_return;
    }
    // The file is in storage by now but no message points to it, so it is removed before the flow
    // ends.
    if (!self) {
        co_await removeAttachment(storage, upload->path);
        co_return;
    }
    // The upload has just put the bytes in the cache, so the preview normally needs no download; a
    // file too large for the cache is fetched. The loader captures the storage by value and so
    // does not depend on the screen.
    auto *preview = new ChatAttachmentPreview(upload->name, upload->path, [storage](QString path) {
        return ChatAttachmentService::load(storage, std::move(path));
    });
    auto caption = showChatCaptionDialog(this, m_input->toPlainText().trimmed(), preview, false, texts.attachFile);
    const std::optional<ChatCaptionResult> result = co_await std::move(caption);
    if (!self || !result) {
        co_await removeAttachment(storage, upload->path);
        co_return;
    }
    clearTextField(m_input);
    // From here on sendAttachment is responsible for the stored file and deletes it if the message
    // cannot be sent.
    co_await sendAttachment(result->text, upload->name, upload->path);
}

// Works like sendImage, but finishes the failure case itself: it removes the file, takes the
// message back and tells the user, so the caller has nothing to check.
QCoro::Task<> ChatConversationScreen::sendAttachment(QString caption, QString name, QString path)
{
    QPointer<ChatConversationScreen> self(this);
    const ChatAttachmentStorage storage = m_services.attachments;
    ChatMessage message = outgoing(caption);
    message.attachmentPath = path;
    message.attachmentName = name;
    showOutgoing(message);
    auto send = m_services.send(message);
    try {
        co_await std::move(send);
        co_return;
    } catch (...) {
        flowLog().error(kFlowClass + QStringLiteral("_sendAttachment: ") + errorText(std::current_exception()));
    }
    // Done before the test of self, because the file has to go even when the screen no longer
    // exists; the local copy of the storage functions makes that possible.
    co_await removeAttachment(storage, path);
    if (!self) {
        co_return;
    }
    takeBack(message.id);
    co_await tellNotSent();
}

QCoro::Task<> ChatConversationScreen::showPicture(QString messageId)
{
    const std::optional<ChatMessage> message = listed(messageId);
    // The message is looked up by id when it is tapped, since it may have left the list or been
    // marked deleted after its bubble was drawn.
    if (!message || message->deleted || message->imagePath.isEmpty()) {
        co_return;
    }
    StorageImageView *view = PdfImageService::getImageFromStorage(
        message->imagePath, kChatPicturesBucket, std::nullopt, ImageFit::scaleDown);
    auto preview = showPicturePreviewDialog(QPointer<QWidget>(this), view);
    co_await std::move(preview);
}

QCoro::Task<> ChatConversationScreen::openAttachment(QString messageId)
{
    QPointer<ChatConversationScreen> self(this);
    const std::optional<ChatMessage> message = listed(messageId);
    if (!message || message->deleted || !message->hasAttachment()) {
        co_return;
    }
    const ChatAttachmentStorage storage = m_services.attachments;
    const QString path = message->attachmentPath;
    const QString name = message->attachmentName;
    // The sender's file name decides the branch, not the stored path. Pictures are shown in a
    // dialog inside the app, and one that cannot be loaded opens nothing; all other files are
    // handed on through a temporary file.
    if (isChatPictureName(name)) {
        const std::optional<QByteArray> bytes = co_await ChatAttachmentService::load(storage, path);
        if (self && bytes && !bytes->isEmpty()) {
            QWidget *preview = picturePreview(*bytes);
            auto showing = showContentDialog(this, preview);
            co_await std::move(showing);
        }
        co_return;
    }
    // The load reports failure as an empty optional instead of raising, so the overlay is hidden
    // after a failed download too, and before a dialog or another program opens.
    SafeLoaderOverlay::forContext(this).show();
    const std::optional<QByteArray> bytes = co_await ChatAttachmentService::load(storage, path);
    if (self) {
        SafeLoaderOverlay::forContext(this).hide();
    }
    // A file of zero bytes is treated like a failed download and gets the same notice.
    if (!bytes || bytes->isEmpty()) {
        if (self) {
            const AppTexts &texts = AppState::instance().texts;
            co_await showInfoDialog(this, texts.fileCouldNotOpened, texts.unfortunatelyErrorOccurred);
        }
        co_return;
    }
    // Reduced to a safe name in a private folder; only documents and pictures are opened, anything else is
    // offered for saving.
    const QString openName = chatAttachmentOpenName(name, path);
    auto opening = openBytesAsTempFile(*bytes, openName);
    co_await std::move(opening);
}

// ---- Message actions ----

QCoro::Task<> ChatConversationScreen::showMessageActions(QString messageId)
{
    QPointer<ChatConversationScreen> self(this);
    const std::optional<ChatMessage> message = listed(messageId);
    const QString userId = AppState::instance().user.id;
    // Only the user's own messages that are not deleted have actions. The test for an empty user
    // id is needed because without it a message with an empty sender would count as one's own when
    // no user is set.
    if (!message || message->deleted || userId.isEmpty() || message->senderId != userId) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    const QList<SheetEntry> entries{
        {QStringLiteral("chatMessageEdit"), QStringLiteral("pencil"), texts.edit, std::nullopt, QStringLiteral("edit")},
        {QStringLiteral("chatMessageDelete"),
         QStringLiteral("delete"),
         texts.deleteMessaging,
         std::nullopt,
         QStringLiteral("delete")}};
    auto sheet = chooseFromSheet(this, QStringLiteral("chatMessageActions"), QString(), entries);
    const QString choice = co_await std::move(sheet);
    if (!self) {
        co_return;
    }
    if (choice == QStringLiteral("edit")) {
        co_await editMessage(messageId);
    } else if (choice == QStringLiteral("delete")) {
        co_await deleteMessage(messageId);
    }
}

QCoro::Task<> ChatConversationScreen::editMessage(QString messageId)
{
    QPointer<ChatConversationScreen> self(this);
    const std::optional<ChatMessage> shown = listed(messageId);
    if (!shown) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto asking = showTextInputDialog(this, QString(), texts.editMessage, shown->text);
    const QString answer = (co_await std::move(asking)).trimmed();
    if (!self) {
        co_return;
    }
    // Read again, since the message may have changed or disappeared while the dialog was open.
    // This newer copy is what the answer is compared with and what is restored if saving fails.
    const std::optional<ChatMessage> before = listed(messageId);
    // An empty answer does not blank the message, and an unchanged one is not sent. The answer is
    // trimmed first, so "Hi " for a message "Hi" counts as unchanged.
    if (!before || answer.isEmpty() || answer == before->text) {
        co_return;
    }
    ChatMessage changed = *before;
    changed.text = answer;
    // Also serves as a mark of this very edit: after a failure it tells whether the listed message
    // is still the one put in here.
    changed.editedAt = QDateTime::currentDateTime();
    // The new text is shown before the service has confirmed it; a failure below puts the old
    // message back.
    m_model->replace(changed);
    auto edit = m_services.edit(messageId, answer);
    try {
        co_await std::move(edit);
        co_return;
    } catch (...) {
        flowLog().error(kFlowClass + QStringLiteral("_editMessage: ") + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    // Back as it was, unless the message has changed again meanwhile.
    const std::optional<ChatMessage> now = listed(messageId);
    // Both fields are compared because a later edit could have produced the same text at another
    // time.
    if (now && now->text == changed.text && now->editedAt == changed.editedAt) {
        m_model->replace(*before);
    }
    co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

QCoro::Task<> ChatConversationScreen::deleteMessage(QString messageId)
{
    QPointer<ChatConversationScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto asking = showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) {
        co_return;
    }
    // Fetched only after the confirmation, so it reflects the message as it is now. It keeps the
    // text and the attachment path for restoring and for removing the file.
    const std::optional<ChatMessage> before = listed(messageId);
    if (!before) {
        co_return;
    }
    // Copied before the wait, so the attachment can be removed even if the screen closes during
    // the deletion.
    const ChatAttachmentStorage storage = m_services.attachments;
    ChatMessage changed = *before;
    changed.deleted = true;
    changed.text.clear();
    m_model->replace(changed);
    auto remove = m_services.remove(messageId);
    try {
        // The message goes first and its file second: if the first step fails, the file is still
        // there for the restored message. Removing the file does not raise, so a storage failure
        // cannot bring the deleted message back into the list.
        co_await std::move(remove);
        // A file of a support chat goes with its message; a picture stays in the cruise's gallery storage.
        if (before->hasAttachment()) {
            co_await removeAttachment(storage, before->attachmentPath);
        }
        co_return;
    } catch (...) {
        flowLog().error(kFlowClass + QStringLiteral("_deleteMessage: ") + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    const std::optional<ChatMessage> now = listed(messageId);
    // Restored only while it is still listed and marked deleted, so that a newer state of the
    // message is not overwritten.
    if (now && now->deleted) {
        m_model->replace(*before);
    }
    co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

QCoro::Task<> ChatConversationScreen::chooseClearing()
{
    QPointer<ChatConversationScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QList<SheetEntry> entries{{QStringLiteral("chatClearAll"),
                                     QStringLiteral("deleteSweep"),
                                     texts.deleteEntireHistory,
                                     std::nullopt,
                                     QStringLiteral("all")},
                                    {QStringLiteral("chatClearOlder"),
                                     QStringLiteral("calendarRemove"),
                                     texts.deleteMessagesOlderThanDate,
                                     std::nullopt,
                                     QStringLiteral("older")}};
    auto sheet = chooseFromSheet(this, QStringLiteral("chatClearingSheet"), QString(), entries);
    const QString choice = co_await std::move(sheet);
    if (!self) {
        co_return;
    }
    if (choice == QStringLiteral("all")) {
        co_await clearConversation(std::nullopt);
    } else if (choice == QStringLiteral("older")) {
        const QDate today = QDate::currentDate();
        auto picking = pickDate(
            this, DatePickRequest{today.addDays(-30), QDate(2020, 1, 1), today, texts.deleteMessagesOlderThanDate});
        const std::optional<QDate> day = co_await std::move(picking);
        // The day must be tested before it is passed on: clearConversation takes a missing day as
        // the order to clear the entire history, so a cancelled date picker has to end here.
        if (self && day) {
            co_await clearConversation(day);
        }
    }
}

// Without a day the whole history is cleared, with a day only what is older. The choice is
// repeated in the confirmation, because the deletion affects all participants.
QCoro::Task<> ChatConversationScreen::clearConversation(std::optional<QDate> day)
{
    QPointer<ChatConversationScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString choice = day ? texts.deleteMessagesOlderThanDate + QStringLiteral(": ") + day->toString(kDateFormat)
                               : texts.deleteEntireHistory;
    auto asking = showConfirmDialog(texts.cancel,
                                    texts.yes,
                                    choice + QStringLiteral("\n\n") + texts.messagesPermanentlyDeletedAllParticipants,
                                    this,
                                    texts.deleteChatHistory);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) {
        co_return;
    }
    std::optional<QDateTime> before;
    if (day) {
        // The limit is the first moment of the chosen day in local time: for 15.03.2024 it is
        // 00:00 on that day, so messages written during the 15th are not older than it.
        before = QDateTime(*day, QTime(0, 0), Qt::LocalTime);
    }
    const ChatAttachmentStorage storage = m_services.attachments;
    auto clear = m_services.clear(QPointer<QWidget>(this), m_request.conversationId, before);
    QStringList paths;
    bool failed = false;
    try {
        // The service returns the file paths that belonged to the deleted messages; they can only
        // be learned here, since the rows are gone afterwards.
        paths = co_await std::move(clear);
    } catch (...) {
        failed = true;
        flowLog().error(kFlowClass + QStringLiteral("_clearConversation: ") + errorText(std::current_exception()));
    }
    if (failed) {
        // The list stays as it was.
        if (self) {
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return;
    }
    // Every deleted row's file, also of messages this screen never loaded.
    co_await ChatAttachmentService::remove(storage, paths);
    // Tested only after the files were removed, so that closing the screen does not leave them
    // behind in storage.
    if (!self) {
        co_return;
    }
    // The deleted messages are not picked out one by one: the list and its bookkeeping are emptied
    // together and the conversation is loaded anew, also when only older messages were cleared.
    m_model->clear();
    m_messageIds.clear();
    m_waiting.clear();
    co_await load();
}

// ---- Support access ----

QCoro::Task<> ChatConversationScreen::grantSupportAccess()
{
    QPointer<ChatConversationScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    // Holds copies, so the choices and their names stay the same even if the global list changes
    // while the sheet is open.
    QList<CruisesData> candidates;
    for (const CruisesData &cruise : std::as_const(globalCruiseList())) {
        // The id becomes the key of the sheet entry, so a cruise without one could not be told
        // from a dismissed sheet.
        if (!cruise.id.isEmpty() && cruise.hasSkipperRights) {
            candidates.append(cruise);
        }
    }
    if (candidates.isEmpty()) {
        co_await showInfoDialog(this, texts.noOwnCruisesAvailable, texts.grantSupportAccessCruise);
        co_return;
    }
    QList<SheetEntry> entries;
    for (const CruisesData &cruise : std::as_const(candidates)) {
        entries.append({QStringLiteral("chatGrantCruise"),
                        QStringLiteral("sailBoat"),
                        cruise.name,
                        cruise.cruisesStartDateTime.toString(kDateFormat) + QStringLiteral(" – ")
                            + cruise.cruisesEndDateTime.toString(kDateFormat),
                        cruise.id});
    }
    auto sheet = chooseFromSheet(this, QStringLiteral("chatGrantSheet"), texts.grantSupportAccessCruise, entries);
    const QString cruiseId = co_await std::move(sheet);
    if (!self || cruiseId.isEmpty()) {
        co_return;
    }
    // The sheet returns only the id, so the name for the next dialog is looked up among the same
    // candidates.
    QString cruiseName;
    for (const CruisesData &cruise : std::as_const(candidates)) {
        if (cruise.id == cruiseId) {
            cruiseName = cruise.name;
        }
    }
    auto *dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("chatGrantDialog"));
    dialog->setTitle(texts.grantSupportAccessCruise);
    auto *name = new QLabel(cruiseName);
    name->setObjectName(QStringLiteral("chatGrantCruiseName"));
    name->setWordWrap(true);
    dialog->setContent(name, AppDialog::ContentHeight::content);
    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    // Rejecting closes the dialog without a value, and the flow then stops at the isValid test
    // below.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &AppDialog::reject);
    for (const auto &[label, hours] : {std::pair{texts.grant24h, kHoursDay}, std::pair{texts.grant7Days, kHoursWeek}}) {
        QPushButton *button = dialog->addTextAction(label);
        button->setObjectName(hours == kHoursDay ? QStringLiteral("chatGrantDay") : QStringLiteral("chatGrantWeek"));
        // A structured binding cannot be captured by a lambda in C++17, so the hours are copied
        // into a plain variable first.
        const int chosen = hours;
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, chosen] {
            dialog->closeWith(chosen);
        });
    }
    const QVariant hours = co_await openDialog(dialog);
    // The dialog's value is 24 or 168, taken from the button that was clicked; an invalid one
    // means that no duration was chosen and nothing is shared.
    if (!self || !hours.isValid()) {
        co_return;
    }
    auto grant = m_services.grant(QPointer<QWidget>(this), cruiseId, hours.toInt(), m_request.peerUserId);
    bool failed = false;
    try {
        (void)co_await std::move(grant);
    } catch (...) {
        failed = true;
        flowLog().error(kFlowClass + QStringLiteral("grantSupportAccess: ") + errorText(std::current_exception()));
    }
    // If the screen has closed, only the notice is dropped; a grant that went through is not
    // undone.
    if (!self) {
        co_return;
    }
    if (failed) {
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    } else {
        co_await showInfoDialog(this, texts.cruiseSharedWithSupport, texts.grantSupportAccessCruise);
    }
}

} // namespace velmar
