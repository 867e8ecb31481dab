/*
 * Plays push-to-talk scenes between signed-in stations and checks the messages that come back to
 * the talker, to those waiting and to those who only listen. Small builders make the requests and
 * small predicates pick the awaited answer out of the stream. The joined() helpers hand a test a
 * client that is signed in and already in a channel. From there a request id ties a press to its
 * grant, queue place, refusal and end. Messages on two connections have no order between them, so
 * a test waits for the effect of one station's request before another station acts on it.
 */
#include "tests/support/in_process_gateway.h"
#include "tests/support/live_test_client.h"
#include "tests/support/test_seed.h"

#include "gateway/gateway_options.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace ostrel::test;

namespace {

// The channel decides which rules apply: worldwide carries the plain grant and queue cases, on
// ragchew a higher role takes the floor from a lower one, and on hudson the same K2TALK press has
// to wait. K2TALK can also mute stations on hudson.
const QString worldwide = QStringLiteral("chn_worldwide");
const QString ragchew = QStringLiteral("chn_w1ost_ragchew");
const QString hudson = QStringLiteral("chn_k2talk_net");

// The request id names one press and comes back in its ack, queue place or denial, so two presses
// of one client need different ids. With lease false the grant asks for no confirmation, and a
// test can let time pass without sending keepalives.
QJsonObject pttStart(const QString &channelId, const QString &requestId, bool lease = true) {
    return {{"type", "ptt_start"},
            {"channel_id", channelId},
            {"ptt_lease", lease},
            {"ptt_request_id", requestId},
            {"presence_status", "available"}};
}

// Has to carry the id of the press it ends. For a press on the air it frees the floor; for one
// still queued it withdraws the station from the queue.
QJsonObject pttStop(const QString &channelId, const QString &requestId) {
    return {{"type", "ptt_stop"}, {"channel_id", channelId}, {"ptt_request_id", requestId}};
}

// Extends the lease only when the id is that of the press on the air. The tests wait for the
// ptt_lease_ack that follows and read its "active" field to learn whether the press still holds
// the floor.
QJsonObject keepalive(const QString &channelId, const QString &requestId) {
    return {{"type", "ptt_keepalive"},
            {"channel_id", channelId},
            {"confirm", true},
            {"ptt_request_id", requestId}};
}

// The id is captured by value because the predicate outlives the call that made it. A message with
// no id, or one that is not text, reads as an empty string and so does not match a real id.
std::function<bool(const QJsonObject &)> forRequest(const QString &requestId) {
    return [requestId](const QJsonObject &m) { return m.value("ptt_request_id").toString() == requestId; };
}

// Compares JSON values instead of calling toBool(): a station_list without this station gives an
// undefined value, which equals neither true nor false. With toBool() such a list would pass for
// "unmuted".
std::function<bool(const QJsonObject &)> transmitMuted(const QString &station, bool muted) {
    return [station, muted](const QJsonObject &m) {
        return m.value("profiles").toObject().value(station).toObject().value("transmit_muted") ==
               QJsonValue(muted);
    };
}

// As with the mute check, a message without "active" matches neither state, so waiting for the end
// of a transmission cannot be satisfied by a message that leaves the field out.
std::function<bool(const QJsonObject &)> stateOf(const QString &station, bool active) {
    return [station, active](const QJsonObject &m) {
        return m.value("station").toString() == station && m.value("active") == QJsonValue(active);
    };
}

// Matches the whole queue in order, not just membership: {"K2TALK", "VE3OBS"} fails for the
// reverse order and for a longer queue. An empty list matches a message whose queue is empty.
std::function<bool(const QJsonObject &)> waiting(const QStringList &stations) {
    return [stations](const QJsonObject &m) {
        QStringList found;
        for (const auto &entry : m.value("waiting").toArray())
            found << entry.toObject().value("station").toString();
        return found == stations;
    };
}

} // namespace

