/*
 * Turns a live snapshot and the serial radio's state into plain values that the dashboard can
 * draw: the PTT button, the channel card, the station rows and the linked channel rows. The free
 * functions keep no state between calls, and helpers such as timedOut, receivingSource and
 * connectionReason are shared so that the parts agree with each other. PttNotice is the exception:
 * it remembers a press, so it needs pressed, published and released in the order in which they
 * happen.
 */
#include "app/screens/dashboard_presentation.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"
#include "app/screens/channel_presentation.h"

#include <algorithm>
#include <cmath>

namespace ostrel::dashboard {

namespace {

QString field(const QJsonObject &record, const char *key) {
    return json::text(record, QLatin1StringView(key));
}

bool connectedIn(const LiveSnapshot &snapshot) {
    return snapshot.status() == LiveStatus::connected && !snapshot.channelId().isEmpty();
}

// The index counts from 0, so the head of the queue is 0 and -1 means not listed.
int indexOfCaseless(const QStringList &list, const QString &value) {
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).compare(value, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

bool timedOut(const LiveSnapshot &snapshot, const DashboardRadio &radio) {
    return snapshot.pttTimedOut() || radio.timedOut;
}

// A time-out from either side wins over both counters. Otherwise the radio's own countdown is used
// while its PTT is active, and the snapshot's at other times.
int pttSecondsLeft(const LiveSnapshot &snapshot, const DashboardRadio &radio) {
    if (timedOut(snapshot, radio))
        return 0;
    return radio.pttActive ? radio.remainingSeconds : snapshot.pttRemainingSeconds();
}

int rowHeight(double textScale) {
    // Rounded up so that scaled text is not cut by a fraction, with a floor of 42: a scale of 1.0
    // gives 38 and so 42, a scale of 1.5 gives 52.
    return std::max(42, int(std::ceil(28 * textScale + 10)));
}

// Several flags can be set together, so the order of the tests is the priority: a button that is
// both queued and receiving looks queued.
PttLook PttButtonModel::look() const {
    if (transmitting)
        return PttLook::Transmitting;
    if (queued)
        return PttLook::Queued;
    if (receiving)
        return PttLook::Receiving;
    return PttLook::Idle;
}

QString PttButtonModel::shownText() const {
    switch (look()) {
    case PttLook::Transmitting:
        return QStringLiteral("TX");
    case PttLook::Queued:
        return waitLabel;
    case PttLook::Receiving:
        return QStringLiteral("RX");
    case PttLook::Idle:
        break;
    }
    return label;
}

PttButtonModel pttButtonModel(const LiveSnapshot &snapshot, const DashboardRadio &radio) {
    PttButtonModel model;
    model.timedOut = timedOut(snapshot, radio);
    // A time-out leaves all three flags false, so look() falls to Idle and shownText() shows the
    // label, which carries the time-out text while a channel is joined.
    if (!model.timedOut) {
        // The radio's PTT alone counts as transmitting only while nothing is being received; the
        // snapshot's own transmit flag counts regardless.
        model.transmitting = snapshot.transmitting() || (radio.pttActive && !snapshot.receiving());
        model.queued = snapshot.queued();
        model.receiving = snapshot.receiving();
    }
    model.enabled = connectedIn(snapshot) && !model.timedOut;
    switch (snapshot.status()) {
    case LiveStatus::connecting:
        model.label = QStringLiteral("CONNECTING");
        break;
    case LiveStatus::connected:
        if (snapshot.channelId().isEmpty())
            model.label = QStringLiteral("SELECT\nCHANNEL");
        else
            model.label = model.timedOut ? QStringLiteral("PTT Disabled - TOT") : QStringLiteral("PTT");
        break;
    default:
        model.label = QStringLiteral("RECONNECT");
    }
    // Chosen by how the queue reason begins, so a change to that wording changes the label. It is
    // filled even when nothing is queued, because shownText() reads it only for the Queued look.
    model.waitLabel = snapshot.pttQueueReason().startsWith(QLatin1String("Priority override"))
                          ? QStringLiteral("PRIORITY\nWAIT")
                          : QStringLiteral("WAIT");
    return model;
}

DisabledTap disabledTap(const LiveSnapshot &snapshot) {
    if (snapshot.status() != LiveStatus::connected)
        return DisabledTap::Reconnect;
    // Once connected with a channel joined, pttButtonModel disables the button only for a
    // time-out, and a tap has nothing to do then.
    return snapshot.channelId().isEmpty() ? DisabledTap::ToggleChannel : DisabledTap::Nothing;
}

QString cardChannelId(const LiveSnapshot &snapshot, const QString &selectedChannelId) {
    if (!snapshot.pendingChannelId().isEmpty())
        return snapshot.pendingChannelId();
    return selectedChannelId.isEmpty() ? snapshot.channelId() : selectedChannelId;
}

// An empty object means either that there is no id to show or that the snapshot's list has no
// channel with that id.
QJsonObject cardChannel(const LiveSnapshot &snapshot, const QString &selectedChannelId) {
    const QString id = cardChannelId(snapshot, selectedChannelId);
    if (id.isEmpty())
        return {};
    for (const QJsonObject &channel : json::maps(snapshot.channels()))
        if (field(channel, "channel_id") == id)
            return channel;
    return {};
}

EmptyCardModel emptyCard(const LiveSnapshot &snapshot) {
    switch (snapshot.status()) {
    case LiveStatus::connected:
        return {QStringLiteral("Choose a Channel"),
                QStringLiteral("Connected · choose a channel to get started"), EmptyCardAction::Browse};
    case LiveStatus::connecting:
        return {QStringLiteral("Connecting to Ostrel"),
                snapshot.error().isEmpty() ? QStringLiteral("Contacting the Ostrel server...")
                                           : snapshot.error(),
                EmptyCardAction::None};
    default:
        return {QStringLiteral("Connection Interrupted"),
                snapshot.error().isEmpty() ? QStringLiteral("Tap Retry to connect to the live network.")
                                           : snapshot.error(),
                EmptyCardAction::Retry};
    }
}

QString connectionReason(const LiveSnapshot &snapshot) {
    return snapshot.status() == LiveStatus::connected ? QString() : snapshot.error();
}

ChannelCardModel channelCard(const LiveSnapshot &snapshot, const QJsonObject &channel,
                             const DashboardRadio &radio) {
    ChannelCardModel model;
    model.id = field(channel, "channel_id");
    model.title = channels::channelTitle(channel, snapshot.channelName());
    // The test for an empty id matters here and in the next line: without it, a record without an
    // id would equal the empty id of a snapshot with no channel and show as joined.
    model.joined = !model.id.isEmpty() && model.id == snapshot.channelId();
    model.joining = !model.id.isEmpty() && model.id == snapshot.pendingChannelId();
    const QJsonValue counts = snapshot.channelCounts().value(model.id);
    qint64 connected = 0;
    // Without an integer count under this channel's id, the length of the snapshot's station list
    // is used instead. The status text shows the number only for the joined channel.
    model.connected =
        counts.isObject() &&
                json::parseInteger(counts.toObject().value(QLatin1String("connected")), &connected)
            ? int(connected)
            : int(snapshot.stations().size());
    model.limit = channels::limitText(snapshot.channelCounts(), channel);
    model.owner = channels::_owns(channel, snapshot.activeStation());
    // Ownership hides administration, so at most one of the two flags is set.
    model.administrator = !model.owner && channels::_administers(channel, snapshot.activeStation());
    if (model.joined)
        model.statusText = QString::number(model.connected) + QLatin1Char('/') + model.limit;
    else if (model.joining)
        model.statusText = QStringLiteral("Connecting...");
    else
        model.statusText = QStringLiteral("Not connected");
    // The test is whether a latency is present, not whether it is above zero, so a measured 0
    // still shows as "0ms".
    if (snapshot.status() == LiveStatus::connected && snapshot.latencyMs())
        model.latencyText = QString::number(*snapshot.latencyMs()) + QStringLiteral("ms");
    if (const int left = pttSecondsLeft(snapshot, radio); left > 0)
        model.countdownText = QString::number(left) + QLatin1Char('s');
    model.switchEnabled = !model.id.isEmpty() && channels::canChangeChannel(snapshot);
    model.audioTest = model.id == channels::audioTestChannelId();
    model.reasonText = connectionReason(snapshot);
    return model;
}

// Receiving from the joined channel itself also gives an empty result, so callers can read any
// non-empty id as audio that comes over a link.
QString receivingSource(const LiveSnapshot &snapshot) {
    if (!snapshot.receiving() || snapshot.receivingSourceChannelId() == snapshot.channelId())
        return {};
    return snapshot.receivingSourceChannelId();
}

// Ranks fall into three bands, lowest first: -2000 for whoever is on the air now, the index in the
// activity order for those heard lately, and 10000 plus the position for the rest. With three
// stations and one linked channel, the linked one has position 3: silent it ranks 10003, as first
// in the activity order it ranks 0.
QList<StationItem> rankedStationItems(const LiveSnapshot &snapshot) {
    QList<StationItem> items;
    for (const QJsonObject &station : json::maps(snapshot.stations()))
        items.append({false, station, int(items.size()), 0});
    for (const QJsonObject &linked : json::maps(snapshot.linkedChannels()))
        items.append({true, linked, int(items.size()), 0});
    const QString source = receivingSource(snapshot);
    for (StationItem &item : items) {
        const QString callsign = field(item.record, "callsign");
        // The prefixes and the upper-case callsign have to match the keys in the snapshot's
        // activity order; a key that differs is not found and drops the item to the last band.
        const QString key = item.linked ? QStringLiteral("channel:") + field(item.record, "channel_id")
                                        : QStringLiteral("station:") + callsign.toUpper();
        const int active = snapshot.activityOrder().indexOf(key);
        // Received audio lifts either the linked channel it comes from or, when there is no such
        // source, the station with the receiving callsign. The empty source test below keeps a
        // local station from rising for audio that belongs to a link.
        if (item.linked && !source.isEmpty() && field(item.record, "channel_id") == source)
            item.rank = -2000;
        else if (!item.linked && snapshot.transmitting() &&
                 callsign.compare(snapshot.activeStation(), Qt::CaseInsensitive) == 0)
            item.rank = -2000;
        else if (!item.linked && !snapshot.transmitting() && snapshot.receiving() && source.isEmpty() &&
                 callsign.compare(snapshot.receivingStation(), Qt::CaseInsensitive) == 0)
            item.rank = -2000;
        else if (active >= 0)
            item.rank = active;
        else
            item.rank = 10000 + item.position;
    }
    // The sort must be stable: items of equal rank keep the order they were added in, stations
    // ahead of linked channels.
    std::stable_sort(items.begin(), items.end(),
                     [](const StationItem &a, const StationItem &b) { return a.rank < b.rank; });
    return items;
}

QString emptyStationsText(const LiveSnapshot &snapshot) {
    switch (snapshot.status()) {
    case LiveStatus::connected:
        return snapshot.channelId().isEmpty() ? QStringLiteral("Choose a channel to see active stations.")
                                              : QStringLiteral("No stations are currently in this channel.");
    case LiveStatus::connecting:
        return QStringLiteral("Connecting to the Ostrel live network...");
    default:
        return QStringLiteral("Live network disconnected. Tap Retry above.");
    }
}

QString emptyStationsMessage(const LiveSnapshot &snapshot) {
    const QString reason = connectionReason(snapshot);
    return reason.isEmpty() ? emptyStationsText(snapshot)
                            : emptyStationsText(snapshot) + QLatin1Char('\n') + reason;
}

// The activity is worked out first, because the status dot follows from it. The active station's
// own row takes its transmit and queue state from the snapshot's flags, other rows from callsign
// matches.
StationRowModel stationRow(const LiveSnapshot &snapshot, const QJsonObject &station,
                           const QSet<QString> &localAudioMutes) {
    StationRowModel row;
    row.callsign = field(station, "callsign");
    if (row.callsign.isEmpty())
        row.callsign = QStringLiteral("Unknown");
    // The suffix is cut from the end by its length: "K1AB-L" gives the name "K1AB" and the suffix
    // "-L". The fallback above comes first, so a record without a callsign still gets a name.
    row.suffix = linkOrRepeaterSuffix(row.callsign);
    row.name = row.callsign.chopped(row.suffix.size());
    row.displayName = field(station, "display_name").trimmed();
    const bool mine = row.callsign.compare(snapshot.activeStation(), Qt::CaseInsensitive) == 0;
    row.country = field(station, "country").trimmed();
    if (mine && row.country.isEmpty())
        row.country = snapshot.activeCountry();
    row.countryCode = channels::_countryCode(row.country);
    row.role = field(station, "channel_role").toLower();
    // Muted by the station's record or locally. The local set is searched by base callsign, so its
    // entries must be stored in that form.
    row.muted = json::isTrue(station, QLatin1String("transmit_muted")) ||
                localAudioMutes.contains(baseCallsign(row.callsign));
    const bool transmitting = mine && snapshot.transmitting();
    const bool receiving =
        snapshot.receiving() && row.callsign.compare(snapshot.receivingStation(), Qt::CaseInsensitive) == 0;
    row.queuePosition = indexOfCaseless(snapshot.pttQueue(), row.callsign);
    // For the own station the snapshot's flag decides and not the list, so a row can be Queued
    // while queuePosition is -1. Being on the air overrides waiting.
    const bool queued = (mine ? snapshot.queued() : row.queuePosition >= 0) && !transmitting && !receiving;
    row.activity = transmitting ? Activity::Transmitting
                   : receiving  ? Activity::Receiving
                   : queued     ? Activity::Queued
                                : Activity::None;
    // Without a connection the dot is grey whatever else is known. Then the activity decides, and
    // only an idle station shows its own status.
    if (snapshot.status() != LiveStatus::connected) {
        row.statusDot = QStringLiteral("grey");
    } else if (row.activity == Activity::Transmitting) {
        row.statusDot = QStringLiteral("red");
    } else if (row.activity == Activity::Receiving) {
        row.statusDot = QStringLiteral("green");
    } else if (row.activity == Activity::Queued) {
        row.statusDot = QStringLiteral("amber");
    } else {
        // A missing status counts as available, and a status not named below also ends up green.
        const QString status =
            field(station, "status").isEmpty() ? QStringLiteral("available") : field(station, "status");
        row.statusDot = status == QLatin1String("away") || status == QLatin1String("busy")
                            ? QStringLiteral("amber")
                        : status == QLatin1String("offline") ? QStringLiteral("grey")
                                                             : QStringLiteral("green");
    }
    return row;
}

LinkedRowModel linkedRow(const LiveSnapshot &snapshot, const QJsonObject &linked) {
    LinkedRowModel row;
    const QString id = field(linked, "channel_id");
    row.name = field(linked, "name").trimmed();
    if (row.name.isEmpty())
        row.name = QStringLiteral("Linked Channel");
    const qint64 connected = json::integer(linked, QLatin1String("connected"));
    const qint64 capacity = json::integer(linked, QLatin1String("capacity"));
    // receivingSource() is empty when no link is heard, so a record without an id must be ruled
    // out or it would show as active.
    row.active = !id.isEmpty() && receivingSource(snapshot) == id;
    QString speaker, speakerName;
    if (row.active) {
        speaker = snapshot.receivingStation();
        speakerName = snapshot.receivingDisplayName();
    } else if (!id.isEmpty() && snapshot.recentSpeakerSourceChannelId() == id) {
        speaker = snapshot.recentSpeaker();
        speakerName = snapshot.recentSpeakerDisplayName();
    }
    // Three of 25 connected with k1ab as the speaker gives "(3/25) · K1AB"; the speaker's display
    // name follows when there is one. A channel that is not being heard shows the recent speaker,
    // if that one came from it.
    row.detail = QStringLiteral("(%1/%2)").arg(connected).arg(capacity);
    if (!speaker.isEmpty())
        row.detail += QStringLiteral(" · ") + speaker.toUpper();
    if (!speakerName.isEmpty())
        row.detail += QStringLiteral(" · ") + speakerName;
    row.queued = !id.isEmpty() && snapshot.pttQueueSourceChannelIds().contains(id);
    row.incomingMuted = json::isTrue(linked, QLatin1String("incoming_muted"));
    if (field(linked, "location_scope") == QLatin1String("worldwide")) {
        row.location = QStringLiteral("worldwide");
    } else {
        const QString code = field(linked, "country_code").trimmed();
        // The record's own code is preferred, and one is derived from the country name only when
        // it is blank. Lower case applies to both.
        row.location = (code.isEmpty() ? channels::_countryCode(field(linked, "country")) : code).toLower();
    }
    return row;
}

void PttNotice::pressed(const LiveSnapshot &snapshot) {
    _pressing = true;
    // A press made while already transmitting or queued counts as having reached the floor from
    // the start.
    _reachedFloor = snapshot.transmitting() || snapshot.queued();
    _hiding = true;
    _hidden = snapshot.error();
}

void PttNotice::released(const LiveSnapshot &snapshot) {
    // Must run before _pressing is cleared, since published() looks for the floor only during a
    // press; otherwise a floor first seen in this snapshot would be missed and the old error would
    // return.
    published(snapshot);
    _pressing = false;
    if (!_reachedFloor)
        _hiding = false;
}

void PttNotice::published(const LiveSnapshot &snapshot) {
    if (_pressing && (snapshot.transmitting() || snapshot.queued()))
        _reachedFloor = true;
    // Errors are compared by text, so the same message sent again stays hidden. Any change ends
    // the hiding for good: if "Busy" is cleared and then comes back, it shows, even during the
    // same press.
    if (_hiding && snapshot.error() != _hidden)
        _hiding = false;
}

QString PttNotice::text(const LiveSnapshot &snapshot) const {
    // The hiding does not apply without a connection, so the reason shows even if its text is the
    // one a press hid.
    if (snapshot.status() != LiveStatus::connected)
        return snapshot.error();
    if (_hiding && snapshot.error() == _hidden)
        return {};
    return snapshot.error();
}

// The name is tried first and the place second: index 4 with three names left gives 2. A name that
// is gone and has no valid index gives -1, and of equal names the first is taken.
int focusTarget(const QString &name, int index, const QStringList &names) {
    if (names.isEmpty() || (index < 0 && name.isEmpty()))
        return -1;
    if (!name.isEmpty()) {
        const qsizetype same = names.indexOf(name);
        if (same >= 0)
            return int(same);
    }
    if (index < 0)
        return -1;
    return std::min(index, int(names.size()) - 1);
}

} // namespace ostrel::dashboard
