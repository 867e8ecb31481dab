#pragma once

#include "app/core/async.h"
#include "app/core/clock.h"
#include "app/live/authenticated_account.h"
#include "app/live/live_gateway_services.h"
#include "app/live/live_records.h"
#include "app/live/live_snapshot.h"
#include "app/live/service_host.h"
#include "app/voice/transmit_quality.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QUrl>
#include <QVariantMap>
#include <qcorotask.h>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;
class QWebSocket;

namespace ostrel {

// Failures of gateway operations; what() is a sentence for the user.
class LiveStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class LiveFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The gateway refused or could not carry out a correlated request.
class LiveRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class LiveTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
struct LiveStartPttOptions {
    // A press on the system overlay asks for the floor before the microphone is ready.
    bool fromOverlay = false;
};
// Server-side preferences to change; only the given ones are sent.
struct LiveClientPreferences {
    std::optional<QStringList> dashboardChannelIds;
    std::optional<QStringList> favoriteChannelIds;
    // Sent as given (the alert kind "rx_end" travels as "end_received").
    std::optional<LiveSwitchMap> notificationSettings;
};
struct LivePresenceOptions {
    bool forceSend = false;
    bool sendUpdate = true;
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
    using StartPttOptions = LiveStartPttOptions;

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
    // Plays an alert kind whether or not it is announced (the settings preview).
    void previewNotification(const QString &kind);
    // The alerts' volume, kept by the platform service.
    void setNotificationLevel(double level);

    // Floor control. A refused press does nothing; outcomes are published.
    void startPtt(StartPttOptions options = {});
    // Releases the press; idempotent.
    void stopPtt();
    // The local transmit limit, clamped to 1..600 s.
    void configurePttTimeout(int seconds);
    // "hold" (the default) or "toggle", handed to the overlay facet.
    QString loadOverlayPttBehavior();
    void setOverlayPttBehavior(const QString &behavior);

    // Voice. The bitrate preference is read once per gateway; a change made
    // while talking applies from the next transmission.
    QCoro::Task<int> loadTransmitBitrate();
    QCoro::Task<> setTransmitBitrate(int bitrate);
    int transmitBitrate() const { return _transmitQuality.bitrate(); }
    QString transmitQualityLabel() const;
    // Both clamped to 0..1 and kept by the audio client.
    void setAudioLevels(double microphone, double speaker);
    QCoro::Task<QVariantMap> getAudioLevels();

    // Channel membership. A protected channel is authorised first, asking the
    // user through onChannelPasswordRequired.
    QCoro::Task<> joinChannel(QString channelId);
    QCoro::Task<> leaveChannel(QString channelId);

    // Channel administration; each is ignored when a required argument is empty.
    // `fields` are the channel editor's, sent in their order after "channel_id".
    void updateChannel(const QString &channelId, const LiveMessage &fields);
    void getChannelManagement(const QString &channelId);
    // The "channel_password" answer, or nothing (no connection, refusal, 8 s without answer).
    QCoro::Task<std::optional<QJsonObject>> getChannelPassword(QString channelId);
    void moderateChannelStation(const QString &channelId, const QString &callsign, const QString &action);
    void addChannelAdmin(const QString &channelId, const QString &callsign);
    void removeChannelAdmin(const QString &channelId, const QString &accountId);
    void transferChannelOwnership(const QString &channelId, const QString &accountId);
    void cancelChannelAdminInvitation(const QString &channelId, qint64 invitationId);
    void respondChannelAdminInvitation(const QString &invitationId, bool accepted);
    void respondChannelInvitation(const QString &invitationId, bool accepted);
    void inviteFriendToChannel(const QString &channelId, const QString &callsign);
    void updateClientPreferences(const LiveClientPreferences &preferences);

