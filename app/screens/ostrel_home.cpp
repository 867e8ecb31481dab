/*
 * Builds the screen of one signed-in session around a single LiveGateway and takes it down again.
 * News from the gateway enters through the closures of _callbacks() into the home state, whose
 * changed signal makes _render() bring the bars and pages up to date. User input goes the other
 * way, through the environments handed to the pages, the actions and the radio controls. The
 * constructor depends on its order, as later parts take pointers to earlier ones, and connecting
 * waits until the widget is first shown. dispose() stops the parts that use the gateway, then
 * hands gateway and storage to retire(), which completes the returned future.
 */
#include "app/screens/ostrel_home.h"

#include "app/core/callsign.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/desktop/desktop_manual_ptt.h"
#include "app/desktop/desktop_preferences.h"
#include "app/history/chat_history.h"
#include "app/history/voice_history.h"
#include "app/radio/desktop_radio.h"
#include "app/radio/identification_controller.h"
#include "app/screens/account_menu.h"
#include "app/screens/account_settings.h"
#include "app/screens/audio_test_dialog.h"
#include "app/screens/channel_editor_gateway.h"
#include "app/screens/channel_password_dialog.h"
#include "app/screens/channels_page.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_popouts.h"
#include "app/screens/desktop_settings_panel.h"
#include "app/screens/friends_page.h"
#include "app/screens/home_actions.h"
#include "app/screens/home_app_bar.h"
#include "app/screens/home_dashboard.h"
#include "app/screens/home_navigation_bar.h"
#include "app/screens/home_radio_controls.h"
#include "app/screens/home_vox_settings.h"
#include "app/screens/identification_panel.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/invite_friends_sheet.h"
#include "app/screens/live_home_gateway.h"
#include "app/screens/live_people_gateway.h"
#include "app/screens/live_settings_gateway.h"
#include "app/screens/manual_ptt_panel.h"
#include "app/screens/messages_gateway.h"
#include "app/screens/messages_page.h"
#include "app/screens/messages_page_controller.h"
#include "app/screens/plain_label.h"
#include "app/screens/profile_page.h"
#include "app/screens/ptt_button.h"
#include "app/screens/ptt_trigger_control.h"
#include "app/screens/ptt_trigger_sheet.h"
#include "app/screens/responsive_layout.h"
#include "app/screens/settings_page.h"
#include "app/screens/vox_settings_sheet.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <qcorofuture.h>