// Floor control of the reference gateway over TLS with raw WebSocket clients:
// grants, the queue, priority override, refusals, the lease and the time limit.
// One gateway serves the test case: each test's stations leave the floor and
// their channels when they disconnect, and what a test changes it puts back.
// The lease and the time limit run on a gateway in this process, on a clock
// the test moves.
class TestGatewayFloor : public QObject {
    Q_OBJECT

    QString _seedPath;
    // Started once from the changed seed and used by the tests that need no control over time.
    // cleanup() reads its log after the in-process tests too, so it has to exist for the whole
    // run.
    std::unique_ptr<GatewayProcess> _gateway;

    // Takes over the client and gives it back only once the gateway has confirmed the join. On a
    // failure the client is destroyed here, and the null result is what the callers' QVERIFY
    // catches.
    static std::unique_ptr<LiveTestClient> joinedVia(std::unique_ptr<LiveTestClient> client,
                                                     const QString &channelId) {
        // A failed sign-in arrives as null and is passed on, so a test can set up several stations
        // and check them together. Waiting for the channel list puts the join after the sign-in
        // exchange.
        if (!client || client->waitFor("channel_list").isEmpty())
            return nullptr;
        client->send({{"type", "join_channel"}, {"channel_id", channelId}});
        if (client->waitFor("channel_joined").isEmpty())
            return nullptr;
        return client;
    }

    // Uses the shared gateway process; the overload below serves a gateway that the test itself
    // owns and whose clock it moves.
    std::unique_ptr<LiveTestClient> joined(const QString &station, const QString &channelId) {
        return joinedVia(signedInStation(*_gateway, station), channelId);
    }

    // The in-process gateway supplies its own address and TLS settings, so nothing here depends on
    // the shared process and the function can be static.
    static std::unique_ptr<LiveTestClient> joined(InProcessGateway &gateway, const QString &station,
                                                  const QString &channelId) {
        return joinedVia(signedInStation(gateway.webSocketUrl(), gateway.sslConfiguration(), station),
                         channelId);
    }

private Q_SLOTS:
    void initTestCase() {
        // The test seed with one listen-only identity.
        QJsonObject seed = testSeed();
        // Qt's JSON containers hand out copies. The changed identity therefore has to be put back
        // level by level, from identity to list to account to account list to seed; leaving out
        // one step would write the seed unchanged.
        QJsonArray accounts = seed.value("accounts").toArray();
        QJsonObject w1ost = accounts.at(0).toObject();
        QJsonArray identities = w1ost.value("station_identities").toArray();
        QJsonObject link = identities.at(1).toObject();
        // The identity is picked by position. If the seed's order changes, the run stops here
        // instead of making another station listen-only and failing later in a puzzling way.
        QCOMPARE(link.value("callsign").toString(), QStringLiteral("W1OST-L"));
        link.insert("listen_only", true);
        identities.replace(1, link);
        w1ost.insert("station_identities", identities);
        accounts.replace(0, w1ost);
        seed.insert("accounts", accounts);
        // The path is kept because the in-process gateways of the lease and limit tests load the
        // same file.
        _seedPath = writeSeed(seed, QStringLiteral("floor-seed.json"));
        QVERIFY(!_seedPath.isEmpty());
        _gateway = std::make_unique<GatewayProcess>(GatewayProcess::Options{.seedPath = _seedPath});
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    // Runs after each test function and each data row. Besides a gateway that died during the
    // test, it catches the W1OST and K2TALK passwords turning up in the log.
    void cleanup() {
        const QString log = _gateway->log();
        QVERIFY2(_gateway->isRunning(), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("ostrel-w1ost")));
        QVERIFY(!log.contains(QStringLiteral("ostrel-k2talk")));
    }

