#pragma once

#include "app/core/storage_queue.h"
#include "app/live/authenticated_account.h"
#include "app/live/secure_credential_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ostrel {

// The saved sign-in in the secure store is unreadable or does not add up.
class CredentialFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the secure store holds for a restore. An empty token means nothing is
// saved; an absent account id is the older single-token form.
struct SavedAccountSession {
    QString sessionToken;
    std::optional<QString> accountId;
};

// The saved session in the secure store, one queue for all of its operations so
// that a save and a later sign-out reach the store in call order.
class AccountCredentials : public QObject {
    Q_OBJECT
public:
    static QString activeAccountKey() { return QStringLiteral("ostrel.auth.v1.activeAccount"); }
    static QString signedOutKey() { return QStringLiteral("ostrel.auth.v1.signedOut"); }
    static QString legacyTokenKey() { return QStringLiteral("ostrel.auth.sessionToken"); }
    static QString sessionKey(const QString &accountId);

    explicit AccountCredentials(SecureKeyValueStore &store, QObject *parent = nullptr);

    // Throws CredentialFormatError for a missing or inconsistent proof,
    // SecureStoreError when the store fails.
    QCoro::Task<SavedAccountSession> read();
    // Stores the account's session and makes it the active account.
    QCoro::Task<> save(const AuthenticatedAccount &account);
    // Forgets the given account's session; without an id, ends the active-account
    // state and keeps the session entry.
    QCoro::Task<> signOut(std::optional<QString> accountId = std::nullopt);

private:
    template <typename T> QCoro::Task<T> _serial(std::function<QCoro::Task<T>()> operation);
    QCoro::Task<SavedAccountSession> _read();
    QCoro::Task<> _save(QString accountId, QString sessionToken);
    QCoro::Task<> _signOut(std::optional<QString> accountId);

    SecureKeyValueStore &_store;
    StorageQueue _tail;
};

// Returns the preference store; normally one QSettings("Ostrel", "Ostrel") shared
// by the whole process.
using PreferenceStoreProvider = std::function<QSettings *()>;
// Writes one string preference; replaceable so that tests can observe writes.
using StringWriter = std::function<QCoro::Task<bool>(QSettings &, const QString &key, const QString &value)>;
// The client instance id of the client storage facet (the desktop answers "").
using ClientInstanceIdSource = std::function<QCoro::Task<QString>()>;

// Opens the process-wide preference store: QSettings for "Ostrel"/"Ostrel".
std::unique_ptr<QSettings> openPreferenceStore();
// setValue + sync; true when the store reports no error.
QCoro::Task<bool> writeStringSetting(QSettings &store, const QString &key, const QString &value);

// Process-wide sign-in preferences.
struct LoginPreferences {
    bool remember = false;
    bool keepSigned = false;
    QString stationRole = QStringLiteral("user");
    std::optional<QString> lastIdentity;
    std::optional<QString> station;
};

// The single owner of the saved session and of the sign-in preferences.
class LoginStorage : public QObject {
    Q_OBJECT
public:
    LoginStorage(SecureKeyValueStore &secureStore, PreferenceStoreProvider preferenceStore,
                 QObject *parent = nullptr);

    AccountCredentials &credentials() { return _credentials; }

    // Nothing is saved where no keyring can be reached.
    QCoro::Task<SavedAccountSession> readSession();
    // Whether the secure store can be reached; asked once, then remembered.
    QCoro::Task<bool> secureStoreReachable();
    // False only once the store was found unreachable.
    bool secureStoreKnownUnreachable() const { return _secureStoreReachable == false; }
    QCoro::Task<> saveAccount(const AuthenticatedAccount &account) { return _credentials.save(account); }
    QCoro::Task<> clearSessionToken(std::optional<QString> accountId = std::nullopt) {
        return _credentials.signOut(std::move(accountId));
    }

    LoginPreferences loginPreferences() const;
    // The station identifier is kept only while `remember` is set. False when the
    // preference store reported an error.
    bool storeLoginPreferences(bool remember, bool keepSigned, const QString &stationRole,
                               const QString &lastIdentity, const QString &identifier);

    bool nightMode() const;
    bool setNightMode(bool on);

private:
    SecureKeyValueStore &_secureStore;
    AccountCredentials _credentials;
    PreferenceStoreProvider _preferenceStore;
    std::optional<bool> _secureStoreReachable;
};

// Image cache entries, oldest first.
using ImageCacheEntries = QList<std::pair<QString, QString>>;

class ScopedPreferences;

// Per-account persistence under keys derived from the account id. Writes go
// through one queue; once closed, reads give neutral values and writes are refused.
class AccountScopedStorage : public QObject {
    Q_OBJECT
public:
    struct Environment {
        PreferenceStoreProvider preferenceStore;
        // Defaults to writeStringSetting.
        StringWriter writeString;
        // Defaults to an empty id.
        ClientInstanceIdSource clientInstanceId;
    };

    AccountScopedStorage(AuthenticatedAccount account, Environment environment, QObject *parent = nullptr);

    const AuthenticatedAccount &account() const { return _account; }
    bool isClosed() const { return _closed; }

    QString loadLastChannel() const;
    QCoro::Task<bool> saveLastChannel(const QString &channelId);

    // Empty when closed, absent or not a JSON object of strings.
    ImageCacheEntries loadImageCache() const;
    // The entries are encoded at call time; the write is queued.
    QCoro::Task<bool> saveImageCache(const ImageCacheEntries &entries);

    QCoro::Task<QString> getClientInstanceId();

    ScopedPreferences preferences();

    // Completes when every write queued before the first call has finished;
    // later calls wait for the same point.
    QCoro::Task<> close();

private:
    friend class ScopedPreferences;

    QCoro::Task<bool> _write(std::function<QCoro::Task<bool>(QSettings &)> operation);
    QCoro::Task<bool> _writeString(const QString &key, const QString &value);
    QSettings *_storeIfOpen() const;

    AuthenticatedAccount _account;
    Environment _environment;
    StorageQueue _tail;
    bool _closed = false;
    std::optional<Latch> _closing;
};

// Typed per-account preferences ("preference." + name). Getters give nothing once
// the storage is closed; setters resolve to false then.
// A stored preference read as a bool: a bool, or the text "true" or "false"
// (as an INI file gives it back); anything else is no value.
std::optional<bool> preferenceBool(const QVariant &value);

class ScopedPreferences {
public:
    ScopedPreferences(AccountScopedStorage *storage, QSettings *store) : _storage(storage), _store(store) {}

    QString key(const QString &name) const;

    std::optional<bool> getBool(const QString &name) const;
    std::optional<qint64> getInt(const QString &name) const;
    std::optional<double> getDouble(const QString &name) const;
    std::optional<QString> getString(const QString &name) const;
    std::optional<QStringList> getStringList(const QString &name) const;

    QCoro::Task<bool> setBool(const QString &name, bool value);
    QCoro::Task<bool> setInt(const QString &name, qint64 value);
    QCoro::Task<bool> setDouble(const QString &name, double value);
    QCoro::Task<bool> setString(const QString &name, const QString &value);
    QCoro::Task<bool> setStringList(const QString &name, const QStringList &value);

private:
    std::optional<QVariant> _value(const QString &name) const;
    QCoro::Task<bool> _set(const QString &name, QVariant value);

    QPointer<AccountScopedStorage> _storage;
    QSettings *_store;
};

} // namespace ostrel
