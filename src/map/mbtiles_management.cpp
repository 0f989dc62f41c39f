#include "map/mbtiles_management.h"

#include <QStandardPaths>

namespace velmar
{

QCoro::Task<> MBTilesManagement::import(QWidget *screen, MBTilesImportHooks hooks)
{
    Q_UNUSED(screen);
    Q_UNUSED(hooks);
    co_return;
}

QString MBTilesManagement::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/mbtiles");
}

} // namespace velmar
