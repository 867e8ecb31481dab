#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace ostrel::gateway {

class SeedStore;

// The channels: their public records, owner and administrators (by account),
// password hashes and the accounts that proved the password.
class ChannelDirectory : public QObject {
    Q_OBJECT
public:
    static const QString worldwideId;
    static const QString audioTestId;
    static constexpr int defaultLimit = 500;

    explicit ChannelDirectory(SeedStore &seed, QObject *parent = nullptr);

    bool contains(const QString &channelId) const { return _channels.contains(channelId); }
    const QStringList &ids() const { return _order; }
    // The record clients see: every field of a channel record, "password_protected"
    // derived, owner and administrators by their accounts' callsigns.
    QJsonObject record(const QString &channelId) const;
    QJsonArray list() const;
    QString name(const QString &channelId) const;
    int limit(const QString &channelId) const;
    static bool isBuiltIn(const QString &channelId);

    QString ownerAccountId(const QString &channelId) const;
    QStringList adminAccountIds(const QString &channelId) const;
    bool isOwner(const QString &accountId, const QString &channelId) const;
    bool isAdmin(const QString &accountId, const QString &channelId) const;
    bool isStaff(const QString &accountId, const QString &channelId) const;
    // "owner", "admin" or "user".
    QString roleOf(const QString &accountId, const QString &channelId) const;

    bool isProtected(const QString &channelId) const;
    bool checkPassword(const QString &channelId, const QString &password) const;
    // Staff, and accounts that gave the current password, may join a protected channel.
    bool mayJoin(const QString &accountId, const QString &channelId) const;
    void authorize(const QString &accountId, const QString &channelId);

    // Checks every field of an "update_channel" request, then applies them all;
    // returns the problem as a sentence, "" on success.
    QString update(const QString &channelId, const QJsonObject &fields);

    void addAdmin(const QString &channelId, const QString &accountId);
    void removeAdmin(const QString &channelId, const QString &accountId);
    // The previous owner stays as an administrator.
    void transferOwnership(const QString &channelId, const QString &accountId);

Q_SIGNALS:
    // Records, staff or protection of a channel changed.
    void channelChanged(const QString &channelId);

private:
    struct Channel {
        QJsonObject record;
        QString passwordHash;
        QString ownerAccountId;
        QStringList adminAccountIds;
        QSet<QString> authorizedAccounts;
    };

    SeedStore &_seed;
    QStringList _order;
    QHash<QString, Channel> _channels;
};

} // namespace ostrel::gateway
