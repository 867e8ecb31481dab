/*
 * Loads accounts, station identities, avatars and channels from a JSON seed, then serves lookups
 * and edits on them in memory. Loading is all or nothing: the first problem ends it with a
 * sentence in error, and no store is returned. Accounts sit in one list, and three indexes (id,
 * lower-case e-mail, normalized callsign) map to positions in it. Each edit has to keep the index
 * entry in step with the account, and lookups must normalize their key as loading did.
 */
#include "gateway/seed_store.h"

#include "gateway/password_hash.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace ostrel::gateway {

namespace {

constexpr qsizetype maxSeedBytes = 16 * 1024 * 1024;
constexpr qsizetype maxAvatarChars = 256 * 1024;

const QSet<QString> &identityRoles() {
    static const QSet<QString> roles{QStringLiteral("user"), QStringLiteral("link"),
                                     QStringLiteral("repeater")};
    return roles;
}

bool isValidAccountId(const QString &id) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{8,128}$"));
    return pattern.match(id).hasMatch();
}

// Three to sixteen capitals, digits or slashes, then an optional "-L" or "-R". "TEST1-L" passes;
// "test1" does not, so callers normalize first.
bool isValidCallsign(const QString &callsign) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9/]{3,16}(-[LR])?$"));
    return pattern.match(callsign).hasMatch();
}

// A missing key or a value that is not text reads as "", which the callers' checks treat like an
// empty field.
QString stringField(const QJsonObject &object, const char *key) {
    return object.value(QLatin1String(key)).toString().trimmed();
}

} // namespace

// The comparison is exact, so callsign must already be normalized. The result is a copy: editing
// it does not change the account, which is what updateIdentity() is for.
std::optional<QJsonObject> SeedAccount::identity(const QString &callsign) const {
    for (const auto &identity : identities) {
        if (identity.value(QLatin1String("callsign")).toString() == callsign)
            return identity;
    }
    return std::nullopt;
}

// The password hash and the client preferences are not part of the result. Roles are listed once
// each, in order of first appearance: identities with user, link, user give [user, link].
QJsonObject SeedAccount::toJson() const {
    QJsonArray identityList;
    QJsonArray roles;
    for (const auto &identity : identities) {
        identityList.append(identity);
        if (!roles.contains(identity.value(QLatin1String("role"))))
            roles.append(identity.value(QLatin1String("role")));
    }
    return QJsonObject{
        {QStringLiteral("account_id"), accountId}, {QStringLiteral("callsign"), callsign},
        {QStringLiteral("email"), email},          {QStringLiteral("display_name"), displayName},
        {QStringLiteral("country"), country},      {QStringLiteral("station_identities"), identityList},
        {QStringLiteral("station_roles"), roles}};
}

// error must point to a string; it is written only when loading fails.
std::optional<SeedStore> SeedStore::load(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read seed file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // Checked before readAll(), so an oversized file is never read into memory.
    if (file.size() > maxSeedBytes) {
        *error = QStringLiteral("Seed file %1 is larger than 16 MiB.").arg(path);
        return std::nullopt;
    }
    // fromJson() knows nothing of the file, so the path is put in front of its message here.
    auto store = fromJson(file.readAll(), error);
    if (!store)
        *error = QStringLiteral("Seed file %1: %2").arg(path, *error);
    return store;
}

