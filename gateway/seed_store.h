#pragma once

#include "gateway/password_hash.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace ostrel::gateway {

// One account of the seed. Identity records keep the keys clients read:
// "callsign", "role", "country", "display_name", "city_state", "public_email".
struct SeedAccount {
    QString accountId;
    QString callsign;
    QString email;
    QString displayName;
    QString country;
    QString passwordHash;
    QList<QJsonObject> identities;
    QJsonObject clientPreferences;

    // The identity with this (upper-case) callsign, if the account has it.
    std::optional<QJsonObject> identity(const QString &callsign) const;
    // The "account" record of sign-in answers and "authenticated".
    QJsonObject toJson() const;
};

// Accounts, avatars and channels loaded from the demo seed file, checked once at
// start so that the rest of the gateway can trust them. A channel may carry a
// "password_hash" record (same scheme as account passwords) and names its owner
// and administrators by station callsign.
class SeedStore {
public:
    static std::optional<SeedStore> load(const QString &path, QString *error);
    static std::optional<SeedStore> fromJson(const QByteArray &json, QString *error);

    const SeedAccount *accountById(const QString &accountId) const;
    // The account that holds this station identity, else the one whose
    // identities share its base callsign.
    const SeedAccount *accountByCallsign(const QString &callsign) const;
    // A station callsign of any identity of the account, or the account e-mail
    // (both case-insensitive, trimmed).
    const SeedAccount *accountByIdentifier(const QString &identifier) const;
    // Data URL of the station's avatar, "" when it has none.
    QString avatar(const QString &callsign) const;
    const QList<QJsonObject> &channels() const { return _channels; }
    const QList<SeedAccount> &accounts() const { return _accounts; }
    // The highest iteration count among account passwords: checking an unknown
    // identifier costs as much as the dearest account.
    int passwordIterations() const { return _passwordIterations; }

    static QString normalizeCallsign(const QString &callsign) { return callsign.trimmed().toUpper(); }
    // Trimmed, upper-cased, a trailing "-L" or "-R" removed.
    static QString baseCallsign(const QString &callsign);
    static bool isCallsign(const QString &callsign);

    // Live changes (profiles, avatars, preferences); the seed file is not rewritten.
    bool updateIdentity(const QString &accountId, const QString &callsign, const QJsonObject &fields);
    // False when another account uses the address.
    bool updateEmail(const QString &accountId, const QString &email);
    bool isEmailTaken(const QString &email, const QString &exceptAccountId) const;
    void setAvatar(const QString &callsign, const QString &dataUrl);
    void setClientPreferences(const QString &accountId, const QJsonObject &preferences);

private:
    SeedAccount *_mutableAccount(const QString &accountId);
    QString _checkChannels() const;

    QList<SeedAccount> _accounts;
    QHash<QString, qsizetype> _byId;
    QHash<QString, qsizetype> _byCallsign;
    QHash<QString, qsizetype> _byEmail;
    QHash<QString, QString> _avatars;
    QList<QJsonObject> _channels;
    int _passwordIterations = PasswordHash::defaultIterations;
};

} // namespace ostrel::gateway
