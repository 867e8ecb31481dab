/*
 * Builds new JSON lists and string maps out of record data. The list functions go through the
 * elements in order, and a match compares the text under a key, so every duplicate of an id is
 * affected.
 */
#include "app/live/live_gateway_records.h"

#include "app/core/json_read.h"

namespace ostrel::records {

using namespace Qt::StringLiterals;

QJsonArray mapsOf(const QJsonValue &value) {
    QJsonArray out;
    for (const QJsonObject &element : json::maps(value))
        out.append(element);
    return out;
}

QJsonArray without(const QJsonArray &list, QLatin1StringView key, const QString &id) {
    QJsonArray out;
    for (const QJsonValue &element : list) {
        if (element.isObject() && json::text(element.toObject(), key) == id)
            continue;
        out.append(element);
    }
    return out;
}

QJsonArray edited(const QJsonArray &list, QLatin1StringView key, const QString &id,
                  const std::function<void(QJsonObject &)> &edit) {
    QJsonArray out;
    for (const QJsonValue &element : list) {
        if (element.isObject() && json::text(element.toObject(), key) == id) {
            // toObject gives a separate value, so the edited item itself must be appended for the
            // change to show.
            QJsonObject item = element.toObject();
            edit(item);
            out.append(item);
        } else {
            out.append(element);
        }
    }
    return out;
}

QString friendName(const QJsonObject &entry) {
    QString name = json::text(entry, "name"_L1);
    if (name.isEmpty())
        name = json::text(entry, "callsign"_L1);
    return name.trimmed().toUpper();
}

LiveSwitchMap notificationSwitches(const QJsonObject &settings) {
    // Only "rx_end" is read under another name, "end_received"; the other four use the same key on
    // both sides.
    return {
        {u"chat"_s, json::isTrue(settings, "chat"_L1)},
        {u"ptt_start"_s, json::isTrue(settings, "ptt_start"_L1)},
        {u"ptt_queue"_s, json::isTrue(settings, "ptt_queue"_L1)},
        {u"rx_end"_s, json::isTrue(settings, "end_received"_L1)},
        {u"error"_s, json::isTrue(settings, "error"_L1)},
    };
}

LiveStringMap upperKeyedStrings(const QJsonObject &map) {
    LiveStringMap out;
    // An iterator is used because a range-for over QJsonObject yields values without their keys.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        out.insert(it.key().toUpper(), json::text(it.value()));
    return out;
}

} // namespace ostrel::records
