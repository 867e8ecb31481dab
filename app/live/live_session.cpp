/*
 * Keeps the credentials and the verified account of a sign-in, and owns the stores made for that
 * account. A reply is first checked by verify(), which changes nothing; accept() then takes over
 * the result and tells whether the account is new, in which case openStores() is due. Once an
 * account is held it is not replaced, and later replies are checked against it.
 */
#include "app/live/live_session.h"

#include <exception>

namespace ostrel {

namespace {
// Completes at once, so a missing store can be awaited like a real one.
QCoro::Task<> done() {
    co_return;
}
} // namespace

LiveSession::LiveSession(std::optional<AuthenticatedAccount> account) : _account(std::move(account)) {}

LiveSession::~LiveSession() = default;

void LiveSession::storeCredentials(QString identifier, QString password, QString sessionToken,
                                   QString stationCallsign) {
    _identifier = std::move(identifier);
    _password = std::move(password);
    _sessionToken = std::move(sessionToken);
    _stationCallsign = std::move(stationCallsign);
}

bool LiveSession::acceptsSession(const QString &sessionToken) const {
    // Before an account is verified, any session is accepted.
    return !_account || _account->sessionToken() == sessionToken;
}

std::optional<AuthenticatedAccount> LiveSession::verify(const QJsonObject &authenticated) const {
    QJsonValue token = authenticated.value(QLatin1String("session_token"));
    // A reply may leave the token out; the stored one then stands in for it.
    if (token.isUndefined() || token.isNull())
        token = _sessionToken;
    const QJsonObject answer{
        {QStringLiteral("ok"), true},
        {QStringLiteral("account"), authenticated.value(QLatin1String("account"))},
        {QStringLiteral("session_token"), token},
    };
    AuthenticatedAccount::Expectations expect;
    // A held account fixes both id and session. Without one, only a stored token is expected, and
    // with neither there is no expectation, as in a first sign-in by password.
    if (_account) {
        expect.expectedId = _account->accountId();
        expect.expectedSession = _account->sessionToken();
    } else if (!_sessionToken.isEmpty()) {
        expect.expectedSession = _sessionToken;
    }
    return AuthenticatedAccount::tryFromResponse(answer, expect);
}

bool LiveSession::accept(const AuthenticatedAccount &verified) {
    // The token is taken even when the account is already held, before the early return.
    _sessionToken = verified.sessionToken();
    if (_account)
        return false;
    _account = verified;
    return true;
}

void LiveSession::openStores(const AuthenticatedAccount &account, const LiveGatewayServices &services,
                             std::function<void(bool)> onPlayback) {
    _accountStorage = services.accountStorage ? services.accountStorage(account) : nullptr;
    // Covers both a missing factory and one that returns null, so storage() is not null once this
    // has run.
    if (!_accountStorage)
        _accountStorage = std::make_unique<NullAccountStorage>();
    _storage = _accountStorage.get();
    _voiceHistory =
        services.voiceHistory ? services.voiceHistory(account.accountId(), std::move(onPlayback)) : nullptr;
    _chatHistory = services.chatHistory ? services.chatHistory(account.accountId()) : nullptr;
}

QCoro::Task<> LiveSession::closeStores() {
    // Each store is closed exactly where it is; a missing one counts as closed.
    QCoro::Task<> storage = _accountStorage ? _accountStorage->close() : done();
    // All three closes are called before the first is awaited.
    QCoro::Task<> voice = _voiceHistory ? _voiceHistory->close() : done();
    QCoro::Task<> chat = _chatHistory ? _chatHistory->close() : done();
    std::exception_ptr failure;
    for (QCoro::Task<> *task : {&storage, &voice, &chat}) {
        try {
            co_await *task;
        } catch (...) {
            // Catching inside the loop lets the remaining closes be awaited after a failure. The
            // first in the order storage, voice, chat is kept, and later ones are dropped.
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace ostrel
