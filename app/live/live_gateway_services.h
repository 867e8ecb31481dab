#pragma once

#include "app/live/authenticated_account.h"
#include "app/voice/voice_services.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QSettings;

// The collaborators a LiveGateway works with, each behind a narrow interface so
// the gateway can be built and tested before (and without) the real classes.
// Every interface has a Null implementation that does nothing and answers with
// the neutral value; the gateway falls back to it when none is given.
namespace ostrel {

class PlatformEventService {
public:
    virtual ~PlatformEventService() = default;
    virtual void initialize(const LivePlatformCallbacks &callbacks) = 0;
    virtual void dispose() = 0;
};

class AudioMediaService {
public:
    virtual ~AudioMediaService() = default;
    virtual QCoro::Task<bool> startCapture() = 0;
    virtual QCoro::Task<> stopCapture() = 0;
    virtual QCoro::Task<> queuePcm(int sequence, QByteArray pcm) = 0;
    virtual QCoro::Task<> resetPlaybackBuffer() = 0;
    virtual QCoro::Task<> stopPlayback() = 0;
    // {"speaker": double, "microphone": double} as the audio client keeps them.
    virtual QCoro::Task<QVariantMap> getAudioLevels() = 0;
    virtual QCoro::Task<> setAudioLevels(double microphone, double speaker) = 0;
};

class AudioPreparationService {
public:
    virtual ~AudioPreparationService() = default;
    // True when an input device exists and may be used.
    virtual QCoro::Task<bool> requestPermission() = 0;
};

class AlertService {
public:
    virtual ~AlertService() = default;
    virtual QCoro::Task<> playAlert(QString kind, bool withSound) = 0;
    // The alerts' volume, 0..1; the service clamps and keeps it.
    virtual void setNotificationLevel(double level) = 0;
};

class RadioHardwareService {
public:
    virtual ~RadioHardwareService() = default;
    // Keys (true) or releases the radio's request-to-send line; answers the serial state map.
    virtual QCoro::Task<QVariantMap> setRadioRts(bool active) = 0;
};

class RadioCosMonitoringService {
public:
    virtual ~RadioCosMonitoringService() = default;
    virtual QCoro::Task<> setCosMonitoring(bool enabled) = 0;
};

// The serial radio interface as the radio controls see it; each answer is the
// serial state map (or the port list).
class UsbRadioService {
public:
    virtual ~UsbRadioService() = default;
    virtual QCoro::Task<QVariantMap> connectUsbRadio(std::optional<int> deviceId) = 0;
    virtual QCoro::Task<QVariantList> listUsbSerialDevices() = 0;
    virtual QCoro::Task<QVariantMap> getUsbRadioState() = 0;
};

class BackgroundService {
public:
    virtual ~BackgroundService() = default;
    virtual QCoro::Task<> connectionLive() = 0;
    virtual QCoro::Task<> connectionEnded() = 0;
    virtual QCoro::Task<> keepAppAlive() = 0;
};

class OverlayService {
public:
    virtual ~OverlayService() = default;
    virtual QCoro::Task<> hideSystemOverlay() = 0;
    // state: "requesting", "transmitting", "queued", "receiving" or "idle".
    virtual void showOverlayState(const QString &state, const QString &text) = 0;
};

class OverlayBehaviorService {
public:
    virtual ~OverlayBehaviorService() = default;
    // "hold" or "toggle"; the desktop has no system overlay and only keeps it.
    virtual void setOverlayPttBehavior(const QString &behavior) = 0;
};

class ClientStorageService {
public:
    virtual ~ClientStorageService() = default;
    virtual QCoro::Task<QString> getClientInstanceId() = 0;
};

// The platform service as the gateway sees it: one object serving every facet.
class LivePlatformService : public PlatformEventService,
                            public AudioMediaService,
                            public AudioPreparationService,
                            public AlertService,
                            public RadioHardwareService,
                            public BackgroundService,
                            public OverlayService,
                            public OverlayBehaviorService,
                            public ClientStorageService {};

class NullPlatformService : public LivePlatformService {
public:
    void initialize(const LivePlatformCallbacks &) override {}
    void dispose() override {}
    QCoro::Task<bool> startCapture() override { co_return false; }
    QCoro::Task<> stopCapture() override { co_return; }
    QCoro::Task<> queuePcm(int, QByteArray) override { co_return; }
    QCoro::Task<> resetPlaybackBuffer() override { co_return; }
    QCoro::Task<> stopPlayback() override { co_return; }
    QCoro::Task<QVariantMap> getAudioLevels() override { co_return QVariantMap(); }
    QCoro::Task<> setAudioLevels(double, double) override { co_return; }
    QCoro::Task<bool> requestPermission() override { co_return false; }
    QCoro::Task<> playAlert(QString, bool) override { co_return; }
    void setNotificationLevel(double) override {}
    QCoro::Task<QVariantMap> setRadioRts(bool) override { co_return QVariantMap(); }
    QCoro::Task<> connectionLive() override { co_return; }
    QCoro::Task<> connectionEnded() override { co_return; }
    QCoro::Task<> keepAppAlive() override { co_return; }
    QCoro::Task<> hideSystemOverlay() override { co_return; }
    void showOverlayState(const QString &, const QString &) override {}
    void setOverlayPttBehavior(const QString &) override {}
    QCoro::Task<QString> getClientInstanceId() override { co_return QString(); }
};

// Image cache entries, oldest first.
using LiveImageCacheEntries = QList<std::pair<QString, QString>>;

// Per-account persistence of one signed-in account.
class LiveAccountStorage {
public:
    virtual ~LiveAccountStorage() = default;
    // "" when closed or absent.
    virtual QCoro::Task<QString> loadLastChannel() = 0;
    virtual QCoro::Task<bool> saveLastChannel(QString channelId) = 0;
    // Empty when closed, absent or invalid.
    virtual QCoro::Task<LiveImageCacheEntries> loadImageCache() = 0;
    virtual QCoro::Task<bool> saveImageCache(LiveImageCacheEntries entries) = 0;
    virtual QCoro::Task<QString> getClientInstanceId() = 0;
    // Completes when every write queued before it has finished.
    virtual QCoro::Task<> close() = 0;
};

class NullAccountStorage : public LiveAccountStorage {
public:
    QCoro::Task<QString> loadLastChannel() override { co_return QString(); }
    QCoro::Task<bool> saveLastChannel(QString) override { co_return false; }
    QCoro::Task<LiveImageCacheEntries> loadImageCache() override { co_return LiveImageCacheEntries(); }
    QCoro::Task<bool> saveImageCache(LiveImageCacheEntries) override { co_return false; }
    QCoro::Task<QString> getClientInstanceId() override { co_return QString(); }
    QCoro::Task<> close() override { co_return; }
};

// What the voice history records right now, handed over after every live-state update.
struct VoiceHistorySync {
    bool active = false;
    QString station;
    QString channelId;
    QString displayName;
    bool pressActive = false;
    bool transmitting = false;
    bool receiving = false;
    QString requestId;
};

class LiveVoiceHistory {
public:
    virtual ~LiveVoiceHistory() = default;
    virtual void synchronize(const VoiceHistorySync &state) = 0;
    // Live 20 ms frames for the recording in progress, at the transmit bitrate.
    virtual void append(const QByteArray &pcm, int bitrate) = 0;
    // The history panel is showing: live audio is recorded but not played.
    virtual bool isReviewing() const = 0;
    // Pauses playback of a recording.
    virtual void pause() = 0;
    // A recording plays or has just paused: VOX must not key now.
    virtual bool inhibitsAutomaticPtt() const = 0;
    // A recording is playing or being prepared for playing.
    virtual bool isPlaybackActive() const { return false; }
    virtual void setIdentificationBusy(bool busy) = 0;
    virtual QCoro::Task<> flush() = 0;
    virtual QCoro::Task<> close() = 0;
};

class NullVoiceHistory : public LiveVoiceHistory {
public:
    void synchronize(const VoiceHistorySync &) override {}
    void append(const QByteArray &, int) override {}
    bool isReviewing() const override { return false; }
    void pause() override {}
    bool inhibitsAutomaticPtt() const override { return false; }
    void setIdentificationBusy(bool) override {}
    QCoro::Task<> flush() override { co_return; }
    QCoro::Task<> close() override { co_return; }
};

class LiveChatHistory {
public:
    virtual ~LiveChatHistory() = default;
    virtual QCoro::Task<> upsert(QJsonObject message) = 0;
    // Stored messages carrying this "message_id".
    virtual QJsonArray messagesWithId(const QString &messageId) const = 0;
    virtual QCoro::Task<> close() = 0;
};

class NullChatHistory : public LiveChatHistory {
public:
    QCoro::Task<> upsert(QJsonObject) override { co_return; }
    QJsonArray messagesWithId(const QString &) const override { return QJsonArray(); }
    QCoro::Task<> close() override { co_return; }
};

// The protocol-level avatar deduplication shared with the gateway.
class LiveAvatarCache {
public:
    virtual ~LiveAvatarCache() = default;
    // The value to dispatch; throws std::runtime_error on an invalid envelope.
    virtual QJsonValue decode(const QJsonValue &value) = 0;
    // Hashes to announce as "avatar_cache_known".
    virtual QStringList reconnectHashes() = 0;
    virtual void clear() = 0;
};

// Passes every value through and knows no hashes.
class NullAvatarCache : public LiveAvatarCache {
public:
    QJsonValue decode(const QJsonValue &value) override { return value; }
    QStringList reconnectHashes() override { return {}; }
    void clear() override {}
};

class LiveVoxMonitor {
public:
    virtual ~LiveVoxMonitor() = default;
    virtual bool isEnabled() const = 0;
    virtual QCoro::Task<bool> enable() = 0;
    virtual QCoro::Task<bool> ensureRunning() = 0;
    virtual void disable() = 0;
    virtual void dispose() = 0;
    // The platform reported a microphone error.
    virtual void failed() = 0;
    virtual void receivedFrame() = 0;
    // Called when frames flow again after a failure or a retry; one listener at a time.
    virtual void setCaptureRestoredListener(std::function<void()> listener) = 0;
};

class NullVoxMonitor : public LiveVoxMonitor {
public:
    bool isEnabled() const override { return false; }
    QCoro::Task<bool> enable() override { co_return false; }
    QCoro::Task<bool> ensureRunning() override { co_return false; }
    void disable() override {}
    void dispose() override {}
    void failed() override {}
    void receivedFrame() override {}
    void setCaptureRestoredListener(std::function<void()>) override {}
};

// What station identification reads of the live gateway and how it keys the
// radio; the gateway hands it over once, when it is built.
struct LiveIdentificationContext {
    // The live state's own station callsign.
    std::function<QString()> activeStation;
    // Receiving, transmitting or queued, a press held or requested, or a voice
    // history recording playing or being prepared for playing.
    std::function<bool()> stationBusy;
    // Receiving, transmitting or queued.
    std::function<bool()> channelTraffic;
    // The radio hears a signal (its squelch is open).
    std::function<bool()> radioSignal;
    // Radio TX: the radio is keyed while the channel is heard.
    std::function<bool()> radioTxEnabled;
    // Keys or releases the radio; answers the serial state map.
    std::function<QCoro::Task<QVariantMap>(bool active)> setRadioPtt;
    // The VOX anti-trip time after reception.
    std::function<int()> antiTripMs;
    // For the voice service.
    std::function<QString()> sessionToken;
};

class LiveIdentification {
public:
    virtual ~LiveIdentification() = default;
    virtual void attach(LiveIdentificationContext context) { (void)context; }
    // Identification audio is on the air (the radio is keyed for it).
    virtual bool isOnAir() const = 0;
    // A transmission into the channel may not start now.
    virtual bool blocked() const = 0;
    // Called with true while identification audio plays, false when it ends.
    virtual void setBusyListener(std::function<void(bool busy)> listener) = 0;
    // Announces joining (connected) or leaving a channel on the air; stillCurrent,
    // when given, says whether the announcement is still wanted. Throws with a
    // user sentence when it could not play.
    virtual QCoro::Task<> announceChannel(QString channelName, bool connected,
                                          std::function<bool()> stillCurrent) = 0;
    virtual void dispose() = 0;
};

class NullIdentification : public LiveIdentification {
public:
    bool isOnAir() const override { return false; }
    bool blocked() const override { return false; }
    void setBusyListener(std::function<void(bool)>) override {}
    QCoro::Task<> announceChannel(QString, bool, std::function<bool()>) override { co_return; }
    void dispose() override {}
};

// What a gateway is built with. Empty members fall back to the Null classes;
// factories run when the account is known.
struct LiveGatewayServices {
    std::unique_ptr<LivePlatformService> platform;
    std::function<std::unique_ptr<LiveAccountStorage>(const AuthenticatedAccount &account)> accountStorage;
    // onPlayback(true): a recording started playing, so live playback must stop.
    std::function<std::unique_ptr<LiveVoiceHistory>(const QString &accountId,
                                                    std::function<void(bool)> onPlayback)>
        voiceHistory;
    std::function<std::unique_ptr<LiveChatHistory>(const QString &accountId)> chatHistory;
    std::unique_ptr<LiveAvatarCache> avatarCache;
    // Starts the live codec worker; failing or yielding null means Opus is unavailable.
    std::function<QCoro::Task<std::unique_ptr<LiveOpusCodec>>()> opusWorker;
    std::unique_ptr<LiveVoxMonitor> vox;
    std::unique_ptr<LiveIdentification> identification;
    // The device-wide preference store (transmit bitrate, overlay PTT behaviour);
    // without one these preferences keep their defaults and are not stored.
    std::function<QSettings *()> preferences;
};

} // namespace ostrel
