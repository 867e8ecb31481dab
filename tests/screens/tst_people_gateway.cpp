/*
 * Runs whole application instances against a freshly started gateway process and drives them
 * through real widgets: clicks, typed keys, menus and dialogs. Each Station wraps one signed-in
 * application. An action on one side travels through the gateway and is then observed in the other
 * side's snapshot, badge or panel. Because the stations share one process and one event loop, the
 * tests poll with a timeout instead of checking at once after anything that crosses the gateway.
 * The gateway must be ready before a Station signs in and must stay up until the stations are
 * gone.
 */
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway_services.h"
#include "app/screens/count_badge.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/friends_page.h"
#include "app/screens/home_actions.h"
#include "app/screens/home_app_bar.h"
#include "app/screens/home_dashboard.h"
#include "app/screens/live_services_factory.h"
#include "app/screens/messages_page.h"
#include "app/screens/notifications_panel.h"
#include "app/screens/ostrel_home.h"
#include "app/screens/profile_page.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/task_wait.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Upper bound in milliseconds for steps that cross the gateway. The polling waits end as soon as
// their condition holds, so only a failing step takes the full 15 seconds.
constexpr int kWaitMs = 15000;
const QString ragchew = QStringLiteral("chn_w1ost_ragchew");
const QString club = QStringLiteral("chn_ve3obs_club");

// One signed-in station's whole application against the reference gateway.
struct Station : AppFixture {
    // Keeps only a reference, so the gateway process must outlive the station. The tests meet this
    // by making stations locals, which are destroyed before cleanup() resets the server.
    explicit Station(GatewayProcess &gateway) : _gateway(gateway) {}

    // Builds the environment from the gateway's host and this station's fake clock, then signs in
    // through the login screen. Returns false if sign-in fails, so callers wrap it in QVERIFY
    // before touching home().
    bool signIn(const QString &callsign) {
        OstrelApp::Environment environment = this->environment(_gateway.trustedHost(), &clock);
        // Replaces the services factory so that preferences go to this station's own settings
        // object, which keeps two stations in one process from sharing them. Both lambdas capture
        // this, so the Station must stay at the same address while the application runs.
        environment.gatewayServices = [this](const AuthenticatedAccount &) {
            LiveServicesEnvironment services;
            services.preferenceStore = [this] { return &settings; };
            return createDefaultLiveGatewayServices(std::move(services));
        };
        return signInThroughLogin(environment, callsign, QSize(480, 760), kWaitMs);
    }
    OstrelHome *home() const { return app->home(); }
    // Goes back through home and state on every call, so a condition that is polled sees the
    // latest data.
    const LiveSnapshot &snapshot() const { return home()->state()->snapshot(); }
    FriendsPage *friends() const { return home()->friendsPage(); }
    int badge() const { return home()->appBar()->notificationsBadge()->count(); }
    // Waits for the page selection task to finish, so the caller can look up widgets on the page
    // right afterwards.
    void showPage(int index) { waitTask(home()->state()->_selectPage(index)); }
    // Opens the panel with the bell, as the user does.
    NotificationsPanel *openPanel() {
        home()->appBar()->findChild<QAbstractButton *>(QStringLiteral("notificationsButton"))->click();
        return home()->actions()->notificationsPanel();
    }
    // Finishing the join task is not taken as enough: the snapshot must also name the channel and
    // have no pending channel left. Returns false if that has not happened within kWaitMs.
    bool join(const QString &channelId) {
        waitTask(home()->gateway()->joinChannel(channelId));
        return QTest::qWaitFor(
            [&] { return snapshot().channelId() == channelId && snapshot().pendingChannelId().isEmpty(); },
            kWaitMs);
    }

    // Public so that a test can move time forward by hand, for example past the search delay.
    FakeClock clock;

private:
    GatewayProcess &_gateway;
};

// The panel's entry with the given title, or null.
QWidget *entryTitled(const NotificationsPanel *panel, const QString &title) {
    if (!panel)
        return nullptr;
    // An entry's position in shown() is also the suffix of its widget's object name: a title found
    // at index 2 leads to notificationEntry_2. With duplicate titles the first one wins.
    for (int i = 0; i < panel->shown().size(); ++i)
        if (panel->shown().at(i).title == title)
            return panel->findChild<QWidget *>(QStringLiteral("notificationEntry_") + QString::number(i));
    return nullptr;
}

