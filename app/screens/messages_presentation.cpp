/*
 * Turns message, channel and thread JSON into the keys, records and texts of a messages page, and
 * holds edited text to its length limit. The functions keep no state between calls apart from two
 * constant lists. threadKey, channelThread and privateThread build their keys from the same two
 * prefixes, so a message is matched to its thread by comparing strings. insertSmiley and fitText
 * both enforce kMaxTextUnits, the first by refusing the insertion, the second by trimming it.
 */
#include "app/screens/messages_presentation.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"
#include "app/screens/voice_history_presentation.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace ostrel::messages {

using namespace Qt::StringLiterals;

QString audioTestChannelId() {
    return u"chn_audio_test"_s;
}

QString channelPrefix() {
    return u"channel:"_s;
}

QString privatePrefix() {
    return u"private:"_s;
}

QString threadKey(const QJsonObject &message) {
    if (json::isTrue(message, "private"_L1)) {
        // The thread is named after the other side: the target of an outgoing message, the station
        // of an incoming one. Both directions therefore land in one conversation.
        const QString who = json::isTrue(message, "outgoing"_L1) ? json::text(message, "target"_L1)
                                                                 : json::text(message, "station"_L1);
        const QString base = baseCallsign(who);
        return base.isEmpty() ? QString() : privatePrefix() + base;
    }
    const QString channelId = json::text(message, "channel_id"_L1);
    if (channelId.isEmpty() || channelId == audioTestChannelId())
        return QString();
    return channelPrefix() + channelId;
}

QJsonObject channelThread(const QString &channelId, const QString &label) {
    return {{u"key"_s, channelPrefix() + channelId},
            {u"type"_s, u"channel"_s},
            {u"id"_s, channelId},
            {u"label"_s, label}};
}

// The base must already have gone through baseCallsign. It is not reduced here, and an unreduced
// callsign would give a key that threadKey does not produce.
QJsonObject privateThread(const QString &base) {
    return {
        {u"key"_s, privatePrefix() + base}, {u"type"_s, u"private"_s}, {u"id"_s, base}, {u"label"_s, base}};
}

QList<QJsonObject> readThreads(const QString &text) {
    QList<QJsonObject> threads;
    // Text that does not parse gives a null document, whose array() is empty, so the loop is
    // skipped. Threads with duplicate keys are all kept, in stored order.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    for (const QJsonObject &thread : json::maps(document.array())) {
        const QString key = json::str(thread, "key"_L1);
        if (key.isEmpty() || key == channelPrefix() + audioTestChannelId())
            continue;
        threads.append(thread);
    }
    return threads;
}

QString writeThreads(const QList<QJsonObject> &threads) {
    QJsonArray list;
    for (const QJsonObject &thread : threads)
        list.append(thread);
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

QString messageTime(const QJsonValue &timestamp, const QDateTime &now) {
    double seconds = 0;
    if (timestamp.isDouble()) {
        seconds = timestamp.toDouble();
    } else if (timestamp.isString()) {
        bool ok = false;
        seconds = timestamp.toString().trimmed().toDouble(&ok);
        if (!ok)
            return QString();
    } else {
        return QString();
    }
    // Text such as "nan" parses as a number, so it has to be caught here. The bound keeps the
    // conversion to qint64 in range: 1e11 seconds is 1e14 milliseconds.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e11)
        return QString();
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(seconds * 1000))).toLocalTime();
    const int hour = time.time().hour();
    // Hour 0 becomes 12 AM, 12 becomes 12 PM and 13 becomes 1 PM.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    QString text = QString::number(hour12) + u':' +
                   u"%1"_s.arg(time.time().minute(), 2, 10, QLatin1Char('0')) + u' ' +
                   (hour < 12 ? u"AM"_s : u"PM"_s);
    // Both dates are compared in local time, so now may be given in any zone. The year counts in
    // the comparison but is not shown.
    if (time.date() != now.toLocalTime().date())
        text = QString::number(time.date().month()) + u'/' + QString::number(time.date().day()) + u' ' + text;
    return text;
}

// The list is built on the first call and lives until exit, so the reference may be kept.
// reactionChips uses these strings as map keys, so they must equal the keys in messages exactly,
// variation selectors included.
const QStringList &reactions() {
    static const QStringList list{u"👍"_s, u"👎"_s, u"❤️"_s, u"😂"_s, u"😭"_s};
    return list;
}

