/*
 * Runs the gateway as a separate process and drives it with signed-in test stations that exchange
 * JSON messages, checking scheduled links, one-off links, staff invitations, ownership transfer
 * and account search. init() starts a gateway before each test and cleanup() checks that it
 * survived. Within a test, station() signs clients in, one client sends a request, and the replies
 * and pushes arriving at it and at the other clients are compared in turn. Those waits also set
 * the order of steps: a test goes on once the gateway has shown that the previous step took
 * effect.
 */
#include "tests/support/live_test_client.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace ostrel::test;

namespace {

// The gateway reports club as "Ottawa Club Net" and hudson as "Hudson Valley Net", and the
// expected messages below spell those names out. VE3OBS acts for the first channel and K2TALK for
// the second.
const QString club = QStringLiteral("chn_ve3obs_club");
const QString hudson = QStringLiteral("chn_k2talk_net");

// Keeps the order of the message. A message without "linked_channels" gives an empty list, because
// Qt turns an undefined value into an empty array.
QStringList linkedIds(const QJsonObject &stationList) {
    QStringList ids;
    for (const auto &linked : stationList.value("linked_channels").toArray())
        ids << linked.toObject().value("channel_id").toString();
    return ids;
}

// The comparison covers order and length, so an extra linked channel fails the match as much as a
// missing one. With an empty list it matches a station list that shows no links, which is how the
// tests recognise that a link has ended. The ids are captured by value because the returned
// function outlives the argument.
std::function<bool(const QJsonObject &)> linksExactly(const QStringList &ids) {
    return [ids](const QJsonObject &m) { return linkedIds(m) == ids; };
}

// Weekday 0 is Monday. Name, zone and mode are fixed, so two calls that differ in request id alone
// describe the same weekly window; the duplicate and cap tests build on that.
QJsonObject weeklyLink(const QString &source, const QString &target, int weekday, const QString &start,
                       const QString &end, const QString &requestId) {
    return {{"type", "create_channel_link"}, {"source_channel_id", source},
            {"target_channel_id", target},   {"link_name", "Net"},
            {"schedule_type", "weekly"},     {"weekday", weekday},
            {"start_time", start},           {"end_time", end},
            {"timezone_name", "UTC"},        {"link_mode", "two_way"},
            {"request_id", requestId}};
}

// An unknown id gives an empty object. Reading a field from it yields an empty string or array, so
// the caller's QCOMARE fails on the value instead of crashing.
QJsonObject channelNamed(const QJsonObject &channelList, const QString &id) {
    for (const auto &channel : channelList.value("channels").toArray()) {
        if (channel.toObject().value("channel_id").toString() == id)
            return channel.toObject();
    }
    return {};
}

} // namespace

