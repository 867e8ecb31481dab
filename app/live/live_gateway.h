#pragma once

#include "app/core/async.h"
#include "app/core/clock.h"
#include "app/live/authenticated_account.h"
#include "app/live/live_channel_join.h"
#include "app/live/live_connection.h"
#include "app/live/live_floor_control.h"
#include "app/live/live_gateway_services.h"
#include "app/live/live_identification_hooks.h"
#include "app/live/live_image_cache.h"
#include "app/live/live_presence.h"
#include "app/live/live_receive_path.h"
#include "app/live/live_receive_trigger.h"
#include "app/live/live_records.h"
#include "app/live/live_requests.h"
#include "app/live/live_session.h"
#include "app/live/live_snapshot.h"
#include "app/live/live_transmit_path.h"
#include "app/live/service_host.h"
#include "app/live/vox_detector.h"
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

    // The parts the session state lives in, read-only.
    const LiveConnection &connection() const { return *_connection; }
    const LiveSession &session() const { return _session; }
    const LiveRequests &requests() const { return _requests; }
    const LiveImageCache &imageCache() const { return *_images; }
    const LiveChannelJoin &channelJoin() const { return *_channelJoin; }
    const LivePresence &presence() const { return _presence; }
    const LiveFloorControl &floorControl() const { return *_floor; }
    const LiveTransmitPath &transmitPath() const { return *_transmit; }
    const LiveReceivePath &receivePath() const { return *_receive; }
    const LiveReceiveTrigger &receiveTrigger() const { return *_trigger; }
    const VoxDetector &voxDetector() const { return *_voxDetector; }
    const LiveIdentificationHooks &identification() const { return *_identification; }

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
    // The radio gateway. The receive trigger is "manual", "vox" or "cos"; false
    // for anything else, and for "vox" when capture does not start.
    QCoro::Task<bool> configurePttTrigger(QString trigger);
    // Radio TX: the radio is keyed while channel audio is received. Turning it on
    // without a connected interface throws LiveStateError with the reason.
    QCoro::Task<> setRadioGatewayRts(bool enabled);
    bool radioGatewayEnabled() const { return _trigger->radioKeyedOnReceive(); }
    // Connects the serial interface to the port with that list id (nothing: the
    // saved port) and, once connected, turns Radio TX on. The serial state map.
    QCoro::Task<QVariantMap> connectUsbRadio(std::optional<int> deviceId);
    // For a gateway identity whose interface is connected, turns Radio TX on.
    QCoro::Task<QVariantMap> restoreUsbRadio(bool isGatewayIdentity);
    QCoro::Task<QVariantMap> getUsbRadioState();
    QCoro::Task<QVariantList> listUsbSerialDevices();

    // VOX. The values are stored clamped: activation -67..-10 dBFS, release
    // -70..(activation - 3), attack 0..1000 ms, release 0..5000 ms, anti-trip 0..1000 ms.
    void configureVox(int antiTripMs, int attackMs, int releaseMs, double activationDb, double releaseDb);
    // The settings sheet's live level: capture runs and voxLevelDb follows it
    // whatever the trigger. False when capture does not start.
    QCoro::Task<bool> startVoxPreview();
    QCoro::Task<> stopVoxPreview();

    // "hold" (the default) or "toggle", handed to the overlay facet.
    QString loadOverlayPttBehavior();
    void setOverlayPttBehavior(const QString &behavior);

    // Voice. The bitrate preference is read once per gateway; a change made
    // while talking applies from the next transmission.
    QCoro::Task<int> loadTransmitBitrate();
    QCoro::Task<> setTransmitBitrate(int bitrate);
    int transmitBitrate() const { return _transmitQuality.bitrate(); }
    // The codec this session's voice travels in: "opus" or "pcm".
    const QString &audioCodec() const { return _audioCodec; }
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
    using MessageHandler = QCoro::Task<> (LiveGateway::*)(QJsonObject message);

    LiveIdentificationContext _identificationContext();

    // Publication.
    void _update(LiveSnapshot next);
    LiveSnapshot _freshSnapshot() const;
    void _handOverOverlayState(const LiveSnapshot &snapshot);
    void _bumpChannelStaffRevision();
    void _bumpChannelLinkRevision();

    // Failure notices.
    void _fail(const QString &message, bool connectionLoss = false);
    void _notifyConnectionLoss();
    void _notify(const QString &kind);

    // Connection.
    void _connectParts();
    void _scheduleReconnect();
    QCoro::Task<> _openAndAuthenticate(int generation, bool takeover, QString deviceId);
    bool _releaseStream(QWebSocket *socket, int generation);
    void _onStreamError(QWebSocket *socket, int generation);
    void _onStreamEnd(QWebSocket *socket, int generation);
    void _onAuthenticationTimeout();
    void _onWatchdogTick();
    void _sendPing(qint64 id);
    QCoro::Task<> _ensureOpusWorker();
    void _opusError(const QString &reason);
    void _adoptAccount(const AuthenticatedAccount &account);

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

    // Voice: floor control, the transmit and receive paths and the receive trigger
    // are parts; VoiceHost is the gateway's side of their interfaces.
    class VoiceHost;
    void _createVoiceParts();
    void _initializeVoice();
    QCoro::Task<> _loadSpeakerLevel();
    int _loadTransmitBitrateNow();
    QSettings *_preferences() const;
    void _handleMicrophoneFrame(const QByteArray &frame);
    // The radio's squelch opened or closed (the serial engine's "cos").
    void _handleRadioCos(bool active);
    void _handleRadioDisconnected();
    QCoro::Task<> _setCosMonitoring(bool enabled);
    QCoro::Task<bool> _enableVoxCapture();
    void _voxCaptureRestored();
    UsbRadioService &_usbRadio() const;
    static QHash<QString, MessageHandler> _floorMessageHandlers();
    static QHash<QString, MessageHandler> _receiveMessageHandlers();
    // Hands a message to a part's handler.
    template <auto Part, auto Handler> QCoro::Task<> _toPart(QJsonObject message);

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
    void _saveLastChannel(const QString &channelId);

    // Chat.
    QCoro::Task<> _handleChat(QJsonObject message);
    QCoro::Task<> _handleChatReaction(QJsonObject message);
    void _appendChat(const QJsonObject &message);
    // Hands a message to the chat history, when there is one.
    void _keepChat(const QJsonObject &message);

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
    void _clearPendingChannelJoin();

    // Images and avatars.
    QCoro::Task<> _loadImageCache();
    QCoro::Task<> _loadSavedChannel();
    void _requestAvatar(const QString &callsign);

    // Collaborators.
    Clock &_clock;
    LiveGatewayCallbacks _callbacks;
    LiveGatewayServices _services;
    std::unique_ptr<LiveOpusCodec> _opusWorker;
    LivePlatformService *_platform = nullptr;
    LiveAvatarCache *_avatarCache = nullptr;
    LiveVoxMonitor *_vox = nullptr;
    // Whether a VOX monitor was given; without one "vox" starts capture once and nothing restarts it.
    bool _voxProvided = false;
    std::unique_ptr<LiveIdentificationHooks> _identification;

    // Live state.
    LiveSnapshot _snapshot;
    quint64 _publication = 0;
    int _channelStaffRevision = 0;
    int _channelLinkRevision = 0;
    QString _overlayState;
    QString _overlayText;

    // Parts; the QObject ones are children of the gateway.
    LiveSession _session;
    LiveRequests _requests;
    LivePresence _presence;
    LiveConnection *_connection = nullptr;
    LiveChannelJoin *_channelJoin = nullptr;
    LiveImageCache *_images = nullptr;

    // Voice codec.
    bool _opusFailed = false;
    QString _audioCodec = QStringLiteral("pcm");
    bool _receiveQualityAvailable = false;
    TransmitQuality _transmitQuality;
    bool _transmitBitrateLoaded = false;

    // Voice parts, children of the gateway.
    std::unique_ptr<VoiceHost> _voiceHost;
    LiveFloorControl *_floor = nullptr;
    LiveTransmitPath *_transmit = nullptr;
    LiveReceivePath *_receive = nullptr;
    LiveReceiveTrigger *_trigger = nullptr;
    VoxDetector *_voxDetector = nullptr;
};

} // namespace ostrel