namespace ostrel {
namespace {

// This coroutine and the three after it finish at once. They give closures that must return a task
// something to return when the home, or the part they need, is gone.
QCoro::Task<std::optional<QString>> noAnswer() {
    co_return std::nullopt;
}

QCoro::Task<std::optional<VoxSettings>> noVoxSettings() {
    co_return std::nullopt;
}

QCoro::Task<> nothingToShow() {
    co_return;
}

QCoro::Task<bool> notOpened() {
    co_return false;
}

// Keeps the gateway and the storage alive until their own shutdown is done.
// Both go through the event loop: disposal may start inside one of the
// gateway's own socket signals.
QCoro::Task<> retire(std::unique_ptr<LiveGateway> gateway, std::unique_ptr<AccountScopedStorage> storage,
                     std::shared_ptr<QPromise<void>> done) {
    // The storage stays open until the gateway's shutdown has ended, so the gateway goes first.
    if (gateway) {
        QFuture<void> disposing = gateway->dispose();
        // A failure is only logged, because the steps below still have to run: without finish() a
        // caller waiting on the future from dispose() would wait forever.
        try {
            co_await disposing;
        } catch (const std::exception &e) {
            qCWarning(lcGateway) << "Gateway disposal failed:" << e.what();
        }
        // release() gives up the unique_ptr's ownership first, so the object is deleted once, by
        // the event loop.
        gateway.release()->deleteLater();
    }
    if (storage) {
        co_await storage->close();
        storage.release()->deleteLater();
    }
    done->finish();
}

} // namespace

OstrelHome::OstrelHome(SignInHandOver home, Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)) {
    setObjectName(QStringLiteral("ostrelHome"));
    // Copied now, because home is moved into the HomeState further down.
    const AuthenticatedAccount account = home.account;
    // Hooks from the caller take precedence. The home's own are filled in before the state and the
    // actions receive their copies of popouts.
    if (!_environment.popouts.open && _environment.desktopPreferences)
        _environment.popouts = _popoutHooks();

    AccountScopedStorage::Environment storageEnvironment;
    storageEnvironment.preferenceStore = _environment.preferences;
    _accountStorage = std::make_unique<AccountScopedStorage>(account, storageEnvironment);

    LiveGatewayServices services =
        _environment.gatewayServices ? _environment.gatewayServices(account) : LiveGatewayServices();
    // The gateway and the VOX sheet closure use this clock by reference or address, so one passed
    // in has to outlive the home.
    Clock &clock = _environment.clock ? *_environment.clock : Clock::system();
    const ServiceHost host =
        _environment.serviceHost ? *_environment.serviceHost : ServiceHost::parse(ServiceHost::defaultHost);
    // The callbacks are handed over before _state and _radioControls are created, so they look
    // these up through the home at the moment of each call. The home keeps the gateway until
    // dispose() takes it over.
    _gateway = new LiveGateway(account, _callbacks(), host, std::move(services), clock);
    _homeGateway = std::make_unique<LiveHomeGateway>(_gateway);

    HomeState::Environment stateEnvironment;
    stateEnvironment.gateway = _homeGateway.get();
    stateEnvironment.accountStorage = _accountStorage.get();
    // Stays null when no provider is set; in that case no manual PTT is created below.
    stateEnvironment.preferences = _environment.preferences ? _environment.preferences() : nullptr;
    stateEnvironment.popouts = _environment.popouts;
    stateEnvironment.nightMode = _environment.nightMode;
    stateEnvironment.setNightMode = _environment.setNightMode;
    stateEnvironment.openUrl = _environment.openUrl;
    stateEnvironment.channelPlansPage = host.channelPlansPage();
    _state = new HomeState(std::move(home), stateEnvironment, this);
    _peopleGateway = std::make_unique<LivePeopleGateway>(_gateway);
    _actions =
        new HomeActions({_state, _homeGateway.get(), _peopleGateway.get(), this, _environment.popouts}, this);

    _appBar = new HomeAppBar(this);
    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("homePages"));
    const QStringList titles = HomeNavigationBar::labels();
    const QStringList pageNames{QStringLiteral("homePage"), QStringLiteral("channelsPage"),
                                QStringLiteral("friendsPage"), QStringLiteral("chatPage"),
                                QStringLiteral("settingsPage")};
    HomeVoxSettings::Environment voxEnvironment;
    voxEnvironment.gateway = _gateway;
    voxEnvironment.activeStation = [state = QPointer<HomeState>(_state)] {
        return state ? state->snapshot().activeStation() : QString();
    };
    voxEnvironment.homeCallsign = _state->home().stationCallsign;
    voxEnvironment.showSheet = [self = QPointer<OstrelHome>(this), timers = &clock](
                                   VoxSettings current) -> QCoro::Task<std::optional<VoxSettings>> {
        if (!self)
            return noVoxSettings();
        // The sheet asks for the level through a guarded pointer, as it may still be open when the
        // session ends. With the gateway gone the meter reads the idle level.
        QPointer<LiveGateway> gateway = self->_gateway;
        return showVoxSettingsSheet(
            self.data(), current,
            [gateway] { return gateway ? gateway->snapshot().voxLevelDb() : VoxDetector::kIdleLevelDb; },
            *timers);
    };
    _voxSettings = new HomeVoxSettings(std::move(voxEnvironment), this);
    // Needs _gateway already set, since _radioEnvironment() copies that pointer. The other parts
    // are reached through self when a closure runs, so _manualPtt may follow below.
    _radioControls = new HomeRadioControls(_radioEnvironment(stateEnvironment.preferences), this);
    if (stateEnvironment.preferences)
        _manualPtt = HomeDashboard::createManualPtt(
            *stateEnvironment.preferences, _homeGateway.get(), _state, this, this,
            [controls = QPointer<HomeRadioControls>(_radioControls),
             radio = QPointer<DesktopRadio>(_environment.radio)] {
                // Manual PTT may act only while the trigger is "manual" and the radio has not
                // timed out. Without a radio the second test passes, so "manual" alone is enough.
                return controls && controls->trigger() == QLatin1String("manual") &&
                       !(radio && radio->txTimedOut());
            });
    HomeDashboard::Environment dashboardEnvironment;
    dashboardEnvironment.state = _state;
    dashboardEnvironment.gateway = _homeGateway.get();
    // With a manual PTT the press goes to it alone. Otherwise the state hears of the press first
    // and the gateway is then started or stopped, and the return keeps the two paths from both
    // acting on one press.
    dashboardEnvironment.pttPointer = [this](bool pressed) {
        if (_manualPtt) {
            _manualPtt->pointer(pressed);
            return;
        }
        _state->pttPressChanged(pressed);
        if (pressed)
            _homeGateway->startPtt();
        else
            _homeGateway->stopPtt();
    };
    dashboardEnvironment.triggerModel = [this] {
        return pttTriggerControlModel(_radioControls->trigger(), _radioControls->usbConnected(),
                                      _state->snapshot());
    };
    // Without a radio the model keeps its default values, so the dashboard needs no separate case.
    dashboardEnvironment.radio = [radio = QPointer<DesktopRadio>(_environment.radio)] {
        dashboard::DashboardRadio model;
        if (radio) {
            model.pttActive = radio->pttActive();
            model.timedOut = radio->txTimedOut();
            model.remainingSeconds = radio->txRemainingSeconds();
        }
        return model;
    };
    dashboardEnvironment.stationActions = [this](const QJsonObject &station) {
        _actions->_showStationActions(station);
    };
    dashboardEnvironment.linkedChannelActions = [this](const QJsonObject &linked) {
        _actions->_showLinkedChannelActions(linked);
    };
    dashboardEnvironment.selectTrigger = [this] {
        runDetached(_radioControls->_selectPttTrigger(), "Choosing the PTT trigger");
    };
    // The test is offered only if this gateway has an identification controller. The pointer is
    // checked again on use, because dispose() clears _gateway while the dashboard still exists.
    if (IdentificationController::of(*_gateway))
        dashboardEnvironment.playTestAudio = [this] {
            if (_gateway)
                showAudioTestDialog(this, IdentificationController::of(*_gateway));
        };
    _dashboard = new HomeDashboard(dashboardEnvironment, _pages);
    _dashboard->setObjectName(pageNames.at(HomeState::HomePage));
    _pages->addWidget(_dashboard);
    _editorGateway = std::make_unique<LiveChannelEditorGateway>(_gateway);
    _channelsPage =
        new ChannelsPage({_state, _homeGateway.get(), _accountStorage.get(), _editorGateway.get()}, _pages);
    _channelsPage->setObjectName(pageNames.at(HomeState::ChannelsPage));
    _pages->addWidget(_channelsPage);
    // Pages must enter the stack in the order of the page numbers, as _render() passes the state's
    // page index straight to setCurrentIndex(). The first two were added above. The loop runs over
    // the navigation labels, so pageNames needs a name for each of them.
    for (int i = HomeState::FriendsPage; i < titles.size(); ++i) {
        if (i == HomeState::ChatPage) {
            // The gateway is looked up at each call instead of being stored, so the messages
            // gateway gets null once dispose() has begun. The two history lookups below follow the
            // same rule.
            _messagesGateway = std::make_unique<LiveMessagesGateway>([this] { return _gateway; });
            _messagesController = new MessagesPageController(this);
            MessagesPage::Environment messages;
            messages.state = _state;
            messages.gateway = _messagesGateway.get();
            messages.storage = _accountStorage.get();
            messages.chatHistory = [this]() -> ChatHistory * {
                return _gateway ? ChatHistory::of(*_gateway) : nullptr;
            };
            messages.voiceHistory = [this]() -> VoiceHistory * {
                return _gateway ? VoiceHistory::of(*_gateway) : nullptr;
            };
            messages.controller = _messagesController;
            messages.onUnread = [this](int total) { _state->setUnreadCount(total); };
            _chatPage = new MessagesPage(std::move(messages), _pages);
            _chatPage->setObjectName(pageNames.at(i));
            _pages->addWidget(_chatPage);
            continue;
        }
        if (i == HomeState::FriendsPage) {
            FriendsPage::Environment friends;
            friends.state = _state;
            friends.gateway = _peopleGateway.get();
            friends.clock = _environment.clock;
            friends.inviteFriendAsChannelAdmin = [this](const QString &callsign) {
                _actions->_inviteFriendAsChannelAdmin(callsign);
            };
            _friendsPage = new FriendsPage(std::move(friends), _pages);
            _friendsPage->setObjectName(pageNames.at(i));
            _pages->addWidget(_friendsPage);
            continue;
        }
        // Reached by an index that is neither friends nor chat, which leaves the settings page.
        _settingsPage = _createSettingsPage(stateEnvironment.preferences, host.accountDeletionPage());
        _settingsPage->setObjectName(pageNames.at(i));
        _pages->addWidget(_settingsPage);
    }
    _navigation = new HomeNavigationBar(this);
    _popouts = new DesktopPopouts(this, _pages, _environment.desktopPreferences, this);
    // Switching the pop-out option off closes windows that are already open. Using _popouts as the
    // context ends the connection together with that object.
    if (_environment.desktopPreferences)
        connect(_environment.desktopPreferences, &DesktopPreferences::changed, _popouts,
                [popouts = _popouts, preferences = _environment.desktopPreferences] {
                    if (!preferences->value().popouts())
                        popouts->closeAll();
                });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_appBar);
    layout->addWidget(_pages, 1);
    layout->addWidget(_navigation);

    // Pages, dashboard and navigation exist by now, which _render() requires because it uses them
    // without a test.
    connect(_state, &HomeState::changed, this, &OstrelHome::_render);
    connect(_state, &HomeState::levelsChanged, _dashboard, &HomeDashboard::renderLevels);
    connect(_state, &HomeState::notice, this,
            [this](const QString &text) { DesktopNotice::show(this, text); });
    // This signal and the next are passed on unchanged. The owner of the home decides what
    // follows, since either one means that this home is to be replaced.
    connect(_state, &HomeState::sessionEndRequested, this, &OstrelHome::sessionEnded);
    connect(_state, &HomeState::identitySwitchRequested, this, &OstrelHome::identitySwitchRequested);
    connect(_state, &HomeState::openChannelChatRequested, _messagesController,
            &MessagesPageController::openChannel);
    connect(_state, &HomeState::openPrivateChatRequested, _messagesController,
            &MessagesPageController::openPrivate);
    connect(_state, &HomeState::inviteFriendsRequested, this, &OstrelHome::_showInviteFriends);
    // A click only asks the state for the page. The stack moves when the state's page index has
    // changed and _render() runs, so bar and pages cannot disagree.
    connect(_navigation, &HomeNavigationBar::pageSelected, this,
            [this](int index) { runDetached(_state->_selectPage(index), "Page selection"); });
    connect(_radioControls, &HomeRadioControls::changed, _dashboard, &HomeDashboard::render);
    if (_environment.radio)
        connect(_environment.radio, &DesktopRadio::changed, _dashboard, &HomeDashboard::render);
    connect(_radioControls, &HomeRadioControls::notice, this,
            [this](const QString &text) { DesktopNotice::show(this, text); });
    connect(_appBar, &HomeAppBar::listenOnlyClicked, _state, &HomeState::toggleListenOnly);
    connect(_appBar, &HomeAppBar::notificationsClicked, this, &OstrelHome::_showNotifications);
    connect(_appBar, &HomeAppBar::avatarClicked, this, &OstrelHome::_showAccountMenu);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &OstrelHome::_onApplicationStateChanged);

    // Started once the connections are in place, so a signal sent during the start finds its
    // receivers. The _render() at the end draws the first picture without relying on such a
    // signal.
    _state->start();
    runDetached(_radioControls->_loadRadioControls(), "Restoring the radio controls");
    _render();
}

