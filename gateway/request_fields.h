#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace ostrel::gateway {

// Strict reads of one client request. The first problem is kept as a sentence
// the client can show; reads after a failure return neutral values, so a
// handler reads everything and then checks ok() once.
class RequestFields {
public:
    explicit RequestFields(const QJsonObject &message) : _message(message) {}

    // A string of at most maxLength characters (after trimming when asked).
    // Required fields must be present and non-empty.
    QString text(const char *key, qsizetype maxLength, bool required = true, bool trim = true);
    // Like text(), but absent (or null) reads as nothing.
    std::optional<QString> optionalText(const char *key, qsizetype maxLength, bool trim = true);
    // An identifier sent as text or as a whole number, returned as text.
    QString id(const char *key, bool required = true);
    // A whole number within [min, max].
    qint64 integer(const char *key, qint64 min, qint64 max);
    bool boolean(const char *key);
    std::optional<bool> optionalBoolean(const char *key);
    // An upper-case station callsign.
    QString callsign(const char *key);

    bool has(const char *key) const;
    bool ok() const { return _error.isEmpty(); }
    const QString &error() const { return _error; }
    void fail(const QString &message);

    static constexpr qsizetype maxIdLength = 64;

private:
    QJsonValue _value(const char *key) const;

    QJsonObject _message;
    QString _error;
};

} // namespace ostrel::gateway
