/*
 * Checks what a user may do to a station or a linked channel, the sheets and dialogs that offer
 * it, and the list of notifications. Rule tests pass a LiveSnapshot straight to the free
 * functions. Widget tests give it to the state with handleSnapshot first, because the sheets are
 * built from the state, then click entries by object name and compare the calls the fake gateways
 * recorded. Role, friendship and channel ownership come from the snapshot, so changing its fields
 * is how a test changes what is allowed.
 */
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/home_action_rules.h"
#include "app/screens/home_actions.h"
#include "app/screens/home_state.h"
#include "app/screens/notifications_panel.h"
#include "app/screens/notifications_presentation.h"
#include "app/screens/sheet_actions.h"
#include "tests/support/people_fixture.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace ostrel;

namespace {

// The named arguments are written last, so they win over the same keys in the extra fields.
QJsonObject station(const QString &callsign, const QString &role, QJsonObject extra = {}) {
    extra.insert("callsign", callsign);
    extra.insert("channel_role", role);
    return extra;
}

// W1OST in the joined channel "chn_here" with the given role; K2TALK is a
// friend, VE3OBS has a request from me.
LiveSnapshot joined(const QString &myRole, const QJsonArray &others, LiveSnapshot::Changes changes = {}) {
    QJsonArray stations = others;
    // W1OST's own entry carries the role, so the rules have to find the user's rights in the
    // station list.
    stations.prepend(station("W1OST", myRole));
    // The three channels cover the cases of ownership: W1OST owns "chn_here", is an administrator
    // of "chn_far" and has no part in "chn_other". The administrator is written "w1ost-l", so a
    // match has to ignore case and the suffix.
    const LiveSnapshot base = LiveSnapshot().copyWith(
        {.status = LiveStatus::connected,
         .channelId = "chn_here",
         .channels =
             QJsonArray{
                 QJsonObject{{"channel_id", "chn_here"},
                             {"name", "Here"},
                             {"channel_number", "200100"},
                             {"owner_callsign", "W1OST"}},
                 QJsonObject{{"channel_id", "chn_far"},
                             {"name", "Far"},
                             {"channel_number", "200200"},
                             {"owner_callsign", "K2TALK"},
                             {"admin_callsigns", QJsonArray{"w1ost-l"}}},
                 QJsonObject{{"channel_id", "chn_other"}, {"name", "Other"}, {"owner_callsign", "JA1AA"}}},
         .stations = stations,
         .friends = QJsonArray{QJsonObject{{"name", "K2TALK"}}},
         .sentFriendRequests = QJsonArray{QJsonObject{{"callsign", "ve3obs"}}},
         .activeStation = "W1OST"});
    // Applied last, so a test can replace any default, such as the active station, and keep the
    // others.
    return base.copyWith(changes);
}

// The actions hold plain pointers to the state, gateways and window of the base class. Base
// members are built before and destroyed after those of the derived class, so the pointers stay
// valid for as long as the actions exist.
struct Fixture : test::PeopleFixture {
    std::unique_ptr<HomeActions> actions;