// Supplies the radio controls with what they need from the home. The closures hold a guarded
// pointer, because a choice the user is still making can outlast the home.
HomeRadioControls::Environment OstrelHome::_radioEnvironment(QSettings *preferences) {
    HomeRadioControls::Environment environment;
    environment.gateway = _gateway;
    environment.preferences = preferences;
    environment.radio = _environment.radio;
    QPointer<OstrelHome> self(this);
    environment.isGatewayIdentity = [self] { return self && self->_isRadioGatewayIdentity(); };
    // A coroutine lambda's captures live in the closure object and not in the coroutine's frame,
    // so self is used only before the co_await. The parameters are taken by value for the same
    // reason: they are copied into the frame and last as long as the wait.
    environment.chooseTrigger = [self](QStringList offered, QString current) -> QCoro::Task<QString> {
        if (!self)
            co_return QString();
        const QString subtitle =
            self->_manualPtt ? self->_manualPtt->triggerSubtitle() : tr("Click (default)");
        QCoro::Task<QString> choosing = choosePttTrigger(self.data(), offered, current, subtitle);
        const QString answer = co_await choosing;
        co_return answer;
    };
    environment.choosePort = [self](QVariantList ports) -> QCoro::Task<std::optional<int>> {
        if (!self)
            co_return std::nullopt;
        QCoro::Task<std::optional<int>> choosing = chooseSerialPort(self.data(), ports);
        const std::optional<int> id = co_await choosing;
        co_return id;
    };
    environment.releaseManualPtt = [self] {
        if (self && self->_manualPtt)
            self->_manualPtt->release();
    };
    environment.showRadioPanel = [self](RadioTxControlPanel::Environment panel) {
        return showRadioTxControlPanel(self ? self->_panelHost() : nullptr, std::move(panel));
    };
    environment.loadVoxSettings = [self] {
        if (self && self->_voxSettings && self->_accountStorage)
            self->_voxSettings->_loadVoxSettings(self->_accountStorage->preferences());
    };
    // Returns the task of the home's method, or a finished one when the home is gone, so the
    // caller can await either.
    environment.showVoxSettings = [self] { return self ? self->_showVoxSettings() : nothingToShow(); };
    environment.showManualPttSettings = [self] { return self ? self->_showManualPtt() : nothingToShow(); };
    return environment;
}

