/*
 * Passes the home screen's operations on to a LiveGateway that it does not own. Each method first
 * checks the guarded pointer, so a call made after the gateway is gone, or without one, does
 * nothing. Operations that return a task go through runDetached, because the callers here get no
 * result to wait for. The rest are plain calls.
 */
#include "app/screens/live_home_gateway.h"

#include "app/core/unhandled_error.h"
#include "app/live/live_gateway.h"

namespace ostrel {

// A null gateway is accepted; every operation then has no effect.
LiveHomeGateway::LiveHomeGateway(LiveGateway *gateway) : _gateway(gateway) {}

// The takeover flag travels in ConnectOptions while the credentials and callsign stay plain
// arguments. The call returns without waiting for the connection, so a return says nothing about
// success.
void LiveHomeGateway::connect(const QString &identifier, const QString &password, const QString &sessionToken,
                              const QString &stationCallsign, bool takeoverExistingSession) {
    if (!_gateway)
        return;
    LiveGateway::ConnectOptions options;
    options.takeoverExistingSession = takeoverExistingSession;
    runDetached(_gateway->connect(identifier, password, sessionToken, stationCallsign, options),
                "Connecting");
}

// Unlike connect and resumeConnection, this is a plain call and leaves no task to detach.
void LiveHomeGateway::reconnect() {
    if (_gateway)
        _gateway->reconnect();
}

// The text given to runDetached names the operation the detached task belongs to; keep it in step
// with the call.
void LiveHomeGateway::resumeConnection() {
    if (_gateway)
        runDetached(_gateway->resumeConnection(), "Resuming the connection");
}

void LiveHomeGateway::maintainBackgroundConnection() {
    if (_gateway)
        runDetached(_gateway->maintainBackgroundConnection(), "Keeping the connection in the background");
}

void LiveHomeGateway::configureNotifications(const QSet<QString> &kinds) {
    if (_gateway)
        _gateway->configureNotifications(kinds);
}

void LiveHomeGateway::configureNotificationOutputs(const QSet<QString> &kinds) {
    if (_gateway)
        _gateway->configureNotificationOutputs(kinds);
}

// Sends a fresh preferences object with only the favourites filled in. The list is the complete
// new set as the caller has it, not a difference.
void LiveHomeGateway::updateFavoriteChannelIds(const QStringList &channelIds) {
    if (!_gateway)
        return;
    LiveClientPreferences preferences;
    preferences.favoriteChannelIds = channelIds;
    _gateway->updateClientPreferences(preferences);
}

void LiveHomeGateway::setStationAudioMuted(const QString &callsign, bool muted) {
    if (_gateway)
        _gateway->setStationAudioMuted(callsign, muted);
}

void LiveHomeGateway::updatePresence(const QString &status) {
    if (_gateway)
        _gateway->updatePresence(status);
}

void LiveHomeGateway::toggleListenOnly() {
    if (_gateway)
        _gateway->toggleListenOnly();
}

// Returning does not mean the channel has been joined; the task is still free to run after this.
void LiveHomeGateway::joinChannel(const QString &channelId) {
    if (_gateway)
        runDetached(_gateway->joinChannel(channelId), "Joining a channel");
}

void LiveHomeGateway::leaveChannel(const QString &channelId) {
    if (_gateway)
        runDetached(_gateway->leaveChannel(channelId), "Leaving a channel");
}

void LiveHomeGateway::requestAvatar(const QString &callsign) {
    if (_gateway)
        _gateway->requestAvatar(callsign);
}

// Kept apart from the favourites: this object fills in only the dashboard list and leaves
// favoriteChannelIds as constructed.
void LiveHomeGateway::updateDashboardChannelIds(const QStringList &channelIds) {
    if (!_gateway)
        return;
    LiveClientPreferences preferences;
    preferences.dashboardChannelIds = channelIds;
    _gateway->updateClientPreferences(preferences);
}

void LiveHomeGateway::requestChannelLink(const QString &sourceChannelId, const QString &targetChannelId) {
    if (_gateway)
        _gateway->requestChannelLink(sourceChannelId, targetChannelId);
}

void LiveHomeGateway::inviteFriendToChannel(const QString &channelId, const QString &callsign) {
    if (_gateway)
        _gateway->inviteFriendToChannel(channelId, callsign);
}

void LiveHomeGateway::startPtt() {
    if (_gateway)
        _gateway->startPtt();
}

void LiveHomeGateway::stopPtt() {
    if (_gateway)
        _gateway->stopPtt();
}

} // namespace ostrel
