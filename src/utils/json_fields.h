#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace velmar
{

// An object's members in the order a payload lists them (QJsonObject keeps its keys sorted).
using JsonFields = QList<QPair<QString, QJsonValue>>;

[[nodiscard]] inline QJsonObject jsonObjectOf(const JsonFields &fields)
{
    QJsonObject object;
    for (const auto &[key, value] : fields) {
        object.insert(key, value);
    }
    return object;
}

} // namespace velmar