// The station now active decides, and the callsign from sign-in stands in only while the snapshot
// names none. The answer can therefore change during a session, which is why users of it call this
// each time.
bool OstrelHome::_isRadioGatewayIdentity() const {
    if (!_state)
        return false;
    const QString active = _state->snapshot().activeStation();
    return isRadioGatewayIdentity(active.isEmpty() ? _state->home().stationCallsign : active);
}

// Called from the constructor after _gateway and _radioControls are set: the gateway is
// dereferenced here and the controls are captured by value.
SettingsPage *OstrelHome::_createSettingsPage(QSettings *preferences, const QUrl &accountDeletionPage) {
    _settingsGateway = std::make_unique<LiveSettingsGateway>(_gateway);
    QPointer<OstrelHome> self(this);
    QPointer<HomeRadioControls> controls(_radioControls);
    SettingsPage::Environment settings;
    settings.gateway = _settingsGateway.get();
    settings.accountStorage = _accountStorage.get();
    settings.preferences = preferences;
    settings.audio = _environment.audio;
    settings.identification = IdentificationController::of(*_gateway);
    settings.isRadioGatewayIdentity = [self] { return self && self->_isRadioGatewayIdentity(); };
    settings.radioTxEnabled = [controls] { return controls && controls->radioTxEnabled(); };
    settings.radioConnected = [controls] { return controls && controls->usbConnected(); };
    // Checked on each press, as the identity may have changed since the card was drawn.
    settings.toggleRadioGateway = [self, controls] {
        if (!self || !controls)
            return;
        // The refusal shows where the card was pressed, which may be the pop-out.
        if (!self->_isRadioGatewayIdentity()) {
            DesktopNotice::show(self->_settingsPage, HomeRadioControls::notGatewayIdentityText());
            return;
        }
        controls->_toggleRadioGateway();
    };
    settings.showIdentification = [self] {
        if (self)
            runDetached(self->_showIdentification(), "Opening the identification settings");
    };
    // The closure owns a copy of the factory, so it works after this function has returned.
    // Without desktop preferences the setting stays empty.
    if (DesktopPreferences *desktop = _environment.desktopPreferences)
        settings.desktopSettingsPanel = [factory = desktopSettingsPanelFactory(desktop)] {
            return factory(nullptr);
        };
    settings.openWebPage = _environment.openUrl;
    settings.accountDeletionPage = accountDeletionPage;
    auto *page = new SettingsPage(std::move(settings), _pages);
    connect(_radioControls, &HomeRadioControls::changed, page, &SettingsPage::render);
    if (_environment.radio)
        connect(_environment.radio, &DesktopRadio::changed, page, &SettingsPage::render);
    return page;
}

