#pragma once

#include <QJsonObject>
#include <QObject>

#include <functional>

namespace ostrel::gateway {

class ClientConnection;
class LiveHub;

// Client preferences kept per account: dashboard and favourite channels, the
// last channel of each station and the alert switches. Sent in "authenticated"
// and, after every change, as "client_preferences" to the account's connections.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxChannelIds = 500;

    PreferenceStore(LiveHub &hub, QObject *parent = nullptr);

    // Stored preferences with every key present (defaults for missing ones).
    static QJsonObject normalized(const QJsonObject &stored);
    QJsonObject preferences(const QString &accountId) const;

    // "" forgets the station's last channel. Not announced: clients read it at sign-in.
    void setLastChannel(const QString &accountId, const QString &station, const QString &channelId);
    // Adds a channel to the dashboard list and tells the account's connections.
    void addDashboardChannel(const QString &accountId, const QString &channelId);
    // Channel ids that name no channel are dropped from updates.
    void setKnownChannels(const std::function<bool(const QString &)> &isKnown) { _isKnownChannel = isKnown; }

private:
    void _update(ClientConnection *connection, const QJsonObject &message);
    void _store(const QString &accountId, const QJsonObject &preferences, bool announce);

    LiveHub &_hub;
    std::function<bool(const QString &)> _isKnownChannel = [](const QString &) { return true; };
};

} // namespace ostrel::gateway