std::optional<SeedStore> SeedStore::fromJson(const QByteArray &json, QString *error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError
                     ? QStringLiteral("not valid JSON (%1 at offset %2).")
                           .arg(parseError.errorString())
                           .arg(parseError.offset)
                     : QStringLiteral("the top level must be a JSON object.");
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    if (!root.value(QLatin1String("accounts")).isArray()) {
        *error = QStringLiteral("\"accounts\" must be a list.");
        return std::nullopt;
    }

    // Filled step by step and returned only at the end, so callers never see a half-loaded seed.
    SeedStore store;
    const QJsonArray accounts = root.value(QLatin1String("accounts")).toArray();
    for (qsizetype index = 0; index < accounts.size(); ++index) {
        // Messages count accounts from 1, while index starts at 0.
        const QString where = QStringLiteral("account %1: ").arg(index + 1);
        if (!accounts[index].isObject()) {
            *error = where + QStringLiteral("must be an object.");
            return std::nullopt;
        }
        const QJsonObject record = accounts[index].toObject();
        SeedAccount account;
        // Taken as written, without trimming, so blanks around an id fail the pattern below. Most
        // other fields are trimmed.
        account.accountId = record.value(QLatin1String("account_id")).toString();
        account.callsign = normalizeCallsign(stringField(record, "callsign"));
        account.email = stringField(record, "email");
        account.displayName = stringField(record, "display_name");
        account.country = stringField(record, "country");
        account.passwordHash = record.value(QLatin1String("password_hash")).toString();
        account.clientPreferences = record.value(QLatin1String("client_preferences")).toObject();

        if (!isValidAccountId(account.accountId)) {
            *error = where + QStringLiteral("\"account_id\" must match ^[A-Za-z0-9_-]{8,128}$.");
            return std::nullopt;
        }
        // The indexes hold only accounts that passed every check, as the current one is added
        // after its last check. These tests therefore compare it with the accounts before it.
        if (store._byId.contains(account.accountId)) {
            *error = where + QStringLiteral("duplicate account id %1.").arg(account.accountId);
            return std::nullopt;
        }
        if (!account.email.contains(QLatin1Char('@')) || store._byEmail.contains(account.email.toLower())) {
            *error = where + QStringLiteral("\"email\" must be a unique e-mail address.");
            return std::nullopt;
        }
        // Refused at load so that a mistyped hash shows up now and not as a failing sign-in. It
        // also means iterations() below gives a real count, not 0.
        if (!PasswordHash::isWellFormed(account.passwordHash)) {
            *error = where + QStringLiteral("\"password_hash\" must be a pbkdf2-sha256 record "
                                            "(make one with ostrel-gateway --hash-password).");
            return std::nullopt;
        }
        const QJsonArray identities = record.value(QLatin1String("station_identities")).toArray();
        if (identities.isEmpty()) {
            *error = where + QStringLiteral("\"station_identities\" must be a non-empty list.");
            return std::nullopt;
        }
        for (const auto &value : identities) {
            // An entry that is not an object becomes an empty one here and fails the role check
            // below.
            QJsonObject identity = value.toObject();
            const QString callsign = normalizeCallsign(identity.value(QLatin1String("callsign")).toString());
            const QString role = identity.value(QLatin1String("role")).toString();
            if (!isValidCallsign(callsign) || !identityRoles().contains(role)) {
                *error = where + QStringLiteral("every identity needs a callsign and a role of user, link or "
                                                "repeater.");
                return std::nullopt;
            }
            // Two tests are needed: _byCallsign covers the accounts before this one, and
            // identity() covers the identities already read for this account, which are not
            // indexed yet.
            if (store._byCallsign.contains(callsign) || account.identity(callsign)) {
                *error = where + QStringLiteral("station %1 appears twice in the seed.").arg(callsign);
                return std::nullopt;
            }
            // Writes the normalized form back, because identity() and updateIdentity() compare
            // this field exactly.
            identity.insert(QStringLiteral("callsign"), callsign);
            // Gives each of these keys a text value, so profiles carry "" and not a missing or
            // wrongly typed entry.
            for (const char *key : {"country", "display_name", "city_state", "public_email"}) {
                if (!identity.value(QLatin1String(key)).isString())
                    identity.insert(QLatin1String(key), QString());
            }
            account.identities.append(identity);
        }
        // userRecord() reads an account through its main callsign, and updateIdentity() copies
        // that identity's name and country to the account, so this one must exist.
        if (!account.identity(account.callsign)) {
            *error = where + QStringLiteral("\"callsign\" must be one of the account's station identities.");
            return std::nullopt;
        }

        // The position the account will get, so it must be read before the append below. Positions
        // stay right when the list grows, while pointers to its elements might not.
        const qsizetype position = store._accounts.size();
        store._byId.insert(account.accountId, position);
        store._byEmail.insert(account.email.toLower(), position);
        for (const auto &identity : account.identities)
            store._byCallsign.insert(identity.value(QLatin1String("callsign")).toString(), position);
        // Keeps the highest iteration count of all accounts; the first account starts from 0, so
        // an earlier value of the member does not count. Accounts with 120000 and 200000 give
        // 200000.
        store._passwordIterations = std::max(store._accounts.isEmpty() ? 0 : store._passwordIterations,
                                             PasswordHash::iterations(account.passwordHash));
        store._accounts.append(account);
    }

    // A missing "avatars" key gives an empty object and the loop does nothing. Keys are normalized
    // as in avatar() and setAvatar(), or lookups would miss them.
    const QJsonObject avatars = root.value(QLatin1String("avatars")).toObject();
    for (auto it = avatars.begin(); it != avatars.end(); ++it) {
        const QString callsign = normalizeCallsign(it.key());
        const QString data = it.value().toString();
        if (!data.startsWith(QLatin1String("data:image/")) || data.size() > maxAvatarChars) {
            *error = QStringLiteral("avatar of %1 must be an image data URL under 256 KiB.").arg(callsign);
            return std::nullopt;
        }
        store._avatars.insert(callsign, data);
    }

    QSet<QString> channelIds;
    for (const auto &value : root.value(QLatin1String("channels")).toArray()) {
        const QJsonObject channel = value.toObject();
        const QString id = channel.value(QLatin1String("channel_id")).toString();
        // An entry that is not an object has an empty id and is refused here as well. A missing
        // "channels" list is allowed and gives no channels.
        if (id.isEmpty() || channelIds.contains(id)) {
            *error = QStringLiteral("every channel needs a unique \"channel_id\".");
            return std::nullopt;
        }
        channelIds.insert(id);
        store._channels.append(channel);
    }
    // Must come after the accounts, since owners and administrators are looked up in _byCallsign.
    if (const QString problem = store._checkChannels(); !problem.isEmpty()) {
        *error = problem;
        return std::nullopt;
    }
    return store;
}

