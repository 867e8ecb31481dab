#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// What the messages page shows, decided without a display.
namespace ostrel::messages {

constexpr int kMaxTextUnits = 500;

QString audioTestChannelId();
QString channelPrefix();
QString privatePrefix();

// "private:" + base callsign, or "channel:" + channel id; empty when the
// message belongs to no conversation (no correspondent, no channel, the audio test channel).
QString threadKey(const QJsonObject &message);

// A thread record: "key", "type", "id", "label".
QJsonObject channelThread(const QString &channelId, const QString &label);
QJsonObject privateThread(const QString &baseCallsign);

// The persisted "messages.threads" text read leniently: objects with a non-empty
// "key", never the audio test channel; unreadable text gives none.
QList<QJsonObject> readThreads(const QString &text);
QString writeThreads(const QList<QJsonObject> &threads);

// "h:mm AM" in local time, prefixed by "M/d " for another day than `now`'s;
// empty when the timestamp is not readable (seconds since the epoch, number or text).
QString messageTime(const QJsonValue &timestamp, const QDateTime &now);

// The five reactions in their order.
const QStringList &reactions();
// The 32 entries of the smiley sheet.
const QStringList &smileys();
// Chips of the known reactions with at least one station: emoji and count.
QList<std::pair<QString, int>> reactionChips(const QJsonObject &message);

struct Insertion {
    QString text;
    int cursor = 0;
};
// `entry` in place of the selection [start, end) (or at the end when start < 0);
// nothing when the result would exceed 500 UTF-16 units.
std::optional<Insertion> insertSmiley(const QString &text, int start, int end, const QString &entry);

// `next` (an edit of `previous`) cut back to 500 UTF-16 units by shortening
// what the edit put in, so the text already written stays; the caret goes
// behind what was kept. Never splits a surrogate pair.
Insertion fitText(const QString &previous, const QString &next);

// The welcome message first in a channel thread, when the channel has one.
std::optional<QJsonObject> welcomeMessage(const QJsonObject &channel);

// The channel record with this id among `channels`, or an empty object.
QJsonObject channelById(const QJsonArray &channels, const QString &channelId);

// Storage bar texts.
QString limitLabel(int mb);
QString sizeText(qint64 bytes);
QString storageText(qint64 usedBytes, qint64 freeBytes);

} // namespace ostrel::messages
