/*
 * Supplies the per-station identification settings as one complete JSON map. Stored text is laid
 * over a full set of defaults and then normalised, so a caller of load gets each known key with a
 * value of the expected JSON type even when the text is empty or broken. The functions keep no
 * state, and the readers at the end fetch single values from such a map.
 */
#include "app/radio/identification_settings.h"

#include "app/core/json_read.h"
#include "app/radio/identification_audio.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace ostrel::identificationSettings {

using namespace Qt::StringLiterals;

QString storeKey(const QString &stationKey) {
    return kKeyPrefix + stationKey;
}

QJsonObject defaults(const QString &stationKey) {
    return QJsonObject{
        {u"enabled"_s, true},    {u"callsign"_s, idBase(stationKey)},
        {u"method"_s, u"cw"_s},  {u"speed"_s, 18},
        {u"tone"_s, 700},        {u"volume"_s, 75},
        {u"interval"_s, 10},     {u"idle"_s, false},
        {u"wait"_s, true},       {u"source"_s, u"natural"_s},
        {u"voice"_s, u"jane"_s}, {u"rate"_s, 1.0},
        {u"recording"_s, u""_s}, {u"filename"_s, u""_s},
    };
}

QJsonObject load(const QString &stationKey, const QString &stored) {
    QJsonObject settings = defaults(stationKey);
    // Text that does not parse as an object, the empty string included, leaves the defaults in
    // place.
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8());
    if (document.isObject()) {
        const QJsonObject values = document.object();
        for (auto it = values.begin(); it != values.end(); ++it) {
            // A key without a default is kept as stored. JSON has one number type, so a stored 18
            // matches the default 1.0 as well.
            const auto known = settings.constFind(it.key());
            if (known == settings.constEnd() || known->type() == it->type())
                settings.insert(it.key(), *it);
        }
    }
    return normalize(settings);
}

int normalizeInterval(double minutes) {
    // Rounds to the nearest 5 before clamping: 12 gives 10, 13 gives 15, 3 gives 5 and is raised
    // to 10, and 62 gives 60. NaN or infinity becomes 10, since converting it to int would be
    // undefined.
    const double rounded = std::isfinite(minutes) ? std::round(minutes / 5) * 5 : 10;
    return int(std::clamp(rounded, 10.0, 60.0));
}

QJsonObject normalize(QJsonObject settings) {
    settings.insert(u"source"_s,
                    json::str(settings, "source"_L1) == "recording"_L1 ? u"recording"_s : u"natural"_s);
    settings.insert(u"voice"_s, json::str(settings, "voice"_L1) == "john"_L1 ? u"john"_s : u"jane"_s);
    settings.insert(u"interval"_s, normalizeInterval(json::number(settings, "interval"_L1)));
    return settings;
}

QString text(const QJsonObject &settings, QLatin1StringView key) {
    return json::str(settings, key);
}
bool flag(const QJsonObject &settings, QLatin1StringView key) {
    return json::isTrue(settings, key);
}
// Rounds to the nearest whole number, halves away from zero, so 17.5 reads as 18.
int integer(const QJsonObject &settings, QLatin1StringView key) {
    return int(std::lround(json::number(settings, key)));
}
double number(const QJsonObject &settings, QLatin1StringView key) {
    return json::number(settings, key);
}

} // namespace ostrel::identificationSettings
