#pragma once

#include "app/live/account_storage.h"
#include "app/live/live_gateway.h"
#include "app/live/service_host.h"
#include "app/live/sign_in_controller.h"
#include "app/screens/home_radio_controls.h"
#include "app/screens/home_state.h"

#include <QFuture>
#include <QList>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace ostrel {

class ChannelsPage;
class DesktopAudio;
class Clock;
class DesktopBottomSheet;
class DesktopManualPtt;
class DesktopPopouts;
class DesktopPreferences;
class DesktopRadio;
class FriendsPage;
class HomeActions;
class LivePeopleGateway;
class HomeRadioControls;
class HomeVoxSettings;
class HomeDashboard;
class HomeAppBar;
class HomeNavigationBar;
class LiveHomeGateway;
class LiveChannelEditorGateway;
class LiveMessagesGateway;
class MessagesPage;
class MessagesPageController;
class SettingsPage;
class LiveSettingsGateway;

// The home screen of one signed-in station: it owns the account's LiveGateway,
// hands every snapshot to its pages and ends the session.
class OstrelHome : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        std::optional<ServiceHost> serviceHost;
        Clock *clock = nullptr;
        PreferenceStoreProvider preferences;
        // The collaborators of each new gateway; empty gives the gateway's defaults.
        std::function<LiveGatewayServices(const AuthenticatedAccount &account)> gatewayServices;
        HomePopoutHooks popouts;
        // The root's night mode, for the dashboard's channel menu.
        std::function<bool()> nightMode;
        std::function<void(bool)> setNightMode;
        // Opens a web page in the browser; false when that failed.
        std::function<bool(const QUrl &)> openUrl;
        // The serial radio client; null without a host.
        DesktopRadio *radio = nullptr;
        // The host's desktop options; with them (and no `popouts` given) the
        // home runs its own pop-out window.
        DesktopPreferences *desktopPreferences = nullptr;
        // The audio client; null without a host.
        DesktopAudio *audio = nullptr;
    };

    OstrelHome(SignInHandOver home, Environment environment, QWidget *parent = nullptr);
    ~OstrelHome() override;

    HomeState *state() const { return _state; }
    LiveGateway *gateway() const { return _gateway; }
    AccountScopedStorage *accountStorage() const { return _accountStorage.get(); }
    HomeAppBar *appBar() const { return _appBar; }
    HomeNavigationBar *navigation() const { return _navigation; }
    QStackedWidget *pages() const { return _pages; }
    HomeDashboard *dashboard() const { return _dashboard; }
    ChannelsPage *channelsPage() const { return _channelsPage; }
    MessagesPage *chatPage() const { return _chatPage; }
    MessagesPageController *messagesController() const { return _messagesController; }
    FriendsPage *friendsPage() const { return _friendsPage; }
    SettingsPage *settingsPage() const { return _settingsPage; }
    HomeActions *actions() const { return _actions; }
    // Null without a preference store.
    DesktopManualPtt *manualPtt() const { return _manualPtt; }
    HomeRadioControls *radioControls() const { return _radioControls; }
    HomeVoxSettings *voxSettings() const { return _voxSettings; }
    DesktopPopouts *popouts() const { return _popouts; }

    // Disposes the gateway and closes the account's storage; the returned
    // future completes when both are done. Later calls return the same future.
    QFuture<void> dispose();

    // The gateway's onChannelPasswordRequired: the entered text, or nothing.
    QCoro::Task<std::optional<QString>> _requestChannelPassword(QString message);
    DesktopBottomSheet *_showAccountMenu();
    DesktopBottomSheet *_showNotifications();
    DesktopBottomSheet *_showProfile();
    // Where the panels reached from Settings open: the pop-out while it shows
    // Settings, otherwise the home itself.
    QWidget *_panelHost();
    // The identification panel of the session's controller, once its settings
    // are those of the active station; completes when it closes.
    QCoro::Task<> _showIdentification();
    // The VOX settings sheet with the live level (preview running while it is open).
    QCoro::Task<> _showVoxSettings();
    // The manual PTT panel (click and hotkey).
    QCoro::Task<> _showManualPtt();
    // "Invite Friends to <channel>": one row per friend with "Invite".
    DesktopBottomSheet *_showInviteFriends(const QJsonObject &channel);

Q_SIGNALS:
    // Log out (empty message), session replaced or authentication failure.
    void sessionEnded(const QString &message);
    void identitySwitchRequested(const ostrel::SignInHandOver &next);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    LiveGatewayCallbacks _callbacks();
    HomeRadioControls::Environment _radioEnvironment(QSettings *preferences);
    HomePopoutHooks _popoutHooks();
    SettingsPage *_createSettingsPage(QSettings *preferences, const QUrl &accountDeletionPage);
    // The active station (or, before one is known, the home's) may run as a radio gateway.
    bool _isRadioGatewayIdentity() const;
    void _render();
    void _onApplicationStateChanged(Qt::ApplicationState state);

    Environment _environment;
    std::unique_ptr<AccountScopedStorage> _accountStorage;
    LiveGateway *_gateway = nullptr; // owned; outlives the home until disposed
    std::unique_ptr<LiveHomeGateway> _homeGateway;
    std::unique_ptr<LiveChannelEditorGateway> _editorGateway;
    HomeState *_state = nullptr;
    HomeAppBar *_appBar = nullptr;
    QStackedWidget *_pages = nullptr;
    HomeDashboard *_dashboard = nullptr;
    ChannelsPage *_channelsPage = nullptr;
    std::unique_ptr<LiveMessagesGateway> _messagesGateway;
    MessagesPageController *_messagesController = nullptr;
    MessagesPage *_chatPage = nullptr;
    std::unique_ptr<LivePeopleGateway> _peopleGateway;
    HomeActions *_actions = nullptr;
    FriendsPage *_friendsPage = nullptr;
    std::unique_ptr<LiveSettingsGateway> _settingsGateway;
    SettingsPage *_settingsPage = nullptr;
    DesktopManualPtt *_manualPtt = nullptr;
    HomeRadioControls *_radioControls = nullptr;
    HomeVoxSettings *_voxSettings = nullptr;
    HomeNavigationBar *_navigation = nullptr;
    DesktopPopouts *_popouts = nullptr;
    bool _connectScheduled = false;
    std::optional<QFuture<void>> _disposing;
};

} // namespace ostrel
