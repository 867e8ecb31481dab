#pragma once

#include "app/live/account_storage.h"
#include "app/live/auth_api.h"
#include "app/live/live_gateway_services.h"
#include "app/live/service_host.h"
#include "app/live/sign_in_controller.h"
#include "app/screens/home_state.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace ostrel {

class DesktopPreferences;
class DesktopAudio;
class DesktopRadio;

class AuthFlow;
class Clock;
class DesktopBack;
class OstrelHome;
class SecureKeyValueStore;

// The root of the application's screens: the light or dark theme with the
// persisted night mode, the sign-in flow, and the home screen after it.
// Session endings come back here and open a fresh sign-in flow.
class OstrelApp : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        // Unset when the service host setting is unusable; the error says why.
        std::optional<ServiceHost> serviceHost;
        QString serviceHostError;
        Clock *clock = nullptr;
        SecureKeyValueStore *secureStore = nullptr;
        PreferenceStoreProvider preferences;
        // Opens a web page in the browser; false when that failed.
        std::function<bool(const QUrl &)> openUrl;
        std::function<LiveGatewayServices(const AuthenticatedAccount &account)> gatewayServices;
        HomePopoutHooks popouts;
        // The serial radio client of the process; null without a host.
        DesktopRadio *radio = nullptr;
        // The desktop options and window commands of the host; null without one.
        DesktopPreferences *desktopPreferences = nullptr;
        // The audio client of the process; null without a host.
        DesktopAudio *audio = nullptr;
        // Style, palette and font go to the whole process.
        bool applyTheme = true;
    };

    static QString nightModeKey() { return QStringLiteral("ostrel.appearance.nightMode"); }

    explicit OstrelApp(Environment environment, QWidget *parent = nullptr);
    ~OstrelApp() override;

    // Loads the night mode and opens the sign-in flow.
    void start();

    bool nightMode() const { return _nightMode; }
    void _setNightMode(bool value);

    AuthFlow *authFlow() const;
    OstrelHome *home() const;
    LoginStorage *loginStorage() const { return _loginStorage.get(); }
    DesktopBack *desktopBack() const { return _back; }

Q_SIGNALS:
    void nightModeChanged(bool nightMode);
    void authFlowShown(ostrel::AuthFlow *flow);
    void homeShown(ostrel::OstrelHome *home);

private:
    void _loadNightMode();
    void _applyTheme();
    void _showAuthFlow(const QString &message);
    void _showHome(const SignInHandOver &handOver);
    void _endSession(const QString &message);
    void _retireHome();
    void _show(QWidget *screen);

    Environment _environment;
    std::unique_ptr<LoginStorage> _loginStorage;
    std::unique_ptr<AuthApi> _api;
    DesktopBack *_back;
    QStackedLayout *_stack;
    QPointer<AuthFlow> _authFlow;
    QPointer<OstrelHome> _home;
    bool _nightMode = false;
};

} // namespace ostrel