// Covers a home deleted without an earlier dispose(). If the session was already ended, the call
// only returns the stored future.
OstrelHome::~OstrelHome() {
    dispose();
}

// retire() keeps the gateway alive beyond the home, so a callback can arrive when the home no
// longer exists. Each one therefore tests self and the part it needs, and drops the news if either
// is missing.
LiveGatewayCallbacks OstrelHome::_callbacks() {
    QPointer<OstrelHome> self(this);
    LiveGatewayCallbacks callbacks;
    callbacks.onSnapshot = [self](const LiveSnapshot &snapshot) {
        if (self && self->_state)
            self->_state->handleSnapshot(snapshot);
    };
    callbacks.onSessionReplaced = [self](const QString &message) {
        if (self && self->_state)
            self->_state->_handleSessionReplaced(message);
    };
    callbacks.onAuthenticationFailure = [self](const QString &reason) {
        if (self && self->_state)
            self->_state->_handleAuthenticationFailure(reason);
    };
    callbacks.onRadioAudioDisconnected = [self] {
        if (self && self->_radioControls)
            self->_radioControls->_handleRadioAudioDisconnected();
    };
    // The gateway expects an answer here, so a vanished home replies with an empty optional
    // instead of staying silent.
    callbacks.onChannelPasswordRequired = [self](const QString &message) {
        return self ? self->_requestChannelPassword(message) : noAnswer();
    };
    return callbacks;
}

