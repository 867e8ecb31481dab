/*
 * Drives HomeState through its public and underscore-prefixed methods and checks what comes out:
 * getters, signals, stored settings and the text lines that RecordingHomeGateway keeps for gateway
 * calls. Tests that need an object build a Fixture, seed stored values where they matter, call
 * start() to load them, then push LiveSnapshots into handleSnapshot as the server side would.
 * Preference writes are queued, so a test has to flush before reading back what HomeState stored.
 * Static helpers such as roles, signatures and switch plans are checked without a Fixture.
 */
#include "app/live/account_storage.h"
#include "app/screens/home_state.h"
#include "tests/support/recording_home_gateway.h"
#include "tests/support/signed_in_account.h"
#include "tests/support/task_wait.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using ostrel::test::RecordingHomeGateway;
using ostrel::test::waitTask;

namespace {

// Tests depend on this exact content: menuIdentities expects three entries, and
// identitySwitchPlans needs K2TALK to be absent.
QList<QJsonObject> identities() {
    return {QJsonObject{{"callsign", "W1OST"}, {"role", "user"}},
            QJsonObject{{"callsign", "W1OST-L"}, {"role", "Link"}},
            QJsonObject{{"callsign", "W1OST-R"}, {"role", "repeater"}}};
}

// The defaults describe a fresh password sign-in on W1OST-L. An empty password with a token
// describes a restored session instead.
SignInHandOver handOver(const QString &password = "pw", const QString &token = "tok_1",
                        const QString &callsign = "W1OST-L") {
    // Values are matched by position and several neighbours are plain strings, so a swapped pair
    // would still compile and hand over the wrong value.
    return SignInHandOver{test::w1ostAccount(), callsign, identities(), "W1OST", password, token};
}

// Builds the channel list in its JSON shape: the id "chn_9" becomes an object with channel_id
// "chn_9" and name "Channel chn_9". An empty id list gives an empty array.
QJsonArray channels(const QStringList &ids) {
    QJsonArray list;
    for (const QString &id : ids)
        list.append(QJsonObject{{"channel_id", id}, {"name", "Channel " + id}});
    return list;
}

// Member order matters. The settings file needs the directory, and the storage hands out the
// settings. HomeState is declared last, so it is destroyed first, while the gateway, storage and
// settings it was given pointers to still exist.
struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    // The lambda holds this fixture's address, so the fixture has to stay where it was built.
    // Account preferences and direct use of the settings member end up in the same ini file.
    AccountScopedStorage storage{test::w1ostAccount(), {[this] { return &settings; }}};
    RecordingHomeGateway gateway;
    std::unique_ptr<HomeState> state;

    // Only constructs HomeState and does not start it. That gap lets a test write stored values
    // first and then call start() to see them loaded.
    explicit Fixture(SignInHandOver home = handOver(), HomePopoutHooks popouts = {}) {
        state = std::make_unique<HomeState>(std::move(home),
                                            HomeState::Environment{&gateway, &storage, &settings, popouts});
    }
    ScopedPreferences prefs() { return storage.preferences(); }
    // Round trip through the account store's queue: the writes queued before it are done.
    void flush() { QVERIFY(waitTask(prefs().setBool(QStringLiteral("test.barrier"), true))); }
};

