#pragma once

#include "app/live/service_host.h"
#include "bridge/method_channel.h"

#include <QPointer>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

class DesktopAudio;
class DesktopPreferences;
class DesktopRadio;
class DesktopRadioClient;
class OstrelApp;
class SecureCredentialStore;

// The application's screens inside the host window, with the process-wide
// stores they use (the preference store and the secure credential store) and
// the audio client of the host's audio engine.
class AppRoot : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        // "https://host[:port]" as resolved, or empty with `serviceHostError` set.
        QString serviceHost;
        QString serviceHostError;
        std::optional<ServiceHost> host;
    };

    AppRoot(Setup setup, bridge::ChannelRegistry *registry, QWidget *parent = nullptr);
    ~AppRoot() override;

    const Setup &setup() const { return _setup; }
    bridge::ChannelRegistry *channelRegistry() const { return _registry; }
    OstrelApp *app() const { return _app; }
    // The audio client every signed-in session talks and listens through.
    DesktopAudio *audio() const { return _audio.get(); }
    // The serial radio client of the host's serial radio engine.
    DesktopRadio *radio() const { return _radio.get(); }
    // The desktop options and window commands of the host's desktop shell.
    DesktopPreferences *desktopPreferences() const { return _desktopPreferences.get(); }

private:
    QCoro::Task<> _startAfterDesktopOptions();

    Setup _setup;
    QPointer<bridge::ChannelRegistry> _registry;
    std::unique_ptr<QSettings> _preferences;
    std::unique_ptr<SecureCredentialStore> _secureStore;
    std::unique_ptr<bridge::MethodChannel> _audioChannel;
    std::unique_ptr<DesktopAudio> _audio;
    std::unique_ptr<bridge::MethodChannel> _serialChannel;
    std::unique_ptr<DesktopRadio> _radio;
    std::unique_ptr<DesktopRadioClient> _radioClient;
    std::unique_ptr<bridge::MethodChannel> _desktopChannel;
    std::unique_ptr<DesktopPreferences> _desktopPreferences;
    OstrelApp *_app = nullptr;
};

} // namespace ostrel
