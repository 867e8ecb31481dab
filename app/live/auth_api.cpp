/*
 * Sends a sign-in request as a JSON POST and turns the outcome into an AuthAnswer or an
 * AuthException. post suspends on a latch until the reply finishes, is destroyed or is aborted by
 * the timeout, then checks for an HTTP status, a JSON object and a 2xx code in that order. Login
 * and restore answers must also verify as an AuthenticatedAccount, so a 2xx answer can still fail.
 */
#include "app/live/auth_api.h"

#include "app/core/json_read.h"
#include "app/core/latch.h"
#include "app/core/logging.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace ostrel {

// _what is built from the member because the parameter has been moved from by then; it holds the
// UTF-8 bytes that what() points to.
AuthException::AuthException(QString message, bool sessionExpired)
    : _message(std::move(message)), _sessionExpired(sessionExpired), _what(_message.toUtf8()) {}

AuthApi::AuthApi(QUrl baseUrl, QSslConfiguration sslConfiguration, Clock &clock, QObject *parent)
    : QObject(parent), _baseUrl(std::move(baseUrl)), _sslConfiguration(std::move(sslConfiguration)),
      _clock(clock), _network(new QNetworkAccessManager(this)) {}

// Strips trailing slashes so that the join has exactly one: /api/v1/ with auth/login gives
// /api/v1/auth/login.
QUrl AuthApi::urlFor(const QString &path) const {
    QUrl url = _baseUrl;
    QString root = url.path();
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    url.setPath(root + QLatin1Char('/') + path);
    return url;
}

QCoro::Task<AuthAnswer> AuthApi::post(QString path, LiveMessage body) {
    QNetworkRequest request(urlFor(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setSslConfiguration(_sslConfiguration);
    // A redirect would carry the password to another address; it counts as a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QPointer<QNetworkReply> reply = _network->post(request, body.toJson());
    Latch finished;
    finished.releaseOn(reply.data(), &QNetworkReply::finished);
    // A reply deleted before it finished must also end the wait; the null check after it handles
    // that case.
    finished.releaseOn(reply.data(), &QObject::destroyed);
    bool timedOut = false;
    ClockTimer *timer = _clock.createSingleShot(reply);
    connect(timer, &ClockTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        // abort() makes the reply emit finished, which releases the latch.
        reply->abort();
    });
    timer->start(timeoutMs);
    co_await finished.wait();
    if (!reply)
        throw AuthException(unreachableMessage());
    reply->deleteLater();
    timer->stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came, as after a network error or a timeout before the
    // headers.
    if (!status.isValid()) {
        qCWarning(lcGateway).noquote()
            << "Sign-in request" << path << (timedOut ? QStringLiteral("timed out") : reply->errorString());
        throw AuthException(unreachableMessage());
    }
    const int code = status.toInt();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcGateway).noquote()
            << "Sign-in request" << path << "answered" << code << "without a JSON object";
        throw AuthException(unreachableMessage());
    }
    AuthAnswer answer{document.object(), std::nullopt};
    if (code < 200 || code > 299) {
        qCInfo(lcGateway).noquote() << "Sign-in request" << path << "refused with status" << code;
        const QString error = json::text(answer.json, QLatin1String("error"));
        // Only a 401 on auth/restore marks the session as expired; a 500 there or a 401 on
        // auth/login does not.
        throw AuthException(error.isEmpty() ? incompleteMessage() : error,
                            path == QLatin1String("auth/restore") && code == 401);
    }
    if (path == QLatin1String("auth/login") || path == QLatin1String("auth/restore")) {
        AuthenticatedAccount::Expectations expect;
        // The token sent in the request becomes the account's session, so a restore answer need
        // not repeat it.
        if (path == QLatin1String("auth/restore"))
            expect.restoredSession = json::str(body.toObject(), QLatin1String("session_token"));
        answer.accountIdentity = AuthenticatedAccount::tryFromResponse(answer.json, expect);
        if (!answer.accountIdentity) {
            qCWarning(lcGateway).noquote() << "Sign-in request" << path << "answered an unverifiable account";
            throw AuthException(unverifiedMessage());
        }
    }
    qCInfo(lcGateway).noquote() << "Sign-in request" << path << "answered with status" << code;
    co_return answer;
}

} // namespace ostrel
