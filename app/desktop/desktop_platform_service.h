#pragma once

#include "app/desktop/live_platform_service.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QSettings;

namespace ostrel {

class DesktopAudio;
class DesktopNotificationAudio;

// The one object through which a live gateway reaches the desktop: every facet
// forwards to the process's audio client, serial radio client, alert player or
// URL launcher. Audio calls are guarded against a stale binding: once a newer
// gateway has initialised the audio client, this facade leaves audio alone.
class DesktopPlatformService : public QObject,
                               public LivePlatformService,
                               public AudioDiagnosticsService,
                               public AudioLevelService,
                               public RadioCosMonitoringService,
                               public UsbRadioService,
                               public PlatformCapabilitiesService,
                               public ExternalNavigationService {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kNotificationLevelKey{"ostrel.desktop.audio.notification"};
    static constexpr double kDefaultNotificationLevel = 0.7;

    using UrlLauncher = std::function<bool(const QUrl &url)>;

    struct Dependencies {
        DesktopAudio *audio = nullptr;
        // Null when this build has no serial radio client: the radio facets then fail.
        PlatformRadioClient *radio = nullptr;
        DesktopNotificationAudio *notifications = nullptr;
        // The device-wide preferences.
        QSettings *settings = nullptr;
        UrlLauncher openUrl;
    };

    explicit DesktopPlatformService(Dependencies dependencies, QObject *parent = nullptr);
    ~DesktopPlatformService() override;

    // PlatformEventService
    void initialize(const LivePlatformCallbacks &callbacks) override;
    void dispose() override;

    // AudioMediaService
    QCoro::Task<bool> startCapture() override;
    QCoro::Task<> stopCapture() override;
    QCoro::Task<> queuePcm(int sequence, QByteArray pcm) override;
    QCoro::Task<> resetPlaybackBuffer() override;
    QCoro::Task<> stopPlayback() override;

    // AudioPreparationService
    QCoro::Task<bool> requestPermission() override;

    // AudioDiagnosticsService
    QCoro::Task<QVariantMap> audioDiagnostics() override;

    // AudioLevelService
    QCoro::Task<QVariantMap> getAudioLevels() override;
    QCoro::Task<> setAudioLevels(double microphone, double speaker) override;

    // AlertService
    QCoro::Task<> playAlert(QString kind, bool withSound) override;
    void setNotificationLevel(double level) override;

    // RadioHardwareService, RadioCosMonitoringService, UsbRadioService
    QCoro::Task<QVariantMap> setRadioRts(bool active) override;
    QCoro::Task<> setCosMonitoring(bool enabled) override;
    QCoro::Task<QVariantMap> connectUsbRadio(std::optional<int> deviceId) override;
    QCoro::Task<QVariantList> listUsbSerialDevices() override;
    QCoro::Task<QVariantMap> getUsbRadioState() override;

    // BackgroundService: the desktop keeps running without help.
    QCoro::Task<> connectionLive() override;
    QCoro::Task<> connectionEnded() override;
    QCoro::Task<> keepAppAlive() override;

    // OverlayService: there is no system overlay on the desktop.
    QCoro::Task<> hideSystemOverlay() override;
    void showOverlayState(const QString &state, const QString &text) override;
    // The overlay's PTT behaviour ("hold" or "toggle") is only kept.
    void setOverlayPttBehavior(const QString &behavior);
    QString overlayPttBehavior() const { return _overlayPttBehavior; }
    void openSystemOverlay();

    // ClientStorageService
    QCoro::Task<QString> getClientInstanceId() override;

    // ExternalNavigationService, PlatformCapabilitiesService
    QCoro::Task<bool> openExternalWebUrl(QString url) override;
    PlatformCapabilities capabilities() const override;
    static PlatformCapabilities desktopCapabilities();

    std::optional<int> audioBinding() const { return _audioBinding; }
    double notificationLevel() const { return _notificationLevel; }
    // The audio client now serves a newer gateway.
    bool isStale() const;

    static QString radioUnavailableText();
    static QString notificationFailurePrefix();

private:
    double _loadNotificationLevel();
    PlatformRadioClient &_requireRadio() const;

    QPointer<DesktopAudio> _audio;
    PlatformRadioClient *_radio;
    QPointer<DesktopNotificationAudio> _notifications;
    QSettings *_settings;
    UrlLauncher _openUrl;
    std::optional<int> _audioBinding;
    double _notificationLevel = kDefaultNotificationLevel;
    bool _levelLoaded = false;
    QString _overlayPttBehavior = QStringLiteral("hold");
};

} // namespace ostrel
