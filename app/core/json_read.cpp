/*
 * Reads JSON values without raising errors: each reader checks the value's type first and falls
 * back to an empty, zero or false result. The overloads that take a record and a key look the
 * value up and hand it to the single-value reader, so a missing key, which arrives as an undefined
 * value, takes the same fallback. maps() and strings() build on list() and filter its elements by
 * type.
 */
#include "app/core/json_read.h"

#include <cmath>

namespace ostrel::json {

QString str(const QJsonValue &value) {
    return value.isString() ? value.toString() : QString();
}
QString str(const QJsonObject &record, QLatin1StringView key) {
    return str(record.value(key));
}

QString text(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Below 2^53 a double holds whole numbers exactly, so 42.0 becomes "42" without loss.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
            return QString::number(qint64(d));
        // 17 significant digits keep distinct doubles distinct, so 0.1 reads as
        // "0.10000000000000001".
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, undefined, arrays and objects have no scalar text.
    default:
        return QString();
    }
}
QString text(const QJsonObject &record, QLatin1StringView key) {
    return text(record.value(key));
}

bool isTrue(const QJsonValue &value) {
    return value.isBool() && value.toBool();
}
bool isTrue(const QJsonObject &record, QLatin1StringView key) {
    return isTrue(record.value(key));
}

qint64 integer(const QJsonValue &value) {
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The bound lies just under 2^63, about 9.223e18, because casting a double outside the qint64
    // range is undefined.
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
        return 0;
    // The cast drops the fraction towards zero: 2.7 gives 2 and -2.7 gives -2.
    return qint64(d);
}
qint64 integer(const QJsonObject &record, QLatin1StringView key) {
    return integer(record.value(key));
}

bool parseInteger(const QJsonValue &value, qint64 *out) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Stricter than integer(): 3.5 is refused here instead of being cut to 3.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18)
            return false;
        *out = qint64(d);
        return true;
    }
    if (value.isString()) {
        bool ok = false;
        // Base 10 with outer spaces allowed: " 42 " gives 42, while "4.0" and an empty string
        // fail. On failure `*out` keeps its earlier value.
        const qint64 v = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            *out = v;
        return ok;
    }
    return false;
}

double number(const QJsonValue &value) {
    if (!value.isDouble())
        return 0.0;
    const double d = value.toDouble();
    return std::isfinite(d) ? d : 0.0;
}
double number(const QJsonObject &record, QLatin1StringView key) {
    return number(record.value(key));
}

QJsonObject map(const QJsonValue &value) {
    return value.isObject() ? value.toObject() : QJsonObject();
}
QJsonObject map(const QJsonObject &record, QLatin1StringView key) {
    return map(record.value(key));
}

QJsonArray list(const QJsonValue &value) {
    return value.isArray() ? value.toArray() : QJsonArray();
}
QJsonArray list(const QJsonObject &record, QLatin1StringView key) {
    return list(record.value(key));
}

QList<QJsonObject> maps(const QJsonValue &value) {
    QList<QJsonObject> out;
    const QJsonArray array = list(value);
    out.reserve(array.size());
    // Elements of other types are skipped and the rest keep their order, so [{}, 1, {}] gives two
    // maps.
    for (const auto &element : array)
        if (element.isObject())
            out.append(element.toObject());
    return out;
}

QStringList strings(const QJsonValue &value) {
    QStringList out;
    const QJsonArray array = list(value);
    out.reserve(array.size());
    for (const auto &element : array)
        if (element.isString())
            out.append(element.toString());
    return out;
}

} // namespace ostrel::json