// Ends the session once, however often it is called. The first call does the work, and later ones
// get the same future.
QFuture<void> OstrelHome::dispose() {
    if (_disposing)
        return *_disposing;
    // The sections come home before anything of the session goes.
    if (_popouts)
        _popouts->dispose();
    // State, radio controls and manual PTT are stopped while _gateway is still set, since all
    // three were built to work with it.
    if (_state)
        _state->unmount();
    if (_radioControls)
        _radioControls->unmount();
    if (_manualPtt)
        _manualPtt->dispose();
    // Shared because retire() finishes the promise long after this function has returned. It is
    // started and its future stored before the handover, so a nested call already finds _disposing
    // set.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    _disposing = done->future();
    // Ownership moves into the unique_ptr and the member is cleared at once. From here the
    // closures that test _gateway see that the session is over.
    std::unique_ptr<LiveGateway> gateway(_gateway);
    _gateway = nullptr;
    // The panel ends its review while the store is still there.
    if (_chatPage)
        _chatPage->render();
    // The move leaves _accountStorage null, which the VOX closures and _showVoxSettings() test
    // before use. The work runs detached, so the home may be deleted before it is done.
    runDetached(retire(std::move(gateway), std::move(_accountStorage), done), "Ending the session");
    return *_disposing;
}

void OstrelHome::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A widget is shown again after being hidden, and this keeps focus and connection to the first
    // time.
    if (_connectScheduled)
        return;
    _connectScheduled = true;
    // The keyboard starts on the button the home is for, once the sign-in
    // screen it replaces has gone.
    QTimer::singleShot(0, this, [this] {
        // Focus is taken only if nobody has it or it lies in this window, so a dialog open in
        // another window keeps the keyboard. With this as the timer's context, the call is dropped
        // if the home is deleted first.
        if (QWidget *focus = QApplication::focusWidget(); !focus || focus->window() == window())
            _dashboard->pttButton()->setFocus(Qt::OtherFocusReason);
    });
    // After the first frame, as the window is already on screen.
    QTimer::singleShot(0, this, [this] { _state->connectGateway(); });
}