    Fixture() {
        actions = std::make_unique<HomeActions>(
            HomeActions::Environment{state.get(), &homeGateway, &gateway, &window, {}});
    }
};

// The titles of a sheet's entries, "(off)" after a disabled one.
QStringList entries(const QWidget *sheet) {
    // findChildren goes through the children in their stored order, so comparing this list also
    // pins the order of the entries.
    QStringList out;
    for (const SheetAction *action : sheet->findChildren<SheetAction *>())
        out.append(action->title() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    return out;
}

void click(const QWidget *root, const QString &name) {
    auto *button = root->findChild<QAbstractButton *>(name);
    // On failure QVERIFY2 leaves only this helper. The failure is recorded, but the calling test
    // carries on with its next line.
    QVERIFY2(button, qPrintable(name));
    button->click();
}

} // namespace

class TestHomeActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The last three columns do not follow from each other. Moderating depends on both roles,
    // asking someone to administer also needs the user to be the owner, and friendship depends on
    // neither.
    void stationActionRules_data() {
        QTest::addColumn<QString>("myRole");
        QTest::addColumn<QJsonObject>("target");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("isFriend");
        QTest::addColumn<bool>("requestSent");
        QTest::addColumn<bool>("canModerate");
        QTest::addColumn<bool>("canAsk");
        // self and my own -L identity never open
        QTest::newRow("self") << "owner" << station("w1ost", "owner") << false << false << false << false
                              << false;
        // Another identity of the same operator counts as the user too, even with an empty role.
        QTest::newRow("my -L identity")
            << "owner" << station("W1OST-L", "") << false << false << false << false << false;
        QTest::newRow("no callsign") << "owner" << QJsonObject{{"channel_role", "user"}} << false << false
                                     << false << false << false;
        // The one row where asking is allowed: the user owns the channel and the target is a plain
        // user.
        QTest::newRow("owner on a user")
            << "owner" << station("JA1AA", "user") << true << false << false << true << true;
        // Roles are compared without regard to case. An owner may moderate an administrator, but
        // there is nothing left to ask of somebody who is one already.
        QTest::newRow("owner on an admin")
            << "Owner" << station("JA1AA-R", "ADMIN") << true << false << false << true << false;
        QTest::newRow("owner on another owner")
            << "owner" << station("JA1AA", "owner") << true << false << false << false << false;
        // An empty role counts as a plain user, so an administrator may moderate this station.
        QTest::newRow("admin on a user")
            << "admin" << station("JA1AA", "") << true << false << false << true << false;
        // Administrators have no power over each other or, in the next row, over the owner.
        QTest::newRow("admin on an admin")
            << "admin" << station("JA1AA", "admin") << true << false << false << false << false;
        QTest::newRow("admin on the owner")
            << "admin" << station("JA1AA", "owner") << true << false << false << false << false;
        QTest::newRow("user on a user")
            << "user" << station("JA1AA", "user") << true << false << false << false << false;
        // The friend is stored as "K2TALK", so "k2talk-l" matches only once case and suffix are
        // dropped.
        QTest::newRow("friend by base callsign")
            << "user" << station("k2talk-l", "user") << true << true << false << false << false;
        // The stored request says "ve3obs". The user's own role is empty here, which does not keep
        // the sheet from opening.
        QTest::newRow("request sent")
            << "" << station("VE3OBS", "") << true << false << true << false << false;
    }
    void stationActionRules() {
        QFETCH(QString, myRole);
        QFETCH(QJsonObject, target);
        QFETCH(bool, opens);
        const LiveSnapshot snapshot = joined(myRole, {target});
        // An empty optional means that no sheet opens for this station.
        const auto rules = actions::stationActions(snapshot, target, {});
        QCOMPARE(rules.has_value(), opens);
        // Leaving here matters, since reading through an empty optional is undefined behaviour.
        if (!opens)
            return;
        // QTEST compares with the data column of the given name, so these columns need no QFETCH.
        QTEST(rules->isFriend, "isFriend");
        QTEST(rules->requestSent, "requestSent");
        QTEST(rules->canModerate, "canModerate");
        QTEST(rules->canAskToAdminister, "canAsk");
    }

    void askingToAdministerNeedsAJoinedChannel() {
        const QJsonObject user = station("JA1AA", "user");
        // Giving an empty id replaces "chn_here", whereas leaving the field out would keep it. The
        // user is still listed as owner, so the missing channel alone has to rule out asking.
        const auto rules =
            actions::stationActions(joined("owner", {user}, {.channelId = QString()}), user, {});
        QVERIFY(rules && !rules->canAskToAdminister);
    }

