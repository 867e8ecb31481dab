#pragma once

#include "app/screens/channel_editor_gateway.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <optional>

namespace ostrel::test {

// Records every call of the channel editor as one line (updateChannel and the
// link creation also keep their fields in order); answers from set values.
class RecordingChannelEditorGateway : public ChannelEditorGateway {
    Q_OBJECT
public:
    QStringList calls;
    QList<LiveMessage> updates;
    QList<LiveMessage> linkCreations;
    LiveSnapshot state;
    std::optional<QJsonObject> passwordAnswer;
    // Password lookups wait for releasePasswordLookups() while set.
    bool holdPasswordLookups = false;
    void releasePasswordLookups() { Q_EMIT passwordLookupsReleased(); }
    // The link creation's answer, or its failure when `linkFails`.
    QString linkAnswer = QStringLiteral("Request sent to Hudson Valley Net.");
    bool linkFails = false;

    // Replaces the live state and counts a management change, as the gateway does.
    void publishManagement(const QJsonObject &management);

    LiveSnapshot snapshot() const override { return state; }
    int channelStaffRevision() const override { return _staffRevision; }
    int channelLinkRevision() const override { return _linkRevision; }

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

Q_SIGNALS:
    void passwordLookupsReleased();

private:
    int _staffRevision = 0;
    int _linkRevision = 0;
};

} // namespace ostrel::test
