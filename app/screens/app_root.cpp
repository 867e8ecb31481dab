/*
 * Creates the long-lived stores and host clients, hands them to one OstrelApp as its environment,
 * and starts it. With a channel registry, audio, serial radio and desktop options each get a
 * method channel and a client on top of it; without one these clients stay null, and the
 * environment carries the null pointers. The app starts at once, or after the desktop options have
 * been read when the host side of that channel is available.
 */
#include "app/screens/app_root.h"

#include "app/core/clock.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/desktop/desktop_preferences.h"
#include "app/desktop/desktop_radio_client.h"
#include "app/desktop/platform_service_factory.h"
#include "app/live/account_storage.h"
#include "app/live/secure_credential_store.h"
#include "app/radio/desktop_radio.h"
#include "app/screens/live_services_factory.h"
#include "app/screens/ostrel_app.h"
#include "app/voice/desktop_audio.h"
#include "bridge/serial_channel.h"

#include <QDesktopServices>
#include <QVBoxLayout>

namespace ostrel {

AppRoot::AppRoot(Setup setup, bridge::ChannelRegistry *registry, QWidget *parent)
    : QWidget(parent), _setup(std::move(setup)), _registry(registry), _preferences(openPreferenceStore()),
      _secureStore(std::make_unique<SecureCredentialStore>()) {
    setObjectName(QStringLiteral("appRoot"));
    if (_registry) {
        // Each client keeps company with the channel made just before it. The members are declared
        // in this order too, so they are destroyed in reverse and a client goes before its
        // channel.
        _audioChannel = std::make_unique<bridge::MethodChannel>(bridge::AudioChannel::name(),
                                                                bridge::ChannelSide::Application, _registry);
        _audio = std::make_unique<DesktopAudio>(_audioChannel.get(), _preferences.get());
        _serialChannel = std::make_unique<bridge::MethodChannel>(bridge::SerialChannel::name(),
                                                                 bridge::ChannelSide::Application, _registry);
        _radio = std::make_unique<DesktopRadio>(_serialChannel.get(), _preferences.get());
        _radioClient = std::make_unique<DesktopRadioClient>(_radio.get());
        _desktopChannel = std::make_unique<bridge::MethodChannel>(
            bridge::DesktopChannel::name(), bridge::ChannelSide::Application, _registry);
        _desktopPreferences = std::make_unique<DesktopPreferences>(_desktopChannel.get());
    }

    OstrelApp::Environment environment;
    environment.serviceHost = _setup.host;
    environment.serviceHostError = _setup.serviceHostError;
    environment.clock = &Clock::system();
    environment.secureStore = _secureStore.get();
    // The lambda captures the raw store pointer, which stays valid because the destructor deletes
    // the app before the members.
    environment.preferences = [store = _preferences.get()] { return store; };
    environment.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    environment.radio = _radio.get();
    environment.desktopPreferences = _desktopPreferences.get();
    environment.audio = _audio.get();
    // The account argument is ignored: the services are built from the host and the shared clients
    // captured here.
    environment.gatewayServices = [store = _preferences.get(), audio = _audio.get(),
                                   radio = _radioClient.get(),
                                   host = _setup.host](const AuthenticatedAccount &) {
        LiveServicesEnvironment services;
        services.serviceHost = host;
        services.preferenceStore = [store] { return store; };
        // The radio client is created together with the audio client, so it is set whenever this
        // branch runs.
        if (audio)
            services.platform = createDefaultPlatformService(audio, store, radio);
        services.audio = audio;
        return createDefaultLiveGatewayServices(std::move(services));
    };
    _app = new OstrelApp(std::move(environment), this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_app);
    // The first screen follows the host's desktop options when there is a
    // host to ask; without one it shows at once.
    if (_desktopChannel && _desktopChannel->peerAvailable())
        runDetached(_startAfterDesktopOptions(), "Starting the screens");
    else
        _app->start();
}

QCoro::Task<> AppRoot::_startAfterDesktopOptions() {
    // The widget can be destroyed while the coroutine is suspended, so `this` must not be touched
    // afterwards without this check.
    QPointer<AppRoot> self(this);
    try {
        QCoro::Task<> loading = _desktopPreferences->load();
        co_await loading;
    } catch (const std::exception &e) {
        // A failed read is only logged, and the screens start all the same.
        qCWarning(lcGateway) << "Desktop options could not be read:" << e.what();
    }
    if (self && self->_app)
        self->_app->start();
}

AppRoot::~AppRoot() {
    // The screens go before the stores and the audio client they use.
    delete _app;
    // Cleared so that a pending start, should it resume during the rest of the destruction, finds
    // no app.
    _app = nullptr;
    if (_radio)
        _radio->dispose();
}

} // namespace ostrel