// Rejects the visible dialogs, which counts as cancelling them, then processes events so that the
// work queued by closing them runs before the next step.
void closeModals() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialog->reject();
    QCoreApplication::processEvents();
}

// A matching name alone is not enough: a record whose status is still empty does not count as a
// listed friend.
bool listsFriend(const LiveSnapshot &snapshot, const QString &callsign) {
    for (const QJsonValue &record : snapshot.friends())
        if (record.toObject().value("name").toString() == callsign &&
            !record.toObject().value("status").toString().isEmpty())
            return true;
    return false;
}

} // namespace

// Two stations meet through the friends page and the notifications panel of
// the real application, over TLS to the reference gateway.
class TestPeopleGateway : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _server;

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false")); }
    void init() {
        // A new process for each test function, so no test works against a gateway that an earlier
        // one has already used.
        _server = std::make_unique<GatewayProcess>(GatewayProcess::Options{});
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    // Also runs when a failed check has returned early from a test, which is why leftover dialogs
    // are closed here before the server goes away.
    void cleanup() {
        closeModals();
        _server.reset();
    }

    void friendRequestAcceptedInThePanelThenPrivateChat() {
        Station a(*_server);
        Station b(*_server);
        QVERIFY(a.signIn("W1OST"));
        QVERIFY(b.signIn("VE3OBS"));
        // Sets the baseline, so that the later count of 1 can only come from A's request.
        QCOMPARE(b.badge(), 0);

        a.showPage(HomeState::FriendsPage);
        QCOMPARE(a.home()->pages()->currentWidget(), a.friends());
        a.friends()->findChild<QPushButton *>("friendsSearchToggle")->click();
        QTest::keyClicks(a.friends()->searchField(), "VE3");
        // The search starts only after a delay on the fake clock; without this step the typed text
        // would never lead to a result.
        a.clock.advance(FriendsPage::kSearchDelayMs);
        QWidget *result = nullptr;
        // The assignment sits inside the condition, so the lookup is repeated until the tile
        // exists and the pointer is then ready for use.
        QTRY_VERIFY_WITH_TIMEOUT((result = a.friends()->findChild<QWidget *>("friendTile_VE3OBS")), kWaitMs);
        auto *add = result->findChild<QPushButton *>("friendResultAction");
        QCOMPARE(add->text(), QStringLiteral("Add Friend"));
        add->click();
        QTRY_VERIFY_WITH_TIMEOUT(!a.snapshot().sentFriendRequests().isEmpty(), kWaitMs);

        // B's bell counts the request; opening the panel clears it; B accepts there.
        QTRY_COMPARE_WITH_TIMEOUT(b.badge(), 1, kWaitMs);
        NotificationsPanel *panel = b.openPanel();
        QVERIFY(panel);
        // Checked without polling: the badge must already be zero when the click on the bell
        // returns.
        QCOMPARE(b.badge(), 0);
        QWidget *request = entryTitled(panel, "W1OST sent a friend request");
        QVERIFY(request);
        request->findChild<QPushButton *>("notificationActionAcceptFriendRequest")->click();
        // The friendship must reach both sides, the one that accepted and the one that asked.
        QTRY_VERIFY_WITH_TIMEOUT(listsFriend(b.snapshot(), "W1OST") && listsFriend(a.snapshot(), "VE3OBS"),
                                 kWaitMs);
        // An answered request stays in the panel but loses its buttons. The entry is looked up
        // anew on each poll instead of reusing the earlier pointer, since the panel may have
        // rebuilt its widgets.
        QTRY_VERIFY_WITH_TIMEOUT(
            entryTitled(panel, "W1OST sent a friend request") &&
                entryTitled(panel, "W1OST sent a friend request")->findChildren<QPushButton *>().isEmpty(),
            kWaitMs);
        closeModals();

        // Both friend lists show the other, present.
        b.showPage(HomeState::FriendsPage);
        // Search results and friends use the same friendTile_ object names, so search mode is left
        // first; otherwise the lookup below could be satisfied by the old result.
        a.friends()->setSearching(false);
        for (Station *side : {&a, &b}) {
            side->friends()->render();
            const QString other = side == &a ? "VE3OBS" : "W1OST";
            QTRY_VERIFY_WITH_TIMEOUT(side->friends()->findChild<QWidget *>("friendTile_" + other), kWaitMs);
            QVERIFY(side->friends()
                        ->findChild<QWidget *>("friendTile_" + other)
                        ->findChild<QToolButton *>("friendChat"));
        }

        // A opens B's profile from the tile and starts the private conversation.
        QWidget *tile = a.friends()->findChild<QWidget *>("friendTile_VE3OBS");
        tile->setFocus();
        QTest::keyClick(tile, Qt::Key_Return);
        DesktopBottomSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = openModal<DesktopBottomSheet>()) &&
                    sheet->findChild<QWidget *>("userProfileSheet"));
        QCOMPARE(sheet->findChild<QLabel *>("userProfileCallsign")->text(), QStringLiteral("VE3OBS"));
        sheet->findChild<QPushButton *>("userProfilePrivateChat")->click();
        // The cast gives both sides of the comparison the same type, since currentWidget() returns
        // a plain QWidget pointer.
        QTRY_COMPARE(a.home()->pages()->currentWidget(), static_cast<QWidget *>(a.home()->chatPage()));
        QTRY_COMPARE(a.home()->chatPage()->openKey(), QStringLiteral("private:VE3OBS"));
    }

    // Edits the identity that is not selected at first, so the test also covers switching from
    // W1OST to W1OST-L before saving.
    void profileSavedFromTheAccountMenu() {
        Station a(*_server);
        QVERIFY(a.signIn("W1OST"));
        a.home()->_showAccountMenu()->findChild<QPushButton *>("accountMenuProfile")->click();
        ProfilePage *page = nullptr;
        QTRY_VERIFY(openModal<DesktopBottomSheet>() &&
                    (page = openModal<DesktopBottomSheet>()->findChild<ProfilePage *>()));
        QCOMPARE(page->identities().size(), 3);
        QCOMPARE(page->selectedCallsign(), QStringLiteral("W1OST"));
        page->findChild<QPushButton *>("profileIdentity_W1OST-L")->click();
        // The spaces around the name are deliberate: "  Boston Link Tester " must come back as
        // "Boston Link Tester".
        page->findChild<QLineEdit *>("profileDisplayName")->setText("  Boston Link Tester ");
        page->findChild<QLineEdit *>("profileCityState")->setText("Boston, MA");
        auto *country = page->findChild<QComboBox *>("profileCountry");
        country->setCurrentIndex(country->findText("United States"));
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is
        // sent by hand.
        Q_EMIT country->activated(country->currentIndex());
        QVERIFY(page->save());
        // Reads the name from the snapshot, not from the form. An identity that is not found gives
        // an empty string, which simply keeps the wait below going.
        const auto saved = [&a] {
            for (const QJsonValue &identity : a.snapshot().identities())
                if (identity.toObject().value("callsign").toString() == "W1OST-L")
                    return identity.toObject().value("display_name").toString();
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(saved(), QStringLiteral("Boston Link Tester"), kWaitMs);
        QVERIFY(a.snapshot().error().isEmpty());
    }

    void linkRequestAndStaffInvitationAnsweredInThePanel() {
        Station a(*_server);
        Station b(*_server);
        QVERIFY(a.signIn("W1OST"));
        QVERIFY(b.signIn("VE3OBS"));
        QVERIFY(a.join(ragchew));

        // B asks to link its club with A's channel; A approves in the panel.
        b.home()->gateway()->requestChannelLink(club, ragchew);
        // The first argument of the request is the asking channel and the second the one asked, so
        // the notification arrives at A.
        QTRY_COMPARE_WITH_TIMEOUT(a.badge(), 1, kWaitMs);
        NotificationsPanel *panel = a.openPanel();
        QWidget *link = entryTitled(panel, "Manual link request");
        QVERIFY(link);
        QVERIFY2(link->findChild<QLabel *>("notificationText")
                     ->text()
                     .startsWith("Ottawa Club Net would like to link"),
                 qPrintable(link->findChild<QLabel *>("notificationText")->text()));
        // A link request offers its answers in a menu on a tool button, unlike the friend
        // request's push buttons. Triggering the action directly avoids opening the menu, which
        // would need its own event handling.
        auto *respond = link->findChild<QToolButton *>("notificationRespondMenu");
        QVERIFY(respond && respond->menu());
        respond->menu()->findChild<QAction *>("notificationActionAcceptOnce")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The lambda is called in place, so the whole list is searched again on each poll.
                for (const QJsonValue &linked : a.snapshot().linkedChannels())
                    if (linked.toObject().value("channel_id").toString() == club)
                        return true;
                return false;
            }(),
            kWaitMs);
        QTRY_VERIFY(entryTitled(panel, "Manual link request") &&
                    !entryTitled(panel, "Manual link request")->findChild<QToolButton *>());
        closeModals();

        // The two become friends, then A invites B to administer A's channel.
        a.home()->gateway()->addFriend("VE3OBS");
        // B's copy of the request has to arrive first, because the answer needs the request_id
        // stored in it.
        QTRY_VERIFY_WITH_TIMEOUT(!b.snapshot().pendingFriends().isEmpty(), kWaitMs);
        b.home()->gateway()->respondFriend(
            b.snapshot().pendingFriends().first().toObject().value("request_id"), true);
        QTRY_VERIFY_WITH_TIMEOUT(listsFriend(a.snapshot(), "VE3OBS"), kWaitMs);
        a.showPage(HomeState::FriendsPage);
        QTRY_VERIFY_WITH_TIMEOUT(a.friends()->findChild<QWidget *>("friendTile_VE3OBS"), kWaitMs);
        DesktopBottomSheet *actions = a.friends()->_showFriendActions("VE3OBS");
        actions->findChild<QPushButton *>("friendActionInviteAdmin")->click();
        QDialog *dialog = nullptr;
        // Checking the object name as well keeps the wait from settling on some other modal widget
        // that is active at that moment.
        QTRY_VERIFY((dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) &&
                    dialog->objectName() == "inviteAdminDialog");
        QCOMPARE(dialog->findChild<QComboBox *>("inviteAdminChannel")->currentText(),
                 QStringLiteral("Boston Ragchew · ID: 200100"));
        dialog->findChild<QPushButton *>("inviteAdminConfirm")->click();

        QTRY_VERIFY_WITH_TIMEOUT(!b.snapshot().channelStaffNotifications().isEmpty(), kWaitMs);
        // Compared with the state's own unseen count instead of a fixed number, because B has also
        // received a friend request and has not opened its panel yet.
        QCOMPARE(b.badge(), b.home()->state()->unseenNotificationCount());
        NotificationsPanel *invitations = b.openPanel();
        QWidget *staff = entryTitled(invitations, "Channel staff invitation");
        QVERIFY(staff);
        QCOMPARE(staff->findChild<QLabel *>("notificationText")->text(),
                 QStringLiteral("W1OST invited you to become an administrator of Boston Ragchew."));
        staff->findChild<QPushButton *>("notificationActionAcceptInvitation")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Finds A's channel in B's own snapshot and checks its administrator list. Until
                // the channel is there the result is false and polling goes on.
                for (const QJsonValue &channel : b.snapshot().channels())
                    if (channel.toObject().value("channel_id").toString() == ragchew)
                        return channel.toObject()
                            .value("admin_callsigns")
                            .toArray()
                            .contains(QJsonValue("VE3OBS"));
                return false;
            }(),
            kWaitMs);
        QTRY_VERIFY(
            entryTitled(invitations, "Channel staff invitation")->findChildren<QPushButton *>().isEmpty());
        closeModals();

        // On A's dashboard, B's row opens the station's actions from the keyboard: a friend and
        // now an administrator, whom the owner may moderate but not ask again.
        a.showPage(HomeState::HomePage);
        // B has to be in the channel before A's dashboard can show a row for it.
        QVERIFY(b.join(ragchew));
        QWidget *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = a.home()->dashboard()->findChild<QWidget *>("stationRow_VE3OBS")),
                                 kWaitMs);
        row->setFocus();
        QTest::keyClick(row, Qt::Key_Return);
        DesktopBottomSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = openModal<DesktopBottomSheet>()) &&
                    sheet->findChild<QWidget *>("stationActionsSheet"));
        QVERIFY(sheet->findChild<QPushButton *>("stationActionPrivateChat")->isEnabled());
        QVERIFY(sheet->findChild<QPushButton *>("stationActionRemove"));
        // The button must be missing altogether; one that is merely disabled would fail this
        // check.
        QVERIFY(!sheet->findChild<QPushButton *>("stationActionRequestAdmin"));
    }
};

// Supplies main() with an application object for the widgets. The moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPeopleGateway)
#include "tst_people_gateway.moc"
