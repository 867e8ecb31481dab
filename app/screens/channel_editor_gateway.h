/*
 * Separates the channel editor from the live connection by an abstract interface and one
 * forwarding implementation. Commands return nothing, so their effect has to be read back from
 * snapshot() or noticed through the revision counters and their signals. The two coroutine calls
 * are the exception and hand their result to the awaiting caller.
 */
#pragma once

#include "app/live/live_records.h"
#include "app/live/live_snapshot.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <optional>

namespace ostrel {

class LiveGateway;

// The gateway operations and live state the channel editor and its dialogs
// use; LiveChannelEditorGateway maps them onto the session's LiveGateway,
// tests record them.
class ChannelEditorGateway : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Returned by value, so a kept copy does not follow later changes; ask again for current
    // state, as the manual links editor does in cards().
    virtual LiveSnapshot snapshot() const = 0;
    // The live implementation also gives 0 when it has no gateway, so 0 alone does not prove that
    // a connection exists.
    virtual int channelStaffRevision() const = 0;
    virtual int channelLinkRevision() const = 0;

    virtual void updateChannel(const QString &channelId, const LiveMessage &fields) = 0;
    virtual void getChannelManagement(const QString &channelId) = 0;
    // The "channel_password" answer, or nothing.
    virtual QCoro::Task<std::optional<QJsonObject>> getChannelPassword(QString channelId) = 0;
    virtual void addChannelAdmin(const QString &channelId, const QString &callsign) = 0;
    virtual void removeChannelAdmin(const QString &channelId, const QString &accountId) = 0;
    virtual void transferChannelOwnership(const QString &channelId, const QString &accountId) = 0;
    virtual void cancelChannelAdminInvitation(const QString &channelId, qint64 invitationId) = 0;
    // The live implementation forwards the action word unchanged and does not check it.
    virtual void updateScheduledChannelLink(const QString &action, const QString &linkId) = 0;
    // The confirmation sentence; throws with a user sentence on failure.
    virtual QCoro::Task<QString> createScheduledChannelLink(LiveMessage fields) = 0;
    // The edited channel comes first and the channel at the other end of the link second.
    virtual void disconnectChannelLink(const QString &channelId, const QString &linkedChannelId) = 0;

Q_SIGNALS:
    // Neither signal carries a value; a receiver reads the matching revision or the snapshot
    // itself.
    void channelStaffRevisionChanged();
    void channelLinkRevisionChanged();
};

class LiveChannelEditorGateway final : public ChannelEditorGateway {
    Q_OBJECT
public:
    explicit LiveChannelEditorGateway(LiveGateway *gateway, QObject *parent = nullptr);

    LiveSnapshot snapshot() const override;
    int channelStaffRevision() const override;
    int channelLinkRevision() const override;

    void updateChannel(const QString &channelId, const LiveMessage &fields) override;
    void getChannelManagement(const QString &channelId) override;
    QCoro::Task<std::optional<QJsonObject>> getChannelPassword(QString channelId) override;
    void addChannelAdmin(const QString &channelId, const QString &callsign) override;
    void removeChannelAdmin(const QString &channelId, const QString &accountId) override;
    void transferChannelOwnership(const QString &channelId, const QString &accountId) override;
    void cancelChannelAdminInvitation(const QString &channelId, qint64 invitationId) override;
    void updateScheduledChannelLink(const QString &action, const QString &linkId) override;
    QCoro::Task<QString> createScheduledChannelLink(LiveMessage fields) override;
    void disconnectChannelLink(const QString &channelId, const QString &linkedChannelId) override;

private:
    // Not owned. QPointer turns null when the gateway is destroyed, which is what the tests in the
    // methods rely on.
    QPointer<LiveGateway> _gateway;
};

} // namespace ostrel