// Returns the first problem as a sentence, or an empty string when all channels pass. Unique ids
// are checked by the caller.
QString SeedStore::_checkChannels() const {
    QSet<QString> numbers;
    for (const auto &channel : _channels) {
        const QString id = channel.value(QLatin1String("channel_id")).toString();
        const QString where = QStringLiteral("channel %1: ").arg(id);
        if (id.size() > 64)
            return where + QStringLiteral("\"channel_id\" is longer than 64 characters.");
        // A JSON number such as 5 gives "" from toString() and is refused; it has to be written as
        // "5".
        const QString number = channel.value(QLatin1String("channel_number")).toString();
        if (number.isEmpty() || numbers.contains(number))
            return where + QStringLiteral("needs a unique \"channel_number\" as text.");
        numbers.insert(number);
        if (stringField(channel, "name").isEmpty())
            return where + QStringLiteral("needs a \"name\".");
        const QJsonValue hash = channel.value(QLatin1String("password_hash"));
        // Leaving the key out is fine, but null or "" counts as a malformed record.
        if (!hash.isUndefined() && !PasswordHash::isWellFormed(hash.toString()))
            return where + QStringLiteral("\"password_hash\" must be a pbkdf2-sha256 record.");
        const QString owner = channel.value(QLatin1String("owner_callsign")).toString();
        // A channel may have no owner. A named one must be listed itself: "TEST1-L" is not
        // accepted on the strength of "TEST1", unlike in accountByCallsign().
        if (!owner.isEmpty() && !_byCallsign.contains(normalizeCallsign(owner)))
            return where + QStringLiteral("owner %1 is not a station of the seed.").arg(owner);
        for (const auto &admin : channel.value(QLatin1String("admin_callsigns")).toArray()) {
            if (!_byCallsign.contains(normalizeCallsign(admin.toString())))
                return where +
                       QStringLiteral("administrator %1 is not a station of the seed.").arg(admin.toString());
        }
        const QJsonValue limit = channel.value(QLatin1String("connection_limit"));
        // toInt() gives 0 for a number with a fraction, so 2.5 is refused along with 0 and
        // negative values.
        if (!limit.isUndefined() && (!limit.isDouble() || limit.toInt() < 1))
            return where + QStringLiteral("\"connection_limit\" must be a positive number.");
    }
    return {};
}

// The pointer leads into _accounts and is null for an unknown id. Do not keep it across anything
// that could move the list's elements.
const SeedAccount *SeedStore::accountById(const QString &accountId) const {
    const auto it = _byId.constFind(accountId);
    return it == _byId.constEnd() ? nullptr : &_accounts[*it];
}

