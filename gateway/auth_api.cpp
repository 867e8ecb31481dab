/*
 * Answers the two sign-in requests from the seeded accounts. login() checks the body, asks the
 * guard whether the account is paused, verifies the password and only then issues a token.
 * restore() maps such a token back to its account without a password. Both end in signedIn(), so
 * the client reads one answer format.
 */
#include "gateway/auth_api.h"

#include "gateway/gateway_logging.h"
#include "gateway/login_guard.h"
#include "gateway/password_hash.h"
#include "gateway/seed_store.h"
#include "gateway/session_registry.h"

#include <QJsonDocument>
#include <optional>

namespace ostrel::gateway {

namespace {

// Valid JSON that is not an object, such as [], is refused like a syntax error; {} passes and
// fails later at its first required field.
std::optional<QJsonObject> jsonBody(const HttpRequest &request) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A required, non-empty string field of at most maxLength characters.
std::optional<QString> requiredString(const QJsonObject &body, const char *key, qsizetype maxLength) {
    // A missing key yields an undefined value, which is no string, so absent and wrongly typed
    // fields take the same path.
    const QJsonValue value = body.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty() || value.toString().size() > maxLength)
        return std::nullopt;
    return value.toString();
}

HttpResponse signedIn(const SeedAccount &account, const QString &token) {
    return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true},
                                               {QStringLiteral("session_token"), token},
                                               {QStringLiteral("account"), account.toJson()}});
}

HttpResponse badBody() {
    return HttpResponse::error(400, QStringLiteral("The request body must be a JSON object."));
}

} // namespace

// The handlers capture this, so the AuthApi must outlive the router's use of them.
void AuthApi::install(HttpRouter &router) {
    router.route("POST", QStringLiteral("/api/v1/auth/login"),
                 [this](const HttpRequest &request, const HttpReply &reply) { reply(login(request)); });
    router.route("POST", QStringLiteral("/api/v1/auth/restore"),
                 [this](const HttpRequest &request, const HttpReply &reply) { reply(restore(request)); });
}

HttpResponse AuthApi::login(const HttpRequest &request) {
    const auto body = jsonBody(request);
    if (!body)
        return badBody();
    const auto identifier = requiredString(*body, "identifier", 254);
    // Blanks alone pass requiredString() and are caught here. The lookup below gets the identifier
    // untrimmed.
    if (!identifier || identifier->trimmed().isEmpty())
        return HttpResponse::error(400, QStringLiteral("Enter your callsign or e-mail."));
    const auto password = requiredString(*body, "password", 1024);
    if (!password)
        return HttpResponse::error(400, QStringLiteral("Enter your password."));

    const SeedAccount *account = _seed.accountByIdentifier(*identifier);
    const QString guardKey = LoginGuard::keyFor(account, *identifier);
    // Comes before the password check, so even the right password is refused during a pause, and
    // the refused attempt is not counted as another failure.
    if (const qint64 paused = _guard.pausedForMs(guardKey); paused > 0) {
        qCInfo(lcServer) << "Login refused: paused after too many failed attempts";
        HttpResponse response = HttpResponse::error(429, LoginGuard::refusal(paused));
        response.headers.append({"Retry-After", QByteArray::number(LoginGuard::seconds(paused))});
        return response;
    }
    // Does password work for an unknown account too, so that a quick answer does not reveal that
    // the account is missing. The 401 text below is the same for both cases.
    if (!account)
        PasswordHash::verifyDummy(*password, _seed.passwordIterations());
    // The null test must stay first, as the right side dereferences account.
    if (!account || !PasswordHash::verify(account->passwordHash, *password)) {
        qCInfo(lcServer) << "Login refused: wrong credentials";
        _guard.failed(guardKey);
        return HttpResponse::error(401, QStringLiteral("Incorrect callsign, e-mail or password."));
    }
    _guard.succeeded(guardKey);
    qCInfo(lcServer).noquote() << "Login of account" << account->accountId;
    return signedIn(*account, _sessions.issueToken(account->accountId));
}

HttpResponse AuthApi::restore(const HttpRequest &request) {
    const auto body = jsonBody(request);
    if (!body)
        return badBody();
    const auto token = requiredString(*body, "session_token", 256);
    if (!token)
        return HttpResponse::error(400, QStringLiteral("\"session_token\" is required."));
    const SeedAccount *account = _seed.accountById(_sessions.accountForToken(*token));
    if (!account) {
        qCInfo(lcServer) << "Restore refused: unknown or revoked session";
        return HttpResponse::error(401, QStringLiteral("Your session expired. Please sign in again."));
    }
    qCInfo(lcServer).noquote() << "Session restored for account" << account->accountId;
    // Hands back the token the client sent; restoring issues no new one.
    return signedIn(*account, *token);
}

} // namespace ostrel::gateway
