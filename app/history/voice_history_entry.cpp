/*
 * Converts a recording's index element to and from JSON and holds the rules that tie an entry to
 * its file: the form of the id, the permitted bitrates, the magic and the sort order. Reading is
 * strict about the fields that decide file name, file size and order, so a bad id, frame count,
 * bitrate or time throws VoiceHistoryFormatError. Missing texts merely become null strings, and a
 * missing outgoing flag becomes false.
 */
#include "app/history/voice_history_entry.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace ostrel {

namespace {

QString invalidEntryText() {
    return QStringLiteral("Invalid voice history entry");
}

QString stringOf(const QJsonObject &object, const char *key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    return value.isString() ? value.toString() : QString();
}

// A whole number in range, or nothing: 1.5 or "12" are not frame counts.
std::optional<int> wholeNumber(const QJsonValue &value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range test has to come before the cast, because converting an out-of-range double to int
    // is undefined behaviour.
    if (number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
        return std::nullopt;
    return int(number);
}

} // namespace

QJsonObject VoiceHistoryEntry::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("channel"), channel},
                       {QStringLiteral("callsign"), callsign},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("outgoing"), outgoing},
                       {QStringLiteral("frames"), frames},
                       {QStringLiteral("bitrate"), bitrate}};
}

VoiceHistoryEntry VoiceHistoryEntry::fromJson(const QJsonObject &object) {
    VoiceHistoryEntry entry;
    entry.id = stringOf(object, "id");
    const std::optional<int> frames = wholeNumber(object.value(QLatin1StringView("frames")));
    if (!isValidId(entry.id) || !frames || *frames < 1 || *frames > kMaxFrames)
        throw VoiceHistoryFormatError(invalidEntryText());
    entry.frames = *frames;
    const QJsonValue bitrate = object.value(QLatin1StringView("bitrate"));
    // An absent or null bitrate keeps the default of 6000; one that is present but wrong is
    // refused, because packet and file sizes are computed from it.
    if (!bitrate.isUndefined() && !bitrate.isNull()) {
        const std::optional<int> value = wholeNumber(bitrate);
        if (!value || !isValidBitrate(*value))
            throw VoiceHistoryFormatError(QStringLiteral("Invalid recording bitrate"));
        entry.bitrate = *value;
    }
    // A time that does not parse would sort and export unpredictably.
    entry.time = QDateTime::fromString(stringOf(object, "time"), Qt::ISODateWithMs);
    if (!entry.time.isValid())
        throw VoiceHistoryFormatError(invalidEntryText());
    entry.time = entry.time.toUTC();
    entry.channel = stringOf(object, "channel");
    entry.callsign = stringOf(object, "callsign");
    entry.name = stringOf(object, "name");
    entry.outgoing = object.value(QLatin1StringView("outgoing")).toBool(false);
    return entry;
}

bool VoiceHistoryEntry::isValidBitrate(int bitrate) {
    // Divided by 400, these give whole packet sizes of 15, 30, 40 and 60 bytes.
    return bitrate == 6000 || bitrate == 12000 || bitrate == 16000 || bitrate == 24000;
}

bool VoiceHistoryEntry::isValidId(const QString &id) {
    // Ids name files: ASCII digits only, and no trailing newline (which "$" would allow).
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+_[0-9]+")));
    return pattern.match(id).hasMatch();
}

QByteArray VoiceHistoryEntry::magicFor(int bitrate) {
    // The three higher bitrates share one magic, so the file header alone cannot tell them apart;
    // the index entry has to.
    return bitrate == 6000 ? QByteArrayLiteral("OSV1") : QByteArrayLiteral("OSV2");
}

bool VoiceHistoryEntry::olderThan(const VoiceHistoryEntry &a, const VoiceHistoryEntry &b) {
    if (a.time != b.time)
        return a.time < b.time;
    // Ids compare as text, so at equal times "10_10" comes before "10_9".
    return a.id < b.id;
}

} // namespace ostrel