    void stationSheetActsOnBaseAndModeratesFullCallsign() {
        Fixture f;
        // The suffix tells the two kinds of action apart. Friend, administrator and local mute
        // calls use the base "JA1AA", while moderation names the exact station "JA1AA-R".
        const QJsonObject target =
            station("JA1AA-R", "user", {{"display_name", "Kenji"}, {"transmit_muted", true}});
        f.state->handleSnapshot(joined("owner", {target}));
        QPointer<DesktopBottomSheet> sheet = f.actions->_showStationActions(target);
        QVERIFY(sheet);
        // Private chat is off because JA1AA is no friend. The transmit entry reads "Unmute"
        // because the station arrives with transmit_muted set.
        QCOMPARE(entries(sheet),
                 QStringList({"Send Private Chat (off)", "Add Friend", "Mute audio from this user",
                              "Request to Be My Channel Administrator", "Unmute TX in This Channel",
                              "Remove from This Channel"}));
        QCOMPARE(sheet->findChild<QLabel *>("sheetActionsTitle")->text(), QStringLiteral("JA1AA"));
        QCOMPARE(sheet->findChild<QLabel *>("sheetActionsSubtitle")->text(), QStringLiteral("Kenji"));
        click(sheet, "stationActionRemove");
        // Choosing an entry closes the sheet, so each further action below opens a new one.
        QTRY_VERIFY(!sheet->isVisible());
        QCOMPARE(f.gateway.calls, QStringList{"moderateChannelStation chn_here JA1AA-R bump"});

        const struct {
            const char *entry;
            QString call;
        } cases[] = {{"stationActionMuteTx", "moderateChannelStation chn_here JA1AA-R unmute"},
                     {"stationActionFriend", "addFriend JA1AA"},
                     {"stationActionRequestAdmin", "addChannelAdmin chn_here JA1AA"}};
        for (const auto &item : cases) {
            // Cleared on each pass so that the comparison proves exactly one call was made.
            f.gateway.calls.clear();
            DesktopBottomSheet *again = f.actions->_showStationActions(target);
            click(again, item.entry);
            QCOMPARE(f.gateway.calls, QStringList{item.call});
        }
        // This is the notice of the last case, so the administrator request has to stay at the end
        // of the list.
        QCOMPARE(f.notice(), QStringLiteral("Administrator request sent to JA1AA"));

        f.actions->_showStationActions(target)
            ->findChild<QAbstractButton *>("stationActionLocalMute")
            ->click();
        // A local mute is kept in the state and sent through the home gateway; the other entries
        // use the channel gateway.
        QVERIFY(f.state->localAudioMutes().contains("JA1AA"));
        QCOMPARE(f.homeGateway.callsStartingWith("mute "), QStringList{"mute JA1AA true"});
        // A sheet opened afterwards reads the new state: its third entry now offers to lift the
        // mute.
        QCOMPARE(entries(f.actions->_showStationActions(target)).at(2),
                 QStringLiteral("Unmute audio from this user"));
    }

    void friendSheetOpensPrivateChat() {
        Fixture f;
        const QJsonObject buddy = station("K2TALK-L", "user");
        f.state->handleSnapshot(joined("user", {buddy}));
        // Set up before the click, since a spy records only what is emitted after it exists.
        QSignalSpy opened(f.state.get(), &HomeState::openPrivateChatRequested);
        DesktopBottomSheet *sheet = f.actions->_showStationActions(buddy);
        // A plain user gets no moderation entries. For a friend the chat entry is enabled and the
        // friend entry stays visible but disabled.
        QCOMPARE(entries(sheet),
                 QStringList({"Send Private Chat", "Friends (off)", "Mute audio from this user"}));
        click(sheet, "stationActionPrivateChat");
        QCOMPARE(opened.size(), 1);
        // The chat is addressed to the base callsign, not to the "K2TALK-L" that was clicked.
        QCOMPARE(opened.first().first().toString(), QStringLiteral("K2TALK"));
        // For the user's own identity no sheet is made and the result is null.
        QVERIFY(!f.actions->_showStationActions(station("W1OST-L", "")));
    }

