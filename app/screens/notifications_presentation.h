#pragma once

#include "app/live/live_snapshot.h"

#include <QJsonValue>
#include <QList>
#include <QString>

// The entries of the notifications panel, decided from the snapshot alone.
namespace ostrel::notifications {

enum class Kind { Ownership, ChannelInvitation, StaffInvitation, LinkRequest, FriendRequest };

enum class Operation {
    RespondChannelInvitation, // value "true"/"false"
    RespondStaffInvitation,   // value "true"/"false"
    ResolveManualLink,        // value "accept_once", "always_allow", "deny"
    UpdateScheduledLink,      // value "approve_channel_link", "cancel_channel_link"
    RespondFriend,            // value "true"/"false"
};

struct Action {
    QString label;
    Operation operation = Operation::RespondFriend;
    QString value;
    bool operator==(const Action &) const = default;
};

struct Entry {
    Kind kind = Kind::FriendRequest;
    QString title;
    QString text;
    // The record's id as its answer takes it ("request_id" of a friend request).
    QJsonValue id;
    // The sender of a friend request as the notices name it ("" when unknown).
    QString sender;
    // Buttons; a manual link request offers its answers in one menu instead.
    QList<Action> actions;
    bool menu = false;
    bool operator==(const Entry &) const = default;
};

// Ownership, channel invitations, staff invitations, link requests, friend
// requests, each list in its own order.
QList<Entry> entries(const LiveSnapshot &snapshot);

// The notices after answering a friend request.
QString friendAcceptedNotice(const QString &sender);
QString friendDeclinedNotice(const QString &sender);

} // namespace ostrel::notifications
