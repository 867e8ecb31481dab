#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace ostrel::gateway {

class ChannelDirectory;
class ClientConnection;
class LiveHub;

// Links between channels: manual link requests and the links they open,
// scheduled weekly links with their approval, and the incoming-link mutes.
class LinkService : public QObject {
    Q_OBJECT
public:
    static constexpr int scheduleCheckMs = 15000;
    // Pending and approved scheduled links one channel may start.
    static constexpr int maxScheduledLinksPerChannel = 20;

    LinkService(LiveHub &hub, ChannelDirectory &directory, QObject *parent = nullptr);

    // Channels linked to this one now (manual links, then scheduled ones in their window).
    QStringList linkedChannelIds(const QString &channelId) const;
    bool isIncomingMuted(const QString &channelId, const QString &linkedChannelId) const;
    // For "channel_management_state".
    QJsonArray scheduledLinks(const QString &channelId) const;
    QJsonArray activeManualLinks(const QString &channelId) const;

    // Link requests waiting for the account's answer.
    void greet(ClientConnection *connection);
    // Re-evaluates the schedules now (also every scheduleCheckMs).
    void refreshSchedules();

Q_SIGNALS:
    // The linked channels (or their mutes) of these channels changed.
    void linksChanged(const QStringList &channelIds);

private:
    struct ManualRequest {
        qint64 id = 0;
        QString sourceId;
        QString targetId;
        QString requestedBy;
    };
    struct ManualLink {
        QString sourceId;
        QString targetId;
    };
    struct ScheduledLink {
        QJsonObject record;
        QString createdByAccountId;
    };

    void _requestManual(ClientConnection *connection, const QJsonObject &message);
    void _resolveManual(ClientConnection *connection, const QJsonObject &message);
    void _createScheduled(ClientConnection *connection, const QJsonObject &message);
    void _updateScheduled(ClientConnection *connection, const QJsonObject &message);
    void _mute(ClientConnection *connection, const QJsonObject &message);
    void _disconnect(ClientConnection *connection, const QJsonObject &message);

    void _link(const QString &sourceId, const QString &targetId);
    bool _manuallyLinked(const QString &a, const QString &b) const;
    QJsonObject _requestRecord(const ManualRequest &request) const;
    QJsonObject _linkRecord(const ScheduledLink &link) const;
    bool _isActive(const ScheduledLink &link) const;
    // Pending or approved: the link still stands.
    static bool _stands(const ScheduledLink &link);
    void _sendToStaff(const QStringList &channelIds, const QJsonObject &message) const;
    void _forgetMutes(const QString &a, const QString &b);

    LiveHub &_hub;
    ChannelDirectory &_directory;
    QList<ManualRequest> _requests;
    QList<ManualLink> _manualLinks;
    // Target channel to the source channels it always accepts.
    QHash<QString, QSet<QString>> _alwaysAllowed;
    QList<ScheduledLink> _scheduled;
    QSet<qint64> _activeScheduled;
    // Channel to the linked channels whose audio it does not take.
    QHash<QString, QSet<QString>> _mutedIncoming;
    qint64 _nextId = 1;
    QTimer _scheduleTimer;
};

} // namespace ostrel::gateway
