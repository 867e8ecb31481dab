/*
 * Runs real gateway clients against a server process and checks that what one station does shows
 * up at another. Each test starts its own server, signs in one or two stations, acts through one
 * of them and then polls the snapshots until the traffic has arrived. State that a client sets
 * itself is compared directly, without polling. The tests follow joins and leaves, channel
 * passwords, chats with reactions, friend requests and scheduled links through to the final state
 * on the sides concerned.
 */
#include "app/live/avatar_wire_cache.h"
#include "app/live/live_gateway.h"
#include "app/live/scheduled_link_request.h"
#include "tests/support/demo_station.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/task_wait.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Upper limit in real time for a sign-in, a join or a polled condition. Polling stops as soon as
// the condition holds, so a generous value costs time only when a test fails.
constexpr int kWaitMs = 10000;

bool hasStation(const LiveSnapshot &snapshot, const QString &callsign) {
    for (const auto &station : snapshot.stations())
        if (station.toObject().value("callsign").toString().compare(callsign, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Matches the whole text exactly, so look for it as it was sent, after trimming. Without a match
// the object is empty, which is what the callers poll on with isEmpty().
QJsonObject findChat(const LiveSnapshot &snapshot, const QString &text) {
    for (const auto &chat : snapshot.chats())
        if (chat.toObject().value("text").toString() == text)
            return chat.toObject();
    return {};
}

// Friend lists, requests and notifications are all searched with this, so an entry matches by name
// or by callsign, in either case.
QJsonObject findByName(const QJsonArray &entries, const QString &name) {
    for (const auto &entry : entries) {
        const QJsonObject record = entry.toObject();
        if (record.value("name").toString().compare(name, Qt::CaseInsensitive) == 0 ||
            record.value("callsign").toString().compare(name, Qt::CaseInsensitive) == 0)
            return record;
    }
    return {};
}
} // namespace

// The gateway sends avatars once and refers to them by hash afterwards.
class WireCache : public LiveAvatarCache {
public:
    // Adapts AvatarWireCache to the interface the gateway expects. Each Station creates one of its
    // own, since a hash refers to an avatar sent earlier to that client.
    QJsonValue decode(const QJsonValue &value) override { return _cache.decode(value); }
    QStringList reconnectHashes() override { return _cache.reconnectHashes(); }
    void clear() override { _cache.clear(); }

private:
    AvatarWireCache _cache;
};

// One signed-in station of a demo account. The fake clock keeps every product
// time-out from firing while real sockets carry the traffic.
struct Station {
    // The password callback keeps this, so a Station must stay where it was built. The unique_ptr
    // member and the declared destructor already rule out copying and moving.
    Station(const ServiceHost &host, const QString &callsign) : callsign(callsign) {
        LiveGatewayCallbacks callbacks;
        callbacks.onChannelPasswordRequired =
            [this](const QString &message) -> QCoro::Task<std::optional<QString>> {
            prompts.append(message);
            // Answers are used up front to back. Once the list is empty the callback returns no
            // value, so a test that expects retries has to queue one entry for each prompt.
            co_return passwords.isEmpty() ? std::nullopt : passwords.takeFirst();
        };
        LiveGatewayServices services;
        services.avatarCache = std::make_unique<WireCache>();
        gateway = std::make_unique<LiveGateway>(std::nullopt, std::move(callbacks), host, std::move(services),
                                                clock);
    }
    ~Station() {
        if (gateway)
            waitTask(gateway->disconnect());
    }

    bool signIn() { return signInDemoStation(*gateway, callsign, kWaitMs); }
    bool join(const QString &channelId) { return joinAndWait(*gateway, channelId, kWaitMs); }
    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }

    QString callsign;
    FakeClock clock;
    QStringList prompts;
    QList<std::optional<QString>> passwords;
    // Declared last and so destroyed first, before the clock and the lists that the gateway and
    // its callback use.
    std::unique_ptr<LiveGateway> gateway;
};

// Two stations through the reference gateway over TLS on 127.0.0.1.
class TestProtocolE2e : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _server;

    // Valid only between init() and cleanup(), while a server process exists.
    ServiceHost host() const { return _server->trustedHost(); }

private Q_SLOTS:
    // QTest runs this before each test function, so chats, friendships and links never carry over
    // from one test to the next. If the server does not come up, the failed check makes QTest skip
    // the function.
    void init() {
        _server = std::make_unique<GatewayProcess>();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    // Runs after the test function has returned. Its Stations are locals and have disconnected by
    // then, so the server goes last.
    void cleanup() { _server.reset(); }

    void stationsJoinAndSeeEachOther() {
        Station w1(host(), "W1OST");
        Station k2(host(), "K2TALK");
        QVERIFY(w1.signIn());
        QVERIFY(k2.signIn());
        QVERIFY(w1.join("chn_w1ost_ragchew"));
        QCOMPARE(w1.snapshot().channelName(), QStringLiteral("Boston Ragchew"));
        QVERIFY(k2.join("chn_w1ost_ragchew"));
        // Each side learns of the other by a separate message, so both rosters are polled.
        QTRY_VERIFY_WITH_TIMEOUT(hasStation(w1.snapshot(), "K2TALK"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(hasStation(k2.snapshot(), "W1OST"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            w1.snapshot().channelCounts().value("chn_w1ost_ragchew").toObject().value("connected").toInt() ==
                2,
            kWaitMs);

        waitTask(k2.gateway->leaveChannel("chn_w1ost_ragchew"));
        QTRY_COMPARE_WITH_TIMEOUT(k2.snapshot().channelId(), QString(), kWaitMs);
        // The leaver's own snapshot clearing says nothing about the others; this waits for the
        // news to reach the station that stayed.
        QTRY_VERIFY_WITH_TIMEOUT(!hasStation(w1.snapshot(), "K2TALK"), kWaitMs);
    }

    void protectedChannelAdmitsOnlyWithThePassword() {
        Station k2(host(), "K2TALK");
        Station w1(host(), "W1OST");
        QVERIFY(k2.signIn());
        QVERIFY(w1.signIn());

        // The wrong password leads to a second prompt with a different message, and the right one
        // completes the join. The comparison below also shows that there was no third prompt.
        k2.passwords = {QStringLiteral("not it"), QStringLiteral("ostrel-club-net")};
        QVERIFY(k2.join("chn_ve3obs_club"));
        QCOMPARE(k2.prompts, QStringList({"Password required.", "Incorrect channel password."}));

        // One answer that is an empty password, not an empty list. It ends the attempt after a
        // single prompt.
        w1.passwords = {QString()};
        // Called directly because join() waits for a success that is not going to come.
        w1.gateway->joinChannel("chn_ve3obs_club");
        QTRY_COMPARE_WITH_TIMEOUT(w1.prompts.size(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(w1.gateway->channelJoin().authorizingChannelId(), QString(), kWaitMs);
        // Nothing signals that a join did not happen, so this leaves a late one some time to
        // appear before the channel is checked.
        QTest::qWait(200);
        QCOMPARE(w1.snapshot().channelId(), QString());
        // Giving up leaves the station free to join an open channel.
        QVERIFY(w1.join("chn_worldwide"));
    }

    void chatsReachTheOtherStation() {
        Station w1(host(), "W1OST");
        Station k2(host(), "K2TALK");
        QVERIFY(w1.signIn());
        QVERIFY(k2.signIn());
        QVERIFY(w1.join("chn_k2talk_net"));
        QVERIFY(k2.join("chn_k2talk_net"));

        w1.gateway->sendChannelChat("  good evening net ");
        // The spaces around the text are gone when it arrives, so the search uses the trimmed
        // form.
        QTRY_VERIFY_WITH_TIMEOUT(!findChat(k2.snapshot(), "good evening net").isEmpty(), kWaitMs);
        const QJsonObject heard = findChat(k2.snapshot(), "good evening net");
        QCOMPARE(heard.value("station").toString(), QStringLiteral("W1OST"));
        QCOMPARE(heard.value("private").toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(!findChat(w1.snapshot(), "good evening net").isEmpty(), kWaitMs);
        // The sender sees its own channel message as well, and it must count as outgoing when
        // judged against the active station.
        QVERIFY(isOutgoingChatMessage(findChat(w1.snapshot(), "good evening net"),
                                      w1.snapshot().activeStation()));

        w1.gateway->sendPrivateChat("K2TALK", "just for you");
        QTRY_VERIFY_WITH_TIMEOUT(!findChat(k2.snapshot(), "just for you").isEmpty(), kWaitMs);
        QCOMPARE(findChat(k2.snapshot(), "just for you").value("private").toBool(), true);
        QVERIFY(
            !isOutgoingChatMessage(findChat(k2.snapshot(), "just for you"), k2.snapshot().activeStation()));
        // The private message carries an outgoing flag in the sender's copy, while the receiver's
        // copy above must not count as outgoing.
        QCOMPARE(findChat(w1.snapshot(), "just for you").value("outgoing").toBool(), true);

        // A reaction comes back to both.
        const QJsonObject message = findChat(k2.snapshot(), "good evening net");
        k2.gateway->reactToChat(message, QString::fromUtf8("👍"));
        // True only when K2TALK is the sole entry for this reaction, so a duplicate or a second
        // callsign would fail. The station that reacted is checked in the same way as the other
        // one.
        const auto reacted = [](const Station &station) {
            return findChat(station.snapshot(), "good evening net")
                       .value("reactions")
                       .toObject()
                       .value(QString::fromUtf8("👍"))
                       .toArray() == QJsonArray{"K2TALK"};
        };
        QTRY_VERIFY_WITH_TIMEOUT(reacted(w1), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(reacted(k2), kWaitMs);
    }

    void friendRequestIsAnswered() {
        Station w1(host(), "W1OST");
        Station ve3(host(), "VE3OBS");
        QVERIFY(w1.signIn());
        QVERIFY(ve3.signIn());
        w1.gateway->addFriend("ve3obs");
        // Checked without polling: addFriend itself records the request in the snapshot, before
        // the server has answered. The search ignores case, so the lower-case input does not
        // matter.
        QVERIFY(!findByName(w1.snapshot().sentFriendRequests(), "VE3OBS").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!findByName(ve3.snapshot().pendingFriends(), "W1OST").isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!findByName(ve3.snapshot().friendNotifications(), "W1OST").isEmpty(),
                                 kWaitMs);

        // Kept as a QJsonValue so that the id goes back in the type in which it came, number or
        // string.
        const QJsonValue requestId = findByName(ve3.snapshot().pendingFriends(), "W1OST").value("request_id");
        ve3.gateway->respondFriend(requestId, true);
        // The notification is marked by respondFriend at once, so this needs no polling; the
        // friend lists below depend on the server and do.
        QCOMPARE(
            findByName(ve3.snapshot().friendNotifications(), "W1OST").value("_friend_response").toString(),
            QStringLiteral("accepted"));
        QTRY_VERIFY_WITH_TIMEOUT(!findByName(w1.snapshot().friends(), "VE3OBS").isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!findByName(ve3.snapshot().friends(), "W1OST").isEmpty(), kWaitMs);
        QVERIFY(ve3.snapshot().pendingFriends().isEmpty());
    }

    void scheduledLinkIsCreatedAndConfirmed() {
        Station w1(host(), "W1OST");
        Station k2(host(), "K2TALK");
        QVERIFY(w1.signIn());
        QVERIFY(k2.signIn());

        ScheduledLinkRequest request;
        request.sourceChannelId = QStringLiteral("chn_w1ost_ragchew");
        request.targetChannelId = QStringLiteral("chn_k2talk_net");
        request.linkName = QStringLiteral("Tuesday Net");
        // Weekdays count from Monday as 0, so 1 is the Tuesday expected below. Start and end are
        // not set here, and the 19:55–22:00 in that text comes from the defaults.
        request.weekday = 1;
        // The reply names the target channel by its display name, not by the id in the request.
        QCOMPARE(waitTask(w1.gateway->createScheduledChannelLink(request.fields())),
                 QStringLiteral("Request sent to Hudson Valley Net."));

        QTRY_COMPARE_WITH_TIMEOUT(k2.snapshot().channelLinkNotifications().size(), 1, kWaitMs);
        const QJsonObject item = k2.snapshot().channelLinkNotifications().first().toObject();
        QCOMPARE(item.value("kind").toString(), QStringLiteral("scheduled"));
        QCOMPARE(item.value("link").toObject().value("link_name").toString(), QStringLiteral("Tuesday Net"));
        QCOMPARE(scheduledLinkWhen(item.value("link").toObject()),
                 QString::fromUtf8("Tuesday · 19:55–22:00 UTC"));

        // Read before the approval. Taken afterwards, it might already include the change, and the
        // wait for a higher value would run out.
        const int before = w1.gateway->channelLinkRevision();
        k2.gateway->updateScheduledChannelLink("approve_channel_link", item.value("id").toString());
        QTRY_VERIFY_WITH_TIMEOUT(!k2.snapshot()
                                      .channelLinkNotifications()
                                      .first()
                                      .toObject()
                                      .value("resolved")
                                      .toString()
                                      .isEmpty(),
                                 kWaitMs);
        const QString resolved =
            k2.snapshot().channelLinkNotifications().first().toObject().value("resolved").toString();
        // The outcome may be any state except cancelled. The word is kept, and the status of the
        // link in the channel's management data must equal it at the end.
        QVERIFY2(resolved != "cancelled", qPrintable(resolved));
        QTRY_VERIFY_WITH_TIMEOUT(w1.gateway->channelLinkRevision() > before, kWaitMs);

        w1.gateway->getChannelManagement("chn_w1ost_ragchew");
        // The answer arrives in the snapshot, not as a return value, so the channel id shows when
        // the data for this channel is there.
        QTRY_COMPARE_WITH_TIMEOUT(w1.snapshot().channelManagement().value("channel_id").toString(),
                                  QStringLiteral("chn_w1ost_ragchew"), kWaitMs);
        const QJsonArray links = w1.snapshot().channelManagement().value("scheduled_links").toArray();
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first().toObject().value("status").toString(), resolved);

        // The owner's password query is answered; anyone else's is refused with nothing.
        const auto own = waitTask(w1.gateway->getChannelPassword("chn_w1ost_ragchew"));
        QVERIFY(own.has_value());
        QCOMPARE(own->value("channel_id").toString(), QStringLiteral("chn_w1ost_ragchew"));
        // The refusal ends the query with an empty optional, so the caller is not left waiting.
        QVERIFY(!waitTask(w1.gateway->getChannelPassword("chn_k2talk_net")).has_value());
    }
};

QTEST_GUILESS_MAIN(TestProtocolE2e)
#include "tst_protocol_e2e.moc"
