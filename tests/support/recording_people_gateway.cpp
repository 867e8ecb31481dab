/*
 * Writes each people operation as one line in `calls`: the operation's name, then its arguments in
 * a fixed order. Nothing is validated or answered, so even an empty argument is recorded as it
 * came. Flags go through one helper to give them a single spelling. The avatar upload is the one
 * operation that also fills a second field, because its image data is left out of the line.
 */
#include "tests/support/recording_people_gateway.h"

#include "app/core/json_read.h"

namespace ostrel::test {

namespace {

// Returns the words "true" and "false", whatever the function's name suggests; the recorded lines
// contain these words.
QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

void RecordingPeopleGateway::searchUsers(const QString &query) {
    calls.append(QStringLiteral("searchUsers ") + query);
}
void RecordingPeopleGateway::addFriend(const QString &callsign) {
    calls.append(QStringLiteral("addFriend ") + callsign);
}
void RecordingPeopleGateway::removeFriend(const QString &callsign) {
    calls.append(QStringLiteral("removeFriend ") + callsign);
}
void RecordingPeopleGateway::respondFriend(const QJsonValue &requestId, bool accepted) {
    // The request id arrives as a JSON value, so it is turned into text before it can fill the
    // placeholder. An accepted request whose id reads "7" gives "respondFriend 7 true".
    calls.append(QStringLiteral("respondFriend %1 %2").arg(json::text(requestId), yesNo(accepted)));
}
void RecordingPeopleGateway::saveProfile(const QString &accountEmail, const QString &stationCallsign,
                                         const QString &cityState, const QString &country,
                                         const QString &displayName, const QString &publicEmail) {
    // The fields are parted by "|" because names and places can contain spaces. An empty field
    // still keeps its position: with no country the line has "||" between the city and the display
    // name.
    calls.append(QStringLiteral("saveProfile %1|%2|%3|%4|%5|%6")
                     .arg(accountEmail, stationCallsign, cityState, country, displayName, publicEmail));
}
void RecordingPeopleGateway::uploadAvatar(const QString &callsign, const QString &imageBase64) {
    // The line holds just the callsign, which keeps it short however large the image is. The data
    // goes to `lastAvatar`, where a second upload replaces the first.
    calls.append(QStringLiteral("uploadAvatar ") + callsign);
    lastAvatar = imageBase64;
}
void RecordingPeopleGateway::addChannelAdmin(const QString &channelId, const QString &callsign) {
    calls.append(QStringLiteral("addChannelAdmin %1 %2").arg(channelId, callsign));
}
void RecordingPeopleGateway::moderateChannelStation(const QString &channelId, const QString &callsign,
                                                    const QString &action) {
    // The action is recorded as the text it was passed, with no check against a list of known
    // actions.
    calls.append(QStringLiteral("moderateChannelStation %1 %2 %3").arg(channelId, callsign, action));
}
void RecordingPeopleGateway::respondChannelAdminInvitation(const QString &invitationId, bool accepted) {
    calls.append(QStringLiteral("respondChannelAdminInvitation %1 %2").arg(invitationId, yesNo(accepted)));
}
void RecordingPeopleGateway::respondChannelInvitation(const QString &invitationId, bool accepted) {
    calls.append(QStringLiteral("respondChannelInvitation %1 %2").arg(invitationId, yesNo(accepted)));
}
void RecordingPeopleGateway::resolveManualChannelLink(const QString &requestId, const QString &decision) {
    calls.append(QStringLiteral("resolveManualChannelLink %1 %2").arg(requestId, decision));
}
void RecordingPeopleGateway::updateScheduledChannelLink(const QString &action, const QString &linkId) {
    // The action comes before the link id, the same order as the parameters.
    calls.append(QStringLiteral("updateScheduledChannelLink %1 %2").arg(action, linkId));
}
void RecordingPeopleGateway::muteChannelLink(const QString &channelId, const QString &linkedChannelId,
                                             bool muted) {
    // Both channel ids come before the flag, and their order matters: muting b as seen from a
    // gives "muteChannelLink a b true".
    calls.append(QStringLiteral("muteChannelLink %1 %2 %3").arg(channelId, linkedChannelId, yesNo(muted)));
}
void RecordingPeopleGateway::disconnectChannelLink(const QString &channelId, const QString &linkedChannelId) {
    calls.append(QStringLiteral("disconnectChannelLink %1 %2").arg(channelId, linkedChannelId));
}

} // namespace ostrel::test
