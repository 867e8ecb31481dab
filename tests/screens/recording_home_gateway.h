/*
 * Stands in for the live gateway in tests of the home screen: the overrides do no more than append
 * text to one shared list, in the order the calls arrive. A test can drive the screen and then
 * compare that list, or the part of it that callsStartingWith picks out. Tests may rely on the
 * exact spelling and spacing of each line, so a change to either can break them.
 */
#pragma once

#include "app/screens/home_gateway.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace ostrel::test {

// Records every call as one line, sets as sorted lists.
class RecordingHomeGateway : public HomeGateway {
public:
    QStringList calls;

    // QSet has no fixed iteration order, so the items are sorted to make the line the same on each
    // run: {b, a} gives "a,b". An empty set gives an empty string, which leaves the line ending in
    // a space.
    static QString list(const QSet<QString> &set) {
        QStringList items(set.cbegin(), set.cend());
        std::sort(items.begin(), items.end());
        return items.join(QLatin1Char(','));
    }
    // Matches case-sensitively from the start of the line, so "connect" does not find "reconnect",
    // while "configureNotification" finds both notification calls. The order of the calls is kept.
    QStringList callsStartingWith(const QString &prefix) const {
        QStringList out;
        for (const QString &call : calls)
            if (call.startsWith(prefix))
                out.append(call);
        return out;
    }

    void connect(const QString &identifier, const QString &password, const QString &sessionToken,
                 const QString &stationCallsign, bool takeover) override {
        // An empty password or token becomes "-" so that the fields keep their places. One arg
        // call with all five values fills the marks in a single pass, so a "%2" inside a value
        // stays as it is.
        calls.append(QStringLiteral("connect %1 %2 %3 %4 takeover=%5")
                         .arg(identifier, password.isEmpty() ? QStringLiteral("-") : password,
                              sessionToken.isEmpty() ? QStringLiteral("-") : sessionToken, stationCallsign,
                              takeover ? QStringLiteral("true") : QStringLiteral("false")));
    }
    void reconnect() override { calls.append(QStringLiteral("reconnect")); }
    void resumeConnection() override { calls.append(QStringLiteral("resumeConnection")); }
    void maintainBackgroundConnection() override {
        calls.append(QStringLiteral("maintainBackgroundConnection"));
    }
    void configureNotifications(const QSet<QString> &kinds) override {
        calls.append(QStringLiteral("configureNotifications ") + list(kinds));
    }
    void configureNotificationOutputs(const QSet<QString> &kinds) override {
        calls.append(QStringLiteral("configureNotificationOutputs ") + list(kinds));
    }
    // Lists keep the caller's order, unlike the sets above, so a changed order shows up in the
    // line.
    void updateFavoriteChannelIds(const QStringList &ids) override {
        calls.append(QStringLiteral("favorites ") + ids.join(QLatin1Char(',')));
    }
    void setStationAudioMuted(const QString &callsign, bool muted) override {
        calls.append(QStringLiteral("mute %1 %2")
                         .arg(callsign, muted ? QStringLiteral("true") : QStringLiteral("false")));
    }
    void updatePresence(const QString &status) override {
        calls.append(QStringLiteral("presence ") + status);
    }
    void toggleListenOnly() override { calls.append(QStringLiteral("toggleListenOnly")); }
    void joinChannel(const QString &id) override { calls.append(QStringLiteral("join ") + id); }
    void leaveChannel(const QString &id) override { calls.append(QStringLiteral("leave ") + id); }
    void requestAvatar(const QString &callsign) override {
        calls.append(QStringLiteral("avatar ") + callsign);
    }
    void updateDashboardChannelIds(const QStringList &ids) override {
        calls.append(QStringLiteral("dashboard ") + ids.join(QLatin1Char(',')));
    }
    void requestChannelLink(const QString &source, const QString &target) override {
        calls.append(QStringLiteral("link %1 %2").arg(source, target));
    }
    void inviteFriendToChannel(const QString &channelId, const QString &callsign) override {
        calls.append(QStringLiteral("invite %1 %2").arg(channelId, callsign));
    }
    void startPtt() override { calls.append(QStringLiteral("startPtt")); }
    void stopPtt() override { calls.append(QStringLiteral("stopPtt")); }
};

} // namespace ostrel::test
