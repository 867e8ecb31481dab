#pragma once

#include <QJsonObject>
#include <QString>

// The identification settings of one station, one JSON object per station
// key in the device-wide store.
namespace ostrel::identificationSettings {

inline constexpr QLatin1StringView kKeyPrefix{"ostrel.identification."};

// "ostrel.identification." + the station key.
QString storeKey(const QString &stationKey);
// Every key with its default; "callsign" is the station key without -L/-R.
QJsonObject defaults(const QString &stationKey);
// `stored` (a JSON object text, possibly empty or broken) laid over the
// defaults, then normalised. A stored value of the wrong type keeps the default.
QJsonObject load(const QString &stationKey, const QString &stored);
// "source" is "recording" only when exactly that, "voice" "john" only when
// exactly that, "interval" a multiple of 5 in 10..60.
QJsonObject normalize(QJsonObject settings);
int normalizeInterval(double minutes);

// Lenient reads of a settings map.
QString text(const QJsonObject &settings, QLatin1StringView key);
bool flag(const QJsonObject &settings, QLatin1StringView key);
int integer(const QJsonObject &settings, QLatin1StringView key);
double number(const QJsonObject &settings, QLatin1StringView key);

} // namespace ostrel::identificationSettings
