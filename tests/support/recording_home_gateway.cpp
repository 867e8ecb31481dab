/*
 * Turns each home operation into one line of text appended to `calls`, in the order the operations
 * arrive. The overrides do nothing else: no state changes apart from the list, and no result or
 * signal comes back. Sets pass through one shared sorting helper, while lists keep the order they
 * were given. The wording and argument order of a line are what a comparison sees, so a change to
 * either alters the expected text.
 */
#include "tests/support/recording_home_gateway.h"

#include <algorithm>

namespace ostrel::test {

// A QSet has no defined iteration order, so without the sort the same set could give different
// lines from run to run. The set {"b", "a"} gives "a,b"; an empty set gives an empty string.
QString RecordingHomeGateway::list(const QSet<QString> &set) {
    QStringList items(set.cbegin(), set.cend());
    std::sort(items.begin(), items.end());
    return items.join(QLatin1Char(','));
}
// Matches case-sensitively from the start of the line and keeps call order. The prefix
// "configureNotification" finds both notification operations, while "configureNotifications " with
// its space finds just one.
QStringList RecordingHomeGateway::callsStartingWith(const QString &prefix) const {
    QStringList out;
    for (const QString &call : calls)
        if (call.startsWith(prefix))
            out.append(call);
    return out;
}

void RecordingHomeGateway::connect(const QString &identifier, const QString &password,
                                   const QString &sessionToken, const QString &stationCallsign,
                                   bool takeover) {
    // An empty password or token becomes "-" so that the later values keep their place: a token
    // sign-in may read "connect W1OST - tok_1 W1OST takeover=false".
    calls.append(QStringLiteral("connect %1 %2 %3 %4 takeover=%5")
                     .arg(identifier, password.isEmpty() ? QStringLiteral("-") : password,
                          sessionToken.isEmpty() ? QStringLiteral("-") : sessionToken, stationCallsign,
                          takeover ? QStringLiteral("true") : QStringLiteral("false")));
}
void RecordingHomeGateway::reconnect() {
    calls.append(QStringLiteral("reconnect"));
}
void RecordingHomeGateway::resumeConnection() {
    calls.append(QStringLiteral("resumeConnection"));
}
void RecordingHomeGateway::maintainBackgroundConnection() {
    calls.append(QStringLiteral("maintainBackgroundConnection"));
}
void RecordingHomeGateway::configureNotifications(const QSet<QString> &kinds) {
    calls.append(QStringLiteral("configureNotifications ") + list(kinds));
}
void RecordingHomeGateway::configureNotificationOutputs(const QSet<QString> &kinds) {
    calls.append(QStringLiteral("configureNotificationOutputs ") + list(kinds));
}
void RecordingHomeGateway::updateFavoriteChannelIds(const QStringList &ids) {
    // The ids are not sorted, so a changed order shows up as a different line: b then a is
    // recorded as "favorites b,a".
    calls.append(QStringLiteral("favorites ") + ids.join(QLatin1Char(',')));
}
void RecordingHomeGateway::setStationAudioMuted(const QString &callsign, bool muted) {
    calls.append(
        QStringLiteral("mute %1 %2").arg(callsign, muted ? QStringLiteral("true") : QStringLiteral("false")));
}
void RecordingHomeGateway::updatePresence(const QString &status) {
    calls.append(QStringLiteral("presence ") + status);
}
void RecordingHomeGateway::toggleListenOnly() {
    calls.append(QStringLiteral("toggleListenOnly"));
}
void RecordingHomeGateway::joinChannel(const QString &id) {
    calls.append(QStringLiteral("join ") + id);
}
void RecordingHomeGateway::leaveChannel(const QString &id) {
    calls.append(QStringLiteral("leave ") + id);
}
void RecordingHomeGateway::requestAvatar(const QString &callsign) {
    calls.append(QStringLiteral("avatar ") + callsign);
}
void RecordingHomeGateway::updateDashboardChannelIds(const QStringList &ids) {
    calls.append(QStringLiteral("dashboard ") + ids.join(QLatin1Char(',')));
}
void RecordingHomeGateway::requestChannelLink(const QString &source, const QString &target) {
    // The source comes first, so swapping the two channels gives a different line.
    calls.append(QStringLiteral("link %1 %2").arg(source, target));
}
void RecordingHomeGateway::inviteFriendToChannel(const QString &channelId, const QString &callsign) {
    calls.append(QStringLiteral("invite %1 %2").arg(channelId, callsign));
}
void RecordingHomeGateway::startPtt() {
    calls.append(QStringLiteral("startPtt"));
}
void RecordingHomeGateway::stopPtt() {
    calls.append(QStringLiteral("stopPtt"));
}

} // namespace ostrel::test
