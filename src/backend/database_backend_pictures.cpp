// Saving picture records (`picturesData`) and working on whole folders of a storage bucket.
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "cruises/pictures_data.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>

namespace velmar
{
namespace
{

const QString kPicturesDataTable = QStringLiteral("picturesData");

// The listing's page size: what the storage client asks for by default.
constexpr int kPageSize = 100;

// A folder of a bucket that a whole-folder operation may touch: one or more non-empty segments, none of them
// "." or "..". The empty folder (the bucket's top) is refused: nothing here removes a whole bucket.
void checkFolder(const QString &folder)
{
    bool valid = !folder.isEmpty();
    for (const QString &segment : folder.split(QLatin1Char('/'))) {
        valid = valid && !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..");
    }
    if (!valid) {
        throw AppError(QStringLiteral("the storage folder \"%1\" is not valid").arg(folder));
    }
}

} // namespace

QCoro::Task<bool>
DatabaseBackendSupabase::picturesDataSaveAndChange(DataAccessCall call, QList<PicturesData> pictures, QString storageId)
{
    // One row per id: a second row of the same id in one upsert is refused by the backend as a whole.
    QList<PicturesData> unique;
    for (const PicturesData &picture : std::as_const(pictures)) {
        if (!picture.holdsFile()) {
            continue;
        }
        auto same = std::find_if(unique.begin(), unique.end(), [&picture](const PicturesData &kept) {
            return kept.id == picture.id;
        });
        if (same != unique.end()) {
            *same = picture;
        } else {
            unique.append(picture);
        }
    }
    auto body = [this, unique, storageId]() -> QCoro::Task<bool> {
        if (unique.isEmpty()) {
            co_return true;
        }
        QJsonArray rows;
        for (const PicturesData &picture : unique) {
            rows.append(picture.toJson(storageId));
        }
        const PostgrestQueryBuilder query = client().from(kPicturesDataTable).upsert(rows, QStringLiteral("id"));
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("picturesDataSaveAndChange"), std::move(call), body, false);
    co_return co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::pictureTurn(DataAccessCall call, QString pictureId, int turn)
{
    auto body = [this, pictureId, turn]() -> QCoro::Task<bool> {
        const JsonFields arguments{
            {QStringLiteral("p_id"), pictureId},
            {QStringLiteral("p_turn"), turn},
        };
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("turn_picture"), orderedObjectText(arguments));
        (void)co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("pictureTurn"), std::move(call), body, false);
    co_return co_await std::move(task);
}

QCoro::Task<QStringList> DatabaseBackendSupabase::storageFolderFileNames(QString bucket, QString folder)
{
    checkFolder(folder);
    const StorageFileApi files = client().storage().from(bucket);
    QStringList names;
    StorageSearchOptions page;
    page.limit = kPageSize;
    page.sortColumn = QStringLiteral("name");
    page.ascending = true;
    for (;;) {
        const QList<StorageFileObject> entries = co_await files.list(folder, page);
        for (const StorageFileObject &entry : entries) {
            if (!entry.isFolder()) {
                names.append(entry.name);
            }
        }
        if (entries.size() < page.limit) {
            break;
        }
        page.offset += page.limit;
    }
    co_return names;
}

QCoro::Task<int> DatabaseBackendSupabase::storageFolderRemoveAll(QString bucket, QString folder)
{
    const QStringList names = co_await storageFolderFileNames(bucket, folder);
    const StorageFileApi files = client().storage().from(bucket);
    int removed = 0;
    for (qsizetype start = 0; start < names.size(); start += kPageSize) {
        QStringList paths;
        for (const QString &name : names.mid(start, kPageSize)) {
            paths.append(storageObjectPath(folder, name));
        }
        const QJsonArray rows = co_await files.remove(paths);
        removed += int(rows.size());
    }
    co_return removed;
}

} // namespace velmar