    void linkedChannelRules_data() {
        QTest::addColumn<QString>("myRole");
        QTest::addColumn<QString>("linkedId");
        QTest::addColumn<bool>("staff");
        QTest::addColumn<bool>("ownsLinked");
        QTest::addColumn<QString>("unlink"); // source>target, "" when not offered
        // Staff of the joined channel unlink from their own side, so "chn_here" is the source.
        // "chn_other" grants W1OST nothing, so the role alone decides.
        QTest::newRow("owner of the joined channel") << "owner"
                                                     << "chn_other" << true << false << "chn_here>chn_other";
        QTest::newRow("administrator of the joined channel")
            << "admin"
            << "chn_other" << true << false << "chn_here>chn_other";
        // With no rights in the joined channel, the right comes from "chn_far", and the direction
        // turns round: the linked channel becomes the source.
        QTest::newRow("staff of the linked channel only") << "user"
                                                          << "chn_far" << false << true << "chn_far>chn_here";
        // With rights on both sides the joined channel takes precedence as the source.
        QTest::newRow("staff of both") << "owner"
                                       << "chn_far" << true << true << "chn_here>chn_far";
        QTest::newRow("neither") << "user"
                                 << "chn_other" << false << false << "";
        // An id that matches no known channel still gives a result, but with no rights on the
        // linked side.
        QTest::newRow("a channel not in the list") << ""
                                                   << "chn_gone" << false << false << "";
    }
    void linkedChannelRules() {
        QFETCH(QString, myRole);
        QFETCH(QString, linkedId);
        QFETCH(QString, unlink);
        // The id is padded with blanks to check that it is trimmed before the channel is looked
        // up. No name is given, so the default "Linked Channel" has to appear.
        const auto rules = actions::linkedChannelActions(
            joined(myRole, {}), QJsonObject{{"channel_id", " " + linkedId + " "}}, {});
        QVERIFY(rules);
        QCOMPARE(rules->name, QStringLiteral("Linked Channel"));
        QTEST(rules->staff, "staff");
        QTEST(rules->ownsLinked, "ownsLinked");
        // Without the right to unlink the string stays empty, which matches the empty cell of the
        // table.
        QCOMPARE(rules->canUnlink() ? rules->unlinkSource() + ">" + rules->unlinkTarget() : QString(),
                 unlink);
        // An id that is blank after trimming yields no rules at all.
        QVERIFY(!actions::linkedChannelActions(joined(myRole, {}), QJsonObject{{"channel_id", " "}}, {}));
    }

    void linkedSheetUnlinksAfterAsking() {
        Fixture f;
        f.state->handleSnapshot(joined("user", {}, {.dashboardChannelIds = QStringList{"chn_zed"}}));
        const QJsonObject linked{{"channel_id", "chn_far"}, {"name", "Far"}, {"incoming_muted", true}};
        DesktopBottomSheet *sheet = f.actions->_showLinkedChannelActions(linked);
        // The link is muted, yet a plain user of the joined channel gets no entry to unmute it.
        // The same link offers one further down, once the user is an administrator there.
        QCOMPARE(entries(sheet), QStringList({"View Channel", "Add to Favorites", "Unlink My Channel"}));
        click(sheet, "linkedActionUnlink");
        QDialog *dialog = nullptr;
        // The confirmation may appear only after the event loop has run. Checking the object name
        // inside the polled condition keeps another modal window from being taken for it.
        QTRY_VERIFY((dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) &&
                    dialog->objectName() == "unlinkDialog");
        QCOMPARE(dialog->findChild<QLabel *>("unlinkText")->text(), QStringLiteral("Unlink Far?"));
        // Choosing the entry only asks; nothing is sent until the confirm button is pressed.
        QVERIFY(f.gateway.calls.isEmpty());
        click(dialog, "unlinkConfirm");
        // The user is staff of "chn_far" alone, so that channel is named first, as the source.
        QCOMPARE(f.gateway.calls, QStringList{"disconnectChannelLink chn_far chn_here"});
        QCOMPARE(f.notice(), QStringLiteral("Unlinked from Far."));

        // The new role has to be in the state before the next sheet is opened, because the entries
        // are worked out at that point.
        f.state->handleSnapshot(joined("admin", {}, {.dashboardChannelIds = QStringList{"chn_zed"}}));
        f.gateway.calls.clear();
        sheet = f.actions->_showLinkedChannelActions(linked);
        QCOMPARE(entries(sheet), QStringList({"View Channel", "Add to Favorites", "Unmute Incoming Link",
                                              "Unlink My Channel"}));
        click(sheet, "linkedActionMute");
        // The joined channel comes first and the muted one second; false lifts the mute.
        QCOMPARE(f.gateway.calls, QStringList{"muteChannelLink chn_here chn_far false"});
        f.actions->_showLinkedChannelActions(linked)
            ->findChild<QAbstractButton *>("linkedActionView")
            ->click();
        QCOMPARE(f.state->selectedChannelId(), QStringLiteral("chn_far"));
        // Viewing a channel also requests dashboards: the viewed channel is put in front of the
        // "chn_zed" already in the snapshot.
        QCOMPARE(f.homeGateway.callsStartingWith("dashboard "), QStringList{"dashboard chn_far,chn_zed"});
    }

