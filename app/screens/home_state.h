#pragma once

#include "app/live/live_snapshot.h"
#include "app/live/sign_in_controller.h"
#include "app/screens/dashboard_presentation.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QSettings;

namespace ostrel {

class AccountScopedStorage;
class HomeGateway;

// The pop-out window control as page selection uses it. Without it (or while
// `enabled` answers false) every page shows in the main window.
struct HomePopoutHooks {
    std::function<bool()> enabled;
    // Opens `page` (1..4) in the pop-out; false or an error when it could not.
    std::function<QCoro::Task<bool>(int page)> open;
    std::function<void()> closeAll;
    // The desktop host answered the options request at start.
    std::function<bool()> optionsLoaded;
    // Brings the main window forward.
    std::function<void()> focusHome;
};

// The identity switch decided for a callsign: what is stored and what the next
// home is built with.
struct IdentitySwitchPlan {
    QJsonObject identity;
    // Lower-case role of the identity ("" when it has none).
    QString role;
    // The upper-case callsign the next home operates as.
    QString callsign;
    // A personal identity cannot stay in COS mode or keep Radio TX on.
    bool leavesRadioMode = false;
};

// The home screen's state beyond presentation: favourites, local mutes,
// notification settings, the dashboard channel, the selected page, seen
// notifications, unread count, identity switch and session endings. The home
// widget renders it; tests drive it without a display.
class HomeState : public QObject {
    Q_OBJECT
public:
    struct Environment {
        HomeGateway *gateway = nullptr;
        AccountScopedStorage *accountStorage = nullptr;
        // The plain (device-wide) preference store.
        QSettings *preferences = nullptr;
        HomePopoutHooks popouts;
        // The root's night mode.
        std::function<bool()> nightMode;
        std::function<void(bool)> setNightMode;
        // Opens a web page in the browser; false when that failed.
        std::function<bool(const QUrl &)> openUrl;
        // The service's channel plans page.
        QUrl channelPlansPage;
    };

    enum Page { HomePage = 0, ChannelsPage = 1, FriendsPage = 2, ChatPage = 3, SettingsPage = 4 };

    static QString audioTestChannelId() { return QStringLiteral("chn_audio_test"); }
    static QString popoutFailureNotice() {
        return QStringLiteral("The pop-out could not be opened. Showing this section in Home.");
    }
    static QString authenticationFailureMessage(const QString &reason) {
        return QStringLiteral("Your saved session is no longer valid. Please sign in again.\n\n") + reason;
    }
    static QString websiteFailureNotice() { return QStringLiteral("Could not open the Ostrel website."); }
    static QString invitationSentNotice(const QString &name) {
        return QStringLiteral("Invitation sent to ") + name;
    }

    HomeState(SignInHandOver home, Environment environment, QObject *parent = nullptr);

    const SignInHandOver &home() const { return _home; }
    const LiveSnapshot &snapshot() const { return _snapshot; }
    int pageIndex() const { return _pageIndex; }
    QString selectedChannelId() const { return _selectedChannelId; }
    const QSet<QString> &favoriteChannelIds() const { return _favoriteChannelIds; }
    bool favoritesSynced() const { return _favoritesSynced; }
    const QSet<QString> &localAudioMutes() const { return _localAudioMutes; }
    const QSet<QString> &seenNotificationKeys() const { return _seenNotificationKeys; }
    int unreadCount() const { return _unreadCount; }
    bool sessionEnded() const { return _sessionEnded; }
    bool switchingIdentity() const { return _switchingIdentity; }
    bool isMounted() const { return _mounted; }

    // Loads favourites, local mutes and notification settings.
    void start();
    // Connects the gateway when the home has a password or a session token.
    void connectGateway();
    // Nothing reaches the gateway or the screen any more.
    void unmount() { _mounted = false; }

    void handleSnapshot(const LiveSnapshot &snapshot);

    // Favourites and local mutes.
    void _loadFavoriteChannels();
    void _toggleFavoriteChannel(const QString &channelId);
    void _loadLocalAudioMutes();
    void toggleLocalAudioMute(const QString &callsign);

    // Notification settings.
    void _loadNotificationSettings();
    // The kinds enabled now, in the order chat, ptt_start, ptt_queue, rx_end, error.
    QStringList enabledNotificationKinds() const;

    // Pages and the dashboard channel.
    QCoro::Task<> _selectPage(int index);
    void openChannelOnDashboard(const QString &channelId);
    std::optional<QJsonObject> _dashboardChannel() const;
    void _toggleDashboardChannel();
    void _openDashboardChannelChat();
    void _openPrivateChat(const QString &callsign);

