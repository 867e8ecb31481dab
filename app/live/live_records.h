#pragma once

#include "app/core/callsign.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace ostrel {

// Whether a chat message was sent by this station.
bool isOutgoingChatMessage(const QJsonObject &message, const QString &activeStation);

// An outbound JSON object that keeps its keys in insertion order (QJsonObject
// sorts them, and some peers read the first keys of a message first).
class LiveMessage {
public:
    using Entry = std::pair<QString, QJsonValue>;

    LiveMessage() = default;
    LiveMessage(std::initializer_list<Entry> entries);
    // Keys in the object's own (sorted) order.
    LiveMessage(const QJsonObject &object); // NOLINT: implicit on purpose

    // Replaces the value of an existing key in place, else appends.
    LiveMessage &insert(const QString &key, const QJsonValue &value);
    QJsonValue value(const QString &key) const;
    bool contains(const QString &key) const;
    QString type() const;
    QStringList keys() const;
    bool isEmpty() const { return _entries.isEmpty(); }

    QJsonObject toObject() const;
    // Compact JSON text with the keys in insertion order; undefined values are left out.
    QByteArray toJson() const;

private:
    QList<Entry> _entries;
};

} // namespace ostrel