    void inviteFriendAsChannelAdmin() {
        Fixture f;
        // VE3OBS owns none of the three channels, so there is nothing to offer: the result is null
        // and a notice says why.
        f.state->handleSnapshot(joined("user", {}, {.activeStation = "VE3OBS-L"}));
        QVERIFY(!f.actions->_inviteFriendAsChannelAdmin("K2TALK"));
        QCOMPARE(f.notice(), QStringLiteral("You do not own a channel to administer."));

        // Ownership is matched on the base callsign without regard to case, so "w1ost-r" counts as
        // the owner W1OST.
        f.state->handleSnapshot(joined("user", {}, {.activeStation = "w1ost-r"}));
        QDialog *dialog = f.actions->_inviteFriendAsChannelAdmin("K2TALK");
        QVERIFY(dialog);
        auto *channels = dialog->findChild<QComboBox *>("inviteAdminChannel");
        // Only "chn_here" is offered. Being an administrator of "chn_far" is not enough to invite
        // others there.
        QCOMPARE(channels->count(), 1);
        QCOMPARE(channels->currentText(), QStringLiteral("Here · ID: 200100"));
        QCOMPARE(dialog->findChild<QLabel *>("inviteAdminText")->text(),
                 QStringLiteral("Invite K2TALK to become an administrator of:"));
        click(dialog, "inviteAdminConfirm");
        QCOMPARE(f.gateway.calls, QStringList{"addChannelAdmin chn_here K2TALK"});
        QCOMPARE(f.notice(), QStringLiteral("Administrator invitation sent to K2TALK for Here."));
    }

