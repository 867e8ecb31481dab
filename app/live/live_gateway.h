#pragma once

#include "app/live/authenticated_account.h"
#include "app/live/clock.h"
#include "app/live/live_gateway_async.h"
#include "app/live/live_gateway_services.h"
#include "app/live/live_records.h"
#include "app/live/live_snapshot.h"
#include "app/live/service_host.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace ostrel {

// How the home screen hears from its gateway.
struct LiveGatewayCallbacks {
    std::function<void(const QString &message)> onAuthenticationFailure;
    std::function<void(const LiveSnapshot &snapshot)> onSnapshot;
    std::function<void()> onRadioAudioDisconnected;
    std::function<void(const QString &message)> onSessionReplaced;
    // Asks the user for a channel password; nothing when the user gives none.
    std::function<QCoro::Task<std::optional<QString>>(const QString &message)> onChannelPasswordRequired;
};

struct LiveConnectOptions {
    bool takeoverExistingSession = false;
};
struct LiveResumeOptions {
    bool force = false;
};
struct LiveDisconnectOptions {
    // false: the user's own disconnect, after which nothing reconnects by itself.
    bool reconnecting = false;
};
struct LiveSendOptions {
    bool reconnectOnFailure = true;
};

// One signed-in account's session with the live gateway: the WebSocket, the
// protocol and the live state. Split by concern over live_gateway_*.cpp.
class LiveGateway : public QObject {
    Q_OBJECT
    Q_PROPERTY(int channelStaffRevision READ channelStaffRevision NOTIFY channelStaffRevisionChanged)
    Q_PROPERTY(int channelLinkRevision READ channelLinkRevision NOTIFY channelLinkRevisionChanged)

public:
    using ConnectOptions = LiveConnectOptions;
    using ResumeOptions = LiveResumeOptions;
    using DisconnectOptions = LiveDisconnectOptions;
    using SendOptions = LiveSendOptions;

