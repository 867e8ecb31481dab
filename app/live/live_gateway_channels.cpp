/*
 * Moves the station between channels and keeps the snapshot's channel, station and count data in
 * step with the server's messages. A join request goes through password authorization when the
 * channel is protected, then leaves a pending id in the snapshot until the server confirms the
 * join or it is cleared. The confirmed channel is also saved, so that a later channel list can
 * bring the station back to it. Coroutines that use the gateway after a wait first check that it
 * still exists and that the channel has not changed.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway_records.h"

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
LiveMessage channelMessage(const QString &type, const QString &channelId) {
    return LiveMessage{{u"type"_s, type}, {u"channel_id"_s, channelId}};
}
} // namespace

QHash<QString, LiveGateway::MessageHandler> LiveGateway::_channelMessageHandlers() {
    return {
        {u"channel_list"_s, &LiveGateway::_handleChannelList},
        {u"channel_joined"_s, &LiveGateway::_handleChannelJoined},
        {u"channel_left"_s, &LiveGateway::_handleChannelLeft},
        {u"channel_counts"_s, &LiveGateway::_handleChannelCounts},
        {u"station_list"_s, &LiveGateway::_handleStationList},
        {u"channel_access"_s, &LiveGateway::_handleChannelAccess},
    };
}

// Does nothing for the current channel or while another join is pending. A channel that is not in
// the snapshot's list counts as unprotected and is joined directly.
QCoro::Task<> LiveGateway::joinChannel(QString channelId) {
    if (channelId.isEmpty() || channelId == _snapshot.channelId() || !_snapshot.pendingChannelId().isEmpty())
        co_return;
    bool passwordProtected = false;
    for (const QJsonObject &channel : json::maps(_snapshot.channels())) {
        if (json::text(channel, "channel_id"_L1) == channelId) {
            passwordProtected = json::isTrue(channel, "password_protected"_L1);
            break;
        }
    }
    if (!passwordProtected) {
        co_await _joinAuthorizedChannel(channelId);
        co_return;
    }
    // One authorization runs at a time: the id set below blocks further requests for protected
    // channels until it is cleared.
    if (!_channelJoin->authorizingChannelId().isEmpty())
        co_return;
    _channelJoin->setAuthorizingChannelId(channelId);
    _channelJoin->authorizationWritten(send(channelMessage(u"authorize_channel"_s, channelId)));
}

// A press counts as active while the button is held, while audio is going out, or while the
// station waits in the queue, so each of the three leads to a stop.
void LiveGateway::_releaseActivePress() {
    if (_floor->pttHeld() || _snapshot.transmitting() || _snapshot.queued())
        stopPtt();
}

// While the flag is set, leaveChannel() and _joinAuthorizedChannel() return at once, so a second
// change cannot start during the announcement. The flag is reset on failure as well, or channel
// changes would stay blocked; the exception still reaches the caller.
QCoro::Task<> LiveGateway::_announceChannelLeft() {
    QPointer<LiveGateway> self(this);
    _channelJoin->setAnnouncingChannel(true);
    try {
        co_await _identification->announceChannel(_snapshot.channelName(), false, {});
    } catch (...) {
        if (self)
            _channelJoin->setAnnouncingChannel(false);
        throw;
    }
    if (self)
        _channelJoin->setAnnouncingChannel(false);
}

QCoro::Task<> LiveGateway::_joinAuthorizedChannel(QString channelId) {
    QPointer<LiveGateway> self(this);
    // The checks of joinChannel() are repeated because _handleChannelAccess() also comes here,
    // after a wait in which the channel or the pending join may have changed.
    if (channelId.isEmpty() || channelId == _snapshot.channelId() ||
        !_snapshot.pendingChannelId().isEmpty() || _channelJoin->announcingChannel())
        co_return;
    _releaseActivePress();

    // Only link and repeater stations announce the departure before switching; others go straight
    // on to the join.
    if (!_snapshot.channelId().isEmpty() && isLinkOrRepeaterCallsign(_snapshot.activeStation().toUpper())) {
        const QString leaving = _snapshot.channelId();
        co_await _announceChannelLeft();
        if (!self || _snapshot.channelId() != leaving || _snapshot.status() != LiveStatus::connected)
            co_return;
    }

    // The user may have pressed again while the announcement was running, so the press is released
    // a second time.
    _releaseActivePress();
    _channelJoin->stopJoinTimer();
    // From here until the pending id is cleared, joinChannel() refuses other joins and
    // _handleChannelJoined() drops confirmations for other channels.
    _update(_snapshot.copyWith({.pendingChannelId = channelId, .error = QString()}));
    _resetChannelAudio();

    const QString current = _snapshot.channelId();
    if (!current.isEmpty()) {
        if (_snapshot.transmitting())
            stopPtt();
        send(channelMessage(u"leave_channel"_s, current));
    }
    // With no request on its way there is no answer to wait for, so the pending join is cleared
    // now and not by the timer.
    if (!send(channelMessage(u"join_channel"_s, channelId))) {
        _clearPendingChannelJoin();
        co_return;
    }
    // The timer's handler clears whatever join is still pending; a newer join restarts it.
    _channelJoin->startJoinTimer();
}

// Rejoins the saved channel only if the list still offers it. No pending id or timer is set, so
// the server's confirmation arrives as an unrequested join, which _handleChannelJoined() accepts.
void LiveGateway::_joinPreferredChannel(const QJsonArray &channels) {
    const QString saved = _channelJoin->savedChannelId();
    if (channels.isEmpty() || saved.isEmpty())
        return;
    for (const QJsonObject &channel : json::maps(channels)) {
        if (json::text(channel, "channel_id"_L1) == saved) {
            send(channelMessage(u"join_channel"_s, saved));
            return;
        }
    }
}

// Only the current channel is announced, and here for every kind of station, unlike a switch. The
// snapshot keeps the channel until the server's channel_left message reaches _handleChannelLeft().
QCoro::Task<> LiveGateway::leaveChannel(QString channelId) {
    QPointer<LiveGateway> self(this);
    if (_channelJoin->announcingChannel())
        co_return;
    if (!channelId.isEmpty() && channelId == _snapshot.channelId()) {
        _releaseActivePress();
        co_await _announceChannelLeft();
        if (!self || _snapshot.channelId() != channelId)
            co_return;
    }
    if (channelId.isEmpty())
        co_return;
    // Leaving on purpose also forgets the saved channel; otherwise the next channel list would
    // join it again.
    if (channelId == _channelJoin->savedChannelId()) {
        _channelJoin->setSavedChannelId(QString());
        _saveLastChannel(QString());
    }
    send(channelMessage(u"leave_channel"_s, channelId));
}

// The playback reset runs detached, so the snapshot shows the receiver as idle without waiting for
// the platform.
void LiveGateway::_resetChannelAudio() {
    _receive->stopReception();
    runDetached(_platform->resetPlaybackBuffer(), "Resetting playback for a channel change");
    _update(_snapshot.copyWith({.recentSpeaker = QString(),
                                .recentSpeakerDisplayName = QString(),
                                .recentSpeakerSourceChannelId = QString(),
                                .receiving = false,
                                .receivingStation = QString(),
                                .receivingDisplayName = QString(),
                                .receivingSourceChannelId = QString(),
                                .rxLevel = 0.0}));
}

QCoro::Task<> LiveGateway::_handleChannelList(QJsonObject message) {
    const QJsonArray received = json::list(message, "channels"_L1);
    // An empty list is ignored, which keeps the channels already shown.
    if (received.isEmpty())
        co_return;
    const QJsonArray channels = _images->mergeCachedChannelImages(records::mapsOf(received));
    _update(_snapshot.copyWith({.channels = channels}));
    if (_snapshot.channelId().isEmpty())
        _joinPreferredChannel(channels);
}

// Accepts a confirmation for the pending channel, or for any channel when none is pending. With A
// pending, a message for B is dropped; with nothing pending, B becomes the current channel.
QCoro::Task<> LiveGateway::_handleChannelJoined(QJsonObject message) {
    const QJsonObject channel = json::map(message, "channel"_L1);
    const QString channelId = json::text(channel, "channel_id"_L1);
    const QString pending = _snapshot.pendingChannelId();
    if (channelId.isEmpty() || (!pending.isEmpty() && pending != channelId))
        co_return;

    _channelJoin->setSavedChannelId(channelId);
    _saveLastChannel(channelId);
    // Must be worked out before the update below overwrites the snapshot's channel id.
    const bool changed = channelId != _snapshot.channelId();
    const bool confirmed = pending == channelId;
    if (confirmed)
        _channelJoin->stopJoinTimer();
    // A repeated message for the current channel, with nothing pending, leaves the running audio
    // alone.
    if (changed || confirmed)
        _resetChannelAudio();

    QString name = json::text(channel, "name"_L1);
    if (name.isEmpty())
        name = u"Worldwide Channel"_s;
    // An unconfirmed join gets this far only when no id was pending, so there is nothing to clear
    // in that case.
    _update(_snapshot.copyWith({
        .channelName = name,
        .channelId = channelId,
        .pendingChannelId = confirmed ? std::optional<QString>(QString()) : std::nullopt,
        .recentSpeaker = QString(),
        .recentSpeakerDisplayName = QString(),
        .recentSpeakerSourceChannelId = QString(),
        .queued = false,
        .pttQueue = QStringList(),
        .pttQueueSourceChannelIds = QStringList(),
    }));

    if (changed) {
        // Lets the announcer ask whether its text still applies. It holds a QPointer because the
        // gateway may be destroyed before the question is asked.
        const auto stillCurrent = [self = QPointer<LiveGateway>(this), channelId] {
            return self && self->_snapshot.channelId() == channelId &&
                   self->_snapshot.status() == LiveStatus::connected;
        };
        try {
            co_await _identification->announceChannel(name, true, stillCurrent);
        } catch (const std::exception &error) {
            qCWarning(lcGateway) << "Channel announcement failed:" << error.what();
        }
    }
}

// A missing id means the current channel. Another id is ignored: when switching from A to B, a
// late answer about A cannot clear B. The pending id is left alone, so a switch in progress
// survives the departure from the old channel.
QCoro::Task<> LiveGateway::_handleChannelLeft(QJsonObject message) {
    const QString channelId = json::text(message, "channel_id"_L1);
    if (!channelId.isEmpty() && channelId != _snapshot.channelId())
        co_return;
    _releaseActivePress();
    _resetChannelAudio();
    _update(_snapshot.copyWith({
        .channelId = QString(),
        .stations = QJsonArray(),
        .linkedChannels = QJsonArray(),
        .recentSpeaker = QString(),
        .recentSpeakerDisplayName = QString(),
        .recentSpeakerSourceChannelId = QString(),
        .queued = false,
        .pttQueue = QStringList(),
        .pttQueueSourceChannelIds = QStringList(),
    }));
    co_return;
}

QCoro::Task<> LiveGateway::_handleChannelCounts(QJsonObject message) {
    const QJsonValue counts = message.value("counts"_L1);
    if (counts.isObject())
        _update(_snapshot.copyWith({.channelCounts = counts.toObject()}));
    co_return;
}

QCoro::Task<> LiveGateway::_handleStationList(QJsonObject message) {
    const QJsonObject profiles = json::map(message, "profiles"_L1);
    const QString ownStation = _snapshot.activeStation();
    QJsonArray stations;
    QStringList callsigns;
    const QString &presence = _presence.presenceStatus();
    bool correctPresence = false;
    for (const QJsonValue &element : json::list(message, "stations"_L1)) {
        const QString callsign = json::text(element);
        QJsonObject station{{u"callsign"_s, callsign}};
        const QJsonObject profile = json::map(profiles.value(callsign));
        // Profile fields go in after the callsign, so a profile with its own "callsign" key
        // replaces the listed one in the entry.
        for (auto it = profile.constBegin(); it != profile.constEnd(); ++it)
            station.insert(it.key(), it.value());
        // For the user's own station the local presence is the one shown. If the server reported a
        // different status, one correction is sent after the loop; if it reported none, nothing is
        // sent.
        if (!ownStation.isEmpty() && callsign.compare(ownStation, Qt::CaseInsensitive) == 0) {
            const QJsonValue reported = profile.value("status"_L1);
            if (!reported.isUndefined() && reported != QJsonValue(presence))
                correctPresence = true;
            station.insert(u"status"_s, presence);
        }
        stations.append(station);
        callsigns.append(callsign);
    }
    if (correctPresence)
        send(LiveMessage{{u"type"_s, u"presence_update"_s}, {u"status"_s, presence}});

    const QJsonArray linked = records::mapsOf(message.value("linked_channels"_L1));
    QStringList activity;
    for (const QJsonValue &entry : json::list(message, "activity_order"_L1))
        activity.append(json::text(entry));
    // The snapshot is replaced only when something differs, so repeated identical lists cause no
    // update. Avatars are requested in either case.
    if (stations != _snapshot.stations() || linked != _snapshot.linkedChannels() ||
        activity != _snapshot.activityOrder())
        _update(
            _snapshot.copyWith({.stations = stations, .linkedChannels = linked, .activityOrder = activity}));
    for (const QString &callsign : std::as_const(callsigns))
        _requestAvatar(callsign);
    co_return;
}

// Handles the answer to authorize_channel. A grant leads to the join. A refusal asks the user for
// a password and sends the request again, so a wrong password comes back here and prompts once
// more.
QCoro::Task<> LiveGateway::_handleChannelAccess(QJsonObject message) {
    QPointer<LiveGateway> self(this);
    const QString channelId = json::text(message, "channel_id"_L1);
    const QString awaited = _channelJoin->authorizingChannelId();
    if (channelId.isEmpty() || (!awaited.isEmpty() && awaited != channelId))
        co_return;
    _channelJoin->setAuthorizationSent(false);
    if (json::isTrue(message, "granted"_L1)) {
        _channelJoin->forgetAuthorization();
        co_await _joinAuthorizedChannel(channelId);
        co_return;
    }
    _channelJoin->setAuthorizingChannelId(channelId);
    QString prompt = json::text(message, "message"_L1);
    if (prompt.isEmpty())
        prompt = u"Password required."_s;
    // Stays empty when no callback is set, which has the same effect as the user giving no
    // password.
    std::optional<QString> password;
    if (_callbacks.onChannelPasswordRequired) {
        try {
            password = co_await _callbacks.onChannelPasswordRequired(prompt);
        } catch (...) {
            // Without an answer the channel stays closed, as when the user gives none.
            reportUnhandledError(QStringLiteral("Asking for a channel password"), std::current_exception());
            password.reset();
        }
    }
    // The connection or the awaited channel may have changed while the user typed.
    if (!self || _channelJoin->authorizingChannelId() != channelId)
        co_return;
    if (!password || password->isEmpty()) {
        // Clearing the id lets joinChannel() ask for a protected channel again.
        _channelJoin->setAuthorizingChannelId(QString());
        co_return;
    }
    LiveMessage authorize = channelMessage(u"authorize_channel"_s, channelId);
    authorize.insert(u"password"_s, *password);
    _channelJoin->authorizationWritten(send(authorize));
}

void LiveGateway::_saveLastChannel(const QString &channelId) {
    // The lambda captures nothing on purpose: a coroutine's parameters are copied into its frame,
    // while captures would die with the lambda object when this method returns.
    const auto save = [](LiveAccountStorage *storage, QString channelId) -> QCoro::Task<> {
        co_await storage->saveLastChannel(std::move(channelId));
    };
    if (LiveAccountStorage *storage = _session.storage())
        runDetached(save(storage, channelId), "Saving the last channel");
}

} // namespace ostrel