void OstrelHome::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Works from the current size, so the bar follows each resize.
    _navigation->applyLayout(DesktopLayout::of(this, QSizeF(size())));
}

// An inactive application, for instance when another window has the focus, matches neither branch
// and the session carries on. Only suspended or hidden counts as a pause.
void OstrelHome::_onApplicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive)
        _state->resumed();
    else if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden)
        _state->paused();
}

// Brings the whole screen in line with the state, including the pages not in front, so switching
// pages shows current content. It takes no arguments and keeps nothing itself, which makes
// repeated calls for one change harmless.
void OstrelHome::_render() {
    const LiveSnapshot &snapshot = _state->snapshot();
    HomeAppBarModel model;
    model.listenOnlyAvailable = snapshot.listenOnlyAvailable();
    model.listenOnly = snapshot.listenOnly();
    model.unseenNotifications = _state->unseenNotificationCount();
    // Set before the avatar, because the picture is looked up for the station stored here.
    model.station = _state->displayedStation();
    model.avatarData = IdentityAvatar::imageDataFor(snapshot, model.station);
    model.presence = _state->presenceStatus();
    model.connected = snapshot.status() == LiveStatus::connected;
    _appBar->render(model);
    _state->requestDisplayedAvatar();
    _navigation->render(_state->pageIndex(), _state->unreadCount());
    _pages->setCurrentIndex(_state->pageIndex());
    _dashboard->render();
    _channelsPage->render();
    _chatPage->render();
    _friendsPage->render();
    _settingsPage->render();
}

// The message is taken by value, as the coroutine goes on after the caller's string may have gone.
QCoro::Task<std::optional<QString>> OstrelHome::_requestChannelPassword(QString message) {
    if (!_state->isMounted())
        co_return std::nullopt;
    // The prompt belongs to the main window, which may lie behind a pop-out, so that window is
    // brought forward first. Both hooks can be unset, and calling an empty std::function would
    // throw.
    const HomePopoutHooks &popouts = _environment.popouts;
    if (popouts.optionsLoaded && popouts.focusHome && popouts.optionsLoaded())
        popouts.focusHome();
    QPointer<OstrelHome> self(this);
    // A prompt right after a password was given says that it was refused.
    const bool refused = _state->_channelPasswordPrompted();
    QCoro::Task<std::optional<QString>> asking = ChannelPasswordDialog::ask(this, message, refused);
    const std::optional<QString> answer = co_await asking;
    // The home may have gone while the dialog was open, hence the test. An empty password counts
    // as no answer for the state, so the next prompt is not taken for a refusal, while the caller
    // still receives exactly what was entered.
    if (self && self->_state)
        self->_state->_channelPasswordAnswered(answer && !answer->isEmpty());
    co_return answer;
}

DesktopBottomSheet *OstrelHome::_showAccountMenu() {
    QPointer<OstrelHome> self(this);
    DesktopBottomSheetOptions options;
    options.isScrollControlled = true;
    options.showDragHandle = true;
    // The builder runs with the sheet at hand, so the menu's handlers can close it. The guard
    // covers a sheet that has already gone by the time an entry is chosen.
    return showDesktopModalBottomSheet(
        [self](DesktopBottomSheet *sheet) -> QWidget * {
            auto *menu = new AccountMenu(*self->_state);
            QPointer<DesktopBottomSheet> guard(sheet);
            const auto close = [guard] {
                if (guard)
                    guard->accept();
            };
            connect(menu, &AccountMenu::profileChosen, self, [self, close] {
                close();
                self->_showProfile();
            });
            // The sheet closes before the identity changes, because the switch leads to this home
            // being replaced. Logging out below keeps the same order.
            connect(menu, &AccountMenu::identityChosen, self, [self, close](const QString &callsign) {
                close();
                self->_state->_switchIdentity(callsign);
            });
            connect(menu, &AccountMenu::presenceChosen, self, [self, close](const QString &status) {
                self->_state->updatePresence(status);
                close();
            });
            connect(menu, &AccountMenu::logOutChosen, self, [self, close] {
                close();
                self->_state->logOut();
            });
            return menu;
        },
        this, options);
}