    void notificationEntries() {
        // The entries are sparse on purpose. Some lack names, so the fallback wording shows, and
        // several kinds include a resolved one, which must lose its buttons.
        const LiveSnapshot snapshot = LiveSnapshot().copyWith(
            {.pendingFriends = QJsonArray{QJsonObject{{"request_id", 7}, {"name", "K2TALK"}}},
             .friendNotifications =
                 QJsonArray{
                     QJsonObject{{"request_id", 7}, {"name", "K2TALK"}, {"display_name", "Kim"}},
                     QJsonObject{{"request_id", 8}, {"callsign", "JA1AA"}, {"_friend_response", "accepted"}},
                     QJsonObject{{"request_id", 9}}},
             .channelLinkNotifications =
                 QJsonArray{
                     QJsonObject{{"id", "m1"}, {"request", QJsonObject{{"source_channel_id", "chn_x"}}}},
                     QJsonObject{{"id", "s1"},
                                 {"kind", "scheduled"},
                                 {"source_channel_name", "Club"},
                                 {"link", QJsonObject{{"target_channel_name", "Net"},
                                                      {"weekday", 0},
                                                      {"start_time", "19:55"},
                                                      {"end_time", "22:00"}}}},
                     QJsonObject{{"id", "m2"}, {"resolved", "accepted_once"}}},
             .channelStaffNotifications =
                 QJsonArray{QJsonObject{{"id", "st1"},
                                        {"invitation", QJsonObject{{"owner_callsign", "VE3OBS"},
                                                                   {"channel_name", "Club"}}}},
                            QJsonObject{{"id", "st2"}, {"resolved", "declined"}}},
             .channelOwnershipNotifications = QJsonArray{QJsonObject{{"channel_id", "c1"}}},
             .channelInvitationNotifications = QJsonArray{QJsonObject{
                 {"id", "i1"},
                 {"resolved", "accepted"},
                 {"invitation", QJsonObject{{"invited_by_callsign", "K2TALK"}, {"channel_name", "Net"}}}}}});
        const QList<notifications::Entry> shown = notifications::entries(snapshot);
        QStringList titles;
        QStringList texts;
        QStringList buttons;
        for (const notifications::Entry &entry : shown) {
            titles.append(entry.title);
            texts.append(entry.text);
            QStringList labels;
            for (const notifications::Action &action : entry.actions)
                labels.append(action.label);
            // One string describes the controls of an entry: the labels joined by slashes, with
            // "menu:" in front when they sit in a menu.
            buttons.append((entry.menu ? QStringLiteral("menu:") : QString()) + labels.join("/"));
        }
        // Entries are grouped by kind, whatever the order of the snapshot's fields: ownership,
        // channel invitations, staff invitations, links, then friends. Within a kind the given
        // order stays, so the scheduled link remains between the two manual ones. The friend
        // titles use the name, then the callsign, then "A user".
        QCOMPARE(titles,
                 QStringList({"Channel ownership transferred", "Channel invitation",
                              "Channel staff invitation", "Channel staff invitation", "Manual link request",
                              "Scheduled link request", "Manual link request", "K2TALK sent a friend request",
                              "JA1AA sent a friend request", "A user sent a friend request"}));
        // No channel name was given, so the sentence speaks of "a channel".
        QCOMPARE(texts.at(0),
                 QStringLiteral("You are now the owner of a channel. You can manage its details, "
                                "administrators, moderation, and links."));
        QCOMPARE(texts.at(1),
                 QStringLiteral("K2TALK invited you to add Net to your channel list.\nAdded to your "
                                "channel list. You were not connected automatically."));
        QCOMPARE(texts.at(2), QStringLiteral("VE3OBS invited you to become an administrator of Club."));
        // Both names are missing and get general wording, and the stored outcome follows on a line
        // of its own.
        QCOMPARE(texts.at(3), QStringLiteral("The channel owner invited you to become an administrator of a "
                                             "channel.\ndeclined"));
        // With no source name the id stands in for it, and a missing target becomes "your
        // channel".
        QCOMPARE(texts.at(4), QStringLiteral("chn_x would like to link with your channel"));
        // Only the beginning is pinned; how the day and times are written after it is left open.
        QVERIFY2(texts.at(5).startsWith("Club would like to link with Net\nScheduled event · "),
                 qPrintable(texts.at(5)));
        // The outcome is stored as "accepted_once" and shown with a blank in place of the
        // underscore.
        QCOMPARE(texts.at(6),
                 QStringLiteral("A channel would like to link with your channel\naccepted once"));
        // A friend entry shows the display name while open and the outcome once answered. The last
        // one has neither, so its text is empty.
        QCOMPARE(texts.mid(7), QStringList({"Kim", "Friend request accepted", ""}));
        // Resolved entries, ownership and friend requests no longer pending carry no buttons.
        QCOMPARE(buttons, QStringList({"", "", "Accept invitation/Decline invitation", "",
                                       "menu:Accept Once/Always Allow/Deny", "Approve/Cancel", "",
                                       "Accept friend request/Deny friend request", "", ""}));
    }