// Starts from a blank snapshot on each call, so nothing carries over from the one sent before. A
// field the caller leaves out is back at its default, which is how tests make a joined channel or
// a favourites list vanish.
LiveSnapshot connected(LiveSnapshot::Changes changes = {}) {
    LiveSnapshot s = LiveSnapshot().copyWith({.status = LiveStatus::connected, .activeStation = "W1OST-L"});
    // Applied after the base values, so a caller that names status or activeStation overrides
    // them.
    return s.copyWith(changes);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the rows for
// its namesake. Tests share no object, so their order does not matter.
class TestHomeState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected text is the recorded call: account callsign, password, token, station and the
    // takeover flag, with a dash where the password is empty.
    void connectDecision_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        QTest::newRow("password sign-in takes over") << "pw"
                                                     << "tok_1"
                                                     << "connect W1OST pw tok_1 W1OST-L takeover=true";
        QTest::newRow("restored session does not") << ""
                                                   << "tok_1"
                                                   << "connect W1OST - tok_1 W1OST-L takeover=false";
        QTest::newRow("neither: no connection") << ""
                                                << ""
                                                << "";
    }
    // A password leads to a connection that takes over, a token alone to one that does not, and
    // with neither no call is made. The empty expected string stands for that missing call, so it
    // is turned into an empty list rather than a list holding one empty string.
    void connectDecision() {
        QFETCH(QString, password);
        QFETCH(QString, token);
        QFETCH(QString, expected);
        Fixture f(handOver(password, token));
        f.state->connectGateway();
        QCOMPARE(f.gateway.callsStartingWith("connect"),
                 expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    // Covers the one-time upload of local favourites. Local values may only fill an empty server
    // list on the first sync; later the server's list is taken as it is.
    void localFavouritesGoToAnEmptyServerOnceThenTheServerWins() {
        Fixture f;
        QVERIFY(waitTask(f.prefs().setStringList("channels.favorites", {"chn_b", "chn_a"})));
        f.state->start();
        QCOMPARE(f.state->favoriteChannelIds(), (QSet<QString>{"chn_a", "chn_b"}));

        // The server reports its preferences as loaded but has no favourites, so the local set is
        // sent up. The stored order chn_b, chn_a goes out sorted as chn_a,chn_b.
        f.state->handleSnapshot(connected({.preferencesLoaded = true}));
        QCOMPARE(f.gateway.callsStartingWith("favorites"), QStringList{"favorites chn_a,chn_b"});
        QCOMPARE(f.state->favoriteChannelIds(), (QSet<QString>{"chn_a", "chn_b"}));
        QVERIFY(f.state->favoritesSynced());

        f.state->handleSnapshot(
            connected({.preferencesLoaded = true, .favoriteChannelIds = QStringList{"chn_c"}}));
        QCOMPARE(f.state->favoriteChannelIds(), QSet<QString>{"chn_c"});
        QCOMPARE(f.gateway.callsStartingWith("favorites").size(), 1);
        // This is the same snapshot that caused the upload above, but now the sync is done, so the
        // empty list is believed and clears the favourites. Uploading again here would bring back
        // entries removed elsewhere.
        f.state->handleSnapshot(connected({.preferencesLoaded = true}));
        QVERIFY(f.state->favoriteChannelIds().isEmpty());
    }

    // The opposite first sync: the server already has a list, so local chn_a is dropped and
    // nothing is uploaded.
    void serverFavouritesReplaceLocalOnFirstSync() {
        Fixture f;
        QVERIFY(waitTask(f.prefs().setStringList("channels.favorites", {"chn_a"})));
        f.state->start();
        f.state->handleSnapshot(
            connected({.preferencesLoaded = true, .favoriteChannelIds = QStringList{"chn_x"}}));
        QCOMPARE(f.state->favoriteChannelIds(), QSet<QString>{"chn_x"});
        QVERIFY(f.gateway.callsStartingWith("favorites").isEmpty());
    }

    // Four toggles give three sends, because the empty id is ignored. The list grows to chn_z,
    // then chn_a,chn_z, and the second toggle of chn_z removes it again. Each send carries the
    // whole list, not the difference.
    void toggleFavouriteStoresAndSendsTheSortedList() {
        Fixture f;
        f.state->_toggleFavoriteChannel("chn_z");
        f.state->_toggleFavoriteChannel("chn_a");
        f.state->_toggleFavoriteChannel("");
        f.state->_toggleFavoriteChannel("chn_z");
        QCOMPARE(f.gateway.callsStartingWith("favorites"),
                 (QStringList{"favorites chn_z", "favorites chn_a,chn_z", "favorites chn_a"}));
        // The toggles only queue their writes; without this wait the read below could see an older
        // list.
        f.flush();
        QCOMPARE(f.prefs().getStringList("channels.favorites"), QStringList{"chn_a"});
    }

    // Walks one HomeState through the sources of the dashboard selection, so each step depends on
    // the selection left by the step before.
    void dashboardChannelFollowsJoinsAndFallsBack() {
        Fixture f;
        // First sync: the last channel of the active station wins over the dashboard list.
        f.state->handleSnapshot(connected({.channels = channels({"chn_1", "chn_2", "chn_42"}),
                                           .preferencesLoaded = true,
                                           .dashboardChannelIds = QStringList{"chn_1"},
                                           .lastChannelIds = LiveStringMap{{"W1OST-L", "chn_42"}}}));
        QCOMPARE(f.state->selectedChannelId(), QStringLiteral("chn_42"));
        // Joining another channel from anywhere moves the dashboard to it.
        f.state->handleSnapshot(
            connected({.channelId = "chn_2", .channels = channels({"chn_1", "chn_2", "chn_42"})}));
        QCOMPARE(f.state->selectedChannelId(), QStringLiteral("chn_2"));
        // An explicit choice beats the joined channel: chn_2 is still joined, yet chn_1 is shown.
        f.state->openChannelOnDashboard("chn_1");
        QCOMPARE(f.state->selectedChannelId(), QStringLiteral("chn_1"));
        // The selected channel disappears: back to the joined one, then to nothing.
        f.state->handleSnapshot(connected({.channelId = "chn_2", .channels = channels({"chn_2"})}));
        QCOMPARE(f.state->selectedChannelId(), QStringLiteral("chn_2"));
        // Nothing is joined and chn_2 is gone. The remaining chn_9 is not picked as a substitute,
        // so the selection becomes empty.
        f.state->handleSnapshot(connected({.channels = channels({"chn_9"})}));
        QCOMPARE(f.state->selectedChannelId(), QString());
    }

    // With no last channel for the station, the first dashboard id that the server lists is used.
    // That is chn_2, although chn_1 comes first in the channel list.
    void firstDashboardChannelWithoutALastChannel() {
        Fixture f;
        f.state->handleSnapshot(connected({.channels = channels({"chn_1", "chn_2"}),
                                           .preferencesLoaded = true,
                                           .dashboardChannelIds = QStringList{"chn_2", "chn_1"}}));
        QCOMPARE(f.state->selectedChannelId(), QStringLiteral("chn_2"));
    }

    // The same toggle has three outcomes: open the channels page when nothing is selected, leave
    // the selected channel if it is the joined one, or join it if it is not.
    void toggleDashboardChannel() {
        Fixture f;
        f.state->_toggleDashboardChannel();
        QCOMPARE(f.state->pageIndex(), int(HomeState::ChannelsPage));
        // The joined chn_1 becomes the selection by itself, so the next toggle is a leave.
        f.state->handleSnapshot(connected({.channelId = "chn_1", .channels = channels({"chn_1", "chn_2"})}));
        f.state->_toggleDashboardChannel();
        f.state->openChannelOnDashboard("chn_2");
        QCOMPARE(f.state->pageIndex(), int(HomeState::HomePage));
        f.state->_toggleDashboardChannel();
        // Joining two filtered lists groups the calls by kind, so this proves that each call was
        // made once but not which came first.
        QCOMPARE(f.gateway.callsStartingWith("leave") + f.gateway.callsStartingWith("join"),
                 (QStringList{"leave chn_1", "join chn_2"}));
    }

    // Entries become name:value pairs separated by a bar, and no settings give an empty text.
    void notificationSettingsSignature() {
        QCOMPARE(HomeState::notificationSignature({{"chat", true}, {"rx_end", false}}),
                 QStringLiteral("chat:true|rx_end:false"));
        QCOMPARE(HomeState::notificationSignature({}), QString());
    }

    // Switching chat off removes it from the enabled notifications, while switching off only the
    // sound of error removes error from the outputs and leaves it enabled. The full call list is
    // compared, so start() may make no further gateway calls here.
    void notificationSettingsStartFromStoredValuesAndDefaults() {
        Fixture f;
        QVERIFY(waitTask(f.prefs().setBool("ostrel.notification.chat", false)));
        f.settings.setValue("ostrel.notification.sound.error", false);
        f.state->start();
        QCOMPARE(f.gateway.calls, (QStringList{"configureNotifications error,ptt_queue,ptt_start",
                                               "configureNotificationOutputs ptt_queue,ptt_start"}));
    }

    // Guards against applying and storing the same server settings again with every snapshot that
    // repeats them.
    void sameServerNotificationSettingsApplyOnce() {
        Fixture f;
        const LiveSnapshot snapshot =
            connected({.notificationSettings = LiveSwitchMap{{"chat", false}, {"rx_end", true}}});
        // One snapshot gives two configure calls. The last one counts: chat is off, rx_end is on,
        // and the switches the server did not mention are filled in.
        f.state->handleSnapshot(snapshot);
        QCOMPARE(f.gateway.callsStartingWith("configureNotifications "),
                 (QStringList{"configureNotifications rx_end",
                              "configureNotifications error,ptt_queue,ptt_start,rx_end"}));
        // Only the channel name differs, so the count stays at two.
        f.state->handleSnapshot(snapshot.copyWith({.channelName = "Other"}));
        QCOMPARE(f.gateway.callsStartingWith("configureNotifications ").size(), 2);
        f.flush();
        QCOMPARE(f.prefs().getBool("ostrel.notification.chat"), std::optional<bool>(false));
        QCOMPARE(f.prefs().getBool("ostrel.notification.rx_end"), std::optional<bool>(true));
    }

    // Mutes are kept per upper-case base callsign: stored k2talk is sent as K2TALK, and ve3obs-l
    // is muted as VE3OBS without its suffix. Toggling K2TALK again unmutes it, which leaves only
    // VE3OBS in the store.
    void localMutesLoadUpperCasedAndToggle() {
        Fixture f;
        QVERIFY(waitTask(f.prefs().setStringList("localAudioMutes", {"k2talk"})));
        f.state->start();
        QCOMPARE(f.gateway.callsStartingWith("mute"), QStringList{"mute K2TALK true"});
        f.state->toggleLocalAudioMute("ve3obs-l");
        f.state->toggleLocalAudioMute("K2TALK");
        QCOMPARE(f.gateway.callsStartingWith("mute"),
                 (QStringList{"mute K2TALK true", "mute VE3OBS true", "mute K2TALK false"}));
        f.flush();
        QCOMPARE(f.prefs().getStringList("localAudioMutes"), QStringList{"VE3OBS"});
    }

    // An empty role counts as a personal station, and an unknown role such as club is shown
    // unchanged.
    void roleLabels() {
        QCOMPARE(HomeState::identityRoleLabel(""), QStringLiteral("Personal Station"));
        QCOMPARE(HomeState::identityRoleLabel("user"), QStringLiteral("Personal Station"));
        QCOMPARE(HomeState::identityRoleLabel("link"), QStringLiteral("Link"));
        QCOMPARE(HomeState::identityRoleLabel("repeater"), QStringLiteral("Repeater"));
        QCOMPARE(HomeState::identityRoleLabel("club"), QStringLiteral("club"));
    }

    // The arguments are the wanted callsign, the current one, the known identities and whether a
    // switch is already running. No plan results when the wanted callsign is the current one in
    // another case, when a switch is running, or when the callsign is not in the list.
    void identitySwitchPlans() {
        QVERIFY(!HomeState::planIdentitySwitch("w1ost-l", "W1OST-L", identities(), false));
        QVERIFY(!HomeState::planIdentitySwitch("W1OST", "W1OST-L", identities(), true));
        QVERIFY(!HomeState::planIdentitySwitch("K2TALK", "W1OST-L", identities(), false));
        // Matching ignores case, but the plan carries the spelling from the identity list, so
        // w1ost-r comes back as W1OST-R. A repeater is still a radio identity, hence
        // leavesRadioMode is false.
        const auto link = HomeState::planIdentitySwitch("w1ost-r", "W1OST", identities(), false);
        QVERIFY(link);
        QCOMPARE(link->callsign, QStringLiteral("W1OST-R"));
        QCOMPARE(link->role, QStringLiteral("repeater"));
        QVERIFY(!link->leavesRadioMode);
    }

    // Going from a link to the personal identity resets the cos trigger to manual, stores the new
    // role and callsign, and asks for a new home through a signal. The hand-over keeps password
    // and token, so the user need not sign in again.
    void switchToPersonalIdentityLeavesCosAndStoresTheChoice() {
        Fixture f;
        f.settings.setValue("ostrel.android.pttTrigger", "cos");
        f.state->handleSnapshot(connected());
        QList<SignInHandOver> next;
        QObject::connect(f.state.get(), &HomeState::identitySwitchRequested,
                         [&next](const SignInHandOver &h) { next.append(h); });
        f.state->_switchIdentity("w1ost");
        QCOMPARE(next.size(), 1);
        const SignInHandOver home = next.at(0);
        QCOMPARE(home.stationCallsign, QStringLiteral("W1OST"));
        QCOMPARE(home.sessionToken, QStringLiteral("tok_1"));
        QCOMPARE(home.password, QStringLiteral("pw"));
        QCOMPARE(f.settings.value("ostrel.android.pttTrigger").toString(), QStringLiteral("manual"));
        QCOMPARE(f.settings.value("ostrel.login.stationRole").toString(), QStringLiteral("user"));
        QCOMPARE(f.settings.value("ostrel.login.lastIdentity").toString(), QStringLiteral("W1OST"));
        f.state->_switchIdentity("W1OST-R"); // a switch is already under way
        QCOMPARE(next.size(), 1);
    }

    // Link to repeater stays among radio identities, so the cos trigger must survive; compare the
    // switch to the personal identity above.
    void switchBetweenRadioIdentitiesKeepsTheTrigger() {
        Fixture f;
        f.settings.setValue("ostrel.android.pttTrigger", "cos");
        f.state->handleSnapshot(connected());
        f.state->_switchIdentity("W1OST-R");
        QCOMPARE(f.settings.value("ostrel.android.pttTrigger").toString(), QStringLiteral("cos"));
    }

    // A server list with the single entry W1OST-L does not replace the three identities from
    // sign-in, while the list of two does and is then returned as it came.
    void menuIdentities() {
        Fixture f;
        f.state->handleSnapshot(connected({.identities = QJsonArray{QJsonObject{{"callsign", "W1OST-L"}}}}));
        QCOMPARE(f.state->menuIdentities().size(), 3);
        const QJsonArray server{QJsonObject{{"callsign", "W1OST"}}, QJsonObject{{"callsign", "W1OST-L"}}};
        f.state->handleSnapshot(connected({.identities = server}));
        QCOMPARE(f.state->menuIdentities(), server);
    }

    // Each notification needs a stable key to be remembered as seen. The number 7 becomes the text
    // 7, an entry without an id falls back to its name, and ownership entries get a prefix in
    // front of the channel id.
    void unseenNotifications() {
        Fixture f;
        f.state->handleSnapshot(connected({
            .friendNotifications =
                QJsonArray{QJsonObject{{"request_id", 7}}, QJsonObject{{"name", "K2TALK"}}},
            .channelLinkNotifications = QJsonArray{QJsonObject{{"id", "lnk_1"}}},
            .channelOwnershipNotifications = QJsonArray{QJsonObject{{"channel_id", "chn_5"}}},
        }));
        QCOMPARE(HomeState::notificationKeys(f.state->snapshot()),
                 (QStringList{"7", "K2TALK", "lnk_1", "ownership:chn_5"}));
        QCOMPARE(f.state->unseenNotificationCount(), 4);
        f.state->markNotificationsSeen();
        QCOMPARE(f.state->unseenNotificationCount(), 0);
        // Building on the current snapshot keeps the four seen entries present, so the count of 1
        // is the new invitation alone.
        f.state->handleSnapshot(f.state->snapshot().copyWith(
            {.channelInvitationNotifications = QJsonArray{QJsonObject{{"id", "inv_1"}}}}));
        QCOMPARE(f.state->unseenNotificationCount(), 1);
    }

    // Three reasons to end the session arrive in a row, and only the first may emit the signal.
    // Its text is a fixed sentence, a blank line and the reason passed in.
    void sessionEndsOnce() {
        Fixture f;
        QSignalSpy ended(f.state.get(), &HomeState::sessionEndRequested);
        f.state->_handleAuthenticationFailure("Token refused.");
        f.state->_handleSessionReplaced("Elsewhere.");
        f.state->logOut();
        QCOMPARE(ended.size(), 1);
        QCOMPARE(
            ended.at(0).at(0).toString(),
            QStringLiteral("Your saved session is no longer valid. Please sign in again.\n\nToken refused."));
    }

    // Audio levels can change often, so a snapshot that differs in nothing but a level emits
    // levelsChanged instead of changed. The new level must still be stored, as the 0.4 read back
    // shows.
    void levelOnlySnapshotsSkipTheFullRender() {
        Fixture f;
        QSignalSpy changed(f.state.get(), &HomeState::changed);
        QSignalSpy levels(f.state.get(), &HomeState::levelsChanged);
        f.state->handleSnapshot(connected({.channelId = "chn_1", .transmitting = true}));
        QCOMPARE(changed.size(), 1);
        f.state->handleSnapshot(connected({.channelId = "chn_1", .transmitting = true, .txLevel = 0.4}));
        QCOMPARE(levels.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.state->snapshot().txLevel(), 0.4);
        // A level that comes with any other change is a full change.
        f.state->handleSnapshot(connected({.channelId = "chn_1", .transmitting = false, .txLevel = 0.0}));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(levels.size(), 1);
    }

    // After unmount, late snapshots leave the state offline and connectGateway makes no gateway
    // call.
    void unmountedHomeIgnoresSnapshots() {
        Fixture f;
        f.state->unmount();
        f.state->handleSnapshot(connected({.channelId = "chn_1"}));
        QCOMPARE(f.state->snapshot().status(), LiveStatus::offline);
        f.state->connectGateway();
        QVERIFY(f.gateway.calls.isEmpty());
    }

    // The shown column is the page index left in the home window, and events is the exact order of
    // hook calls and notices. A pop-out that opens leaves the index at 0, while a failed one
    // closes the pop-outs, tells the user and then shows page 3 in the home window.
    void pageSelectionWithPopouts_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("pop-outs off") << false << false << 3 << QStringList{"focusHome"};
        QTest::newRow("pop-out opens") << true << true << 0 << QStringList{"open 3"};
        QTest::newRow("pop-out fails")
            << true << false << 3
            << QStringList{"open 3", "closeAll", "notice " + HomeState::popoutFailureNotice(), "focusHome"};
    }
    void pageSelectionWithPopouts() {
        QFETCH(bool, enabled);
        QFETCH(bool, opens);
        QFETCH(int, shown);
        QFETCH(QStringList, events);
        QStringList seen;
        HomePopoutHooks hooks;
        hooks.enabled = [enabled] { return enabled; };
        // This lambda is a coroutine, so its captures live in the closure and not in the
        // coroutine's own frame. The closure has to outlive the task, which holds here because the
        // hooks remain in scope while the test waits.
        hooks.open = [&seen, opens](int page) -> QCoro::Task<bool> {
            seen.append(QStringLiteral("open %1").arg(page));
            // Failure is reported by an exception, not by returning false. Thrown inside a
            // coroutine, it is kept in the task and reaches whoever awaits it.
            if (!opens)
                throw std::runtime_error("no window");
            co_return true;
        };
        hooks.closeAll = [&seen] { seen.append("closeAll"); };
        hooks.optionsLoaded = [] { return true; };
        hooks.focusHome = [&seen] { seen.append("focusHome"); };
        Fixture f(handOver(), hooks);
        QObject::connect(f.state.get(), &HomeState::notice,
                         [&seen](const QString &t) { seen.append("notice " + t); });
        waitTask(f.state->_selectPage(HomeState::ChatPage));
        QCOMPARE(f.state->pageIndex(), shown);
        QCOMPARE(seen, events);
    }

    // Resuming and pausing map to one gateway call each, even though connectGateway was never
    // called.
    void lifecycle() {
        Fixture f;
        f.state->resumed();
        f.state->paused();
        QCOMPARE(f.gateway.calls, (QStringList{"resumeConnection", "maintainBackgroundConnection"}));
    }
};

// Supplies main(). The moc include after it is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_MAIN(TestHomeState)
#include "tst_home_state.moc"
