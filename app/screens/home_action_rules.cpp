/*
 * Works out what the user may do with another station or a linked channel, and which channels the
 * user owns. The functions keep no state: each derives its answer from the snapshot and the sets
 * passed in, so results have to be computed again after a change. People are matched by base
 * callsign, and the user's role comes from the user's own entry in the station list.
 */
#include "app/screens/home_action_rules.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"

namespace ostrel::actions {

namespace {

// Lower case and trimming let " Owner" match "owner". An empty result matches neither staff role,
// so it grants nothing.
QString role(const QJsonObject &station) {
    return json::str(station, QLatin1String("channel_role")).trimmed().toLower();
}

QString friendName(const QJsonObject &record) {
    const QString name = json::text(record, QLatin1String("name"));
    return name.trimmed().isEmpty() ? json::text(record, QLatin1String("callsign")) : name;
}

} // namespace

QString myBaseCallsign(const LiveSnapshot &snapshot) {
    return baseCallsign(snapshot.activeStation());
}

// The first station with the user's base callsign decides. If the user is not listed, the role is
// empty and the staff rights below stay off.
QString myChannelRole(const LiveSnapshot &snapshot) {
    const QString mine = myBaseCallsign(snapshot);
    // Without this test, an empty own callsign would match a station whose callsign is empty too.
    if (mine.isEmpty())
        return {};
    for (const QJsonObject &station : json::maps(snapshot.stations())) {
        if (baseCallsign(json::text(station, QLatin1String("callsign"))) == mine)
            return role(station);
    }
    return {};
}

// The base must not be empty, or a record without a name would match; stationActions() rules that
// out before calling.
bool listsStation(const QJsonArray &records, const QString &base) {
    for (const QJsonObject &record : json::maps(records)) {
        if (baseCallsign(friendName(record)) == base)
            return true;
    }
    return false;
}

std::optional<StationActions> stationActions(const LiveSnapshot &snapshot, const QJsonObject &station,
                                             const QSet<QString> &localAudioMutes) {
    StationActions out;
    out.callsign = json::text(station, QLatin1String("callsign"));
    out.base = baseCallsign(out.callsign);
    // There are no actions for a station without a callsign, nor for the user's own.
    if (out.base.isEmpty() || out.base == myBaseCallsign(snapshot))
        return std::nullopt;
    out.displayName = json::text(station, QLatin1String("display_name")).trimmed();
    out.channelId = snapshot.channelId();
    out.isFriend = listsStation(snapshot.friends(), out.base);
    out.requestSent = listsStation(snapshot.sentFriendRequests(), out.base);
    const QString mine = myChannelRole(snapshot);
    const QString theirs = role(station);
    const bool theyAreStaff = theirs == QLatin1String("owner") || theirs == QLatin1String("admin");
    // An owner can moderate admins and ordinary members but not another owner; an admin can
    // moderate only those who are neither owner nor admin.
    out.canModerate = (mine == QLatin1String("owner") && theirs != QLatin1String("owner")) ||
                      (mine == QLatin1String("admin") && !theyAreStaff);
    out.canAskToAdminister =
        !snapshot.channelId().isEmpty() && mine == QLatin1String("owner") && !theyAreStaff;
    // The set has to hold base callsigns, as the full callsign is not looked up.
    out.locallyMuted = localAudioMutes.contains(out.base);
    out.transmitMuted = json::isTrue(station, QLatin1String("transmit_muted"));
    return out;
}

std::optional<LinkedChannelActions> linkedChannelActions(const LiveSnapshot &snapshot,
                                                         const QJsonObject &linked,
                                                         const QSet<QString> &favoriteChannelIds) {
    LinkedChannelActions out;
    out.id = json::text(linked, QLatin1String("channel_id")).trimmed();
    if (out.id.isEmpty())
        return std::nullopt;
    out.name = json::text(linked, QLatin1String("name")).trimmed();
    if (out.name.isEmpty())
        out.name = QStringLiteral("Linked Channel");
    out.channelId = snapshot.channelId();
    const QString mine = myChannelRole(snapshot);
    // This is the user's role in the current channel; rights over the linked channel are worked
    // out separately below.
    out.staff = mine == QLatin1String("owner") || mine == QLatin1String("admin");
    const QString me = myBaseCallsign(snapshot);
    for (const QJsonObject &channel : json::maps(snapshot.channels())) {
        if (json::text(channel, QLatin1String("channel_id")) != out.id)
            continue;
        // An empty own callsign would equal a missing owner's, so it is excluded here and for the
        // admins.
        bool owns = !me.isEmpty() && baseCallsign(json::text(channel, QLatin1String("owner_callsign"))) == me;
        // Being an admin of the linked channel counts the same as owning it.
        for (const QString &admin : json::strings(json::list(channel, QLatin1String("admin_callsigns"))))
            owns = owns || (!me.isEmpty() && baseCallsign(admin) == me);
        out.ownsLinked = owns;
        // The first record with this id settles the question.
        break;
    }
    out.incomingMuted = json::isTrue(linked, QLatin1String("incoming_muted"));
    out.favourite = favoriteChannelIds.contains(out.id);
    return out;
}

// Only the owner's callsign counts here, so channels the user merely administers are left out,
// unlike in linkedChannelActions().
QList<QJsonObject> ownedChannels(const LiveSnapshot &snapshot) {
    QList<QJsonObject> out;
    const QString me = myBaseCallsign(snapshot);
    if (me.isEmpty())
        return out;
    for (const QJsonObject &channel : json::maps(snapshot.channels())) {
        if (baseCallsign(json::text(channel, QLatin1String("owner_callsign"))) == me)
            out.append(channel);
    }
    return out;
}

// A channel without a name and with number 42 gives "Channel · ID: 42".
QString ownedChannelLabel(const QJsonObject &channel) {
    QString name = json::text(channel, QLatin1String("name")).trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Channel");
    return name + QStringLiteral(" · ID: ") + json::text(channel, QLatin1String("channel_number"));
}

} // namespace ostrel::actions
