#pragma once

#include "app/screens/channel_editor_dialog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace ostrel {

class ChannelEditorGateway;
class Clock;
class ClockTimer;

// What the staff dialog lists, from the gateway's live state.
namespace staff {

struct FriendRow {
    QString name;
    QString subtitle;
    bool invited = false;
    bool operator==(const FriendRow &) const = default;
};

struct StaffRow {
    QString title;
    QString subtitle;
    QString accountId;
    QString callsign;
    bool isAdmin = false;
    bool operator==(const StaffRow &) const = default;
};

struct InvitationRow {
    QString label;
    qint64 invitationId = 0;
    bool operator==(const InvitationRow &) const = default;
};

// The channel's management record, or an empty one while another channel's is held.
QJsonObject managementOf(const QJsonObject &management, const QString &channelId);
QList<FriendRow> friendRows(const QJsonArray &friends, const QJsonObject &management, const QString &search);
QList<StaffRow> staffRows(const QJsonObject &management);
QList<InvitationRow> invitationRows(const QJsonObject &management);

} // namespace staff

// "Channel Staff": invite friends as administrators, remove an administrator or
// hand the channel over, cancel pending invitations.
class ChannelStaffDialog : public ChannelEditorDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kRebuildDelayMs = 350;

    ChannelStaffDialog(ChannelEditorGateway *gateway, const QJsonObject &channel, Clock &clock,
                       QWidget *context);

    void rebuild();
    void invite(const QString &callsign);
    void removeAdmin(const QString &accountId);
    void confirmTransfer(const staff::StaffRow &row);
    void cancelInvitation(qint64 invitationId);

private:
    void _afterAction();

    QPointer<ChannelEditorGateway> _gateway;
    QString _channelId;
    ClockTimer *_rebuildTimer;
    QLineEdit *_search;
    QVBoxLayout *_friends;
    QVBoxLayout *_staff;
    QVBoxLayout *_pending;
    struct Shown {
        QList<staff::FriendRow> friends;
        QList<staff::StaffRow> staff;
        QList<staff::InvitationRow> pending;
        bool operator==(const Shown &) const = default;
    };
    std::optional<Shown> _shown;
};

} // namespace ostrel