const SeedAccount *SeedStore::accountByCallsign(const QString &callsign) const {
    const QString normalized = normalizeCallsign(callsign);
    if (normalized.isEmpty())
        return nullptr;
    // An exact match wins; only without one is the suffix dropped. "TEST1-L" finds its own account
    // if listed, otherwise the account of "TEST1".
    qsizetype position = _byCallsign.value(normalized, -1);
    if (position < 0)
        position = _byCallsign.value(baseCallsign(normalized), -1);
    return position < 0 ? nullptr : &_accounts[position];
}

const SeedAccount *SeedStore::accountByIdentifier(const QString &identifier) const {
    const QString trimmed = identifier.trimmed();
    if (trimmed.isEmpty())
        return nullptr;
    // The e-mail index is tried first and the callsign is its fallback. There is no second try
    // with the base callsign, so "TEST1-L" works here only if it is listed.
    const qsizetype position =
        _byEmail.value(trimmed.toLower(), _byCallsign.value(normalizeCallsign(trimmed), -1));
    return position < 0 ? nullptr : &_accounts[position];
}

QString SeedStore::avatar(const QString &callsign) const {
    return _avatars.value(normalizeCallsign(callsign));
}

// Removes one suffix at most: "TEST1-R" gives "TEST1", and a callsign without a suffix is returned
// merely normalized.
QString SeedStore::baseCallsign(const QString &callsign) {
    QString base = normalizeCallsign(callsign);
    if (base.endsWith(QLatin1String("-L")) || base.endsWith(QLatin1String("-R")))
        base.chop(2);
    return base;
}

bool SeedStore::isCallsign(const QString &callsign) {
    return isValidCallsign(callsign);
}

SeedAccount *SeedStore::_mutableAccount(const QString &accountId) {
    const auto it = _byId.constFind(accountId);
    return it == _byId.constEnd() ? nullptr : &_accounts[*it];
}

// Merges fields into the matching identity and leaves its other keys alone. Returns false, with
// nothing changed, if the account or an identity with exactly this callsign does not exist.
bool SeedStore::updateIdentity(const QString &accountId, const QString &callsign, const QJsonObject &fields) {
    SeedAccount *account = _mutableAccount(accountId);
    if (!account)
        return false;
    for (auto &identity : account->identities) {
        if (identity.value(QLatin1String("callsign")).toString() != callsign)
            continue;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            // The callsign is a key of _byCallsign, so changing it here would leave the index
            // pointing at a name the account no longer has. The role is not open to edits either.
            if (it.key() != QLatin1String("callsign") && it.key() != QLatin1String("role"))
                identity.insert(it.key(), it.value());
        }
        // The account holds its own copy of the main identity's name and country, which toJson()
        // sends, so both are refreshed here.
        if (callsign == account->callsign) {
            account->displayName = identity.value(QLatin1String("display_name")).toString();
            account->country = identity.value(QLatin1String("country")).toString();
        }
        return true;
    }
    return false;
}

// Passing the editing account's id lets it keep its own address; an address nobody uses gives
// position -1 and false.
bool SeedStore::isEmailTaken(const QString &email, const QString &exceptAccountId) const {
    const qsizetype position = _byEmail.value(email.trimmed().toLower(), -1);
    return position >= 0 && _accounts[position].accountId != exceptAccountId;
}

bool SeedStore::updateEmail(const QString &accountId, const QString &email) {
    SeedAccount *account = _mutableAccount(accountId);
    if (!account || isEmailTaken(email, accountId))
        return false;
    const qsizetype position = _byId.value(accountId);
    _byEmail.remove(account->email.toLower());
    account->email = email.trimmed();
    _byEmail.insert(account->email.toLower(), position);
    return true;
}

// An empty URL deletes the entry, after which avatar() returns "" as for a station that never had
// one.
void SeedStore::setAvatar(const QString &callsign, const QString &dataUrl) {
    if (dataUrl.isEmpty())
        _avatars.remove(normalizeCallsign(callsign));
    else
        _avatars.insert(normalizeCallsign(callsign), dataUrl);
}

// Replaces the whole object, so callers pass the complete preferences. An unknown account id is
// ignored.
void SeedStore::setClientPreferences(const QString &accountId, const QJsonObject &preferences) {
    if (SeedAccount *account = _mutableAccount(accountId))
        account->clientPreferences = preferences;
}

} // namespace ostrel::gateway
