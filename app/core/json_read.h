#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Lenient reads of records received from the network: a missing key or a value
// of another type reads as empty, zero or false. Every such read goes through here.
namespace ostrel::json {

// String value, or "" when missing or not a string.
QString str(const QJsonObject &record, QLatin1StringView key);
QString str(const QJsonValue &value);
// Any scalar rendered as text (identifiers are compared this way): strings as
// they are, integral numbers without a fraction, booleans as "true"/"false".
QString text(const QJsonValue &value);
QString text(const QJsonObject &record, QLatin1StringView key);
// True only for the JSON value true.
bool isTrue(const QJsonObject &record, QLatin1StringView key);
bool isTrue(const QJsonValue &value);
// Integer from a number (truncated) or 0.
qint64 integer(const QJsonObject &record, QLatin1StringView key);
qint64 integer(const QJsonValue &value);
// Integer parsed from a number or a numeric string; false when it does not parse.
bool parseInteger(const QJsonValue &value, qint64 *out);
double number(const QJsonObject &record, QLatin1StringView key);
double number(const QJsonValue &value);
QJsonObject map(const QJsonObject &record, QLatin1StringView key);
QJsonObject map(const QJsonValue &value);
QJsonArray list(const QJsonObject &record, QLatin1StringView key);
QJsonArray list(const QJsonValue &value);
// Only the map elements of a list.
QList<QJsonObject> maps(const QJsonValue &value);
// Only the string elements of a list.
QStringList strings(const QJsonValue &value);

} // namespace ostrel::json