// Manual and scheduled channel links, staff invitations and ownership transfer
// of the live gateway, over TLS with raw WebSocket clients.
class TestLiveLinks : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _gateway;

    // Failure is reported as a null pointer because the QVERIFY macros use a bare return, which
    // does not fit a function with a result; callers must check the pointer before using it. The
    // first channel list is awaited here, so a later wait for "channel_list" in a test is about a
    // list sent after a change.
    std::unique_ptr<LiveTestClient> station(const QString &callsign, const QString &joinChannel = {}) {
        auto client = signedInStation(*_gateway, callsign);
        if (!client || client->waitFor("channel_list").isEmpty())
            return nullptr;
        if (!joinChannel.isEmpty()) {
            // Waiting for the confirmation matters to the link tests: they expect station lists
            // with linked channels, and those concern the channel the station has joined.
            client->send({{"type", "join_channel"}, {"channel_id", joinChannel}});
            if (client->waitFor("channel_joined").isEmpty())
                return nullptr;
        }
        return client;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row, so a row never meets
    // the links made by another. Several tests count links from none and rely on that.
    void init() {
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    // Runs after the test function has returned, when its local clients are already destroyed, so
    // the gateway is stopped last. A gateway that died on the way fails the test here and prints
    // its log, even if the test's own checks had passed.
    void cleanup() {
        QVERIFY2(_gateway->isRunning(), qPrintable(_gateway->log()));
        _gateway.reset();
    }

    // Follows one link through its whole life: pending after creation, refused approval by the
    // asking side, approved by the target, visible in both station lists, then disabled.
    void scheduledLinkCreatedAndConfirmed() {
        auto owner = station("VE3OBS", club);
        auto target = station("K2TALK", hudson);
        QVERIFY(owner && target);

        // A window around now, in UTC, so that the approved link is live at once.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
        // The window runs from one hour ago to one hour ahead. At 14:20 it is 13:20 to 15:20; at
        // 00:30 on a Tuesday it is 23:30 to 01:30 and crosses midnight.
        const QDateTime end = start.addSecs(2 * 3600);
        const QJsonObject create{{"type", "create_channel_link"},
                                 {"source_channel_id", club},
                                 {"target_channel_id", hudson},
                                 {"link_name", " Evening Net "},
                                 {"schedule_type", "weekly"},
                                 {"weekday", start.date().dayOfWeek() - 1},
                                 {"start_time", start.toString("HH:mm")},
                                 {"end_time", end.toString("HH:mm")},
                                 {"timezone_name", "UTC"},
                                 {"link_mode", "two_way"},
                                 {"request_id", "1700000000000123"}};
        const QJsonObject created = owner->request(create, "channel_link_created");
        QCOMPARE(created.value("request_id").toString(), QStringLiteral("1700000000000123"));
        QCOMPARE(created.value("message").toString(), QStringLiteral("Request sent to Hudson Valley Net."));
        QCOMPARE(created.value("target_channel_name").toString(), QStringLiteral("Hudson Valley Net"));
        const QJsonObject link = created.value("link").toObject();
        QCOMPARE(link.value("status").toString(), QStringLiteral("pending"));
        QCOMPARE(link.value("link_name").toString(), QStringLiteral("Evening Net"));
        // The gateway sends the id as a number. It is kept as text here, and the test later sends
        // it both ways: as a string when approving and as a number when disabling.
        const QString linkId = QString::number(link.value("link_id").toInteger());

        // Compares ids to make sure that the target was asked about this very link.
        const QJsonObject request = target->waitFor("channel_link_request");
        QCOMPARE(QString::number(request.value("link").toObject().value("link_id").toInteger()), linkId);
        QCOMPARE(request.value("source_channel_name").toString(), QStringLiteral("Ottawa Club Net"));
        QCOMPARE(request.value("target_channel_name").toString(), QStringLiteral("Hudson Valley Net"));

        // Only the requested channel's staff approve it.
        QCOMPARE(
            owner->request({{"type", "approve_channel_link"}, {"link_id", linkId}}, "channel_action_error")
                .value("action")
                .toString(),
            QStringLiteral("approve_channel_link"));

        target->send({{"type", "approve_channel_link"}, {"link_id", linkId}});
        // Both sides must be told of the approval, the one that asked as well as the one that
        // approved.
        for (auto *client : {owner.get(), target.get()}) {
            const QJsonObject updated = client->waitFor("channel_link_updated");
            QCOMPARE(updated.value("link").toObject().value("status").toString(), QStringLiteral("approved"));
        }
        // Each side lists the other's channel: the station in club sees hudson, the station in
        // hudson sees club.
        QVERIFY(!owner->waitFor("station_list", linksExactly({hudson})).isEmpty());
        const QJsonObject theirs = target->waitFor("station_list", linksExactly({club}));
        const QJsonObject linked = theirs.value("linked_channels").toArray()[0].toObject();
        QCOMPARE(linked.value("name").toString(), QStringLiteral("Ottawa Club Net"));
        // VE3OBS is the one test client that joined club. QJsonValue also compares the type, so a
        // count sent as the string "1" would fail.
        QCOMPARE(linked.value("connected"), QJsonValue(1));
        QCOMPARE(linked.value("capacity"), QJsonValue(25));
        QCOMPARE(linked.value("incoming_muted"), QJsonValue(false));
        // Linked channels appear in the activity order under a prefixed key, here
        // "channel:chn_ve3obs_club".
        QVERIFY(theirs.value("activity_order").toArray().contains(QJsonValue("channel:" + club)));

        const QJsonObject state = owner->request({{"type", "get_channel_management"}, {"channel_id", club}},
                                                 "channel_management_state");
        QCOMPARE(state.value("scheduled_links").toArray().size(), 1);
        QCOMPARE(state.value("scheduled_links").toArray()[0].toObject().value("status").toString(),
                 QStringLiteral("approved"));

        // Disabling ends the link at once.
        owner->send({{"type", "disable_channel_link"}, {"link_id", linkId.toLongLong()}});
        QCOMPARE(target->waitFor("channel_link_updated").value("link").toObject().value("status").toString(),
                 QStringLiteral("disabled"));
        // An empty list of ids matches once the target's station list shows no linked channel any
        // more.
        QVERIFY(!target->waitFor("station_list", linksExactly({})).isEmpty());
    }

    void ownStaffApprovesAtOnce() {
        // K2TALK administers Boston Ragchew: its link from Hudson needs nobody else.
        auto k2talk = station("K2TALK");
        QVERIFY(k2talk);
        // Schedule type and link mode are left out on purpose; the checks below expect "weekly"
        // and "two_way" to be filled in. The window from 23:30 to 00:30 ends on the next day and
        // must still be accepted.
        const QJsonObject created = k2talk->request({{"type", "create_channel_link"},
                                                     {"source_channel_id", hudson},
                                                     {"target_channel_id", "chn_w1ost_ragchew"},
                                                     {"link_name", "Joint Net"},
                                                     {"weekday", 2},
                                                     {"start_time", "23:30"},
                                                     {"end_time", "00:30"},
                                                     {"timezone_name", "America/Phoenix"},
                                                     {"request_id", "5"}},
                                                    "channel_link_created");
        QCOMPARE(created.value("link").toObject().value("status").toString(), QStringLiteral("approved"));
        QCOMPARE(created.value("link").toObject().value("schedule_type").toString(),
                 QStringLiteral("weekly"));
        QCOMPARE(created.value("link").toObject().value("link_mode").toString(), QStringLiteral("two_way"));
    }

    // Each row changes fields of a second request against a first one from club to hudson on
    // Monday, 18:00 to 19:00 UTC. A repeat means the same target, weekday, start, end and zone.
    void aScheduledLinkIsNotRepeated_data() {
        QTest::addColumn<QJsonObject>("change"); // of the second request
        QTest::addColumn<bool>("cancelFirst");
        QTest::addColumn<bool>("refused");
        QTest::newRow("same window") << QJsonObject() << false << true;
        // This row is refused like an exact repeat, so the default zone has to be resolved to UTC
        // before the windows are compared.
        QTest::newRow("same window, time zone left to its default")
            << QJsonObject{{"timezone_name", ""}} << false << true;
        QTest::newRow("other weekday") << QJsonObject{{"weekday", 1}} << false << false;
        // 17:30 to 19:00 overlaps the first window completely and is still accepted: overlap is no
        // reason for refusal, just an identical window.
        QTest::newRow("other start") << QJsonObject{{"start_time", "17:30"}} << false << false;
        QTest::newRow("other end") << QJsonObject{{"end_time", "19:30"}} << false << false;
        QTest::newRow("other time zone")
            << QJsonObject{{"timezone_name", "America/Toronto"}} << false << false;
        QTest::newRow("other target")
            << QJsonObject{{"target_channel_id", "chn_w1ost_ragchew"}} << false << false;
        // A cancelled link no longer blocks its window, so the identical request goes through.
        QTest::newRow("same window after the first was cancelled") << QJsonObject() << true << false;
    }
    void aScheduledLinkIsNotRepeated() {
        QFETCH(QJsonObject, change);
        QFETCH(bool, cancelFirst);
        QFETCH(bool, refused);
        auto owner = station("VE3OBS");
        auto target = station("K2TALK");
        QVERIFY(owner && target);
        const QJsonObject first = weeklyLink(club, hudson, 0, "18:00", "19:00", "1");
        const QJsonObject created = owner->request(first, "channel_link_created");
        QVERIFY(!created.isEmpty());
        // Takes in the first request now, so that the check at the end of the test is about a
        // second one.
        QVERIFY(!target->waitFor("channel_link_request").isEmpty());
        if (cancelFirst) {
            owner->send({{"type", "cancel_channel_link"},
                         {"link_id", created.value("link").toObject().value("link_id").toInteger()}});
            // The update shows that the cancellation has taken effect before the window is asked
            // for again.
            QVERIFY(!target->waitFor("channel_link_updated").isEmpty());
        }

        QJsonObject second = first;
        // insert() replaces a field that already exists, so the second request equals the first
        // except for the row's changes. The new request id goes in afterwards, so that the answers
        // to the two requests can be told apart.
        for (auto it = change.begin(); it != change.end(); ++it)
            second.insert(it.key(), it.value());
        second.insert("request_id", "2");
        owner->send(second);
        if (!refused) {
            QCOMPARE(owner->waitFor("channel_link_created").value("request_id").toString(),
                     QStringLiteral("2"));
            return;
        }
        // A refusal names the action and repeats the request id, so the client knows which of its
        // requests failed.
        const QJsonObject error = owner->waitFor("channel_action_error");
        QCOMPARE(error.value("action").toString(), QStringLiteral("create_channel_link"));
        QCOMPARE(error.value("request_id").toString(), QStringLiteral("2"));
        QCOMPARE(error.value("message").toString(),
                 QStringLiteral("A link to Hudson Valley Net in this weekly window is already scheduled."));
        // The target's staff are not asked again.
        QVERIFY(target->latest("channel_link_request").isEmpty());
    }

    void scheduledLinksPerChannelAreCapped() {
        auto owner = station("VE3OBS");
        QVERIFY(owner);
        qint64 lastLinkId = 0;
        // Twenty distinct windows, so that the rule against repeats does not interfere: the
        // weekday is i % 7 and the hour moves on after seven links. Link 0 is Monday 10:00 to
        // 10:30, link 7 Monday 11:00 to 11:30, link 19 Saturday 12:00 to 12:30. No approval is
        // sent in this test, so links count towards the cap without one.
        for (int i = 0; i < 20; ++i) {
            const QString start = QStringLiteral("%1:00").arg(10 + i / 7);
            const QString end = QStringLiteral("%1:30").arg(10 + i / 7);
            const QJsonObject created = owner->request(
                weeklyLink(club, hudson, i % 7, start, end, QString::number(i)), "channel_link_created");
            QVERIFY2(!created.isEmpty(), qPrintable(QString::number(i)));
            lastLinkId = created.value("link").toObject().value("link_id").toInteger();
        }
        // Monday 20:00 is not used by the loop, so the cap is the sole reason to refuse it. The
        // same message is sent again below and then succeeds.
        const QJsonObject oneMore = weeklyLink(club, hudson, 0, "20:00", "21:00", "20");
        QCOMPARE(
            owner->request(oneMore, "channel_action_error").value("message").toString(),
            QStringLiteral("A channel can have at most 20 scheduled links; cancel or disable one first."));
        // A cancelled link frees its place.
        owner->send({{"type", "cancel_channel_link"}, {"link_id", lastLinkId}});
        // Wait for the cancellation to be confirmed before the freed place is claimed.
        QVERIFY(!owner->waitFor("channel_link_updated").isEmpty());
        QCOMPARE(owner->request(oneMore, "channel_link_created").value("request_id").toString(),
                 QStringLiteral("20"));
    }

    // Takes a link without a schedule from request to disconnection. The outsider is signed in to
    // show that a station from neither side cannot answer the request.
    void manualLinkRequestAnswered() {
        auto owner = station("VE3OBS", club);
        auto target = station("K2TALK", hudson);
        auto outsider = station("W1OST");
        QVERIFY(owner && target && outsider);

        const QJsonObject ask{{"type", "request_manual_channel_link"},
                              {"source_channel_id", club},
                              {"target_channel_id", hudson}};
        owner->send(ask);
        const QJsonObject request =
            target->waitFor("manual_channel_link_request").value("request").toObject();
        QCOMPARE(request.value("source_channel_name").toString(), QStringLiteral("Ottawa Club Net"));
        QCOMPARE(request.value("requested_by_callsign").toString(), QStringLiteral("VE3OBS"));
        const qint64 requestId = request.value("request_id").toInteger();
        // The same request is refused while the first is unanswered, so this must come before the
        // target's decision.
        QVERIFY(owner->request(ask, "channel_action_error")
                    .value("message")
                    .toString()
                    .contains("already waiting"));
        // The error repeats the id of the link request as a string. The refused attempt must leave
        // the request open, since the target accepts it next.
        QCOMPARE(outsider
                     ->request({{"type", "resolve_manual_channel_link_request"},
                                {"request_id", QString::number(requestId)},
                                {"decision", "accept_once"}},
                               "channel_action_error")
                     .value("request_id")
                     .toString(),
                 QString::number(requestId));

        target->send({{"type", "resolve_manual_channel_link_request"},
                      {"request_id", QString::number(requestId)},
                      {"decision", "accept_once"}});
        QVERIFY(!owner->waitFor("station_list", linksExactly({hudson})).isEmpty());
        QVERIFY(!target->waitFor("station_list", linksExactly({club})).isEmpty());

        // The target mutes what comes in from club, so the flag is expected in the target's own
        // station list.
        target->send({{"type", "channel_link_mute"},
                      {"channel_id", hudson},
                      {"linked_channel_id", club},
                      {"muted", true}});
        QVERIFY(!target
                     ->waitFor("station_list",
                               [](const QJsonObject &m) {
                                   // For an empty array, first() gives an undefined value, which
                                   // does not equal true; the wait therefore passes over station
                                   // lists without a link or without the flag.
                                   return m.value("linked_channels")
                                              .toArray()
                                              .first()
                                              .toObject()
                                              .value("incoming_muted") == QJsonValue(true);
                               })
                     .isEmpty());

        // Muting does not end the link: the management state of club still counts it as active.
        const QJsonObject state = owner->request({{"type", "get_channel_management"}, {"channel_id", club}},
                                                 "channel_management_state");
        QCOMPARE(state.value("active_manual_links").toArray().size(), 1);
        QCOMPARE(state.value("active_manual_links")
                     .toArray()[0]
                     .toObject()
                     .value("target_channel_name")
                     .toString(),
                 QStringLiteral("Hudson Valley Net"));

        // Either side may be the one to end it; here the asking side does, although the target had
        // accepted. The reply names the other channel, and the target's list must then become
        // empty.
        const QJsonObject applied = owner->request(
            {{"type", "channel_link_disconnect"}, {"channel_id", club}, {"linked_channel_id", hudson}},
            "channel_link_action_applied");
        QCOMPARE(applied.value("action").toString(), QStringLiteral("channel_link_disconnect"));
        QCOMPARE(applied.value("linked_channel_id").toString(), hudson);
        QVERIFY(!target->waitFor("station_list", linksExactly({})).isEmpty());
        // Disconnecting twice is an error, not a silent success.
        QVERIFY(owner
                    ->request({{"type", "channel_link_disconnect"},
                               {"channel_id", club},
                               {"linked_channel_id", hudson}},
                              "channel_action_error")
                    .value("message")
                    .toString()
                    .contains("not linked"));
    }

    // The roles change as the test proceeds: W1OST is invited, becomes administrator and then
    // owner, while VE3OBS goes from owner to administrator. K2TALK stands by to observe channel
    // lists and is invited at the end.
    void staffInvitationAndOwnershipTransfer() {
        auto owner = station("VE3OBS");
        auto invitee = station("W1OST-L");
        auto other = station("K2TALK");
        QVERIFY(owner && invitee && other);

        // The callsign is given in lower case and with a suffix. The invitation must still reach
        // the station signed in as W1OST-L and is recorded for "W1OST", which is why inviting
        // "W1OST" below counts as a repeat.
        owner->send({{"type", "add_channel_admin"}, {"channel_id", club}, {"callsign", "w1ost-l"}});
        const QJsonObject invitation =
            invitee->waitFor("channel_admin_invitation").value("invitation").toObject();
        QCOMPARE(invitation.value("channel_name").toString(), QStringLiteral("Ottawa Club Net"));
        QCOMPARE(invitation.value("invited_by_callsign").toString(), QStringLiteral("VE3OBS"));
        QCOMPARE(invitation.value("owner_callsign").toString(), QStringLiteral("VE3OBS"));
        QCOMPARE(invitation.value("status").toString(), QStringLiteral("pending"));
        const qint64 invitationId = invitation.value("invitation_id").toInteger();
        QVERIFY(invitationId > 0);
        const QJsonObject pending = owner->waitFor("channel_management_state");
        QCOMPARE(pending.value("pending_admin_invitations")
                     .toArray()[0]
                     .toObject()
                     .value("invited_callsign")
                     .toString(),
                 QStringLiteral("W1OST"));
        QVERIFY(owner
                    ->request({{"type", "add_channel_admin"}, {"channel_id", club}, {"callsign", "W1OST"}},
                              "channel_action_error")
                    .value("message")
                    .toString()
                    .contains("already waiting"));
        // Somebody else's invitation cannot be accepted, and the answer is a plain "error" that
        // does not say that the invitation exists. It is in fact still pending, as the invitee's
        // acceptance right after shows.
        QCOMPARE(other
                     ->request({{"type", "resolve_channel_admin_invitation"},
                                {"invitation_id", invitationId},
                                {"accepted", true}},
                               "error")
                     .value("message")
                     .toString(),
                 QStringLiteral("This invitation is no longer open."));

        invitee->send({{"type", "resolve_channel_admin_invitation"},
                       {"invitation_id", invitationId},
                       {"accepted", true}});
        QCOMPARE(invitee->waitFor("channel_admin_invitation_resolved")
                     .value("invitation")
                     .toObject()
                     .value("status")
                     .toString(),
                 QStringLiteral("accepted"));
        QVERIFY(!owner->waitFor("channel_admin_invitation_resolved").isEmpty());
        // K2TALK has no part in the invitation and still receives the new channel list. The exact
        // comparison also proves that nobody else became administrator.
        QCOMPARE(channelNamed(other->waitFor("channel_list"), club).value("admin_callsigns").toArray(),
                 QJsonArray{"W1OST"});

        // The administrator can read the management state; the owner hands the channel over.
        const QJsonObject state = invitee->request({{"type", "get_channel_management"}, {"channel_id", club}},
                                                   "channel_management_state");
        // The two are the owner and the new administrator.
        QCOMPARE(state.value("staff").toArray().size(), 2);
        // Ownership is handed over by account id, whereas invitations go by callsign.
        owner->send({{"type", "transfer_channel_ownership"},
                     {"channel_id", club},
                     {"account_id", "acct_w1ost_demo"}});
        const QJsonObject transfer =
            invitee->waitFor("channel_ownership_transferred").value("transfer").toObject();
        QCOMPARE(transfer.value("channel_id").toString(), club);
        QCOMPARE(transfer.value("channel_name").toString(), QStringLiteral("Ottawa Club Net"));
        const QJsonObject channel = channelNamed(other->waitFor("channel_list"), club);
        QCOMPARE(channel.value("owner_callsign").toString(), QStringLiteral("W1OST"));
        // The former owner stays on as administrator, and the new owner no longer appears among
        // the administrators.
        QCOMPARE(channel.value("admin_callsigns").toArray(), QJsonArray{"VE3OBS"});
        // Being an administrator is not enough to rename the channel, so the former owner is
        // refused.
        QVERIFY(!owner
                     ->request({{"type", "update_channel"}, {"channel_id", club}, {"name", "Mine again"}},
                               "channel_action_error")
                     .isEmpty());

        // The new owner invites and withdraws.
        invitee->send({{"type", "add_channel_admin"}, {"channel_id", club}, {"callsign", "K2TALK"}});
        const qint64 second = other->waitFor("channel_admin_invitation")
                                  .value("invitation")
                                  .toObject()
                                  .value("invitation_id")
                                  .toInteger();
        invitee->send(
            {{"type", "cancel_channel_admin_invitation"}, {"channel_id", club}, {"invitation_id", second}});
        // Withdrawal reaches the invited station through the same message type as acceptance; the
        // status tells them apart.
        QCOMPARE(other->waitFor("channel_admin_invitation_resolved")
                     .value("invitation")
                     .toObject()
                     .value("status")
                     .toString(),
                 QStringLiteral("cancelled"));
    }

    // K2TALK administers this channel and W1OST is the one searching, so neither may be offered;
    // VE3OBS must be the single result.
    void verifiedAccountSearchLeavesOutStaff() {
        auto owner = station("W1OST");
        QVERIFY(owner);
        const QJsonObject results = owner->request(
            {{"type", "verified_account_search"}, {"query", ""}, {"channel_id", "chn_w1ost_ragchew"}},
            "verified_account_search_results");
        const QJsonArray list = results.value("results").toArray();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].toObject().value("callsign").toString(), QStringLiteral("VE3OBS"));
        QCOMPARE(list[0].toObject().value("account_id").toString(), QStringLiteral("acct_ve3obs_demo"));
    }
};

// Starts the tests with a core application, since no window is needed. The moc file is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestLiveLinks)
#include "tst_live_links.moc"
