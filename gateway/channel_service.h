#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace ostrel::gateway {

class ChannelDirectory;
class ClientConnection;
class LinkService;
class LiveHub;
class PreferenceStore;
class PresenceService;
class ProfileService;

// Channel membership: authorisation, joining and leaving, counts, station
// lists with linked channels and activity order, and station moderation. One
// channel per connection; floor control and voice relay build on members().
class ChannelService : public QObject {
    Q_OBJECT
public:
    ChannelService(LiveHub &hub, ChannelDirectory &directory, LinkService &links, ProfileService &profiles,
                   PresenceService &presence, PreferenceStore &preferences, QObject *parent = nullptr);

    // The channel the connection joined, "" when none.
    QString channelOf(const ClientConnection *connection) const { return _channelOf.value(connection); }
    // Members in joining order.
    QList<ClientConnection *> members(const QString &channelId) const { return _members.value(channelId); }
    void broadcast(const QString &channelId, const QJsonObject &message) const;
    // Moves "station:CALLSIGN" or "channel:ID" to the front of the channel's
    // activity order and sends the station list again.
    void noteActivity(const QString &channelId, const QString &entry);
    bool isTransmitMuted(const QString &channelId, const QString &callsign) const;
    // "station:CALLSIGN" and "channel:ID" entries, most recently active first.
    QStringList activityOrder(const QString &channelId) const { return _activityOrder(channelId); }

    // Channel list and counts for a fresh connection.
    void greet(ClientConnection *connection);
    // The connection went away: it leaves its channel without an answer.
    void forget(ClientConnection *connection);
    void sendChannelList() const;
    // Sends "station_list" to every member of these channels.
    void refreshStations(const QStringList &channelIds) const;
    void refreshAccount(const QString &accountId) const;
    void refreshConnection(const ClientConnection *connection) const;

Q_SIGNALS:
    void memberJoined(ClientConnection *connection, const QString &channelId);
    // The connection may be closing: do not send to it.
    void memberLeft(ClientConnection *connection, const QString &channelId);

private:
    void _authorize(ClientConnection *connection, const QJsonObject &message);
    void _join(ClientConnection *connection, const QJsonObject &message);
    void _leave(ClientConnection *connection, const QJsonObject &message);
    void _moderate(ClientConnection *connection, const QJsonObject &message);

    // Removes the membership; announces counts and station lists to the others.
    void _remove(ClientConnection *connection);
    void _sendCounts() const;
    QJsonObject _stationList(const QString &channelId) const;
    QStringList _activityOrder(const QString &channelId) const;

    LiveHub &_hub;
    ChannelDirectory &_directory;
    LinkService &_links;
    ProfileService &_profiles;
    PresenceService &_presence;
    PreferenceStore &_preferences;
    QHash<const ClientConnection *, QString> _channelOf;
    QHash<QString, QList<ClientConnection *>> _members;
    QHash<QString, QStringList> _activity;
    // Channel to the callsigns whose transmissions it refuses.
    QHash<QString, QSet<QString>> _transmitMuted;
};

} // namespace ostrel::gateway
