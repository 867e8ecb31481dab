/*
 * Plays a server to the live gateway and checks how it joins and leaves channels, passes password
 * checks, asks for a channel's password and creates scheduled links. A ProtocolSession per test
 * feeds messages in with receive(), and the frames the gateway sent are read back with drain().
 * drain() also empties the list, so a later comparison sees only what was sent since the previous
 * call. Timeouts run on session.clock, which moves only when a test advances it, while socket
 * events need the event loop and are polled with QTRY macros. Requests that wait for an answer are
 * QCoro tasks: a test starts one, plays the reply, then collects the result or the error text.
 */
#include "app/live/scheduled_link_request.h"
#include "tests/live/live_protocol_harness.h"
#include "tests/support/task_wait.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// A channel is known as protected only through this list. Without it a join goes straight out as
// join_channel, as "locked-free" does in switchingWaitsForTheLeavingAnnouncement. "open" has no
// flag, so it joins freely.
const QJsonObject kProtectedList = parseObject(R"({"type":"channel_list","channels":[
    {"channel_id":"open","name":"Open"},{"channel_id":"locked","name":"Locked","password_protected":true},
    {"channel_id":"vault","password_protected":true}]})");

QJsonObject joinedMessage(const QString &channelId, const QString &name = QString()) {
    QJsonObject channel{{"channel_id", channelId}};
    // Without a name the key is left out altogether, not sent as an empty string.
    if (!name.isEmpty())
        channel.insert("name", name);
    return {{"type", "channel_joined"}, {"channel", channel}};
}

// A valid request whose values still need normalising: fields() must turn the padded name into
// "Tuesday Net", 9:05 into "09:05" and the blank time zone into "UTC". Weekdays count from Monday
// as 0, so 1 is Tuesday.
ScheduledLinkRequest weeklyNet() {
    ScheduledLinkRequest request;
    request.sourceChannelId = QStringLiteral("open");
    request.targetChannelId = QStringLiteral("locked");
    request.linkName = QStringLiteral("  Tuesday Net ");
    request.weekday = 1;
    request.startTime = QTime(9, 5);
    request.endTime = QTime(22, 0);
    request.timezoneName = QStringLiteral(" ");
    return request;
}

// The error text a finished task threw, or "" when it returned.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    try {
        // The wait must stay inside the try block, since the task's exception surfaces here and
        // not where the task was created.
        waitTask(std::move(task));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}
} // namespace

