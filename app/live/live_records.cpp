/*
 * Decides whether a chat message is this station's own, and builds outbound JSON whose key order
 * is kept. Entries sit in a list that is searched linearly, so a key stays where it was first
 * inserted even when its value is replaced. The text is assembled entry by entry, because passing
 * through QJsonObject would sort the keys again.
 */
#include "app/live/live_records.h"

#include "app/core/json_read.h"

#include <QJsonDocument>

namespace ostrel {

bool isOutgoingChatMessage(const QJsonObject &message, const QString &activeStation) {
    if (json::isTrue(message, QLatin1String("outgoing")))
        return true;
    // Trimming and upper-casing both sides makes the comparison ignore case and stray blanks. A
    // message without a station counts as incoming, even when the active station is empty too.
    QString station = json::text(message, QLatin1String("station")).trimmed().toUpper();
    if (station.isEmpty())
        return false;
    QString active = activeStation.trimmed().toUpper();
    // Private messages are matched on the base callsign of both sides; others need the full
    // callsign to be equal.
    if (json::isTrue(message, QLatin1String("private"))) {
        station = baseCallsign(station);
        active = baseCallsign(active);
    }
    return station == active;
}

LiveMessage::LiveMessage(std::initializer_list<Entry> entries) {
    for (const auto &entry : entries)
        insert(entry.first, entry.second);
}

LiveMessage::LiveMessage(const QJsonObject &object) {
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        _entries.append({it.key(), it.value()});
}

LiveMessage &LiveMessage::insert(const QString &key, const QJsonValue &value) {
    for (auto &entry : _entries) {
        if (entry.first == key) {
            entry.second = value;
            return *this;
        }
    }
    _entries.append({key, value});
    return *this;
}

QJsonValue LiveMessage::value(const QString &key) const {
    for (const auto &entry : _entries) {
        if (entry.first == key)
            return entry.second;
    }
    return QJsonValue(QJsonValue::Undefined);
}

bool LiveMessage::contains(const QString &key) const {
    // A key stored with an undefined value therefore counts as absent, though keys() still lists
    // it.
    return !value(key).isUndefined();
}

QString LiveMessage::type() const {
    return json::str(value(QStringLiteral("type")));
}

QStringList LiveMessage::keys() const {
    QStringList keys;
    for (const auto &entry : _entries)
        keys.append(entry.first);
    return keys;
}

QJsonObject LiveMessage::toObject() const {
    QJsonObject object;
    for (const auto &entry : _entries) {
        if (!entry.second.isUndefined())
            object.insert(entry.first, entry.second);
    }
    return object;
}

namespace {
// Encodes one value through QJsonDocument so escaping and number formatting stay Qt's.
QByteArray encodeValue(const QJsonValue &value) {
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument takes only an object or an array at the top level, so a scalar is wrapped and
    // the brackets are cut off: 5 becomes [5], then 5.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}
} // namespace

QByteArray LiveMessage::toJson() const {
    QByteArray out("{");
    bool first = true;
    for (const auto &entry : _entries) {
        if (entry.second.isUndefined())
            continue;
        if (!first)
            out.append(',');
        // Cleared only after an entry is really written, so a skipped undefined value at the front
        // leaves no leading comma.
        first = false;
        out.append(encodeValue(QJsonValue(entry.first)));
        out.append(':');
        out.append(encodeValue(entry.second));
    }
    out.append('}');
    return out;
}

} // namespace ostrel