    void panelAnswersInPlace() {
        Fixture f;
        f.state->handleSnapshot(LiveSnapshot().copyWith(
            {.status = LiveStatus::connected,
             .pendingFriends = QJsonArray{QJsonObject{{"request_id", 7}, {"name", "K2TALK"}}},
             .friendNotifications = QJsonArray{QJsonObject{{"request_id", 7}, {"name", "K2TALK"}}},
             .channelLinkNotifications =
                 QJsonArray{QJsonObject{{"id", "m1"}}, QJsonObject{{"id", "s1"}, {"kind", "scheduled"}}},
             .channelStaffNotifications = QJsonArray{QJsonObject{{"id", "st1"}}},
             .channelInvitationNotifications = QJsonArray{QJsonObject{{"id", "i1"}}},
             .activeStation = "W1OST"}));
        DesktopBottomSheet *sheet = f.actions->_showNotifications();
        QVERIFY(sheet);
        auto *panel = sheet->findChild<NotificationsPanel *>();
        QVERIFY(panel);
        // The numbers are positions in the displayed list: channel invitation 0, staff invitation
        // 1, manual link 2, scheduled link 3, friend 4. Number 2 is left out because it is
        // answered through its menu below.
        const QList<std::pair<int, QString>> presses{{0, "notificationActionDenyInvitation"},
                                                     {1, "notificationActionAcceptInvitation"},
                                                     {3, "notificationActionApprove"},
                                                     {4, "notificationActionAcceptFriendRequest"}};
        // The button is searched for inside its own entry, so the press reaches the notification
        // meant by the index.
        for (const auto &[index, name] : presses)
            click(panel->findChild<QWidget *>("notificationEntry_" + QString::number(index)), name);
        auto *menu = panel->findChild<QToolButton *>("notificationRespondMenu");
        QVERIFY(menu && menu->menu());
        // Triggering the action directly avoids opening the menu, which would wait for input.
        for (QAction *action : menu->menu()->actions())
            if (action->objectName() == "notificationActionAlwaysAllow")
                action->trigger();
        // The calls follow the order of the presses, with the manual link last. The trailing true
        // or false is the answer given: the channel invitation was denied and the staff invitation
        // accepted.
        QCOMPARE(f.gateway.calls,
                 QStringList({"respondChannelInvitation i1 false", "respondChannelAdminInvitation st1 true",
                              "updateScheduledChannelLink approve_channel_link s1", "respondFriend 7 true",
                              "resolveManualChannelLink m1 always_allow"}));
        QCOMPARE(f.notice(), QStringLiteral("K2TALK is now your friend."));

        // The gateway's answer replaces the entries: a resolved one keeps its text and loses its buttons.
        f.state->handleSnapshot(f.state->snapshot().copyWith(
            {.pendingFriends = QJsonArray{},
             .friendNotifications = QJsonArray{
                 QJsonObject{{"request_id", 7}, {"name", "K2TALK"}, {"_friend_response", "accepted"}}}}));
        // Looked up again after the new snapshot, because the panel may have rebuilt its entries.
        // The position is still 4, as answering does not reorder the list.
        QWidget *friendEntry = panel->findChild<QWidget *>("notificationEntry_4");
        QVERIFY(friendEntry);
        QVERIFY(friendEntry->findChildren<QPushButton *>().isEmpty());
        QCOMPARE(friendEntry->findChild<QLabel *>("notificationText")->text(),
                 QStringLiteral("Friend request accepted"));
    }

    void openingThePanelClearsTheBadge() {
        Fixture f;
        const QJsonArray three{QJsonObject{{"request_id", 1}, {"name", "A1A"}},
                               QJsonObject{{"request_id", 2}}, QJsonObject{{"request_id", 3}}};
        f.state->handleSnapshot(
            LiveSnapshot().copyWith({.friendNotifications = three, .activeStation = "W1OST"}));
        // Each entry counts, including the two that have no name.
        QCOMPARE(f.state->unseenNotificationCount(), 3);
        DesktopBottomSheet *sheet = f.actions->_showNotifications();
        // Opening the panel marks what is there as seen, so the count drops from 3 to 0 with no
        // click on an entry.
        QCOMPARE(f.state->unseenNotificationCount(), 0);
        QJsonArray four = three;
        four.append(QJsonObject{{"id", "x4"}});
        // The friend notifications stay in the snapshot and one staff notification is added, all
        // while the panel is open.
        f.state->handleSnapshot(
            f.state->snapshot().copyWith({.channelStaffNotifications = QJsonArray{four.last()}}));
        // Just the newcomer counts as unseen, although the open panel lists it at once: the badge
        // says 1 and the panel shows 4.
        QCOMPARE(f.state->unseenNotificationCount(), 1);
        QCOMPARE(sheet->findChild<NotificationsPanel *>()->shown().size(), 4);
    }

    void emptyPanel() {
        Fixture f;
        f.state->handleSnapshot(LiveSnapshot().copyWith({.activeStation = "W1OST"}));
        DesktopBottomSheet *sheet = f.actions->_showNotifications();
        // Checked first, because the next line reads the text through the same lookup and would
        // crash on a null result.
        QVERIFY(sheet->findChild<QLabel *>("notificationsEmpty"));
        QCOMPARE(sheet->findChild<QLabel *>("notificationsEmpty")->text(),
                 QStringLiteral("No notifications"));
    }
};

// Creates the QApplication that the widgets need and runs the slots. The class is declared in a
// source file, so its moc output has to be included below.
QTEST_MAIN(TestHomeActions)
#include "tst_home_actions.moc"
