/*
 * Holds what the home screen shows and turns live snapshots and user actions into gateway calls,
 * preference writes and signals. handleSnapshot is the way in for live data: it replaces
 * _snapshot, brings favourites, the selected channel and the notification switches into line with
 * it, and emits a signal. The user's actions then read that snapshot to decide what to ask of the
 * gateway. Values loaded by start serve until a snapshot brings the server's own. The gateway, the
 * account storage and the preferences may each be absent, and _mounted turns actions away once the
 * screen is gone.
 */
#include "app/screens/home_state.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/account_storage.h"
#include "app/screens/home_gateway.h"

#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace ostrel {
namespace {

const QString favoritesName = QStringLiteral("channels.favorites");
const QString localMutesName = QStringLiteral("localAudioMutes");
const QString notificationPrefix = QStringLiteral("ostrel.notification.");
const QString notificationSoundPrefix = QStringLiteral("ostrel.notification.sound.");

// A QSet has no fixed order; sorting makes equal sets give the same stored and sent list.
QStringList sorted(const QSet<QString> &set) {
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// Awaits the write just to log a false result; nothing is retried. Taking the task by value keeps
// it alive in this frame until it is done.
QCoro::Task<> discard(QCoro::Task<bool> write) {
    const bool written = co_await write;
    if (!written)
        qCDebug(lcGateway) << "An account preference was not written (account closed)";
}

// Gives the key by which a notification is remembered as seen. A friend item without a request id
// falls back to its name. The prefix, as in "ownership:7", keeps a channel id apart from the plain
// ids of other kinds.
QString notificationKey(const QJsonObject &item, const QString &kind) {
    if (kind == QLatin1String("friend")) {
        const QString request = json::text(item, QLatin1String("request_id"));
        return request.isEmpty() ? json::text(item, QLatin1String("name")) : request;
    }
    if (kind == QLatin1String("ownership"))
        return QStringLiteral("ownership:") + json::text(item, QLatin1String("channel_id"));
    return json::text(item, QLatin1String("id"));
}

} // namespace

HomeState::HomeState(SignInHandOver home, Environment environment, QObject *parent)
    : QObject(parent), _home(std::move(home)), _environment(std::move(environment)) {}

const QStringList &HomeState::notificationKinds() {
    static const QStringList kinds{QStringLiteral("chat"), QStringLiteral("ptt_start"),
                                   QStringLiteral("ptt_queue"), QStringLiteral("rx_end"),
                                   QStringLiteral("error")};
    return kinds;
}

// Any kind but "rx_end" is on by default, an unknown one included.
bool HomeState::notificationDefault(const QString &kind) {
    return kind != QLatin1String("rx_end");
}

QString HomeState::notificationSwitchKey(const QString &kind) {
    return notificationPrefix + kind;
}

QString HomeState::notificationSoundKey(const QString &kind) {
    return notificationSoundPrefix + kind;
}

// The server's switch wins, then the stored one, then the default. If the server's map lacks
// "chat" and false is stored, the result is false; with neither value "chat" is on.
bool HomeState::notificationEnabled(const QString &kind, const std::optional<LiveSwitchMap> &serverSettings,
                                    std::optional<bool> stored) {
    if (serverSettings && serverSettings->contains(kind))
        return serverSettings->value(kind);
    return stored.value_or(notificationDefault(kind));
}

// Flattens the switches into text such as "chat:true|error:false", which handleSnapshot compares
// with the last one to notice a change.
QString HomeState::notificationSignature(const LiveSwitchMap &settings) {
    QStringList parts;
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        parts.append(it.key() + QLatin1Char(':') +
                     (it.value() ? QLatin1String("true") : QLatin1String("false")));
    return parts.join(QLatin1Char('|'));
}

QString HomeState::identityRoleLabel(const QString &role) {
    // An empty role counts as "user"; a role not known here is returned as it stands.
    const QString value = role.isEmpty() ? QStringLiteral("user") : role;
    if (value == QLatin1String("user"))
        return QStringLiteral("Personal Station");
    if (value == QLatin1String("link"))
        return QStringLiteral("Link");
    if (value == QLatin1String("repeater"))
        return QStringLiteral("Repeater");
    return value;
}

QStringList HomeState::notificationKeys(const LiveSnapshot &snapshot) {
    QStringList keys;
    // Entries that are not JSON objects are skipped, so there can be fewer keys than entries.
    const auto collect = [&keys](const QJsonArray &items, const QString &kind) {
        for (const QJsonValue &value : items) {
            if (value.isObject())
                keys.append(notificationKey(value.toObject(), kind));
        }
    };
    collect(snapshot.friendNotifications(), QStringLiteral("friend"));
    collect(snapshot.channelLinkNotifications(), QStringLiteral("link"));
    collect(snapshot.channelStaffNotifications(), QStringLiteral("staff"));
    collect(snapshot.channelOwnershipNotifications(), QStringLiteral("ownership"));
    collect(snapshot.channelInvitationNotifications(), QStringLiteral("invitation"));
    return keys;
}

// Gives no plan while a switch is under way, when the station is already active, or when no
// identity has the callsign. Callsigns are compared without regard to case. The plan carries the
// callsign in upper case and the role in lower case, so stored values have one form.
std::optional<IdentitySwitchPlan> HomeState::planIdentitySwitch(const QString &callsign,
                                                                const QString &activeStation,
                                                                const QList<QJsonObject> &identities,
                                                                bool switching) {
    if (switching || callsign.compare(activeStation, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    for (const QJsonObject &identity : identities) {
        if (json::text(identity, QLatin1String("callsign")).compare(callsign, Qt::CaseInsensitive) != 0)
            continue;
        IdentitySwitchPlan plan;
        plan.identity = identity;
        plan.role = json::text(identity, QLatin1String("role")).toLower();
        plan.callsign = callsign.toUpper();
        plan.leavesRadioMode = !isRadioGatewayIdentity(callsign);
        return plan;
    }
    return std::nullopt;
}

void HomeState::start() {
    // Mutes and notification switches go on to the gateway as they load. Favourites are held back
    // until a snapshot with loaded preferences tells whether the server has its own.
    _loadFavoriteChannels();
    _loadLocalAudioMutes();
    _loadNotificationSettings();
}

void HomeState::connectGateway() {
    if (!_mounted || !_environment.gateway)
        return;
    // Without a password or a session token there is nothing to sign in with.
    if (_home.password.isEmpty() && _home.sessionToken.isEmpty())
        return;
    // A fresh password sign-in takes over an existing session of the station;
    // a restored session does not.
    _environment.gateway->connect(_home.identifier, _home.password, _home.sessionToken, _home.stationCallsign,
                                  !_home.password.isEmpty());
}

void HomeState::handleSnapshot(const LiveSnapshot &snapshot) {
    if (!_mounted)
        return;
    // Levels are published many times a second while audio flows.
    const bool levelsMoved =
        snapshot.txLevel() != _snapshot.txLevel() || snapshot.rxLevel() != _snapshot.rxLevel();
    // copyWith puts the new levels into the old snapshot; if the result equals the new one,
    // nothing else moved and the costlier changed signal is spared. A snapshot that moves a level
    // and the channel together fails the comparison and takes the full path.
    if (levelsMoved &&
        _snapshot.copyWith({.txLevel = snapshot.txLevel(), .rxLevel = snapshot.rxLevel()}) == snapshot) {
        _snapshot = snapshot;
        Q_EMIT levelsChanged();
        return;
    }
    // Taken before _snapshot is replaced, since the steps below must tell a newly joined channel
    // from an unchanged one.
    const QString previousChannelId = _snapshot.channelId();
    _snapshot = snapshot;
    _pttNotice.published(snapshot);
    // A password prompt after a join or a lost connection starts afresh.
    if (snapshot.channelId() != previousChannelId || snapshot.status() != LiveStatus::connected)
        _channelPasswordGiven = false;

    if (snapshot.preferencesLoaded()) {
        const QStringList server = snapshot.favoriteChannelIds();
        // The first snapshot with loaded preferences settles who owns the favourites. Local a and
        // b against an empty server list are sent up; against a server list with c they are
        // replaced by c. From then on the server's list is taken as it is, even when empty.
        if (_favoritesSynced) {
            _favoriteChannelIds = QSet<QString>(server.cbegin(), server.cend());
        } else {
            _favoritesSynced = true;
            if (!server.isEmpty() || _favoriteChannelIds.isEmpty())
                _favoriteChannelIds = QSet<QString>(server.cbegin(), server.cend());
            else if (_environment.gateway)
                // Favourites kept here before the server stored them.
                _environment.gateway->updateFavoriteChannelIds(sorted(_favoriteChannelIds));
            // The map is looked up by upper-case callsign. A last channel replaces an earlier
            // selection, while the first dashboard channel just fills an empty one.
            const QString last = snapshot.lastChannelIds().value(snapshot.activeStation().toUpper());
            if (!last.isEmpty())
                _selectedChannelId = last;
            else if (_selectedChannelId.isEmpty() && !snapshot.dashboardChannelIds().isEmpty())
                _selectedChannelId = snapshot.dashboardChannelIds().constFirst();
        }
    }

    // A newly joined channel becomes the selection. Otherwise a selection that is no longer listed
    // falls back to the connected channel, or to nothing when there is none.
    if (!snapshot.channelId().isEmpty() && snapshot.channelId() != previousChannelId) {
        _selectedChannelId = snapshot.channelId();
    } else if (!_selectedChannelId.isEmpty()) {
        const bool listed = std::any_of(
            snapshot.channels().begin(), snapshot.channels().end(), [this](const QJsonValue &channel) {
                return json::text(json::map(channel), QLatin1String("channel_id")) == _selectedChannelId;
            });
        if (!listed)
            _selectedChannelId = snapshot.channelId();
    }

    if (const auto &settings = snapshot.notificationSettings()) {
        // Keeps the writes and gateway calls below to snapshots in which a switch really changed.
        const QString signature = notificationSignature(*settings);
        if (signature != _notificationSignature) {
            _notificationSignature = signature;
            QSet<QString> enabled;
            for (auto it = settings->constBegin(); it != settings->constEnd(); ++it) {
                if (it.value())
                    enabled.insert(it.key());
            }
            if (_environment.gateway)
                _environment.gateway->configureNotifications(enabled);
            // Stored first, so the same switches hold at a later start before the server has
            // answered. The reload then reads the new _snapshot, fills in kinds the server left
            // out and sets the sound outputs.
            _saveServerNotificationSettings(*settings);
            _loadNotificationSettings();
        }
    }
    Q_EMIT changed();
}

void HomeState::_loadFavoriteChannels() {
    if (!_environment.accountStorage)
        return;
    const std::optional<QStringList> stored =
        _environment.accountStorage->preferences().getStringList(favoritesName);
    // Once the server's favourites are in, mixing in the stored ones could bring back channels
    // removed elsewhere.
    if (_favoritesSynced || !stored)
        return;
    for (const QString &id : *stored)
        _favoriteChannelIds.insert(id);
}

void HomeState::_toggleFavoriteChannel(const QString &channelId) {
    if (channelId.isEmpty() || !_mounted)
        return;
    // QSet::remove tells whether the id was present, so one call either removes it or shows that
    // it has to be added.
    if (!_favoriteChannelIds.remove(channelId))
        _favoriteChannelIds.insert(channelId);
    const QStringList list = sorted(_favoriteChannelIds);
    // Kept locally as well as sent, so the next start has favourites before the server answers.
    _saveFavorites(list);
    if (_environment.gateway)
        _environment.gateway->updateFavoriteChannelIds(list);
    Q_EMIT changed();
}

void HomeState::_saveFavorites(const QStringList &list) {
    if (_environment.accountStorage)
        runDetached(discard(_environment.accountStorage->preferences().setStringList(favoritesName, list)),
                    "Saving favourite channels");
}

void HomeState::_loadLocalAudioMutes() {
    if (!_environment.accountStorage)
        return;
    const QStringList stored =
        _environment.accountStorage->preferences().getStringList(localMutesName).value_or(QStringList());
    // Cleared first, so loading again does not keep mutes that are no longer stored.
    _localAudioMutes.clear();
    for (const QString &callsign : stored)
        _localAudioMutes.insert(callsign.toUpper());
    // The gateway is told just of the muted stations; no call goes out for the others.
    if (_environment.gateway) {
        for (const QString &callsign : sorted(_localAudioMutes))
            _environment.gateway->setStationAudioMuted(callsign, true);
    }
}

void HomeState::toggleLocalAudioMute(const QString &callsign) {
    // Mutes are kept by the result of baseCallsign, so callsign forms that share it are muted
    // together. An empty result is ignored.
    const QString base = baseCallsign(callsign);
    if (base.isEmpty() || !_mounted)
        return;
    // Worked out before the set changes, so the set and the gateway get the same answer.
    const bool muted = !_localAudioMutes.contains(base);
    if (muted)
        _localAudioMutes.insert(base);
    else
        _localAudioMutes.remove(base);
    if (_environment.gateway)
        _environment.gateway->setStationAudioMuted(base, muted);
    _saveLocalAudioMutes();
    Q_EMIT changed();
}

void HomeState::_saveLocalAudioMutes() {
    if (_environment.accountStorage)
        runDetached(discard(_environment.accountStorage->preferences().setStringList(
                        localMutesName, sorted(_localAudioMutes))),
                    "Saving local audio mutes");
}

std::optional<bool> HomeState::_storedNotificationSetting(const QString &kind) const {
    if (!_environment.accountStorage)
        return std::nullopt;
    return _environment.accountStorage->preferences().getBool(notificationPrefix + kind);
}

void HomeState::_saveServerNotificationSettings(const LiveSwitchMap &settings) {
    if (!_environment.accountStorage)
        return;
    ScopedPreferences preferences = _environment.accountStorage->preferences();
    // Each switch is written by a detached task of its own, under the key that
    // _storedNotificationSetting reads.
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        runDetached(discard(preferences.setBool(notificationPrefix + it.key(), it.value())),
                    "Saving notification settings");
}

// Walks notificationKinds, not the server's map: a kind the server leaves out still gets its
// stored value or default, and a kind unknown here is dropped.
QStringList HomeState::enabledNotificationKinds() const {
    QStringList enabled;
    const auto &settings = _snapshot.notificationSettings();
    for (const QString &kind : notificationKinds()) {
        if (notificationEnabled(kind, settings, _storedNotificationSetting(kind)))
            enabled.append(kind);
    }
    return enabled;
}

void HomeState::_loadNotificationSettings() {
    const QStringList enabled = enabledNotificationKinds();
    QSet<QString> withSound;
    for (const QString &kind : enabled) {
        const QVariant sound = _environment.preferences
                                   ? _environment.preferences->value(notificationSoundPrefix + kind)
                                   : QVariant();
        // Sound is off just for a stored value that reads as false; a missing one means sound.
        // Kinds that are switched off are not looked at, so they get no sound either.
        if (!(sound.isValid() && !sound.toBool()))
            withSound.insert(kind);
    }
    if (!_environment.gateway)
        return;
    _environment.gateway->configureNotifications(QSet<QString>(enabled.cbegin(), enabled.cend()));
    _environment.gateway->configureNotificationOutputs(withSound);
}

// Shows a page in the main window, or in a window of its own when pop-outs are on and the page is
// Channels or later. In that case the main window goes to Home first and moves on to the page
// itself if the pop-out fails.
QCoro::Task<> HomeState::_selectPage(int index) {
    if (index < HomePage || index > SettingsPage || !_mounted)
        co_return;
    QPointer<HomeState> self(this);
    // A copy, so the hooks and what they captured last while open is awaited, even if this object
    // is destroyed meanwhile.
    const HomePopoutHooks popouts = _environment.popouts;
    if (popouts.enabled && popouts.open && popouts.enabled() && index >= ChannelsPage) {
        _showPage(HomePage);
        bool opened = false;
        try {
            opened = co_await popouts.open(index);
        } catch (const std::exception &e) {
            qCWarning(lcGateway) << "Pop-out failed:" << e.what();
        }
        if (!self || !self->_mounted)
            co_return;
        if (opened)
            co_return;
        // An exception and a false result are treated alike: the pop-outs are closed, the user is
        // told and the page appears in the main window.
        if (popouts.closeAll)
            popouts.closeAll();
        Q_EMIT notice(popoutFailureNotice());
    }
    _showPage(index);
    if (popouts.optionsLoaded && popouts.focusHome && popouts.optionsLoaded())
        popouts.focusHome();
}

void HomeState::_showPage(int index) {
    // Asking for the page already shown emits nothing, so callers that changed something else have
    // to emit changed themselves.
    if (_pageIndex == index)
        return;
    _pageIndex = index;
    Q_EMIT pageChanged(index);
    Q_EMIT changed();
}

void HomeState::openChannelOnDashboard(const QString &channelId) {
    // Set before the page moves, so receivers of pageChanged already see the new selection. The
    // changed at the end covers the case where Home was showing and _showPage stayed silent.
    _selectedChannelId = channelId;
    runDetached(_selectPage(HomePage), "Page selection");
    Q_EMIT changed();
}

std::optional<QJsonObject> HomeState::_dashboardChannel() const {
    // The selected channel goes before the connected one. Nothing is returned if both are empty or
    // the channel is not in the snapshot's list.
    const QString id = _selectedChannelId.isEmpty() ? _snapshot.channelId() : _selectedChannelId;
    if (id.isEmpty())
        return std::nullopt;
    for (const QJsonObject &channel : json::maps(_snapshot.channels())) {
        if (json::text(channel, QLatin1String("channel_id")) == id)
            return channel;
    }
    return std::nullopt;
}

void HomeState::_toggleDashboardChannel() {
    // Leaves the dashboard's channel if it is the connected one and joins it otherwise. With "a"
    // connected and "b" selected it asks to join "b" and sends no leave for "a". With no channel
    // to act on, it opens the Channels page.
    const QString id = _selectedChannelId.isEmpty() ? _snapshot.channelId() : _selectedChannelId;
    if (id.isEmpty()) {
        runDetached(_selectPage(ChannelsPage), "Page selection");
        return;
    }
    if (!_environment.gateway)
        return;
    if (id == _snapshot.channelId())
        _environment.gateway->leaveChannel(id);
    else
        _environment.gateway->joinChannel(id);
}

void HomeState::_openDashboardChannelChat() {
    const std::optional<QJsonObject> channel = _dashboardChannel();
    if (!channel)
        return;
    const QString id = json::text(*channel, QLatin1String("channel_id"));
    // The audio test channel is left out, so no chat opens for it.
    if (id == audioTestChannelId())
        return;
    QString name = json::str(*channel, QLatin1String("name"));
    if (name.isEmpty())
        name = QStringLiteral("Channel");
    runDetached(_selectPage(ChatPage), "Page selection");
    // Does not wait for the page: with pop-outs on, the chat window may still be opening when this
    // arrives.
    Q_EMIT openChannelChatRequested(id, name);
}

void HomeState::_openPrivateChat(const QString &callsign) {
    const QString base = baseCallsign(callsign);
    if (base.isEmpty())
        return;
    runDetached(_selectPage(ChatPage), "Page selection");
    Q_EMIT openPrivateChatRequested(base);
}

bool HomeState::nightMode() const {
    return _environment.nightMode && _environment.nightMode();
}

void HomeState::_setNightMode(bool value) {
    if (!_mounted || !_environment.setNightMode)
        return;
    _environment.setNightMode(value);
    Q_EMIT changed();
}

void HomeState::_inviteFriendsToDashboardChannel() {
    if (!_mounted)
        return;
    if (const std::optional<QJsonObject> channel = _dashboardChannel())
        Q_EMIT inviteFriendsRequested(*channel);
}

void HomeState::inviteFriendToChannel(const QString &channelId, const QString &name) {
    if (!_mounted || channelId.isEmpty() || name.isEmpty() || !_environment.gateway)
        return;
    _environment.gateway->inviteFriendToChannel(channelId, name);
    // Follows the request at once, since the gateway call returns no result to wait for.
    Q_EMIT notice(invitationSentNotice(name));
}

bool HomeState::openChannelPlans() {
    // Stops at the first thing lacking: no opener, no page address or an opener that returns false
    // all lead to the same notice.
    const bool opened = _environment.openUrl && !_environment.channelPlansPage.isEmpty() &&
                        _environment.openUrl(_environment.channelPlansPage);
    if (!opened)
        Q_EMIT notice(websiteFailureNotice());
    return opened;
}

void HomeState::pttPressChanged(bool pressed) {
    if (pressed)
        _pttNotice.pressed(_snapshot);
    else
        _pttNotice.released(_snapshot);
    // The press is recorded even after unmounting; just the signal is held back.
    if (_mounted)
        Q_EMIT changed();
}

bool HomeState::_channelPasswordPrompted() {
    // Reads and clears the flag in one step, so a given password counts for one prompt. True means
    // one was given since the flag was last cleared, which handleSnapshot also does on a channel
    // change or a lost connection.
    return std::exchange(_channelPasswordGiven, false);
}

void HomeState::_channelPasswordAnswered(bool gavePassword) {
    _channelPasswordGiven = gavePassword;
}

void HomeState::toggleListenOnly() {
    if (_mounted && _environment.gateway && _snapshot.listenOnlyAvailable())
        _environment.gateway->toggleListenOnly();
}

// Compares the current snapshot's keys with the seen ones: three keys of which one was seen give
// 2.
int HomeState::unseenNotificationCount() const {
    int unseen = 0;
    for (const QString &key : notificationKeys(_snapshot)) {
        if (!_seenNotificationKeys.contains(key))
            ++unseen;
    }
    return unseen;
}

void HomeState::markNotificationsSeen() {
    // Keys are added to the set and do not replace it, so an item that goes away and returns under
    // the same key stays seen.
    for (const QString &key : notificationKeys(_snapshot))
        _seenNotificationKeys.insert(key);
    Q_EMIT changed();
}

void HomeState::setUnreadCount(int count) {
    if (count == _unreadCount)
        return;
    _unreadCount = count;
    Q_EMIT changed();
}

QString HomeState::displayedStation() const {
    // Until a snapshot names the active station, the one from the sign-in is shown.
    return _snapshot.activeStation().isEmpty() ? _home.stationCallsign : _snapshot.activeStation();
}

void HomeState::requestDisplayedAvatar() {
    const QString station = displayedStation().toUpper();
    // Lets one request through per station, and that only while connected and without an avatar in
    // the snapshot. Repeated calls before the answer arrives stop at _avatarsRequested.
    if (!_mounted || !_environment.gateway || station.isEmpty() ||
        _snapshot.status() != LiveStatus::connected || _snapshot.avatars().contains(station) ||
        _avatarsRequested.contains(station))
        return;
    _avatarsRequested.insert(station);
    _environment.gateway->requestAvatar(station);
}

// The station's own entry in the snapshot wins if it has a status. With no entry, or an empty
// status, the presence last chosen here is returned.
QString HomeState::presenceStatus() const {
    const QString station = displayedStation();
    for (const QJsonObject &entry : json::maps(_snapshot.stations())) {
        if (json::text(entry, QLatin1String("callsign")).compare(station, Qt::CaseInsensitive) == 0) {
            const QString status = json::str(entry, QLatin1String("status")).toLower();
            if (!status.isEmpty())
                return status;
        }
    }
    return _chosenPresence;
}

void HomeState::updatePresence(const QString &status) {
    if (!_mounted)
        return;
    // Kept so presenceStatus has an answer while the station list carries no status for this
    // station.
    _chosenPresence = status;
    if (_environment.gateway)
        _environment.gateway->updatePresence(status);
    Q_EMIT changed();
}

QJsonArray HomeState::menuIdentities() const {
    // With fewer than two identities the snapshot offers nothing to switch to, so the list from
    // the sign-in is used.
    if (_snapshot.identities().size() >= 2)
        return _snapshot.identities();
    QJsonArray identities;
    for (const QJsonObject &identity : _home.identities)
        identities.append(identity);
    return identities;
}

// Does not reconnect by itself: it stores the choice and sends out a copy of the sign-in data with
// the new callsign, leaving the switch to the receiver.
void HomeState::_switchIdentity(const QString &callsign) {
    if (!_mounted)
        return;
    const std::optional<IdentitySwitchPlan> plan =
        planIdentitySwitch(callsign, displayedStation(), _home.identities, _switchingIdentity);
    if (!plan)
        return;
    // Set before anything is written and not cleared here, so a second request during the switch
    // gets no plan.
    _switchingIdentity = true;
    QSettings *preferences = _environment.preferences;
    if (preferences && !plan->role.isEmpty())
        preferences->setValue(QStringLiteral("ostrel.login.stationRole"), plan->role);
    // "cos" is offered to gateway identities alone, so a stored one becomes "manual" when moving
    // to another kind of station. A stored "vox" stays.
    if (preferences && plan->leavesRadioMode &&
        preferences->value(QStringLiteral("ostrel.android.pttTrigger")).toString() == QLatin1String("cos"))
        preferences->setValue(QStringLiteral("ostrel.android.pttTrigger"), QStringLiteral("manual"));
    if (preferences) {
        preferences->setValue(QStringLiteral("ostrel.login.lastIdentity"), plan->callsign);
        // Written out before the signal, so the receiver starts from the stored new identity.
        preferences->sync();
    }
    SignInHandOver next = _home;
    next.stationCallsign = plan->callsign;
    Q_EMIT identitySwitchRequested(next);
}

void HomeState::_endSession(const QString &message) {
    // A replaced session, a failed sign-in and a log-out all end here, and the first one wins. If
    // an authentication failure follows a log-out, one request goes out, with the log-out's empty
    // message.
    if (_sessionEnded)
        return;
    _sessionEnded = true;
    Q_EMIT sessionEndRequested(message);
}

void HomeState::_handleSessionReplaced(const QString &message) {
    _endSession(message);
}

void HomeState::_handleAuthenticationFailure(const QString &reason) {
    _endSession(authenticationFailureMessage(reason));
}

void HomeState::logOut() {
    _endSession(QString());
}

// Like paused, this reaches the gateway just while the screen is mounted.
void HomeState::resumed() {
    if (_mounted && _environment.gateway)
        _environment.gateway->resumeConnection();
}

void HomeState::paused() {
    if (_mounted && _environment.gateway)
        _environment.gateway->maintainBackgroundConnection();
}

} // namespace ostrel
