#include "gateway/seed_store.h"

#include "gateway/password_hash.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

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

bool isValidCallsign(const QString &callsign) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9/]{3,16}(-[LR])?$"));
    return pattern.match(callsign).hasMatch();
}

QString stringField(const QJsonObject &object, const char *key) {
    return object.value(QLatin1String(key)).toString().trimmed();
}

} // namespace

std::optional<QJsonObject> SeedAccount::identity(const QString &callsign) const {
    for (const auto &identity : identities) {
        if (identity.value(QLatin1String("callsign")).toString() == callsign)
            return identity;
    }
    return std::nullopt;
}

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

std::optional<SeedStore> SeedStore::load(const QString &path, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read seed file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > maxSeedBytes) {
        *error = QStringLiteral("Seed file %1 is larger than 16 MiB.").arg(path);
        return std::nullopt;
    }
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

    SeedStore store;
    const QJsonArray accounts = root.value(QLatin1String("accounts")).toArray();
    for (qsizetype index = 0; index < accounts.size(); ++index) {
        const QString where = QStringLiteral("account %1: ").arg(index + 1);
        if (!accounts[index].isObject()) {
            *error = where + QStringLiteral("must be an object.");
            return std::nullopt;
        }
        const QJsonObject record = accounts[index].toObject();
        SeedAccount account;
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
        if (store._byId.contains(account.accountId)) {
            *error = where + QStringLiteral("duplicate account id %1.").arg(account.accountId);
            return std::nullopt;
        }
        if (!account.email.contains(QLatin1Char('@')) || store._byEmail.contains(account.email.toLower())) {
            *error = where + QStringLiteral("\"email\" must be a unique e-mail address.");
            return std::nullopt;
        }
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
            QJsonObject identity = value.toObject();
            const QString callsign = normalizeCallsign(identity.value(QLatin1String("callsign")).toString());
            const QString role = identity.value(QLatin1String("role")).toString();
            if (!isValidCallsign(callsign) || !identityRoles().contains(role)) {
                *error = where + QStringLiteral("every identity needs a callsign and a role of user, link or "
                                                "repeater.");
                return std::nullopt;
            }
            if (store._byCallsign.contains(callsign) || account.identity(callsign)) {
                *error = where + QStringLiteral("station %1 appears twice in the seed.").arg(callsign);
                return std::nullopt;
            }
            identity.insert(QStringLiteral("callsign"), callsign);
            for (const char *key : {"country", "display_name", "city_state", "public_email"}) {
                if (!identity.value(QLatin1String(key)).isString())
                    identity.insert(QLatin1String(key), QString());
            }
            account.identities.append(identity);
        }
        if (!account.identity(account.callsign)) {
            *error = where + QStringLiteral("\"callsign\" must be one of the account's station identities.");
            return std::nullopt;
        }

        const qsizetype position = store._accounts.size();
        store._byId.insert(account.accountId, position);
        store._byEmail.insert(account.email.toLower(), position);
        for (const auto &identity : account.identities)
            store._byCallsign.insert(identity.value(QLatin1String("callsign")).toString(), position);
        store._accounts.append(account);
    }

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
        if (id.isEmpty() || channelIds.contains(id)) {
            *error = QStringLiteral("every channel needs a unique \"channel_id\".");
            return std::nullopt;
        }
        channelIds.insert(id);
        store._channels.append(channel);
    }
    return store;
}

const SeedAccount *SeedStore::accountById(const QString &accountId) const {
    const auto it = _byId.constFind(accountId);
    return it == _byId.constEnd() ? nullptr : &_accounts[*it];
}

const SeedAccount *SeedStore::accountByIdentifier(const QString &identifier) const {
    const QString trimmed = identifier.trimmed();
    if (trimmed.isEmpty())
        return nullptr;
    const qsizetype position =
        _byEmail.value(trimmed.toLower(), _byCallsign.value(normalizeCallsign(trimmed), -1));
    return position < 0 ? nullptr : &_accounts[position];
}

QString SeedStore::avatar(const QString &callsign) const {
    return _avatars.value(normalizeCallsign(callsign));
}

} // namespace ostrel::gateway