    LiveGateway(std::optional<AuthenticatedAccount> account, LiveGatewayCallbacks callbacks,
                const ServiceHost &serviceHost, LiveGatewayServices services = {},
                Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~LiveGateway() override;

    const LiveSnapshot &snapshot() const { return _snapshot; }
    int channelStaffRevision() const { return _channelStaffRevision; }
    int channelLinkRevision() const { return _channelLinkRevision; }

    // Connection lifecycle. None of these throws; outcomes are published.
    QCoro::Task<> connect(QString identifier, QString password, QString sessionToken, QString stationCallsign,
                          ConnectOptions options = {});
    void reconnect();
    QCoro::Task<> resumeConnection(ResumeOptions options = {});
    QCoro::Task<> maintainBackgroundConnection();
    QCoro::Task<> disconnect(DisconnectOptions options = {});
    // Writes one JSON text frame; false when there is no connection or the write failed.
    bool send(const LiveMessage &message, SendOptions options = {});
    QFuture<void> stopAccountPersistence();
    // Idempotent: every call returns the first call's future.
    QFuture<void> dispose();

    // Alert kinds announced at all, and those that also use the alert outputs.
    void configureNotifications(const QSet<QString> &kinds);
    void configureNotificationOutputs(const QSet<QString> &kinds);

    // Floor control.
    void stopPtt();
    void configurePttTimeout(int seconds);

    // Listening.
    void toggleListenOnly();

    // Avatars.
    void requestAvatar(const QString &callsign) { _requestAvatar(callsign); }

Q_SIGNALS:
    void channelStaffRevisionChanged(int revision);
    void channelLinkRevisionChanged(int revision);

private:
    friend class LiveGatewayProbe; // test access

    using MessageHandler = QCoro::Task<> (LiveGateway::*)(QJsonObject message);

    // Publication.
    void _update(LiveSnapshot next);
    LiveSnapshot _freshSnapshot() const;
    void _onPttLimitReached();
    void _onPttCountdownTick();
    void _handOverOverlayState(const LiveSnapshot &snapshot);
    void _bumpChannelStaffRevision();
    void _bumpChannelLinkRevision();

    // Failure notices.
    void _fail(const QString &message, bool connectionLoss = false);
    void _notifyConnectionLoss();
    void _notify(const QString &kind);

    // Connection.
    bool _hasCredentials() const { return !_sessionToken.isEmpty() || !_password.isEmpty(); }
    void _scheduleReconnect();
    QCoro::Task<> _openAndAuthenticate(int generation, bool takeover, QString deviceId);
    void _subscribe(QWebSocket *socket, int generation);
    void _onStreamError(QWebSocket *socket, int generation);
    void _onStreamEnd(QWebSocket *socket, int generation);
    void _onAuthenticationTimeout();
    void _onPingTick();
    void _onWatchdogTick();
    void _sendPing(qint64 id);
    QCoro::Task<> _closeSocket(QWebSocket *socket, int timeoutMs);
    void _ensureOpusWorker();
    void _opusError(const QString &reason);
    void _adoptAccount(const AuthenticatedAccount &account);
    QCoro::Task<> _closeAccountStores();

    // Inbound dispatch.
    static const QHash<QString, MessageHandler> &_messageHandlers();
    static QHash<QString, MessageHandler> _sessionMessageHandlers();
    QCoro::Task<> _handleMessage(QString text);
    void _handleBinaryMessage(const QByteArray &frame);

    // Session messages.
    QCoro::Task<> _handleAuthenticated(QJsonObject message);
    QCoro::Task<> _handlePong(QJsonObject message);
    QCoro::Task<> _handleSessionReplaced(QJsonObject message);
    QCoro::Task<> _handleAuthError(QJsonObject message);
    QCoro::Task<> _handleGatewayError(QJsonObject message);

    // Floor control.
    LiveSnapshot::Changes _releasePress();
    void _interruptTransmission();
    void _warnPttFailure();
    void _sendRequestedPtt();
    bool _captureNeededByVox() const;
    void _stopCaptureUnlessVox();

    // Outbound bookkeeping ended by a connection change.
    void _completePendingPasswordRequests();
    void _failPendingLinkRequests(const QString &message);
    void _clearPendingChannelJoin();

    // Images and avatars.
    QCoro::Task<> _loadImageCache();
    QCoro::Task<> _loadSavedChannel();
    QJsonArray _cachedChannels() const;
    LiveStringMap _cachedAvatars() const;
    void _requestAvatar(const QString &callsign);

    // Collaborators.
    Clock &_clock;
    LiveGatewayCallbacks _callbacks;
    LiveGatewayServices _services;
    std::unique_ptr<LiveAccountStorage> _accountStorage;
    LiveAccountStorage *_storage = nullptr; // same object as _accountStorage
    std::unique_ptr<LiveVoiceHistory> _voiceHistory;
    std::unique_ptr<LiveChatHistory> _chatHistory;
    std::unique_ptr<LiveOpusCodec> _opusWorker;
    LivePlatformService *_platform = nullptr;
    LiveAvatarCache *_avatarCache = nullptr;
    LiveVoxMonitor *_vox = nullptr;
    LiveIdentification *_identification = nullptr;

    // Live state.
    LiveSnapshot _snapshot;
    quint64 _publication = 0;
    int _channelStaffRevision = 0;
    int _channelLinkRevision = 0;
    int _receiveEpoch = 0;
    QString _overlayState;
    QString _overlayText;

    // Connection.
    QUrl _gatewayUrl;
    QSslConfiguration _sslConfiguration;
    QPointer<QWebSocket> _channel;
    QList<QMetaObject::Connection> _subscription;
    QPointer<QWebSocket> _openingChannel;
    int _connectionGeneration = 0;
    int _authenticationGeneration = -1;
    bool _connecting = false;
    qint64 _connectStartedAt = 0;
    qint64 _lastInboundAt = 0;
    bool _manualDisconnect = false;
    int _reconnectAttempt = 0;
    bool _outageNotified = false;
    QString _identifier;
    QString _password;
    QString _stationCallsign;
    QString _sessionToken;
    std::optional<AuthenticatedAccount> _account;
    bool _disposed = false;
    bool _accountClosed = false;
    std::optional<QFuture<void>> _disposing;
    ClockTimer *_reconnectTimer = nullptr;
    ClockTimer *_watchdogTimer = nullptr;
    ClockTimer *_pingTimer = nullptr;
    ClockTimer *_authenticationTimer = nullptr;
    ClockTimer *_channelJoinTimer = nullptr;

    // Voice codec.
    bool _opusFailed = false;
    QString _audioCodec = QStringLiteral("pcm");
    QString _opusTxRequest;
    QString _activeTransmitRequest;
    bool _receiveQualityAvailable = false;
    std::optional<int> _announcedReceiveBitrate;

    // Presence, alerts and triggers.
    QString _presenceStatus = QStringLiteral("available");
    QSet<QString> _notificationKinds;
    QSet<QString> _notificationOutputs;
    QString _receiveTrigger = QStringLiteral("manual");
    bool _voxPreviewActive = false;
    int _voxAntiTripMs = 0;
    qint64 _voxAntiTripUntil = 0;
    qint64 _voxHoldOffUntil = 0;
    ClockTimer *_voxAttackTimer = nullptr;
    ClockTimer *_voxReleaseTimer = nullptr;
    bool _radioKeyedOnReceive = false;
    QSet<QString> _listenOnlyStations;

    // Floor control.
    bool _pttHeld = false;
    bool _triggerPttRequested = false;
    std::optional<QString> _pttRequestId;
    int _pttRequestCounter = 0;
    QString _pttChannelId;
    bool _pttRequestSent = false;
    bool _pttReadyToSend = false;
    bool _pttInterrupted = false;
    bool _leaseConfirmation = false;
    bool _pttFailureWarned = false;
    std::optional<QString> _overlayPttRequestId;
    int _pttTimeoutSeconds = 180;
    ClockTimer *_pttCountdownTimer = nullptr;
    ClockTimer *_pttTimeoutTimer = nullptr;
    ClockTimer *_pttKeepaliveTimer = nullptr;
    ClockTimer *_pttResponseTimer = nullptr;
    ClockTimer *_receiveTimer = nullptr;
    ClockTimer *_txLevelTimer = nullptr;

    // Outbound requests and channels.
    QString _savedChannelId;
    QString _authorizingChannelId;
    std::optional<QString> _pendingUserSearchQuery;
    QHash<QString, LivePending<QJsonObject>> _pendingPasswordRequests;
    struct LinkRequestOutcome {
        QString message;
        QString error;
    };
    QHash<QString, LivePending<LinkRequestOutcome>> _pendingLinkRequests;

    // Images and avatars.
    LiveImageCacheEntries _imageCache;
    QSet<QString> _avatarRequested;
    QSet<QString> _avatarKnown;
    ClockTimer *_imageCacheSaveTimer = nullptr;
};

} // namespace ostrel
