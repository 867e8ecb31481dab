#pragma once

#include "app/live/live_snapshot.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What the home's station, linked-channel and own-channel actions offer,
// decided from the snapshot alone so the sheets only draw it.
namespace ostrel::actions {

// The base callsign of the active station.
QString myBaseCallsign(const LiveSnapshot &snapshot);
// My "channel_role" (lower-case, "" when missing) in the joined channel.
QString myChannelRole(const LiveSnapshot &snapshot);
// Some record of `records` names the station by "name" (else "callsign").
bool listsStation(const QJsonArray &records, const QString &base);

struct StationActions {
    QString callsign; // as the station row gives it, for moderation
    QString base;
    QString displayName;
    QString channelId; // the joined channel
    bool isFriend = false;
    bool requestSent = false;
    bool locallyMuted = false;
    bool transmitMuted = false;
    bool canModerate = false;
    bool canAskToAdminister = false;
    bool operator==(const StationActions &) const = default;
};

// Nothing for a station without a callsign or with my own base callsign.
std::optional<StationActions> stationActions(const LiveSnapshot &snapshot, const QJsonObject &station,
                                             const QSet<QString> &localAudioMutes);

struct LinkedChannelActions {
    QString id;
    QString name;
    QString channelId; // the joined channel
    bool staff = false;
    bool ownsLinked = false;
    bool incomingMuted = false;
    bool favourite = false;
    bool operator==(const LinkedChannelActions &) const = default;

    bool canUnlink() const { return staff || ownsLinked; }
    // Staff of the joined channel unlink it from the linked one; the linked
    // channel's owner unlinks it from the joined one.
    QString unlinkSource() const { return staff ? channelId : id; }
    QString unlinkTarget() const { return staff ? id : channelId; }
};

// Nothing for a record without an id.
std::optional<LinkedChannelActions> linkedChannelActions(const LiveSnapshot &snapshot,
                                                         const QJsonObject &linked,
                                                         const QSet<QString> &favoriteChannelIds);

// The channels whose owner is my station, in the snapshot's order.
QList<QJsonObject> ownedChannels(const LiveSnapshot &snapshot);
// "<name or Channel> · ID: <number>".
QString ownedChannelLabel(const QJsonObject &channel);

} // namespace ostrel::actions