const QStringList &smileys() {
    static const QStringList list{u"😀"_s,    u"😃"_s,      u"😄"_s,    u"😁"_s, u"😊"_s,    u"😉"_s,       u"😍"_s,
                                  u"🥰"_s, u"😂"_s,      u"🤣"_s, u"😎"_s, u"🤔"_s, u"😮"_s,       u"😢"_s,
                                  u"😭"_s,    u"😡"_s,      u"👍"_s,    u"👎"_s, u"👏"_s,    u"🙏"_s,       u"💪"_s,
                                  u"🤝"_s, u"❤️"_s, u"🎉"_s,    u"🔥"_s, u"📻"_s,    u"🎙️"_s, u"📡"_s,
                                  u"🌎"_s,    u"⚡"_s,      u"✅"_s,    u"CQ"_s};
    return list;
}

QList<std::pair<QString, int>> reactionChips(const QJsonObject &message) {
    QList<std::pair<QString, int>> chips;
    const QJsonObject map = json::map(message, "reactions"_L1);
    // Walking the fixed list instead of the map keeps the chips in a constant order and ignores
    // unknown reactions.
    for (const QString &reaction : reactions()) {
        const QJsonArray stations = json::list(map.value(reaction));
        if (!stations.isEmpty())
            chips.append({reaction, int(stations.size())});
    }
    return chips;
}

std::optional<Insertion> insertSmiley(const QString &text, int start, int end, const QString &entry) {
    // One position out of range discards the whole selection, and the entry is appended.
    if (start < 0 || end < 0 || start > text.size() || end > text.size()) {
        start = int(text.size());
        end = start;
    }
    if (end < start)
        std::swap(start, end);
    const QString result = text.left(start) + entry + text.mid(end);
    // With nothing selected, a two-unit emoji added to 499 units would make 501 and is refused.
    if (result.size() > kMaxTextUnits)
        return std::nullopt;
    return Insertion{result, start + int(entry.size())};
}

Insertion fitText(const QString &previous, const QString &next) {
    // Text that fits comes back unchanged, with the cursor at its end.
    if (next.size() <= kMaxTextUnits)
        return {next, int(next.size())};
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(previous.size(), next.size());
    while (prefix < shorter && previous.at(prefix) == next.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    // Stopping at shorter - prefix keeps the two shared parts from overlapping. For "aa" edited to
    // "aaa" the prefix is 2 and the suffix 0, leaving one inserted unit.
    while (suffix < shorter - prefix &&
           previous.at(previous.size() - 1 - suffix) == next.at(next.size() - 1 - suffix))
        ++suffix;
    // Two emoji can share their high surrogate and differ in the low one. Stepping back counts the
    // whole pair as inserted; the suffix needs the same care with low surrogates.
    if (prefix > 0 && next.at(prefix - 1).isHighSurrogate())
        --prefix;
    if (suffix > 0 && next.at(next.size() - suffix).isLowSurrogate())
        --suffix;
    const qsizetype inserted = next.size() - suffix - prefix;
    const qsizetype excess = next.size() - kMaxTextUnits;
    if (inserted < excess) {
        // Already too long before this edit: only the end can go.
        qsizetype end = kMaxTextUnits;
        if (next.at(end - 1).isHighSurrogate())
            --end;
        return {next.left(end), int(end)};
    }
    // Typing 7 units at position 100 of a 498-unit text gives 505: the excess is 5, so 2 inserted
    // units stay between the prefix of 100 and the suffix of 398.
    qsizetype keep = inserted - excess;
    if (keep > 0 && next.at(prefix + keep - 1).isHighSurrogate())
        --keep;
    const QString text = next.left(prefix + keep) + next.right(suffix);
    return {text, int(prefix + keep)};
}

std::optional<QJsonObject> welcomeMessage(const QJsonObject &channel) {
    const QString welcome = json::str(channel, "welcome_message"_L1).trimmed();
    if (welcome.isEmpty())
        return std::nullopt;
    QString name = json::str(channel, "name"_L1);
    if (name.isEmpty())
        name = QCoreApplication::translate("MessagesPage", "Channel");
    // The channel name stands in as the station, and channel_id lets threadKey file the message
    // under its channel.
    return QJsonObject{{u"channel_id"_s, json::text(channel, "channel_id"_L1)},
                       {u"station"_s, name},
                       {u"text"_s, welcome},
                       {u"_welcome"_s, true}};
}

QJsonObject channelById(const QJsonArray &channels, const QString &channelId) {
    // An empty id matches nothing, even a record whose own id reads as empty. The first match
    // wins.
    for (const QJsonObject &channel : json::maps(channels))
        if (!channelId.isEmpty() && json::text(channel, "channel_id"_L1) == channelId)
            return channel;
    return {};
}

QString limitLabel(int mb) {
    return history_panel::limitLabel(mb);
}

QString sizeText(qint64 bytes) {
    return history_panel::sizeText(bytes);
}

QString storageText(qint64 usedBytes, qint64 freeBytes) {
    return history_panel::storageText(usedBytes, freeBytes);
}

} // namespace ostrel::messages