    // Channel links.
    void requestChannelLink(const QString &sourceChannelId, const QString &targetChannelId);
    // decision: "accept_once", "always_allow" or "deny".
    void resolveManualChannelLink(const QString &requestId, const QString &decision);
    // action: "approve_channel_link", "cancel_channel_link" or "disable_channel_link".
    void updateScheduledChannelLink(const QString &action, const QString &linkId);
    // The gateway's confirmation sentence. Throws LiveStateError without a
    // connection, LiveRequestError when refused or cut off, LiveTimeoutError after 12 s.
    QCoro::Task<QString> createScheduledChannelLink(LiveMessage fields);
    void muteChannelLink(const QString &channelId, const QString &linkedChannelId, bool muted);
    void disconnectChannelLink(const QString &channelId, const QString &linkedChannelId);

    // Friends and users.
    void addFriend(const QString &callsign);
    void removeFriend(const QString &callsign);
    // A request id whose text is an integer is sent as a number.
    void respondFriend(const QJsonValue &requestId, bool accepted);
    void searchUsers(const QString &query);

    // Chat.
    void sendChannelChat(const QString &text);
    void sendPrivateChat(const QString &target, const QString &text);
    // Throws LiveStateError or LiveFormatError; `photo` is already prepared (JPEG or PNG bytes).
    void sendChatPhoto(const QByteArray &photo, const QString &target = QString());
    void reactToChat(const QJsonObject &message, const QString &reaction);

    // Profile, presence and listening.
    void saveProfile(const QString &accountEmail, const QString &stationCallsign, const QString &cityState,
                     const QString &country, const QString &displayName, const QString &publicEmail);
    void uploadAvatar(const QString &callsign, const QString &imageBase64);
    void updatePresence(const QString &status);
    void toggleListenOnly();
    void setStationAudioMuted(const QString &callsign, bool muted);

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
    bool _releaseStream(QWebSocket *socket, int generation);
    void _onStreamError(QWebSocket *socket, int generation);
    void _onStreamEnd(QWebSocket *socket, int generation);
    void _onAuthenticationTimeout();
    void _onPingTick();
    void _onWatchdogTick();
    void _sendPing(qint64 id);
    QCoro::Task<> _closeSocket(QWebSocket *socket, int timeoutMs);
    QCoro::Task<> _ensureOpusWorker();
    void _opusError(const QString &reason);
    void _adoptAccount(const AuthenticatedAccount &account);
    QCoro::Task<> _closeAccountStores();

    // Inbound dispatch.
    static const QHash<QString, MessageHandler> &_messageHandlers();
    static QHash<QString, MessageHandler> _sessionMessageHandlers();
    static QHash<QString, MessageHandler> _channelMessageHandlers();
    static QHash<QString, MessageHandler> _chatMessageHandlers();
    static QHash<QString, MessageHandler> _socialMessageHandlers();
    static QHash<QString, MessageHandler> _managementMessageHandlers();
    static QHash<QString, MessageHandler> _linkMessageHandlers();
    QCoro::Task<> _handleMessage(QString text);
    void _handleBinaryMessage(const QByteArray &frame);
    QCoro::Task<> _handleAudioQuality(QJsonObject message);
    QCoro::Task<> _handleClientPreferences(QJsonObject message);
    QCoro::Task<> _handleError(QJsonObject message);

    // Session messages.
    QCoro::Task<> _handleAuthenticated(QJsonObject message);
    QCoro::Task<> _handlePong(QJsonObject message);
    QCoro::Task<> _handleSessionReplaced(QJsonObject message);
    QCoro::Task<> _handleAuthError(QJsonObject message);
    QCoro::Task<> _handleGatewayError(QJsonObject message);

    // Floor control.
    LiveSnapshot::Changes _releasePress();
    void _warnPttFailure();
    void _sendRequestedPtt();
    bool _captureNeededByVox() const;
    void _stopCaptureUnlessVox();
    static QHash<QString, MessageHandler> _floorMessageHandlers();
    LiveSnapshot::Changes _interruptTransmission();
    void _interruptAndPublish(const QString &error);
    bool _holdsPress(const QString &requestId) const;
    bool _matchesPttReply(const QJsonObject &message) const;
    QCoro::Task<> _preparePttConnection(QString requestId);
    QCoro::Task<bool> _startAuthorizedCapture(QString requestId, QString channelId);
    QCoro::Task<> _captureAfterGrant(QString requestId, QString channelId);
    void _onPttResponseTimeout();
    void _onPttKeepaliveTick();
    void _answerPttProbe(const QString &pongId);
    void _dropPttProbe();
    QSettings *_preferences() const;
    QCoro::Task<> _handlePttAck(QJsonObject message);
    QCoro::Task<> _handlePttQueued(QJsonObject message);
    QCoro::Task<> _handlePttOverridden(QJsonObject message);
    QCoro::Task<> _handlePttLeaseAck(QJsonObject message);
    QCoro::Task<> _handlePttEnded(QJsonObject message);
    QCoro::Task<> _handlePttQueueState(QJsonObject message);

