#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

// A logbook event kind the user defined: events of it carry its name and icon name. The user's list lives
// in their user record (column `customEventTypes`).
struct CustomEventType {
    static inline const QString defaultIconName = QStringLiteral("alertCircleOutline");

    QString name; // also the key by which events refer to the type
    QString iconName = defaultIconName;
    QString defaultTitle; // proposed for new events of this type

    bool operator==(const CustomEventType &other) const = default;

    // "name" and "defaultTitle" missing or null give the empty text, "iconName" missing, null or empty the
    // default icon. A value that is not a text raises an AppError.
    [[nodiscard]] static CustomEventType fromJson(const QJsonObject &json);
    // A type of that name with the default icon and no default title (the older stored form).
    [[nodiscard]] static CustomEventType fromName(const QString &name);
    // The stored list: the JSON array that customEventTypesToJson writes, or the older form of names joined
    // by ";" (empty names dropped, blanks inside a name kept). Blank text, and a JSON text that cannot be read
    // as such an array, give no types; this never raises.
    [[nodiscard]] static QList<CustomEventType> parseList(const QString &text);
    // The same, but a text starting with "[" that cannot be read as such an array gives nothing, so that the
    // caller can tell "no types" from "types it cannot read" and keep the stored text.
    [[nodiscard]] static std::optional<QList<CustomEventType>> readList(const QString &text);

    // The object {name, iconName, defaultTitle}; QJsonObject keeps its keys sorted, so the stored text is
    // written by customEventTypesToJson, which keeps this order.
    [[nodiscard]] QJsonObject toJson() const;
};

// The stored list as compact JSON text: one object per type in list order, each with the keys "name",
// "iconName", "defaultTitle" in that order; no types give "[]".
[[nodiscard]] QString customEventTypesToJson(const QList<CustomEventType> &types);

} // namespace velmar
