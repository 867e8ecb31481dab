/*
 * Reads typed values out of one client message and remembers the first thing wrong with it. Each
 * reader returns early once an error is set, then checks presence, type and limits, and reports
 * through fail(). The optional variants test has() first and then call the strict reader, so both
 * follow the same rules. Callers must look at ok() before they use the values, since a neutral
 * result can look like a real one.
 */
#include "gateway/request_fields.h"

#include "gateway/seed_store.h"

#include <QRegularExpression>

#include <cmath>

namespace ostrel::gateway {

namespace {

QString quoted(const char *key) {
    return QLatin1Char('"') + QLatin1String(key) + QLatin1Char('"');
}

} // namespace

QJsonValue RequestFields::_value(const char *key) const {
    return _message.value(QLatin1String(key));
}

// An explicit null counts as absent, so clients may send null for fields they leave out.
bool RequestFields::has(const char *key) const {
    const QJsonValue value = _value(key);
    return !value.isUndefined() && !value.isNull();
}

void RequestFields::fail(const QString &message) {
    // Later messages are dropped. An empty message would leave ok() true, so callers must pass
    // some text.
    if (_error.isEmpty())
        _error = message;
}

QString RequestFields::text(const char *key, qsizetype maxLength, bool required, bool trim) {
    if (!ok())
        return {};
    if (!has(key)) {
        if (required)
            fail(quoted(key) + QStringLiteral(" is missing."));
        return {};
    }
    const QJsonValue value = _value(key);
    if (!value.isString()) {
        fail(quoted(key) + QStringLiteral(" must be text."));
        return {};
    }
    // Trimmed before the checks below, so surrounding blanks do not count towards the limit and a
    // required field of blanks only is refused as empty. The limit counts UTF-16 units, so an
    // emoji can take two or more.
    const QString result = trim ? value.toString().trimmed() : value.toString();
    if (result.size() > maxLength) {
        fail(quoted(key) + QStringLiteral(" is longer than %1 characters.").arg(maxLength));
        return {};
    }
    if (required && result.isEmpty())
        fail(quoted(key) + QStringLiteral(" is empty."));
    return result;
}

std::optional<QString> RequestFields::optionalText(const char *key, qsizetype maxLength, bool trim) {
    if (!ok() || !has(key))
        return std::nullopt;
    // Present but empty text comes back as "", not as nothing, so a caller can tell clearing a
    // value from leaving it alone.
    const QString result = text(key, maxLength, false, trim);
    if (!ok())
        return std::nullopt;
    return result;
}

QString RequestFields::id(const char *key, bool required) {
    if (!ok())
        return {};
    if (!has(key)) {
        if (required)
            fail(quoted(key) + QStringLiteral(" is missing."));
        return {};
    }
    const QJsonValue value = _value(key);
    QString result;
    if (value.isString()) {
        // Numbers are accepted only if whole and below 9.0e15, which is under 2^53, where a double
        // still holds every whole number exactly. So 42 and 42.0 both read as "42", while 4.5 is
        // refused.
        result = value.toString().trimmed();
    } else if (value.isDouble() && std::isfinite(value.toDouble()) &&
               value.toDouble() == std::floor(value.toDouble()) && std::abs(value.toDouble()) < 9.0e15) {
        result = QString::number(qint64(value.toDouble()));
    } else {
        fail(quoted(key) + QStringLiteral(" must be an identifier."));
        return {};
    }
    if (result.size() > maxIdLength) {
        fail(quoted(key) + QStringLiteral(" is longer than %1 characters.").arg(maxIdLength));
        return {};
    }
    if (required && result.isEmpty())
        fail(quoted(key) + QStringLiteral(" is empty."));
    return result;
}

qint64 RequestFields::integer(const char *key, qint64 min, qint64 max) {
    if (!ok())
        return min;
    const QJsonValue value = _value(key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || number != std::floor(number) || number < double(min) ||
        number > double(max)) {
        fail(quoted(key) + QStringLiteral(" must be a whole number from %1 to %2.").arg(min).arg(max));
        return min;
    }
    return qint64(number);
}

bool RequestFields::boolean(const char *key) {
    if (!ok())
        return false;
    const QJsonValue value = _value(key);
    if (!value.isBool()) {
        fail(quoted(key) + QStringLiteral(" must be true or false."));
        return false;
    }
    return value.toBool();
}

std::optional<bool> RequestFields::optionalBoolean(const char *key) {
    // An absent field has to be caught here, because boolean() would record an error for it.
    if (!ok() || !has(key))
        return std::nullopt;
    const bool result = boolean(key);
    if (!ok())
        return std::nullopt;
    return result;
}

QString RequestFields::callsign(const char *key) {
    // A failed text() gives "", so ok() is checked first. The callsign is normalized before
    // isCallsign(), whose pattern accepts upper-case letters only.
    const QString result = SeedStore::normalizeCallsign(text(key, 32));
    if (!ok())
        return {};
    if (!SeedStore::isCallsign(result)) {
        fail(quoted(key) + QStringLiteral(" is not a station callsign."));
        return {};
    }
    return result;
}

} // namespace ostrel::gateway