// Joining, protected channels and the two requests that wait for an answer.
class TestOutboundChannels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Follows one join from request to confirmation. The channel counts as joined only after a
    // channel_joined message with the id that was asked for; until then it is merely pending and
    // the timer runs.
    void joinIsPendingUntilConfirmed() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.gateway->joinChannel("open");
        QCOMPARE(session.snapshot().pendingChannelId(), QStringLiteral("open"));
        QVERIFY(session.gateway->channelJoin().joinTimer().isActive());
        // A second join while one is pending does nothing.
        session.gateway->joinChannel("locked");
        // A confirmation for another channel is not this join's.
        session.receive(joinedMessage("elsewhere"));
        QCOMPARE(session.snapshot().channelId(), QString());
        session.receive(joinedMessage("open", "Open"));
        QCOMPARE(session.snapshot().channelId(), QStringLiteral("open"));
        QCOMPARE(session.snapshot().channelName(), QStringLiteral("Open"));
        QCOMPARE(session.snapshot().pendingChannelId(), QString());
        QVERIFY(!session.gateway->channelJoin().joinTimer().isActive());
        // One frame for two joinChannel calls: the join of "locked" was dropped, not queued, so it
        // does not go out after the confirmation either.
        QCOMPARE(session.drain(), QStringList({R"({"type":"join_channel","channel_id":"open"})"}));
        // The server's confirmation is what saves the channel. leavingForgetsTheSavedChannel gets
        // the same storage entry from a bare channel_joined message, with no joinChannel call.
        QCOMPARE(session.gateway->channelJoin().savedChannelId(), QStringLiteral("open"));
        QCOMPARE(session.storage->savedLastChannels, QStringList({"open"}));
        // Joining announces the channel while it is still the joined one and the station is connected.
        QCOMPARE(session.identification->announcements.size(), 1);
        QCOMPARE(session.identification->announcements.first().channelName, QStringLiteral("Open"));
        QVERIFY(session.identification->announcements.first().connected);
        // stillCurrent is evaluated at each call, not fixed when the announcement is made. The
        // same object therefore answers true here and false once channel_left has arrived.
        QVERIFY(session.identification->announcements.first().stillCurrent());
        session.receive({{"type", "channel_left"}});
        QVERIFY(!session.identification->announcements.first().stillCurrent());
    }

    void unansweredJoinClearsAfterTenSeconds() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.gateway->joinChannel("open");
        // One millisecond short of the limit: 9999 leaves the join pending, and the next step
        // reaches 10000 and clears it.
        session.clock.advance(9999);
        QCOMPARE(session.snapshot().pendingChannelId(), QStringLiteral("open"));
        session.clock.advance(1);
        QCOMPARE(session.snapshot().pendingChannelId(), QString());
        // A generic error clears a pending join at once.
        session.gateway->joinChannel("open");
        // This second join was accepted only because the timeout had cleared the first one. The
        // error then ends it with no further clock movement, and its text lands in the snapshot.
        session.receive({{"type", "error"}, {"message", "Channel is full."}});
        QCOMPARE(session.snapshot().pendingChannelId(), QString());
        QCOMPARE(session.snapshot().error(), QStringLiteral("Channel is full."));
    }

    // Changing channels has three steps in a fixed order: announce the old channel, leave it, join
    // the new one. The announcement is held halfway so the test can look at the state in between.
    void switchingWaitsForTheLeavingAnnouncement() {
        ProtocolSession session;
        QVERIFY(session.connect()); // signed in as the link identity N0CALL-L
        session.receive(joinedMessage("open", "Open"));
        // Empties the list so that the comparisons below cover the switch alone.
        session.drain();
        session.identification->holdLeaving = true;
        session.gateway->joinChannel("locked-free");
        QVERIFY(session.gateway->channelJoin().announcingChannel());
        QCOMPARE(session.identification->announcements.last().channelName, QStringLiteral("Open"));
        // An announcement with connected false is the leaving one. It names the old channel,
        // "Open", not the one being joined.
        QVERIFY(!session.identification->announcements.last().connected);
        // No second change and no leave while the announcement is on the air.
        session.gateway->joinChannel("other");
        session.gateway->leaveChannel("open");
        // Even the leave frame waits, so the station is still in "open" while it announces that it
        // is going.
        QCOMPARE(session.drain(), QStringList());
        session.identification->release.release();
        // The leave comes before the join, and neither "other" nor the separate leaveChannel call
        // added a frame: both were refused while announcing, not postponed.
        QCOMPARE(session.drain(), QStringList({R"({"type":"leave_channel","channel_id":"open"})",
                                               R"({"type":"join_channel","channel_id":"locked-free"})"}));
        QCOMPARE(session.snapshot().pendingChannelId(), QStringLiteral("locked-free"));
        QVERIFY(!session.gateway->channelJoin().announcingChannel());
    }

    // Leaves twice, first with an announcement that fails and then with one that works, to show
    // that a failure changes nothing and can be retried.
    void leavingForgetsTheSavedChannel() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(joinedMessage("open"));
        session.identification->failLeaving = true;
        const QString failure = failureOf(session.gateway->leaveChannel("open"));
        QCOMPARE(failure, QStringLiteral("Channel announcement could not play while the radio was busy."));
        // The flag must be reset on the error path too. If it stayed set, the second leaveChannel
        // below would be ignored like any change during an announcement.
        QVERIFY(!session.gateway->channelJoin().announcingChannel());
        QCOMPARE(session.drain(), QStringList());
        session.identification->failLeaving = false;
        waitTask(session.gateway->leaveChannel("open"));
        QCOMPARE(session.drain(), QStringList({R"({"type":"leave_channel","channel_id":"open"})"}));
        QCOMPARE(session.gateway->channelJoin().savedChannelId(), QString());
        // Forgetting is stored as an empty entry after "open". There is just one such entry, so
        // the failed attempt did not touch the storage.
        QCOMPARE(session.storage->savedLastChannels, QStringList({"open", ""}));
        // The snapshot changes only when the server confirms.
        QCOMPARE(session.snapshot().channelId(), QStringLiteral("open"));
    }

    // Walks through the whole password exchange. The first authorize_channel carries no password;
    // each refusal opens a prompt, each typed password goes out in a new authorize_channel, and
    // join_channel follows only when access is granted.
    void protectedChannelAsksForThePassword() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(kProtectedList);
        // The prompts use up these answers in order: the first refusal gets "wrong", the second
        // "s3cret pass".
        session.passwordAnswers = {QStringLiteral("wrong"), QStringLiteral("s3cret pass")};
        session.gateway->joinChannel("locked");
        // While access is being asked for, the channel is held as authorizing. It becomes the
        // pending one only when the join itself is sent, as the last two checks show.
        QCOMPARE(session.gateway->channelJoin().authorizingChannelId(), QStringLiteral("locked"));
        // This refusal has no message, so the prompt falls back to "Password required." The next
        // one brings its own text, which the prompt shows instead.
        session.receive({{"type", "channel_access"}, {"channel_id", "locked"}, {"granted", false}});
        session.receive({{"type", "channel_access"},
                         {"channel_id", "locked"},
                         {"granted", false},
                         {"message", "Wrong password."}});
        // An answer for a channel nobody asked about is ignored.
        session.receive({{"type", "channel_access"}, {"channel_id", "vault"}, {"granted", true}});
        session.receive({{"type", "channel_access"}, {"channel_id", "locked"}, {"granted", true}});
        QCOMPARE(session.passwordPrompts, QStringList({"Password required.", "Wrong password."}));
        QCOMPARE(
            session.drain(),
            QStringList({R"({"type":"authorize_channel","channel_id":"locked"})",
                         R"({"type":"authorize_channel","channel_id":"locked","password":"wrong"})",
                         R"({"type":"authorize_channel","channel_id":"locked","password":"s3cret pass"})",
                         R"({"type":"join_channel","channel_id":"locked"})"}));
        QCOMPARE(session.gateway->channelJoin().authorizingChannelId(), QString());
        QCOMPARE(session.snapshot().pendingChannelId(), QStringLiteral("locked"));
    }

    // A prompt that yields no password ends the attempt: no second authorize_channel is sent and
    // the authorizing id is cleared, which frees the way for another protected channel.
    void noPasswordGivesUp() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(kProtectedList);
        session.passwordAnswers = {QString()};
        session.gateway->joinChannel("locked");
        session.receive({{"type", "channel_access"}, {"channel_id", "locked"}, {"granted", false}});
        QCOMPARE(session.gateway->channelJoin().authorizingChannelId(), QString());
        QCOMPARE(session.drain(), QStringList({R"({"type":"authorize_channel","channel_id":"locked"})"}));
        // Another protected channel may be tried now.
        session.gateway->joinChannel("vault");
        QCOMPARE(session.gateway->channelJoin().authorizingChannelId(), QStringLiteral("vault"));
    }

    // The prompt can outlive the connection it belongs to. A password given after the drop has to
    // be discarded, because the attempt it answers is over.
    void passwordTypedAfterTheConnectionDroppedIsNotSent() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(kProtectedList);
        // Keeps the prompt open until passwordGiven is released, so the socket can close between
        // the question and the answer.
        session.holdPasswordPrompt = true;
        session.passwordAnswers = {QStringLiteral("late")};
        session.gateway->joinChannel("locked");
        session.receive({{"type", "channel_access"}, {"channel_id", "locked"}, {"granted", false}});
        session.drain();
        session.server.socket(0)->close();
        // The close starts at the server's end and reaches the client through the event loop, so
        // the test polls until the gateway has let go of its channel.
        QTRY_VERIFY(!session.gateway->connection().channel());
        QCOMPARE(session.gateway->channelJoin().authorizingChannelId(), QString());
        session.passwordGiven.release();
        // A frame that must not appear cannot be polled for, so the loop gets 20 ms in which a
        // wrongly sent password would show up.
        QTest::qWait(20);
        // ofType() still counts frames that drain() has already taken. The single hit is the first
        // request, sent without a password.
        QCOMPARE(session.server.ofType(0, "authorize_channel").size(), 1);
    }

    // Two ways for an authorization to end with no channel_access reply. In both the gateway must
    // forget "locked", or the attempt on "vault" could not start.
    void aFailedAuthorizationLetsTheNextProtectedJoinThrough_data() {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("error reply") << false;
        QTest::newRow("replaced connection") << true;
    }
    void aFailedAuthorizationLetsTheNextProtectedJoinThrough() {
        QFETCH(bool, replaced);
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(kProtectedList);
        session.gateway->joinChannel("locked");
        QCOMPARE(session.drain(), QStringList({R"({"type":"authorize_channel","channel_id":"locked"})"}));
        if (replaced) {
            // The new connection unhooks the old one's handlers before anything answers.
            session.gateway->resumeConnection({.force = true});
            // The count includes the connection that was replaced, so 2 means that the new one has
            // arrived. The status check then waits until it is usable.
            QTRY_COMPARE(session.server.connectionCount(), 2);
            QTRY_COMPARE(session.snapshot().status(), LiveStatus::connected);
            // With the list received on the new connection, "vault" is known as protected whatever
            // became of the earlier list. The drain after it keeps the reconnect's frames out of
            // the final comparison.
            session.receive(kProtectedList);
            session.drain();
        } else {
            session.receive({{"type", "error"}, {"message", "Channel not found."}});
            QCOMPARE(session.snapshot().error(), QStringLiteral("Channel not found."));
        }
        session.gateway->joinChannel("vault");
        QCOMPARE(session.drain(), QStringList({R"({"type":"authorize_channel","channel_id":"vault"})"}));
        QCOMPARE(session.gateway->channelJoin().authorizingChannelId(), QStringLiteral("vault"));
    }

    // A generic error cancels an authorization only while the server's reply is outstanding. Here
    // the refusal has already come and the user is typing, so the error concerns something else
    // and the typed password must still go out.
    void anErrorWhileThePasswordIsTypedKeepsIt() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(kProtectedList);
        session.holdPasswordPrompt = true;
        session.passwordAnswers = {QStringLiteral("s3cret")};
        session.gateway->joinChannel("locked");
        session.receive({{"type", "channel_access"}, {"channel_id", "locked"}, {"granted", false}});
        // Not the answer to "authorize_channel": that one came already.
        session.receive({{"type", "error"}, {"message", "Chat is not available."}});
        session.passwordGiven.release();
        // The released prompt resumes through the event loop, so the second frame is waited for
        // before the frames are compared.
        QTRY_COMPARE(session.server.ofType(0, "authorize_channel").size(), 2);
        QCOMPARE(session.drain(),
                 QStringList({R"({"type":"authorize_channel","channel_id":"locked"})",
                              R"({"type":"authorize_channel","channel_id":"locked","password":"s3cret"})"}));
        QCOMPARE(session.gateway->channelJoin().authorizingChannelId(), QStringLiteral("locked"));
    }

    // Pairs a password query with its reply by request id. The id holds a random part, so the test
    // reads it from the sent frame and puts it into the answer.
    void channelPasswordQuery() {
        ProtocolSession session;
        // Offline, the query simply returns an empty result. Creating a scheduled link in the same
        // state throws instead.
        QVERIFY(!waitTask(session.gateway->getChannelPassword("locked")));
        QVERIFY(session.connect());

        // The call itself starts the task and sends the frame, so the request can be read before
        // anything waits for the result.
        auto query = session.gateway->getChannelPassword("locked");
        const QStringList sent = session.drain();
        QCOMPARE(sent.size(), 1);
        const QString start =
            QStringLiteral("{\"type\":\"get_channel_password\",\"channel_id\":\"locked\",\"request_id\":\"");
        QVERIFY2(sent.first().startsWith(start) && sent.first().endsWith(QStringLiteral("\"}")),
                 qPrintable(sent.first()));
        // Cuts the known beginning and the closing quote and brace off the frame, which leaves the
        // bare id.
        const QString requestId = sent.first().mid(start.size()).chopped(2);
        // Microseconds since the epoch, then a random 32-bit number.
        const QStringList parts = requestId.split('-');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0), QStringLiteral("1700000000000001"));
        bool number = false;
        // Both halves are needed: a failed conversion returns 0, which would pass the range check
        // alone. The left side runs first, so number is set before it is read.
        QVERIFY(parts.at(1).toULongLong(&number) <= 4294967295ULL && number);
        // A reply with a foreign id must leave the query waiting. Were it taken, the result below
        // would hold "x" and not "pw".
        session.receive({{"type", "channel_password"}, {"request_id", "someone-else"}, {"password", "x"}});
        session.receive({{"type", "channel_password"},
                         {"request_id", requestId},
                         {"password", "pw"},
                         {"recoverable", true}});
        const auto answer = waitTask(std::move(query));
        QVERIFY(answer);
        QCOMPARE(answer->value("password").toString(), QStringLiteral("pw"));
        QCOMPARE(answer->value("recoverable").toBool(), true);
        QCOMPARE(session.gateway->requests().pendingPasswordRequests(), 0);
    }

    // Three ways to end without a password: silence, a refusal and a lost connection. The caller
    // gets the same empty result each time, and only the refusal is checked for an error text in
    // the snapshot.
    void channelPasswordQueryEndsWithoutAnAnswer() {
        ProtocolSession session;
        QVERIFY(session.connect());
        auto silent = session.gateway->getChannelPassword("locked");
        // The limit is 8000 ms: the query is still pending at 7999 and gone one step later.
        session.clock.advance(7999);
        QCOMPARE(session.gateway->requests().pendingPasswordRequests(), 1);
        session.clock.advance(1);
        QVERIFY(!waitTask(std::move(silent)));
        QCOMPARE(session.gateway->requests().pendingPasswordRequests(), 0);

        auto refused = session.gateway->getChannelPassword("locked");
        // The last frame: pings went out while the clock ran.
        const QString requestId = session.drainObjects().last().value("request_id").toString();
        // The action name and the request id tie this error to the query. Its message goes to the
        // snapshot, since the empty result cannot carry a reason.
        session.receive({{"type", "channel_action_error"},
                         {"action", "get_channel_password"},
                         {"request_id", requestId},
                         {"message", "Only the owner can see the password."}});
        QVERIFY(!waitTask(std::move(refused)));
        QCOMPARE(session.snapshot().error(), QStringLiteral("Only the owner can see the password."));

        auto cut = session.gateway->getChannelPassword("locked");
        // The clock stands still from here on, so it is the closed socket and not the timeout that
        // ends this query.
        session.server.socket(0)->close();
        QVERIFY(!waitTask(std::move(cut)));
    }

    // Creates two links, one answered with its request id and one without, and checks the
    // confirmation text the caller gets back.
    void scheduledLinkCreation() {
        ProtocolSession session;
        QCOMPARE(failureOf(session.gateway->createScheduledChannelLink(weeklyNet().fields())),
                 QStringLiteral("The live connection is not ready."));
        QVERIFY(session.connect());
        session.receive(kProtectedList);

        auto created = session.gateway->createScheduledChannelLink(weeklyNet().fields());
        QCOMPARE(
            session.drain(),
            QStringList(
                {R"({"type":"create_channel_link","source_channel_id":"open","target_channel_id":"locked",)"
                 R"("link_name":"Tuesday Net","schedule_type":"weekly","weekday":1,"start_time":"09:05",)"
                 R"("end_time":"22:00","timezone_name":"UTC","link_mode":"two_way",)"
                 R"("request_id":"1700000000000001"})"}));
        // The reply has no message, so the text is built from the link's target: the id "locked"
        // is looked up in the channel list and gives "Locked".
        session.receive(parseObject(R"({"type":"channel_link_created","request_id":"1700000000000001",
            "link":{"link_id":"L9","target_channel_id":"locked","status":"pending"}})"));
        QCOMPARE(waitTask(std::move(created)), QStringLiteral("Request sent to Locked."));

        // A reply without request id means the only pending creation.
        auto second = session.gateway->createScheduledChannelLink(weeklyNet().fields());
        // A message in the reply is returned unchanged and takes the place of the built text.
        session.receive(parseObject(R"({"type":"channel_link_created","message":"Link approved at once.",
            "link":{"link_id":"L10"}})"));
        QCOMPARE(waitTask(std::move(second)), QStringLiteral("Link approved at once."));
        QCOMPARE(session.gateway->requests().pendingLinkRequests(), 0);
    }

    // Each failure reaches the caller as an exception with its own text: a refusal with or without
    // a reason, a timeout and a closed connection.
    void scheduledLinkCreationFailures() {
        ProtocolSession session;
        QVERIFY(session.connect());
        auto refused = session.gateway->createScheduledChannelLink(weeklyNet().fields());
        // With one creation pending, an error without an id is taken as its answer. As it has no
        // message either, the exception and the snapshot each use a default text of their own.
        session.receive(parseObject(R"({"type":"channel_action_error","action":"create_channel_link"})"));
        QCOMPARE(failureOf(std::move(refused)), QStringLiteral("The request could not be sent."));
        QCOMPARE(session.snapshot().error(), QStringLiteral("The channel action could not be completed."));

        auto named = session.gateway->createScheduledChannelLink(weeklyNet().fields());
        auto other = session.gateway->createScheduledChannelLink(weeklyNet().fields());
        // Two are pending: a reply without id matches neither.
        session.receive(
            parseObject(R"({"type":"channel_action_error","action":"create_channel_link","message":"?"})"));
        QCOMPARE(session.gateway->requests().pendingLinkRequests(), 2);
        // The id picks the older of the two requests. The other one stays pending and is ended by
        // the clock below.
        session.receive(parseObject(R"({"type":"channel_action_error","action":"create_channel_link",
            "request_id":"1700000000000001","message":"Target channel not found."})"));
        QCOMPARE(failureOf(std::move(named)), QStringLiteral("Target channel not found."));

        session.clock.advance(12'000);
        QCOMPARE(failureOf(std::move(other)), QStringLiteral("The request timed out."));

        auto cut = session.gateway->createScheduledChannelLink(weeklyNet().fields());
        // Disconnecting must settle the request at once. Otherwise its caller would hang until a
        // timeout, and here the clock no longer moves.
        waitTask(session.gateway->disconnect());
        QCOMPARE(failureOf(std::move(cut)),
                 QStringLiteral("The connection changed before the request was confirmed."));
        QCOMPARE(session.gateway->requests().pendingLinkRequests(), 0);
    }

    // The rows run down the order in which the target's name is chosen: the name in the message,
    // the name in the channel list, the bare id, and last a general phrase.
    void linkCreationNamesTheTarget_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("confirmation");
        QTest::newRow("message's name")
            << parseObject(R"({"target_channel_name":"Given","link":{"target_channel_id":"locked"}})")
            << "Request sent to Given.";
        QTest::newRow("channel list name")
            << parseObject(R"({"link":{"target_channel_id":"locked"}})") << "Request sent to Locked.";
        QTest::newRow("unknown id") << parseObject(R"({"link":{"target_channel_id":"chn_9"}})")
                                    << "Request sent to chn_9.";
        QTest::newRow("no target") << parseObject(R"({"link":{}})") << "Request sent to the target channel.";
    }
    void linkCreationNamesTheTarget() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, confirmation);
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(kProtectedList);
        auto created = session.gateway->createScheduledChannelLink(weeklyNet().fields());
        // The rows leave out the type and have no request id, so each reply is matched as the
        // answer to the only pending creation.
        reply.insert("type", "channel_link_created");
        session.receive(reply);
        QCOMPARE(waitTask(std::move(created)), confirmation);
    }

    // Covers the plain functions behind the scheduled link display and the checks made on a
    // request before it is sent.
    void scheduledLinkHelpers() {
        QCOMPARE(scheduledLinkWhen(parseObject(R"({"weekday":0,"start_time":"19:55","end_time":"22:00",
            "timezone_name":"UTC"})")),
                 QString::fromUtf8("Monday · 19:55–22:00 UTC"));
        // Missing fields leave gaps and do not fail: without an end time and a time zone, the dash
        // is followed by a lone space.
        QCOMPARE(scheduledLinkWhen(parseObject(R"({"weekday":6,"start_time":"08:00"})")),
                 QString::fromUtf8("Sunday · 08:00– "));
        // Only whole numbers from 0 to 6 name a day. 7 is out of range, "2" is a string, 1.5 has a
        // fraction and the last object has no weekday, so all four fall back to "Weekly".
        for (const char *weekday : {R"({"weekday":7})", R"({"weekday":"2"})", R"({"weekday":1.5})", "{}"})
            QVERIFY(scheduledLinkWhen(parseObject(weekday)).startsWith(QStringLiteral("Weekly")));
        QCOMPARE(scheduledLinkStatusLabel("declined"), QStringLiteral("cancelled"));
        QCOMPARE(scheduledLinkStatusLabel("active"), QStringLiteral("active"));
        QCOMPARE(scheduledLinkActions("pending"), QStringList({"cancel_channel_link"}));
        QCOMPARE(scheduledLinkActions("active"), QStringList({"disable_channel_link"}));

        ScheduledLinkRequest request = weeklyNet();
        // The blank time zone passes the check because fields() replaces it with UTC. A blank name
        // has no such substitute and is rejected below.
        QCOMPARE(request.validationError(), QString());
        request.linkName = QStringLiteral("  ");
        QCOMPARE(request.validationError(), QStringLiteral("Enter an event name."));
        // Starting again from a valid request leaves one fault at a time, so the error text can
        // only come from the field just changed.
        request = weeklyNet();
        request.targetChannelId = request.sourceChannelId;
        QCOMPARE(request.validationError(), QStringLiteral("A channel cannot be linked with itself."));
        request = weeklyNet();
        request.timezoneName = QStringLiteral(" America/Phoenix ");
        QCOMPARE(request.fields().value("timezone_name").toString(), QStringLiteral("America/Phoenix"));
    }
};

// The guiless main creates a QCoreApplication, which gives the sockets and timers an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestOutboundChannels)
#include "tst_outbound_channels.moc"
