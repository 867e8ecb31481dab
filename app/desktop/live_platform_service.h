#pragma once

#include "app/live/live_gateway_services.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <qcorotask.h>

#include <optional>
#include <stdexcept>

// The platform facets beyond those every gateway is built with
// (live_gateway_services.h), and the serial radio client the desktop forwards to.
namespace ostrel {

// What the platform offers; fixed on the desktop.
struct PlatformCapabilities {
    bool serialRadio = false;
    bool systemOverlay = false;
    bool backgroundService = false;
    bool externalBrowser = false;

    friend bool operator==(const PlatformCapabilities &, const PlatformCapabilities &) = default;
};

// A platform call that failed; the message is a sentence for the screen.
class PlatformServiceError : public std::runtime_error {
public:
    PlatformServiceError(const QString &code, const QString &message)
        : std::runtime_error(message.toStdString()), _code(code), _message(message) {}
    const QString &code() const { return _code; }
    const QString &message() const { return _message; }

private:
    QString _code;
    QString _message;
};

class AudioDiagnosticsService {
public:
    virtual ~AudioDiagnosticsService() = default;
    virtual QCoro::Task<QVariantMap> audioDiagnostics() = 0;
};

// The levels of the speaker, the microphone and the alerts, 0..1; the alerts'
// level is set through the AlertService.
class AudioLevelService {
public:
    virtual ~AudioLevelService() = default;
    // {"speaker", "microphone", "notification"}.
    virtual QCoro::Task<QVariantMap> getAudioLevels() = 0;
    virtual QCoro::Task<> setAudioLevels(double microphone, double speaker) = 0;
};

class PlatformCapabilitiesService {
public:
    virtual ~PlatformCapabilitiesService() = default;
    virtual PlatformCapabilities capabilities() const = 0;
};

class ExternalNavigationService {
public:
    virtual ~ExternalNavigationService() = default;
    // Whether a page was opened.
    virtual QCoro::Task<bool> openExternalWebUrl(QString url) = 0;
};

// The application's client of the host's serial radio interface ("ostrel/serial"),
// as far as the platform service forwards to it. Calls that fail throw
// PlatformServiceError.
class PlatformRadioClient {
public:
    virtual ~PlatformRadioClient() = default;
    virtual void initialize(const LivePlatformCallbacks &callbacks) = 0;
    virtual QCoro::Task<QVariantMap> setPtt(bool active) = 0;
    virtual QCoro::Task<> setCosMonitoring(bool enabled) = 0;
    // deviceId: an "id" of the port list, or nothing for the saved port.
    virtual QCoro::Task<QVariantMap> connect(std::optional<int> deviceId) = 0;
    virtual QCoro::Task<QVariantList> refresh() = 0;
    virtual QCoro::Task<QVariantMap> getState() = 0;
    virtual void shutdown() = 0;
};

} // namespace ostrel
