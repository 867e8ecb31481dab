#pragma once

#include "app/live/live_snapshot.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

// Small edits of the record lists the gateway publishes. Lists are values:
// every function returns a new list and leaves its argument alone.
namespace ostrel::records {

// The map elements of a list (copies); empty when the value is not a list.
QJsonArray mapsOf(const QJsonValue &value);

// The list without the map elements whose `key` reads as `id`; other elements stay.
QJsonArray without(const QJsonArray &list, QLatin1StringView key, const QString &id);

// The list with `edit` applied to every map element whose `key` reads as `id`.
QJsonArray edited(const QJsonArray &list, QLatin1StringView key, const QString &id,
                  const std::function<void(QJsonObject &)> &edit);

// A friend entry's name: "name", else "callsign", trimmed and upper-cased.
QString friendName(const QJsonObject &entry);

// The five alert switches from the server's "notification_settings".
LiveSwitchMap notificationSwitches(const QJsonObject &settings);

// A map with upper-cased keys and values read as text.
LiveStringMap upperKeyedStrings(const QJsonObject &map);

} // namespace ostrel::records
