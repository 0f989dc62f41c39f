#pragma once

#include "cruises/cruises_data.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>

namespace velmar
{

// One stored object: its bucket and its object path.
struct StoredFile {
    // The buckets of a cruise's documents and of its ship's document.
    static const QString kCruiseDocuments;
    static const QString kShipDocument;

    QString bucket;
    QString path;

    // Whether `cruise` lists the file, as one of its documents or as its ship's document.
    [[nodiscard]] bool listedBy(const CruisesData &cruise) const;

    friend bool operator==(const StoredFile &, const StoredFile &) = default;
};

// Where the edit reaches data of features built elsewhere. An empty member is skipped.
struct CruiseEditorJoins {
    // Deletes a removed member's personal packing-list entries and packed markers of the cruise; raises on
    // failure.
    std::function<QCoro::Task<>(QString cruiseId, QString userId)> deletePackingDataOfMember;

    // The packing lists' own clean-up.
    [[nodiscard]] static CruiseEditorJoins defaults();
};

[[nodiscard]] CruiseEditorJoins &cruiseEditorJoins();

// The edited copy of one cruise and what its saves have to put in order: the files uploaded since the last
// successful save, the stored files that wait for a save that no longer lists them, and the members taken out
// of the crew whose personal data goes once the crew is stored without them. Every save of the copy, by the
// cruise editor or by the ship editor it opens, goes through save(), so that this bookkeeping follows
// whichever screen stored the cruise.
class CruiseEdit : public QObject
{
    Q_OBJECT

public:
    // How long a save may take before it counts as failed.
    static constexpr std::chrono::seconds kSaveBound{15};

    explicit CruiseEdit(CruisesData cruise, QObject *parent = nullptr);

    [[nodiscard]] CruisesData &cruise() { return m_cruise; }

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    // The cover picture was replaced: every later save sends it along.
    void setCoverPictureChanged() { m_coverPictureChanged = true; }

    [[nodiscard]] bool coverPictureChanged() const { return m_coverPictureChanged; }

    // A file uploaded for the copy; leaving without a save removes it again.
    void addUpload(const StoredFile &file) { m_uploadedSinceSave.append(file); }

    // A stored file the copy no longer lists; it is removed once a save has stored the cruise without it.
    void removeAfterSave(const StoredFile &file) { m_removeAfterSave.append(file); }

    // A member taken out of the crew: the next save removes him from the stored crew (a save removes only the
    // members named so, never one the copy merely does not hold), and his personal data of the cruise goes
    // once a save succeeded.
    void addRemovedMember(const QString &userId)
    {
        m_removedMemberIds.append(userId);
        m_crewRemovalsToSave.append(userId);
    }

    // The user ids of members taken out since the last successful save.
    [[nodiscard]] const QStringList &crewRemovalsToSave() const { return m_crewRemovalsToSave; }

    [[nodiscard]] const QList<StoredFile> &filesToRemoveAfterSave() const { return m_removeAfterSave; }

    [[nodiscard]] const QList<StoredFile> &filesUploadedSinceSave() const { return m_uploadedSinceSave; }

    [[nodiscard]] const QStringList &removedMemberIds() const { return m_removedMemberIds; }

    // Saves the copy (with the cover picture once it changed) and answers the stored cruise, which the copy
    // then becomes; afterwards the files the stored cruise no longer lists and the personal data of the
    // members it no longer has are removed ("Save failed" over `context` when the latter fails). A failed
    // save leaves the listed and the active cruise as they were before and raises.
    QCoro::Task<CruisesData> save(QPointer<QWidget> context);

    // Leaving without a save: what was uploaded since the last successful save is removed again, as no stored
    // cruise lists it.
    void discard();

private:
    QCoro::Task<> removeUnlistedFiles();
    QCoro::Task<> removeDataOfRemovedMembers(QPointer<QWidget> context);

    CruisesData m_cruise;
    bool m_coverPictureChanged = false;
    QList<StoredFile> m_removeAfterSave;
    QList<StoredFile> m_uploadedSinceSave;
    QStringList m_removedMemberIds;
    QStringList m_crewRemovalsToSave;
};

// Removes stored files nobody lists any more. A failure is logged and stops nothing: the file stays behind
// unlisted.
QCoro::Task<> removeStoredFiles(QList<StoredFile> files);

} // namespace velmar
