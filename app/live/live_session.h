#pragma once

#include "app/live/authenticated_account.h"
#include "app/live/live_gateway_services.h"

#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// The signed-in account of one gateway: the credentials of the last connect,
// the verified account and the stores that belong to it, and how far the
// gateway's life has gone (disposed, closed for the account).
class LiveSession {
public:
    explicit LiveSession(std::optional<AuthenticatedAccount> account);
    ~LiveSession();

    const QString &identifier() const { return _identifier; }
    const QString &password() const { return _password; }
    const QString &stationCallsign() const { return _stationCallsign; }
    const QString &sessionToken() const { return _sessionToken; }
    const std::optional<AuthenticatedAccount> &account() const { return _account; }
    bool hasCredentials() const { return !_sessionToken.isEmpty() || !_password.isEmpty(); }

    void storeCredentials(QString identifier, QString password, QString sessionToken,
                          QString stationCallsign);
    // The server rejected the token, or the session moved to another device.
    void clearSessionToken() { _sessionToken.clear(); }
    // A connect for another session than the verified account's is refused.
    bool acceptsSession(const QString &sessionToken) const;

    // The account an "authenticated" reply names, verified against the account
    // held (or the stored token when none); nothing when it does not match.
    std::optional<AuthenticatedAccount> verify(const QJsonObject &authenticated) const;
    // Takes the verified token; true when the account is new and its stores must be made.
    bool accept(const AuthenticatedAccount &verified);

    // Makes the per-account stores with the given factories; a missing storage is a null one.
    void openStores(const AuthenticatedAccount &account, const LiveGatewayServices &services,
                    std::function<void(bool)> onPlayback);
    LiveAccountStorage *storage() const { return _storage; }
    LiveVoiceHistory *voiceHistory() const { return _voiceHistory.get(); }
    LiveChatHistory *chatHistory() const { return _chatHistory.get(); }
    // Closes the storage and both histories, each where it is; rethrows the first failure.
    QCoro::Task<> closeStores();

    bool disposed() const { return _disposed; }
    bool accountClosed() const { return _accountClosed; }
    // Neither disposed nor closed for the account.
    bool isOpen() const { return !_disposed && !_accountClosed; }
    void markDisposed() { _disposed = true; }
    void markAccountClosed() { _accountClosed = true; }
    // The first dispose()'s future, which later calls return.
    const std::optional<QFuture<void>> &disposing() const { return _disposing; }
    void setDisposing(QFuture<void> future) { _disposing = std::move(future); }

private:
    QString _identifier;
    QString _password;
    QString _stationCallsign;
    QString _sessionToken;
    std::optional<AuthenticatedAccount> _account;
    std::unique_ptr<LiveAccountStorage> _accountStorage;
    LiveAccountStorage *_storage = nullptr; // same object as _accountStorage
    std::unique_ptr<LiveVoiceHistory> _voiceHistory;
    std::unique_ptr<LiveChatHistory> _chatHistory;
    bool _disposed = false;
    bool _accountClosed = false;
    std::optional<QFuture<void>> _disposing;
};

} // namespace ostrel
