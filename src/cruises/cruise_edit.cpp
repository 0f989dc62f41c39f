/*
 * Stores the edited copy of a cruise and then clears away what the stored version no longer needs:
 * files in storage and personal data of members taken out of the crew. A save remembers the listed
 * and the active cruise, sends the copy within a time bound, and then either takes over the stored
 * cruise and clears up, or restores what it remembered and raises. The clean-up compares its
 * candidates with the stored cruise, so the copy has to be replaced first. A failed deletion is
 * logged and does not turn a successful save into a failed one.
 */
#include "cruises/cruise_edit.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "logbook/diary_entries_data.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "provisioning/packing_list_data.h"

namespace velmar
{
namespace
{

Logger &cruiseEditLog()
{
    return AppState::instance().logger();
}

} // namespace

const QString StoredFile::kCruiseDocuments = QStringLiteral("cruisesDataDocuments");
const QString StoredFile::kShipDocument = QStringLiteral("shipDataPDF");

// A ship has one document path, a cruise a list of them, hence the two kinds of test. A cruise
// without a ship lists no ship document.
bool StoredFile::listedBy(const CruisesData &cruise) const
{
    if (bucket == kCruiseDocuments) {
        return cruise.documentPath.contains(path);
    }
    return bucket == kShipDocument && cruise.ship && cruise.ship->pathPDF == path;
}

CruiseEditorJoins CruiseEditorJoins::defaults()
{
    CruiseEditorJoins joins;
    joins.deletePackingDataOfMember = &velmar::deletePackingDataOfMember;
    return joins;
}

CruiseEditorJoins &cruiseEditorJoins()
{
    static CruiseEditorJoins joins = CruiseEditorJoins::defaults();
    return joins;
}

// The list is taken by value because discard() starts this detached: the coroutine then holds its
// own files while it waits. A file that fails does not keep the next ones from being tried.
QCoro::Task<> removeStoredFiles(QList<StoredFile> files)
{
    for (const StoredFile &file : files) {
        if (file.path.isEmpty()) {
            continue;
        }
        bool removed = false;
        try {
            const DataAccessCall call{QPointer<QWidget>(), false};
            auto removal = DatabaseBackendSupabase::instance().documentDeleteStorage(call, file.path, file.bucket);
            removed = co_await std::move(removal);
        } catch (...) {
            cruiseEditLog().warning(QStringLiteral("CruisesAddChangeScreen - document cleanup: ")
                                    + errorText(std::current_exception()));
            continue;
        }
        if (!removed) {
            cruiseEditLog().warning(
                QStringLiteral("CruisesAddChangeScreen - document cleanup: %1 in %2 was not removed")
                    .arg(file.path, file.bucket));
        }
    }
}

CruiseEdit::CruiseEdit(CruisesData cruise, QObject *parent)
    : QObject(parent)
    , m_cruise(std::move(cruise))
{
}

QCoro::Task<CruisesData> CruiseEdit::save(QPointer<QWidget> context)
{
    // The edit may be destroyed while the save is awaited. The stored cruise is still answered
    // then, but no member may be touched without this check.
    QPointer<CruiseEdit> self(this);
    CruiseSaveOptions options;
    options.showLoader = false;
    options.withImage = m_coverPictureChanged;
    options.removedCrewUserIds = m_crewRemovalsToSave;
    // The save puts the cruise into the global list before it is sent; a failed save must leave the listed
    // cruise as it was, so that leaving without the edits really discards them.
    const QString id = m_cruise.id;
    std::optional<CruisesData> listedBefore;
    for (const CruisesData &listed : std::as_const(globalCruiseList())) {
        if (listed.id == id) {
            listedBefore = listed;
            break;
        }
    }
    const std::optional<CruisesData> activeBefore = activeCruise();
    CruisesData saved;
    try {
        auto save = CruisesData::cruisesDataSaveAndChange(context, m_cruise, options);
        saved = co_await withTimeout(std::move(save), kSaveBound, QStringLiteral("cruisesDataSaveAndChange"));
    } catch (...) {
        // The rollback uses only locals and the global lists, so it also works once the edit is
        // gone. A cruise that was not listed before has no old value and is taken out again.
        if (listedBefore) {
            forEachCopyOf(id, [&listedBefore](CruisesData &copy) {
                copy = *listedBefore;
            });
        } else {
            globalCruiseList().removeIf([&id](const CruisesData &listed) {
                return listed.id == id;
            });
        }
        if (activeBefore && activeBefore->id == id) {
            activeCruise() = activeBefore;
        }
        Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
        throw;
    }
    if (self) {
        m_cruise = saved;
        // Removals made while the save was on its way go with the next one.
        for (const QString &userId : std::as_const(options.removedCrewUserIds)) {
            m_crewRemovalsToSave.removeAll(userId);
        }
        co_await removeUnlistedFiles();
    }
    if (self) {
        co_await removeDataOfRemovedMembers(context);
    }
    co_return saved;
}

// Files waiting for a save are only forgotten, since the stored cruise still lists them. One that
// was uploaded and replaced again before a save is among the uploads too and goes with those.
void CruiseEdit::discard()
{
    QList<StoredFile> uploads = std::exchange(m_uploadedSinceSave, {});
    m_removeAfterSave.clear();
    startDetached(removeStoredFiles(std::move(uploads)));
}

// Example: ship documents a and b are uploaded one after the other before a save. Then a is in
// both lists and b only among the uploads; the stored ship has b, so only a is removed, and only
// once.
QCoro::Task<> CruiseEdit::removeUnlistedFiles()
{
    QList<StoredFile> unlisted;
    const auto take = [this, &unlisted](const QList<StoredFile> &files) {
        for (const StoredFile &file : files) {
            if (!file.listedBy(m_cruise) && !unlisted.contains(file)) {
                unlisted.append(file);
            }
        }
    };
    take(m_removeAfterSave);
    // An upload the stored cruise does not list (its ship was exchanged, or it was replaced again before the
    // save) has no owner left.
    take(m_uploadedSinceSave);
    // Both lists are emptied before the wait, so that entries added while the removal runs are
    // kept for the next save.
    m_removeAfterSave.clear();
    m_uploadedSinceSave.clear();
    auto removal = removeStoredFiles(unlisted);
    co_await std::move(removal);
}

// The ids, the cruise id and the crew are copied first, because the edit may vanish during the
// loop. A member whose deletion failed goes back into the list, and the retry repeats both the
// packing and the diary deletion.
QCoro::Task<> CruiseEdit::removeDataOfRemovedMembers(QPointer<QWidget> context)
{
    QPointer<CruiseEdit> self(this);
    const QStringList removed = std::exchange(m_removedMemberIds, {});
    const QString cruiseId = m_cruise.id;
    const QList<CrewData> crew = m_cruise.crew;
    QStringList failed;
    for (const QString &userId : removed) {
        // A member who is back in the crew keeps his data.
        if (crewHoldsUser(crew, userId)) {
            continue;
        }
        try {
            if (const auto packing = cruiseEditorJoins().deletePackingDataOfMember) {
                auto removePacking = packing(cruiseId, userId);
                co_await std::move(removePacking);
            }
            auto diary = DiaryEntriesData::diaryEntriesDeleteForUser(cruiseId, userId);
            co_await std::move(diary);
        } catch (...) {
            cruiseEditLog().error(QStringLiteral("CruisesAddChangeScreen - crew packing cleanup: ")
                                  + errorText(std::current_exception()));
            failed << userId;
        }
    }
    if (!self) {
        co_return;
    }
    // What could not be deleted is tried again with the next save.
    m_removedMemberIds << failed;
    if (!failed.isEmpty() && context && context->isVisible()) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(context, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

} // namespace velmar
