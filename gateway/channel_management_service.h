#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>

namespace ostrel::gateway {

class ChannelDirectory;
class ClientConnection;
class FriendService;
class LinkService;
class LiveHub;
class PreferenceStore;
class ProfileService;

// What owners and administrators do with a channel: edit it, read its
// management state and password status, invite and remove administrators,
// hand over ownership, invite friends, and find verified accounts.
class ChannelManagementService : public QObject {
    Q_OBJECT
public:
    static constexpr int maxVerifiedResults = 20;

    ChannelManagementService(LiveHub &hub, ChannelDirectory &directory, LinkService &links,
                             FriendService &friends, ProfileService &profiles, PreferenceStore &preferences,
                             QObject *parent = nullptr);

    // Open invitations addressed to the account.
    void greet(ClientConnection *connection);

private:
    enum class Kind { Staff, Channel };
    struct Invitation {
        qint64 id = 0;
        Kind kind = Kind::Staff;
        QString channelId;
        QString invitedAccountId;
        QString invitedCallsign;
        QString invitedBy;
        QString status;
    };

    void _updateChannel(ClientConnection *connection, const QJsonObject &message);
    void _management(ClientConnection *connection, const QJsonObject &message);
    void _password(ClientConnection *connection, const QJsonObject &message);
    void _addAdmin(ClientConnection *connection, const QJsonObject &message);
    void _removeAdmin(ClientConnection *connection, const QJsonObject &message);
    void _transfer(ClientConnection *connection, const QJsonObject &message);
    void _cancelInvitation(ClientConnection *connection, const QJsonObject &message);
    void _resolveStaffInvitation(ClientConnection *connection, const QJsonObject &message);
    void _inviteFriend(ClientConnection *connection, const QJsonObject &message);
    void _resolveChannelInvitation(ClientConnection *connection, const QJsonObject &message);
    void _searchVerified(ClientConnection *connection, const QJsonObject &message);

    QJsonObject _state(const QString &channelId) const;
    QJsonObject _record(const Invitation &invitation) const;
    Invitation *_pending(Kind kind, const QString &channelId, const QString &accountId);
    // Resolves an invitation of the connection's account; false after an error answer.
    Invitation *_resolvable(ClientConnection *connection, const QJsonObject &message, Kind kind,
                            bool *accepted);

    LiveHub &_hub;
    ChannelDirectory &_directory;
    LinkService &_links;
    FriendService &_friends;
    ProfileService &_profiles;
    PreferenceStore &_preferences;
    QList<Invitation> _invitations;
    qint64 _nextId = 1;
};

} // namespace ostrel::gateway
