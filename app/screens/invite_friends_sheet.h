#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

namespace ostrel {

// The invitation sheet of a channel: one row per friend with "Invite"; a
// friend invited while the sheet is open reads "Sent".
class InviteFriendsSheet : public QWidget {
    Q_OBJECT
public:
    InviteFriendsSheet(const QJsonObject &channel, const QJsonArray &friends, QWidget *parent = nullptr);

    // "Invite Friends to " and the channel's name, or "this channel".
    static QString titleFor(const QJsonObject &channel);
    // A friend's "name", else "callsign".
    static QString friendName(const QJsonObject &record);

Q_SIGNALS:
    void inviteChosen(const QString &channelId, const QString &name);
};

} // namespace ostrel
