#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>

namespace ostrel::gateway {

class ClientConnection;
class LiveHub;
class ProfileService;

// Friendships between accounts, friend requests and their answers, and the
// user search.
class FriendService : public QObject {
    Q_OBJECT
public:
    static constexpr int maxSearchResults = 25;

    FriendService(LiveHub &hub, ProfileService &profiles, QObject *parent = nullptr);

    bool areFriends(const QString &accountA, const QString &accountB) const;
    // "friends", "sent", "received" or "none", seen from `accountId`.
    QString friendship(const QString &accountId, const QString &otherAccountId) const;

    // "friend_state" for a fresh connection.
    void greet(ClientConnection *connection);
    // The account's status or profile changed: everyone whose lists show it
    // gets a new "friend_state".
    void refreshAccount(const QString &accountId) const;

private:
    struct Request {
        qint64 id = 0;
        QString fromAccountId;
        QString toAccountId;
    };

    void _request(ClientConnection *connection, const QJsonObject &message);
    void _respond(ClientConnection *connection, const QJsonObject &message);
    void _remove(ClientConnection *connection, const QJsonObject &message);
    void _search(ClientConnection *connection, const QJsonObject &message);

    QJsonObject _state(const QString &accountId) const;
    void _sendState(const QString &accountId) const;
    void _befriend(const QString &accountA, const QString &accountB);
    static QString _pairKey(const QString &accountA, const QString &accountB);

    LiveHub &_hub;
    ProfileService &_profiles;
    QSet<QString> _friendships;
    QList<Request> _requests;
    qint64 _nextId = 1;
};

} // namespace ostrel::gateway