    // Stages of a press, timed for the developer log.
    enum class PttStage {
        pressed,
        preparationRequested,
        prepared,
        requestSent,
        authorized,
        captureRequested,
        captureReady,
        firstFrame,
        firstFrameSent,
        queued,
        overridden,
        released,
        count
    };
    void _markPttAudio(PttStage stage);
    bool _pttStageMarked(PttStage stage) const { return _pttTimings[size_t(stage)] >= 0; }
    QString _pttTimingsText() const;

    // Voice: transmit.
    struct EncodedFrame {
        int generation = 0;
        int grant = 0;
        QString requestId;
        QString channelId;
        QPointer<QWebSocket> socket;
        quint32 sequence = 0;
        bool streamStart = false;
        QByteArray pcm;
    };
    void _initializeVoice();
    QCoro::Task<> _loadSpeakerLevel();
    int _loadTransmitBitrateNow();
    void _handleMicrophoneFrame(const QByteArray &frame);
    void _sendVoiceFrame(const QByteArray &frame);
    void _onVoiceFrameEncoded(const EncodedFrame &frame, const QByteArray &packet, std::exception_ptr error);
    void _writeVoiceMessage(QWebSocket *socket, const QByteArray &message, const QByteArray &pcm);
    void _opusFailure(std::exception_ptr error);

    // Voice: receive.
    static QHash<QString, MessageHandler> _receiveMessageHandlers();
    void _receiveVoiceMessage(const QByteArray &message);
    void _onVoiceFrameDecoded(int epoch, int generation, quint32 sequence, const QString &station,
                              const QByteArray &pcm, std::exception_ptr error);
    void _playReceivedFrame(const QByteArray &pcm, quint32 sequence, const QString &station);
    void _markReceiving(const QString &station, const QString &sourceChannelId,
                        const QString &displayName = QString());
    void _onReceiveTimeout();
    void _updateAudioLevel(const QByteArray &pcm, bool transmit);
    QCoro::Task<> _handleRxSpeaker(QJsonObject message);
    QCoro::Task<> _handlePttState(QJsonObject message);

    // Channels.
    QCoro::Task<> _handleChannelList(QJsonObject message);
    QCoro::Task<> _handleChannelJoined(QJsonObject message);
    QCoro::Task<> _handleChannelLeft(QJsonObject message);
    QCoro::Task<> _handleChannelCounts(QJsonObject message);
    QCoro::Task<> _handleStationList(QJsonObject message);
    QCoro::Task<> _handleChannelAccess(QJsonObject message);
    QCoro::Task<> _joinAuthorizedChannel(QString channelId);
    void _joinPreferredChannel(const QJsonArray &channels);
    QCoro::Task<> _announceChannelLeft();
    void _releaseActivePress();
    void _resetChannelAudio();

    // Chat.
    QCoro::Task<> _handleChat(QJsonObject message);
    QCoro::Task<> _handleChatReaction(QJsonObject message);
    QString _nextChatMessageId();
    void _appendChat(const QJsonObject &message);

    // Friends, users, profiles and presence.
    QCoro::Task<> _handleFriendRequest(QJsonObject message);
    QCoro::Task<> _handleFriendState(QJsonObject message);
    QCoro::Task<> _handleUserSearchResults(QJsonObject message);
    QCoro::Task<> _handleProfileUpdated(QJsonObject message);
    QCoro::Task<> _handleProfileError(QJsonObject message);
    QCoro::Task<> _handleProfileAvatar(QJsonObject message);
    void _applyPresenceStatus(LivePresenceOptions options = {});
    QJsonArray _stationsWithOwnStatus(const QJsonArray &stations) const;