DesktopBottomSheet *OstrelHome::_showInviteFriends(const QJsonObject &channel) {
    QPointer<OstrelHome> self(this);
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    options.constraints = QSize(640, 430);
    // The channel is copied into the builder, so the caller's object need not last as long as the
    // sheet.
    return showDesktopModalBottomSheet(
        [self, channel](DesktopBottomSheet *) -> QWidget * {
            // The friends are read once, when the sheet is built.
            auto *sheet = new InviteFriendsSheet(channel, self->_state->snapshot().friends());
            connect(sheet, &InviteFriendsSheet::inviteChosen, self,
                    [self](const QString &id, const QString &name) {
                        if (self)
                            self->_state->inviteFriendToChannel(id, name);
                    });
            return sheet;
        },
        this, options);
}

DesktopBottomSheet *OstrelHome::_showNotifications() {
    return _actions->_showNotifications();
}

QWidget *OstrelHome::_panelHost() {
    // While the settings page is popped out, its panels open over that window, where the user
    // pressed the button. In all other cases they open over the home.
    if (_popouts && _popouts->window() && _popouts->page() == HomeState::SettingsPage)
        return _popouts->navigatorContext();
    return this;
}

QCoro::Task<> OstrelHome::_showIdentification() {
    QPointer<OstrelHome> self(this);
    QPointer<IdentificationController> controller =
        _gateway ? IdentificationController::of(*_gateway) : nullptr;
    if (!controller)
        co_return;
    // The session can end during this wait, so home, controller and state are checked again before
    // a panel is opened. The home is tested first because _state is reached through it.
    QCoro::Task<> synchronizing = controller->synchronize();
    co_await synchronizing;
    if (!self || !controller || !_state->isMounted())
        co_return;
    IdentificationPanel::Environment environment;
    environment.controller = controller;
    environment.clock = _environment.clock;
    QCoro::Task<> showing = showIdentificationPanel(_panelHost(), environment);
    co_await showing;
}

QCoro::Task<> OstrelHome::_showVoxSettings() {
    // The storage is null after dispose(), so a late request ends here without a sheet.
    if (!_voxSettings || !_accountStorage)
        co_return;
    QCoro::Task<> showing = _voxSettings->_showVoxSettings(_accountStorage->preferences());
    co_await showing;
}

QCoro::Task<> OstrelHome::_showManualPtt() {
    // There is no manual PTT when the home was built without preferences, and then there is
    // nothing to set up.
    if (!_manualPtt)
        co_return;
    QCoro::Task<> showing = showManualPttPanel(this, _manualPtt);
    co_await showing;
}

// Makes the pop-out hooks for a home that was given none. They are created before _popouts exists,
// so each looks it up when called, and open answers false until then.
HomePopoutHooks OstrelHome::_popoutHooks() {
    QPointer<OstrelHome> self(this);
    QPointer<DesktopPreferences> preferences(_environment.desktopPreferences);
    HomePopoutHooks hooks;
    // Reads the option at each call, so a change in the settings takes effect without new hooks.
    hooks.enabled = [preferences] { return preferences && preferences->value().popouts(); };
    hooks.open = [self](int page) {
        return self && self->_popouts ? self->_popouts->open(page) : notOpened();
    };
    hooks.closeAll = [self] {
        if (self && self->_popouts)
            self->_popouts->closeAll();
    };
    hooks.optionsLoaded = [preferences] { return preferences && preferences->loaded(); };
    hooks.focusHome = [preferences] {
        if (preferences)
            runDetached(preferences->focusHome(), "Bringing the Home window forward");
    };
    return hooks;
}

// The page gets the snapshot as it stands when the profile is opened.
DesktopBottomSheet *OstrelHome::_showProfile() {
    ProfilePage::Environment environment;
    environment.gateway = _peopleGateway.get();
    environment.clock = _environment.clock;
    return showProfilePage(this, environment, _state->snapshot());
}

} // namespace ostrel