    // Night mode, from the dashboard's channel menu.
    bool nightMode() const;
    void _setNightMode(bool value);
    // Asks for the invitation sheet of the dashboard channel (when there is one).
    void _inviteFriendsToDashboardChannel();
    void inviteFriendToChannel(const QString &channelId, const QString &name);
    // Opens the channel plans page; false (and the notice) when the browser did not open it.
    bool openChannelPlans();

    // The manual push-to-talk press (button or hotkey) went down or up.
    void pttPressChanged(bool pressed);
    // The notice by the PTT button.
    QString pttNoticeText() const { return _pttNotice.text(_snapshot); }

    // The channel password prompt: true when this prompt follows a password
    // that was just given, so the gateway refused it.
    bool _channelPasswordPrompted();
    void _channelPasswordAnswered(bool gavePassword);

    // App bar.
    void toggleListenOnly();
    int unseenNotificationCount() const;
    void markNotificationsSeen();
    void setUnreadCount(int count);
    // The station shown in the app bar: the active one, else the home's.
    QString displayedStation() const;
    // Asks once per home for the displayed station's avatar while connected without one.
    void requestDisplayedAvatar();
    QString presenceStatus() const;
    void updatePresence(const QString &status);
    // The identities the account menu lists.
    QJsonArray menuIdentities() const;

    // Identity switch and session endings.
    void _switchIdentity(const QString &callsign);
    void _handleSessionReplaced(const QString &message);
    void _handleAuthenticationFailure(const QString &reason);
    void logOut();

    // Application lifecycle.
    void resumed();
    void paused();

    // Rules, also used by the widgets.
    static const QStringList &notificationKinds();
    static bool notificationDefault(const QString &kind);
    // The account-scoped enabled switch and the plain sound switch of a kind.
    static QString notificationSwitchKey(const QString &kind);
    static QString notificationSoundKey(const QString &kind);
    // Whether a kind alerts: the server's switch when it sends one, else the
    // stored one, else the default.
    static bool notificationEnabled(const QString &kind, const std::optional<LiveSwitchMap> &serverSettings,
                                    std::optional<bool> stored);
    // kind ":" value, joined with "|".
    static QString notificationSignature(const LiveSwitchMap &settings);
    static QString identityRoleLabel(const QString &role);
    // Keys of every notification in the snapshot, in panel order.
    static QStringList notificationKeys(const LiveSnapshot &snapshot);
    static std::optional<IdentitySwitchPlan> planIdentitySwitch(const QString &callsign,
                                                                const QString &activeStation,
                                                                const QList<QJsonObject> &identities,
                                                                bool switching);

Q_SIGNALS:
    void changed();
    // Only the transmit or receive level moved; nothing but the meter reads them.
    void levelsChanged();
    void pageChanged(int index);
    void notice(const QString &text);
    // Log out (empty message), session replaced, authentication failure.
    void sessionEndRequested(const QString &message);
    void identitySwitchRequested(const ostrel::SignInHandOver &next);
    // The chat page should open this thread once it exists.
    void openChannelChatRequested(const QString &channelId, const QString &name);
    void openPrivateChatRequested(const QString &callsign);
    // The dashboard channel's invitation sheet should open.
    void inviteFriendsRequested(const QJsonObject &channel);

private:
    void _showPage(int index);
    void _endSession(const QString &message);
    void _saveFavorites(const QStringList &sorted);
    void _saveLocalAudioMutes();
    void _saveServerNotificationSettings(const LiveSwitchMap &settings);
    std::optional<bool> _storedNotificationSetting(const QString &kind) const;

    SignInHandOver _home;
    Environment _environment;
    bool _mounted = true;
    LiveSnapshot _snapshot;
    int _pageIndex = HomePage;
    QString _selectedChannelId;
    QSet<QString> _favoriteChannelIds;
    bool _favoritesSynced = false;
    QSet<QString> _localAudioMutes;
    QSet<QString> _seenNotificationKeys;
    QString _notificationSignature;
    int _unreadCount = 0;
    bool _sessionEnded = false;
    bool _switchingIdentity = false;
    QString _chosenPresence = QStringLiteral("available");
    QSet<QString> _avatarsRequested;
    dashboard::PttNotice _pttNotice;
    bool _channelPasswordGiven = false;
};

} // namespace ostrel