    void durationOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("leaseMs");
        QTest::addColumn<int>("limitMs");
        // Without arguments the lease is 5 s and the limit 10 min (600000 ms).
        QTest::newRow("defaults") << QStringList{} << true << 5000 << 600000;
        QTest::newRow("short") << QStringList{"--ptt-lease-ms", "300", "--ptt-limit-ms", "900"} << true << 300
                               << 900;
        // The zeros in the refused rows are never compared, since the test returns before it reads
        // the durations.
        QTest::newRow("too short") << QStringList{"--ptt-lease-ms", "5"} << false << 0 << 0;
        QTest::newRow("not a number") << QStringList{"--ptt-limit-ms", "ten"} << false << 0 << 0;
        // One millisecond more than an hour, 60 * 60 * 1000 = 3600000.
        QTest::newRow("over an hour") << QStringList{"--ptt-limit-ms", "3600001"} << false << 0 << 0;
    }
    void durationOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        QString error;
        // The listen address and the seed are the same in each row, so only the duration arguments
        // decide whether parsing succeeds.
        const auto options = ostrel::gateway::GatewayOptions::parse(
            QStringList{"ostrel-gateway", "--listen", "127.0.0.1:0", "--seed", "seed.json"} + arguments,
            &error);
        QCOMPARE(options.has_value(), valid);
        if (!valid) {
            // The message has to begin with a push-to-talk option, which shows that the duration
            // was refused and not one of the fixed arguments. Returning here also keeps the empty
            // optional from being dereferenced below.
            QVERIFY(error.startsWith(QStringLiteral("--ptt-")));
            return;
        }
        QTEST(options->pttLeaseMs, "leaseMs");
        QTEST(options->pttLimitMs, "limitMs");
    }

    void grantWhenFree() {
        auto talker = joined("W1OST", worldwide);
        auto listener = joined("K2TALK", worldwide);
        QVERIFY(talker && listener);

        talker->send(pttStart(worldwide, "3:1"));
        // Compares the whole object, so an additional field in the ack fails the test just as a
        // missing one does. Clients get exactly these five fields.
        QCOMPARE(talker->waitFor("ptt_ack"), (QJsonObject{{"type", "ptt_ack"},
                                                          {"channel_id", worldwide},
                                                          {"ptt_request_id", "3:1"},
                                                          {"state", "transmitting"},
                                                          {"lease_confirmation", true}}));
        const QJsonObject state = listener->waitFor("ptt_state", stateOf("W1OST", true));
        QCOMPARE(state.value("channel_id").toString(), worldwide);
        QCOMPARE(state.value("source_channel_id").toString(), worldwide);
        QCOMPARE(state.value("display_name").toString(), QStringLiteral("Olive Stanton"));
        QCOMPARE(state.value("activity_order").toArray().first().toString(), QStringLiteral("station:W1OST"));
        const QJsonObject speaker = listener->waitFor("rx_speaker");
        QCOMPARE(speaker.value("station").toString(), QStringLiteral("W1OST"));
        QCOMPARE(speaker.value("source_channel_id").toString(), worldwide);
        QCOMPARE(speaker.value("display_name").toString(), QStringLiteral("Olive Stanton"));
        // An absence proves something only after the gateway's earlier messages have arrived,
        // hence the sync before the look. The talker must not be announced to itself as a speaker.
        QVERIFY(talker->sync());
        QVERIFY(!talker->hasType("rx_speaker"));

        // A station joining mid-transmission learns who is talking.
        auto latecomer = joined("VE3OBS", worldwide);
        QVERIFY(latecomer);
        QVERIFY(!latecomer->waitFor("ptt_state", stateOf("W1OST", true)).isEmpty());
        QCOMPARE(latecomer->waitFor("rx_speaker").value("station").toString(), QStringLiteral("W1OST"));

        talker->send(pttStop(worldwide, "3:1"));
        // The listener waits until it sees the floor released before it presses. Its own request
        // travels on another connection and could otherwise overtake the stop and be queued.
        QVERIFY(!listener->waitFor("ptt_state", stateOf("W1OST", false)).isEmpty());

        // Without a lease the grant asks for no confirmation; the floor is free again.
        listener->send(pttStart(worldwide, "7:1", false));
        const QJsonObject unleased = listener->waitFor("ptt_ack", forRequest("7:1"));
        QCOMPARE(unleased.value("state").toString(), QStringLiteral("transmitting"));
        QCOMPARE(unleased.value("lease_confirmation"), QJsonValue(false));
    }

    void secondPresserQueuedThenGranted() {
        auto first = joined("W1OST", worldwide);
        auto second = joined("K2TALK", worldwide);
        auto third = joined("VE3OBS", worldwide);
        QVERIFY(first && second && third);

        first->send(pttStart(worldwide, "1:1"));
        // The grant has to be in before the second station presses; otherwise either of the two
        // could reach the gateway first and the queue would be in doubt.
        QVERIFY(!first->waitFor("ptt_ack", forRequest("1:1")).isEmpty());
        second->send(pttStart(worldwide, "2:1"));
        // Positions count from 1 and leave out the talker: K2TALK is told 1 here, and VE3OBS,
        // pressing behind it, is told 2.
        QCOMPARE(second->waitFor("ptt_queued"), (QJsonObject{{"type", "ptt_queued"},
                                                             {"channel_id", worldwide},
                                                             {"ptt_request_id", "2:1"},
                                                             {"position", 1}}));
        const QJsonObject queue = third->waitFor("ptt_queue_state", waiting({"K2TALK"}));
        QCOMPARE(queue.value("channel_id").toString(), worldwide);
        QCOMPARE(queue.value("waiting").toArray().first().toObject(),
                 (QJsonObject{{"station", "K2TALK"},
                              {"display_name", "Kai Talbot"},
                              {"source_channel_id", worldwide}}));
        QVERIFY(queue.value("activity_order").isArray());
        // The talker hears about the queue as well, not only those waiting or listening.
        QVERIFY(!first->waitFor("ptt_queue_state", waiting({"K2TALK"})).isEmpty());

        // A waiting station that lets go leaves the queue.
        third->send(pttStart(worldwide, "5:1"));
        QCOMPARE(third->waitFor("ptt_queued").value("position").toInt(), 2);
        QVERIFY(!second->waitFor("ptt_queue_state", waiting({"K2TALK", "VE3OBS"})).isEmpty());
        third->send(pttStop(worldwide, "5:1"));
        QVERIFY(!second->waitFor("ptt_queue_state", waiting({"K2TALK"})).isEmpty());
        // Changes in the queue behind it must not grant K2TALK the floor while W1OST is still
        // talking.
        QVERIFY(!second->hasType("ptt_ack"));

        first->send(pttStop(worldwide, "1:1"));
        // The waiting press is granted under its original id, without a second ptt_start: a client
        // keeps the id of a queued press until it is granted or let go.
        const QJsonObject ack = second->waitFor("ptt_ack", forRequest("2:1"));
        QCOMPARE(ack.value("state").toString(), QStringLiteral("transmitting"));
        QVERIFY(!third->waitFor("ptt_queue_state", waiting({})).isEmpty());
        QVERIFY(!third->waitFor("ptt_state", stateOf("K2TALK", true)).isEmpty());
        // VE3OBS withdrew its press, so the freed floor must pass it by.
        QVERIFY(!third->hasType("ptt_ack"));
    }

    // The ragchew rows rank owner over admin over user. A higher rank takes the floor at once, a
    // lower one waits in the queue as it would behind an equal.
    void priorityOverride_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("presser");
        QTest::addColumn<bool>("overrides");
        QTest::newRow("owner over user") << ragchew << "VE3OBS"
                                         << "W1OST" << true;
        QTest::newRow("admin over user") << ragchew << "VE3OBS"
                                         << "K2TALK" << true;
        QTest::newRow("owner over admin") << ragchew << "K2TALK"
                                          << "W1OST" << true;
        QTest::newRow("admin waits for owner") << ragchew << "W1OST"
                                               << "K2TALK" << false;
        QTest::newRow("user waits for admin") << ragchew << "K2TALK"
                                              << "VE3OBS" << false;
        // The same two stations as in "admin over user", but here the channel setting wins over
        // rank and the presser has to wait.
        QTest::newRow("override switched off") << hudson << "VE3OBS"
                                               << "K2TALK" << false;
    }
    void priorityOverride() {
        QFETCH(QString, channel);
        QFETCH(QString, holder);
        QFETCH(QString, presser);
        QFETCH(bool, overrides);
        auto holding = joined(holder, channel);
        auto pressing = joined(presser, channel);
        QVERIFY(holding && pressing);

        holding->send(pttStart(channel, "h:1"));
        QVERIFY(!holding->waitFor("ptt_ack", forRequest("h:1")).isEmpty());
        pressing->send(pttStart(channel, "p:1"));
        if (!overrides) {
            QVERIFY(!pressing->waitFor("ptt_queued", forRequest("p:1")).isEmpty());
            // The presser's queue notice says nothing about what the holder was sent, so the
            // holder is synced before its messages are searched for an override.
            QVERIFY(holding->sync());
            QVERIFY(!holding->hasType("ptt_overridden"));
            return;
        }
        // The notice mixes both sides: "station" is the one who took the floor, while the request
        // id is the holder's own, so its client can tell which press was interrupted.
        const QJsonObject overridden = holding->waitFor("ptt_overridden");
        QCOMPARE(overridden.value("station").toString(), presser);
        QCOMPARE(overridden.value("ptt_request_id").toString(), QStringLiteral("h:1"));
        QCOMPARE(overridden.value("channel_id").toString(), channel);
        QVERIFY(!pressing->waitFor("ptt_ack", forRequest("p:1")).isEmpty());
        // The displaced holder is now the whole queue. It was put there by the gateway and sent no
        // new request.
        QVERIFY(!holding->waitFor("ptt_queue_state", waiting({holder})).isEmpty());

        // The displaced press is still held and gets the floor back first.
        pressing->send(pttStop(channel, "p:1"));
        // A second ack for h:1, although the holder sent only one ptt_start.
        QCOMPARE(holding->waitFor("ptt_ack", forRequest("h:1")).value("state").toString(),
                 QStringLiteral("transmitting"));
    }

    // Goes through the reasons for a refusal one after another: a listen-only station, a channel
    // not joined, a mute during and before a press, and a request id of the wrong type. The
    // wording is compared in full, so a changed text has to be changed here too.
    void refusals() {
        auto listenOnly = joined("W1OST-L", worldwide);
        QVERIFY(listenOnly);
        listenOnly->send(pttStart(worldwide, "1:1"));
        const QJsonObject denied = listenOnly->waitFor("ptt_denied");
        QCOMPARE(denied.value("ptt_request_id").toString(), QStringLiteral("1:1"));
        QCOMPARE(denied.value("channel_id").toString(), worldwide);
        QCOMPARE(denied.value("reason").toString(),
                 QStringLiteral("W1OST-L is a listen-only station and cannot transmit."));

        auto owner = joined("K2TALK", hudson);
        auto user = joined("VE3OBS", hudson);
        QVERIFY(owner && user);
        // VE3OBS is signed in but has joined only hudson, so a press on worldwide is refused for
        // the missing join.
        user->send(pttStart(worldwide, "2:1"));
        QCOMPARE(user->waitFor("ptt_denied").value("reason").toString(),
                 QStringLiteral("Join the channel before transmitting."));

        // Muted while talking: the floor goes at the next keepalive.
        user->send(pttStart(hudson, "2:2"));
        QVERIFY(!user->waitFor("ptt_ack", forRequest("2:2")).isEmpty());
        owner->send({{"type", "channel_moderate_station"},
                     {"channel_id", hudson},
                     {"callsign", "VE3OBS"},
                     {"action", "mute"}});
        // The mute comes from the owner's connection and the keepalive from the user's. Without
        // this wait the keepalive could be handled first and simply renew the lease.
        QVERIFY(!user->waitFor("station_list", transmitMuted("VE3OBS", true)).isEmpty());
        user->send(keepalive(hudson, "2:2"));
        // One keepalive brings two answers: a denial that gives the reason, and below it a lease
        // ack saying the press is no longer active.
        const QJsonObject cut = user->waitFor("ptt_denied", forRequest("2:2"));
        QCOMPARE(cut.value("reason").toString(), QStringLiteral("You are muted in Hudson Valley Net."));
        QCOMPARE(user->waitFor("ptt_lease_ack").value("active"), QJsonValue(false));
        QVERIFY(!owner->waitFor("ptt_state", stateOf("VE3OBS", false)).isEmpty());

        user->send(pttStart(hudson, "2:3"));
        QCOMPARE(user->waitFor("ptt_denied", forRequest("2:3")).value("reason").toString(),
                 QStringLiteral("You are muted in Hudson Valley Net."));

        // Written out by hand because pttStart() takes only text ids. The answer is awaited
        // without an id filter, since the request had no id that could be matched.
        user->send({{"type", "ptt_start"}, {"channel_id", hudson}, {"ptt_request_id", QJsonArray{1}}});
        QCOMPARE(user->waitFor("ptt_denied").value("reason").toString(),
                 QStringLiteral("\"ptt_request_id\" must be text."));
        // K2TALK moderates but does not press in this test, so no refusal may end up giving it the
        // floor.
        QVERIFY(!owner->hasType("ptt_ack"));

        // Other tests share the gateway.
        owner->send({{"type", "channel_moderate_station"},
                     {"channel_id", hudson},
                     {"callsign", "VE3OBS"},
                     {"action", "unmute"}});
        // Waits until the unmute has taken effect before the clients go away. A mute left behind
        // would refuse VE3OBS in a later test on hudson.
        QVERIFY(!user->waitFor("station_list", transmitMuted("VE3OBS", false)).isEmpty());
    }

    void leaseKeptAliveThenExpires() {
        InProcessGateway gateway(ostrel::gateway::FloorOptions{}, _seedPath);
        QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
        // Taken from the same defaults the gateway was built with, so the steps below follow a
        // changed lease, as long as it stays longer than the 2000 ms step by more than a
        // millisecond.
        const qint64 leaseMs = ostrel::gateway::FloorOptions{}.leaseMs;
        auto talker = joined(gateway, "W1OST", worldwide);
        auto waiter = joined(gateway, "K2TALK", worldwide);
        QVERIFY(talker && waiter);
        talker->send(pttStart(worldwide, "1:1"));
        QCOMPARE(talker->waitFor("ptt_ack").value("lease_confirmation"), QJsonValue(true));
        talker->send({{"type", "ptt_keepalive"}, {"channel_id", worldwide}});
        // A queued station makes the expiry visible from outside: the floor has to pass to it when
        // the lease runs out.
        waiter->send(pttStart(worldwide, "2:1"));
        QVERIFY(!waiter->waitFor("ptt_queued").isEmpty());

        // Kept alive well past the lease, each keepalive just before it ends.
        for (int i = 0; i < 4; ++i) {
            // With a 5000 ms lease the four rounds add up to 19996 ms on the air. The ack is
            // awaited before the next step because it shows that the renewal was handled at this
            // clock reading; moving on earlier would let the lease run out.
            gateway.clock().advance(leaseMs - 1);
            talker->send(keepalive(worldwide, "1:1"));
            QCOMPARE(talker->waitFor("ptt_lease_ack"), (QJsonObject{{"type", "ptt_lease_ack"},
                                                                    {"channel_id", worldwide},
                                                                    {"ptt_request_id", "1:1"},
                                                                    {"active", true}}));
        }
        QVERIFY(syncAll({talker.get(), waiter.get()}));
        QVERIFY(!talker->hasType("ptt_lease_expired"));
        QVERIFY(!waiter->hasType("ptt_ack"));
        // A keepalive for another press is told that press is not on the air, and keeps nothing alive.
        gateway.clock().advance(2000);
        talker->send(keepalive(worldwide, "1:0"));
        QCOMPARE(talker->waitFor("ptt_lease_ack").value("active"), QJsonValue(false));

        // Counted from the last renewal, with a 5000 ms lease: 2000 ms to the foreign keepalive,
        // then 2999 ms to 4999, where nothing may expire, then 1 ms to 5000, where it must. Had
        // the keepalive for 1:0 renewed the lease, it would last until 7000 and the wait below
        // would fail.
        gateway.clock().advance(leaseMs - 2000 - 1);
        QVERIFY(talker->sync());
        QVERIFY(!talker->hasType("ptt_lease_expired"));
        gateway.clock().advance(1);
        const QJsonObject expired = talker->waitFor("ptt_lease_expired");
        QCOMPARE(expired.value("ptt_request_id").toString(), QStringLiteral("1:1"));
        QCOMPARE(expired.value("reason").toString(),
                 QStringLiteral("Transmission stopped: the push-to-talk lease was not renewed."));
        QVERIFY(!waiter->waitFor("ptt_ack", forRequest("2:1")).isEmpty());
        // A late keepalive does not win the floor back; the client learns that the press is over.
        talker->send(keepalive(worldwide, "1:1"));
        QCOMPARE(talker->waitFor("ptt_lease_ack").value("active"), QJsonValue(false));
    }

    void transmissionTimeLimit_data() {
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ten minutes") << 10 * 60 * 1000 << "Transmission stopped after the 10-minute limit.";
        // A limit of 0.7 s is reported as 1 second, not 0, and in the singular compound form used
        // for minutes as well.
        QTest::newRow("test gateway") << 700 << "Transmission stopped after the 1-second limit.";
    }
    void transmissionTimeLimit() {
        QFETCH(int, limitMs);
        QFETCH(QString, reason);
        // Unleased, so only the limit can end it.
        InProcessGateway gateway(ostrel::gateway::FloorOptions{.limitMs = limitMs}, _seedPath);
        QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
        auto talker = joined(gateway, "W1OST", worldwide);
        auto listener = joined(gateway, "K2TALK", worldwide);
        QVERIFY(talker && listener);
        talker->send(pttStart(worldwide, "1:1", false));
        QVERIFY(!talker->waitFor("ptt_ack").isEmpty());
        // Stops one millisecond short, at 599999 for the ten-minute row, to show that the
        // transmission is not cut early. The next step lands exactly on the limit.
        gateway.clock().advance(limitMs - 1);
        QVERIFY(talker->sync());
        QVERIFY(!talker->hasType("tx_timeout"));
        gateway.clock().advance(1);
        QCOMPARE(talker->waitFor("tx_timeout"), (QJsonObject{{"type", "tx_timeout"},
                                                             {"channel_id", worldwide},
                                                             {"ptt_request_id", "1:1"},
                                                             {"reason", reason}}));
        QVERIFY(!listener->waitFor("ptt_state", stateOf("W1OST", false)).isEmpty());
    }

    void releaseOnDisconnect() {
        auto talker = joined("W1OST", worldwide);
        auto waiter = joined("K2TALK", worldwide);
        QVERIFY(talker && waiter);
        talker->send(pttStart(worldwide, "1:1"));
        QVERIFY(!talker->waitFor("ptt_ack").isEmpty());
        waiter->send(pttStart(worldwide, "2:1"));
        QVERIFY(!waiter->waitFor("ptt_queued").isEmpty());
        // Destroying the client drops its connection without a ptt_stop, so the gateway has to
        // free the floor by itself.
        talker.reset();
        // Both effects are needed: the others learn that the talker has stopped, and the press
        // waiting behind it is granted.
        QVERIFY(!waiter->waitFor("ptt_state", stateOf("W1OST", false)).isEmpty());
        QVERIFY(!waiter->waitFor("ptt_ack", forRequest("2:1")).isEmpty());
    }
};

// Runs on a core application without a GUI, which is enough for the sockets and their event loop.
QTEST_GUILESS_MAIN(TestGatewayFloor)
#include "tst_gateway_floor.moc"