    // Channel management.
    QCoro::Task<> _handleAdminInvitation(QJsonObject message);
    QCoro::Task<> _handleAdminInvitationResolved(QJsonObject message);
    QCoro::Task<> _handleOwnershipTransferred(QJsonObject message);
    QCoro::Task<> _handleChannelInvitation(QJsonObject message);
    QCoro::Task<> _handleChannelInvitationResolved(QJsonObject message);
    QCoro::Task<> _handleVerifiedAccountResults(QJsonObject message);
    QCoro::Task<> _handleChannelManagementState(QJsonObject message);
    void _respondInvitation(const QString &type, const QString &invitationId, bool accepted, bool staff);

    // Channel links and correlated requests.
    QCoro::Task<> _handleManualLinkRequest(QJsonObject message);
    QCoro::Task<> _handleChannelLinkChanged(QJsonObject message);
    QCoro::Task<> _handleChannelLinkRequest(QJsonObject message);
    QCoro::Task<> _handleChannelPassword(QJsonObject message);
    QCoro::Task<> _handleLinkActionApplied(QJsonObject message);
    QCoro::Task<> _handleChannelActionError(QJsonObject message);
    void _removeActiveChannelLink(const QString &channelId, const QString &linkedChannelId);
    // The pending link creation a reply means: its id, or the only one pending.
    QString _matchPendingLinkRequest(const QString &requestId) const;
    // Microseconds since the epoch, strictly increasing within this gateway.
    qint64 _nextRequestMicros();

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
    void _cacheImage(const QString &key, const QString &value);
    void _removeCachedImage(const QString &key);
    void _scheduleImageCacheSave();
    void _saveImageCache();
    QJsonArray _mergeCachedChannelImages(const QJsonArray &channels);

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
    // Monotonic clock readings; 0: never.
    qint64 _connectStartedAt = 0;
    qint64 _lastInboundAt = 0;
    qint64 _pingSentAt = 0;
    qint64 _pingSentId = 0; // the wall time the last ping carried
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
    TransmitQuality _transmitQuality;
    bool _transmitBitrateLoaded = false;
    int _sendingBitrate = TransmitQuality::defaultBitrate;
    quint32 _txFrameSequence = 0;
    int _opusBackpressureDrops = 0;
    // Reused for every outgoing Opus message.
    QByteArray _txMessage;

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
    int _pttGrant = 0; // counts grants, so a frame encoded before a re-grant is not sent after it
    std::optional<QString> _overlayPttRequestId;
    std::optional<LivePending<bool>> _overlayPreparation;
    std::optional<LivePending<bool>> _pttProbe;
    QString _pttProbeId;
    qint64 _leaseStartedAt = 0; // 0: the lease stopwatch is stopped
    QElapsedTimer _pressStopwatch;
    std::array<qint64, size_t(PttStage::count)> _pttTimings{};
    int _pttTimeoutSeconds = 180;
    ClockTimer *_pttCountdownTimer = nullptr;
    ClockTimer *_pttTimeoutTimer = nullptr;
    ClockTimer *_pttKeepaliveTimer = nullptr;
    ClockTimer *_pttResponseTimer = nullptr;
    ClockTimer *_receiveTimer = nullptr;
    ClockTimer *_txLevelTimer = nullptr;
    ClockTimer *_rxLevelTimer = nullptr;
    qint64 _lastTxLevelAt = 0;
    qint64 _lastRxLevelAt = 0;
    double _speakerLevel = 1.0;
    bool _speakerLevelChosen = false;

    // Outbound requests and channels.
    QString _savedChannelId;
    QString _authorizingChannelId;
    // "authorize_channel" is written and unanswered (not while the user types a password).
    bool _authorizationSent = false;
    bool _announcingChannel = false;
    std::optional<QString> _pendingUserSearchQuery;
    bool _manualBusy = false;
    QSet<QString> _mutedStations;
    int _chatSequence = 0;
    qint64 _lastRequestMicros = 0;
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
