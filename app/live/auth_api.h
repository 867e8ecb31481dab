#pragma once

#include "app/core/clock.h"
#include "app/live/authenticated_account.h"
#include "app/live/live_records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <exception>
#include <optional>

class QNetworkAccessManager;

namespace ostrel {

// The sign-in error shown to the user. `sessionExpired`: the server refused a
// saved session, so it must be forgotten.
class AuthException : public std::exception {
public:
    explicit AuthException(QString message, bool sessionExpired = false);

    const QString &message() const { return _message; }
    bool sessionExpired() const { return _sessionExpired; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    bool _sessionExpired;
    QByteArray _what;
};

// An API answer; for "auth/login" and "auth/restore" with the verified account.
struct AuthAnswer {
    QJsonObject json;
    std::optional<AuthenticatedAccount> accountIdentity;
};

// The service's sign-in HTTP API: JSON POSTs under the API root
// (https://host[:port]/api/v1), verified TLS, 20 s per call.
class AuthApi : public QObject {
    Q_OBJECT
public:
    static constexpr int timeoutMs = 20'000;

    static QString unreachableMessage() {
        return QStringLiteral("Could not reach Ostrel. Check your internet connection and try again.");
    }
    static QString incompleteMessage() { return QStringLiteral("The request could not be completed."); }
    static QString unverifiedMessage() {
        return QStringLiteral("Authenticated account identity could not be verified. Sign in again.");
    }

    AuthApi(QUrl baseUrl, QSslConfiguration sslConfiguration, Clock &clock, QObject *parent = nullptr);

    QUrl baseUrl() const { return _baseUrl; }
    QUrl urlFor(const QString &path) const;

    // Posts `body`, keys in its order, to base + "/" + path. Throws AuthException for every failure.
    QCoro::Task<AuthAnswer> post(QString path, LiveMessage body);

private:
    QUrl _baseUrl;
    QSslConfiguration _sslConfiguration;
    Clock &_clock;
    QNetworkAccessManager *_network;
};

} // namespace ostrel
