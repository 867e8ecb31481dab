/*
 * Persists sign-in credentials in a secure key-value store, and login and per-account preferences
 * in QSettings. AccountCredentials spreads a session over several keys and orders its writes so
 * that a signed-out marker covers the intermediate states. LoginStorage reads credentials only
 * after finding the secure store reachable, and handles the login form's preferences.
 * AccountScopedStorage prefixes its keys with the account and queues its writes, while its reads
 * go straight to QSettings; ScopedPreferences is a typed view on top of it. After close(), reads
 * there come back empty and writes report false.
 */
#include "app/live/account_storage.h"

#include "app/core/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ostrel {
namespace {

// Encodes the UTF-8 bytes, so distinct ids give distinct keys whatever characters they hold; "ab"
// becomes "YWI=", padding included.
QString b64(const QString &text) {
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

bool isText(const QVariant &value) {
    return value.typeId() == QMetaType::QString;
}

// Preference values read back from an INI file are text; accept both forms.
std::optional<bool> toBool(const QVariant &value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Only the exact lower-case words count. QVariant::toBool would turn nearly any non-empty text
    // into true, whereas here "1" or "yes" gives nothing and the caller's fallback applies.
    if (isText(value)) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

// Whole-number variants and their text form are accepted; a double, or text such as "2.5", gives
// nothing instead of being rounded.
std::optional<qint64> toInt(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qint64 parsed = value.toString().toLongLong(&ok);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Integer variants widen to double, although toInt() refuses doubles: a stored 2 can be read as
// either type, a stored 2.5 only as a double.
std::optional<double> toDouble(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double parsed = value.toString().toDouble(&ok);
        return ok ? std::optional<double>(parsed) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The fallback covers both a missing key and a value that toBool() does not recognise.
bool readBool(const QSettings &store, const QString &key, bool fallback) {
    return toBool(store.value(key)).value_or(fallback);
}

std::optional<QString> readString(const QSettings &store, const QString &key) {
    const QVariant value = store.value(key);
    return isText(value) ? std::optional<QString>(value.toString()) : std::nullopt;
}

// QJsonDocument takes only an array or object at the top level, so the text is wrapped in a
// one-element array and the two brackets are cut off again. What remains is the quoted string with
// its escapes.
QByteArray jsonString(const QString &text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Encodes the entries as a JSON object whose keys keep the entries' order.
QString encodeOrderedObject(const ImageCacheEntries &entries) {
    QByteArray out("{");
    for (const auto &[key, value] : entries) {
        // The size is 1 only while the opening brace stands alone, so the first pair gets no comma
        // before it and the last none after it.
        if (out.size() > 1)
            out.append(',');
        out.append(jsonString(key)).append(':').append(jsonString(value));
    }
    out.append('}');
    return QString::fromUtf8(out);
}

// Key order of a JSON object already validated to hold only string values,
// which QJsonObject does not keep.
QStringList orderedKeys(const QByteArray &json) {
    // Walks the raw text with one shared index i. It does not validate: the caller must already
    // have parsed the text and found only string values, because the scan expects a quoted token
    // on both sides of each colon.
    QStringList keys;
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < json.size() && QChar::isSpace(uchar(json.at(i))))
            ++i;
    };
    const auto stringToken = [&]() -> QByteArray {
        // Expects i on the opening quote and leaves it just past the closing one; the returned
        // token includes both quotes. A backslash advances by two, so the escaped quote in "a\"b"
        // does not end the token.
        const qsizetype start = i++;
        while (i < json.size() && json.at(i) != '"')
            i += json.at(i) == '\\' ? 2 : 1;
        ++i;
        return json.mid(start, i - start);
    };
    skipSpace();
    if (i >= json.size() || json.at(i) != '{')
        return keys;
    ++i;
    for (;;) {
        skipSpace();
        if (i >= json.size() || json.at(i) != '"')
            break;
        const QByteArray token = stringToken();
        // Decoding the token through the JSON parser resolves its escapes, so that the key equals
        // the one QJsonObject holds and can be used to look up the value.
        const QJsonDocument decoded = QJsonDocument::fromJson("[" + token + "]");
        const QString key = decoded.array().at(0).toString();
        // A key that occurs twice in the text keeps its first position and is listed once.
        if (!keys.contains(key))
            keys.append(key);
        skipSpace();
        ++i; // ':'
        skipSpace();
        // Steps over the value, whose text is not needed here; the caller takes values from the
        // parsed object.
        stringToken();
        skipSpace();
        if (i >= json.size() || json.at(i) != ',')
            break;
        ++i;
    }
    return keys;
}

} // namespace

// ---- AccountCredentials

QString AccountCredentials::sessionKey(const QString &accountId) {
    return QStringLiteral("ostrel.auth.v1.") + b64(accountId) + QStringLiteral(".session");
}

AccountCredentials::AccountCredentials(SecureKeyValueStore &store, QObject *parent)
    : QObject(parent), _store(store) {}

// All three public operations go through the one _tail, because each touches several keys in
// sequence and interleaving them could pair one account's id with another's state. Call _read,
// _save and _signOut only this way.
template <typename T> QCoro::Task<T> AccountCredentials::_serial(std::function<QCoro::Task<T>()> operation) {
    return _tail.run<T>(std::move(operation));
}

QCoro::Task<SavedAccountSession> AccountCredentials::read() {
    return _serial<SavedAccountSession>([this] { return _read(); });
}

QCoro::Task<> AccountCredentials::save(const AuthenticatedAccount &account) {
    // Copies the id and token into the closure, because the account reference may no longer be
    // valid when the queued operation runs.
    return _serial<void>(
        [this, id = account.accountId(), token = account.sessionToken()] { return _save(id, token); });
}

QCoro::Task<> AccountCredentials::signOut(std::optional<QString> accountId) {
    return _serial<void>([this, accountId] { return _signOut(accountId); });
}

// GCC 12 mishandles temporaries inside co_await expressions, so every awaited
// call below takes named values and yields into a named variable.
QCoro::Task<SavedAccountSession> AccountCredentials::_read() {
    // The marker outranks everything else: an interrupted _save() may leave an active account and
    // a proof behind, yet the result is still an empty session.
    const QString signedOutName = signedOutKey();
    const std::optional<QString> signedOut = co_await _store.read(signedOutName);
    if (signedOut && *signedOut == QLatin1String("true"))
        co_return SavedAccountSession{};
    const QString activeName = activeAccountKey();
    const std::optional<QString> active = co_await _store.read(activeName);
    // With no active account, the token under the legacy key is returned without an account id, or
    // an empty session if there is none either.
    if (!active) {
        const QString legacyName = legacyTokenKey();
        const std::optional<QString> legacy = co_await _store.read(legacyName);
        SavedAccountSession session;
        session.sessionToken = legacy.value_or(QString());
        co_return session;
    }
    const QString proofName = sessionKey(*active);
    const std::optional<QString> proof = co_await _store.read(proofName);
    // An active account without a proof is reported as an error, not as being signed out, so
    // callers must be ready for CredentialFormatError.
    if (!proof)
        throw CredentialFormatError("Saved account proof missing");
    const QJsonDocument document = QJsonDocument::fromJson(proof->toUtf8());
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("account_id"));
    const QJsonValue token = object.value(QLatin1String("session_token"));
    // The proof repeats its account id, and it has to match the active one; a proof filed under
    // the wrong key is refused this way, as is an empty token.
    if (!document.isObject() || !id.isString() || id.toString() != *active || !token.isString() ||
        token.toString().isEmpty())
        throw CredentialFormatError("Saved account proof inconsistent");
    SavedAccountSession session;
    session.sessionToken = token.toString();
    session.accountId = *active;
    co_return session;
}

namespace {
QString proofText(const QString &accountId, const QString &sessionToken) {
    const QJsonObject proof{{QStringLiteral("account_id"), accountId},
                            {QStringLiteral("session_token"), sessionToken}};
    return QString::fromUtf8(QJsonDocument(proof).toJson(QJsonDocument::Compact));
}
} // namespace

QCoro::Task<> AccountCredentials::_save(QString accountId, QString sessionToken) {
    // Signed out first and cleared last: an interruption never leaves the active
    // account pointing at a half-written session.
    const QString signedOutName = signedOutKey();
    const QString yes = QString::fromLatin1("true");
    co_await _store.write(signedOutName, yes);
    const QString proofName = sessionKey(accountId);
    const QString proof = proofText(accountId, sessionToken);
    co_await _store.write(proofName, proof);
    const QString activeName = activeAccountKey();
    co_await _store.write(activeName, accountId);
    co_await _store.remove(signedOutName);
}

QCoro::Task<> AccountCredentials::_signOut(std::optional<QString> accountId) {
    const QString activeName = activeAccountKey();
    const std::optional<QString> active = co_await _store.read(activeName);
    // With account A active, signing out A or passing no id sets the marker and clears the active
    // key. Signing out B leaves A signed in and only removes B's proof.
    if (!accountId || accountId == active) {
        const QString signedOutName = signedOutKey();
        const QString yes = QString::fromLatin1("true");
        // The marker goes first so that stopping between the two steps already reads as signed
        // out. It must also stay afterwards: with the active key gone, _read() would otherwise
        // fall back to the legacy token.
        co_await _store.write(signedOutName, yes);
        co_await _store.remove(activeName);
        // Without an id there is no proof key to derive from the argument, so the active account's
        // proof stays in the store, hidden by the marker.
        if (!accountId)
            co_return;
    }
    const QString proofName = sessionKey(*accountId);
    co_await _store.remove(proofName);
}

// ---- preference store

std::unique_ptr<QSettings> openPreferenceStore() {
    return std::make_unique<QSettings>(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"));
}

QCoro::Task<bool> writeStringSetting(QSettings &store, const QString &key, const QString &value) {
    store.setValue(key, value);
    // setValue() reports nothing itself; sync() pushes the change to permanent storage so that
    // status() can reflect whether that worked.
    store.sync();
    co_return store.status() == QSettings::NoError;
}

// ---- LoginStorage

LoginStorage::LoginStorage(SecureKeyValueStore &secureStore, PreferenceStoreProvider preferenceStore,
                           QObject *parent)
    : QObject(parent), _secureStore(secureStore), _credentials(secureStore),
      _preferenceStore(std::move(preferenceStore)) {}

QCoro::Task<bool> LoginStorage::secureStoreReachable() {
    // The first answer, yes or no, is kept for the life of this object, so a keyring that appears
    // later goes unnoticed here. Calls arriving before that answer each ask for themselves.
    if (!_secureStoreReachable) {
        QPointer<LoginStorage> self(this);
        QCoro::Task<bool> asking = _secureStore.reachable();
        const bool reachable = co_await asking;
        // The object may be destroyed while the question is pending; from here on members may be
        // touched only if self is still set.
        if (!self)
            co_return reachable;
        _secureStoreReachable = reachable;
        if (!reachable)
            qCInfo(lcGateway) << "No keyring on the session bus; sign-ins are not kept";
    }
    co_return *_secureStoreReachable;
}

QCoro::Task<SavedAccountSession> LoginStorage::readSession() {
    QPointer<LoginStorage> self(this);
    QCoro::Task<bool> asking = secureStoreReachable();
    const bool reachable = co_await asking;
    // An unreachable store yields an empty session, the same result as being signed out, and not
    // an error. The self test must come before _credentials is used.
    if (!reachable || !self)
        co_return SavedAccountSession{};
    QCoro::Task<SavedAccountSession> reading = _credentials.read();
    SavedAccountSession saved = co_await reading;
    co_return saved;
}

LoginPreferences LoginStorage::loginPreferences() const {
    LoginPreferences preferences;
    const QSettings *store = _preferenceStore();
    // Without a preference store the caller gets the defaults of LoginPreferences.
    if (!store)
        return preferences;
    preferences.remember = readBool(*store, QStringLiteral("ostrel.login.remember"), false);
    preferences.keepSigned = readBool(*store, QStringLiteral("ostrel.login.keepSigned"), false);
    preferences.stationRole =
        readString(*store, QStringLiteral("ostrel.login.stationRole")).value_or(QStringLiteral("user"));
    preferences.lastIdentity = readString(*store, QStringLiteral("ostrel.login.lastIdentity"));
    preferences.station = readString(*store, QStringLiteral("ostrel.login.station"));
    return preferences;
}

bool LoginStorage::storeLoginPreferences(bool remember, bool keepSigned, const QString &stationRole,
                                         const QString &lastIdentity, const QString &identifier) {
    QSettings *store = _preferenceStore();
    if (!store)
        return false;
    store->setValue(QStringLiteral("ostrel.login.remember"), remember);
    store->setValue(QStringLiteral("ostrel.login.keepSigned"), keepSigned);
    store->setValue(QStringLiteral("ostrel.login.stationRole"), stationRole);
    store->setValue(QStringLiteral("ostrel.login.lastIdentity"), lastIdentity);
    // The station is kept only when remember is on. Otherwise the key is removed, or a station
    // stored by an earlier login would still be offered. The last identity is stored in both
    // cases.
    if (remember)
        store->setValue(QStringLiteral("ostrel.login.station"), identifier);
    else
        store->remove(QStringLiteral("ostrel.login.station"));
    store->sync();
    return store->status() == QSettings::NoError;
}

bool LoginStorage::nightMode() const {
    const QSettings *store = _preferenceStore();
    return store && readBool(*store, QStringLiteral("ostrel.appearance.nightMode"), false);
}

bool LoginStorage::setNightMode(bool on) {
    QSettings *store = _preferenceStore();
    if (!store)
        return false;
    store->setValue(QStringLiteral("ostrel.appearance.nightMode"), on);
    store->sync();
    return store->status() == QSettings::NoError;
}

// ---- AccountScopedStorage

AccountScopedStorage::AccountScopedStorage(AuthenticatedAccount account, Environment environment,
                                           QObject *parent)
    : QObject(parent), _account(std::move(account)), _environment(std::move(environment)) {
    // Filling in these two callbacks once lets later code call them without testing; the default
    // client instance id is an empty string. preferenceStore may stay empty and is tested wherever
    // it is used.
    if (!_environment.writeString)
        _environment.writeString = writeStringSetting;
    if (!_environment.clientInstanceId)
        _environment.clientInstanceId = []() -> QCoro::Task<QString> { co_return QString(); };
}

QSettings *AccountScopedStorage::_storeIfOpen() const {
    // Readers and queued writes get their store here, so close() cuts off both through this one
    // test.
    if (_closed || !_environment.preferenceStore)
        return nullptr;
    return _environment.preferenceStore();
}

QString AccountScopedStorage::loadLastChannel() const {
    const QSettings *store = _storeIfOpen();
    if (!store)
        return {};
    return readString(*store, _account.key(QStringLiteral("lastChannel"))).value_or(QString());
}

QCoro::Task<bool> AccountScopedStorage::saveLastChannel(const QString &channelId) {
    return _writeString(_account.key(QStringLiteral("lastChannel")), channelId);
}

ImageCacheEntries AccountScopedStorage::loadImageCache() const {
    const QSettings *store = _storeIfOpen();
    if (!store)
        return {};
    const std::optional<QString> text = readString(*store, _account.key(QStringLiteral("imageCache")));
    if (!text)
        return {};
    const QByteArray json = text->toUtf8();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Any defect discards the whole cache instead of returning part of it; an empty result
    // therefore means missing, damaged or really empty.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    // This check also establishes what orderedKeys() relies on: a number or nested object as a
    // value would throw its scan off.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return {};
    }
    ImageCacheEntries entries;
    // The order comes from the raw text and the values from the parsed object, because QJsonObject
    // sorts its keys.
    for (const QString &key : orderedKeys(json))
        entries.append({key, object.value(key).toString()});
    return entries;
}

QCoro::Task<bool> AccountScopedStorage::saveImageCache(const ImageCacheEntries &entries) {
    return _writeString(_account.key(QStringLiteral("imageCache")), encodeOrderedObject(entries));
}

QCoro::Task<QString> AccountScopedStorage::getClientInstanceId() {
    return _environment.clientInstanceId();
}

ScopedPreferences AccountScopedStorage::preferences() {
    // The view holds on to the store obtained now for its reads, while its writes ask the provider
    // again when they run.
    return ScopedPreferences(this, _environment.preferenceStore ? _environment.preferenceStore() : nullptr);
}

QCoro::Task<> AccountScopedStorage::close() {
    // The flag is set before the queue is marked, so no new write can get in behind the mark.
    // Writes still waiting in the queue see the flag and give false when their turn comes.
    // Repeated calls wait on the same mark.
    _closed = true;
    if (!_closing)
        _closing = _tail.mark();
    return _closing->wait();
}

QCoro::Task<bool> AccountScopedStorage::_write(std::function<QCoro::Task<bool>(QSettings &)> operation) {
    if (_closed)
        co_return false;
    // The queued closure can outlive this object, so it holds a QPointer. It tests both that and
    // _closed again, since either may have changed between queuing and running.
    QPointer<AccountScopedStorage> self(this);
    std::function<QCoro::Task<bool>()> queued = [self,
                                                 operation = std::move(operation)]() -> QCoro::Task<bool> {
        if (!self || self->_closed)
            co_return false;
        QSettings *store = self->_storeIfOpen();
        if (!store)
            co_return false;
        const bool written = co_await operation(*store);
        co_return written;
    };
    bool written = false;
    try {
        written = co_await _tail.run<bool>(std::move(queued));
    } catch (const StorageQueueStopped &) {
        // A stopped queue counts as a failed write; other exceptions from the operation pass on to
        // the caller.
        written = false;
    }
    co_return written;
}

QCoro::Task<bool> AccountScopedStorage::_writeString(const QString &key, const QString &value) {
    // The writer, key and value are copied into the closure because the write may run after the
    // caller's references have gone.
    return _write([writer = _environment.writeString, key, value](QSettings &store) {
        return writer(store, key, value);
    });
}

// ---- ScopedPreferences

QString ScopedPreferences::key(const QString &name) const {
    // The extra prefix separates these names from the storage's own keys: a preference called
    // "lastChannel" does not overwrite the saved last channel. Without a storage the result is a
    // null string.
    return _storage ? _storage->account().key(QStringLiteral("preference.") + name) : QString();
}

std::optional<QVariant> ScopedPreferences::_value(const QString &name) const {
    if (!_storage || _storage->isClosed() || !_store)
        return std::nullopt;
    const QString fullKey = key(name);
    // Tells a missing key from one stored with an invalid value; getStringList() needs the
    // difference, as it reads the latter as an empty list.
    if (!_store->contains(fullKey))
        return std::nullopt;
    return _store->value(fullKey);
}

// Gives callers elsewhere the same strict reading of true and false that getBool() uses.
std::optional<bool> preferenceBool(const QVariant &value) {
    return toBool(value);
}

std::optional<bool> ScopedPreferences::getBool(const QString &name) const {
    const auto value = _value(name);
    return value ? toBool(*value) : std::nullopt;
}

std::optional<qint64> ScopedPreferences::getInt(const QString &name) const {
    const auto value = _value(name);
    return value ? toInt(*value) : std::nullopt;
}

std::optional<double> ScopedPreferences::getDouble(const QString &name) const {
    const auto value = _value(name);
    return value ? toDouble(*value) : std::nullopt;
}

std::optional<QString> ScopedPreferences::getString(const QString &name) const {
    const auto value = _value(name);
    // Other types are not converted to text, so a stored number that still has its numeric type
    // gives nothing.
    return value && isText(*value) ? std::optional<QString>(value->toString()) : std::nullopt;
}

std::optional<QStringList> ScopedPreferences::getStringList(const QString &name) const {
    const auto value = _value(name);
    if (!value)
        return std::nullopt;
    // An INI file gives back a one-element list as text and an empty one as nothing.
    if (!value->isValid())
        return QStringList();
    if (value->typeId() == QMetaType::QStringList || isText(*value))
        return value->toStringList();
    return std::nullopt;
}

QCoro::Task<bool> ScopedPreferences::_set(const QString &name, QVariant value) {
    // The lambda captures nothing on purpose: a coroutine lambda reads captures through its
    // closure object, and this temporary one is gone once the statement ends.
    if (!_storage)
        return []() -> QCoro::Task<bool> { co_return false; }();
    // The full key is built now and copied along with the value, so the queued write does not need
    // this view to exist any more.
    return _storage->_write(
        [fullKey = key(name), value = std::move(value)](QSettings &store) -> QCoro::Task<bool> {
            store.setValue(fullKey, value);
            store.sync();
            co_return store.status() == QSettings::NoError;
        });
}

QCoro::Task<bool> ScopedPreferences::setBool(const QString &name, bool value) {
    return _set(name, value);
}

QCoro::Task<bool> ScopedPreferences::setInt(const QString &name, qint64 value) {
    return _set(name, value);
}

QCoro::Task<bool> ScopedPreferences::setDouble(const QString &name, double value) {
    return _set(name, value);
}

// Strings take the route through the environment's writeString callback, unlike the other types,
// which _set() writes to QSettings directly; replacing the callback therefore affects strings
// only.
QCoro::Task<bool> ScopedPreferences::setString(const QString &name, const QString &value) {
    if (!_storage)
        return []() -> QCoro::Task<bool> { co_return false; }();
    return _storage->_writeString(key(name), value);
}

QCoro::Task<bool> ScopedPreferences::setStringList(const QString &name, const QStringList &value) {
    return _set(name, value);
}

} // namespace ostrel
