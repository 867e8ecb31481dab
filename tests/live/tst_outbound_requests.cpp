/*
 * Checks what a gateway session writes to its socket for each client operation, and what it holds
 * back. A table pairs a small action with the complete list of frames expected from it, and one
 * test function runs each row on a session of its own, so ids, joined channels and pending state
 * start afresh. Calls with unusable arguments sit among the valid ones and show up only as frames
 * missing from the list. Two further tests cover a lost connection, where operations are dropped
 * without a trace, and a user search made before connecting, which is kept and sent after sign-in.
 */
#include "tests/live/live_protocol_harness.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

using Action = std::function<void(ProtocolSession &)>;
// QTest stores column values through the meta type system, so addColumn and QFETCH can carry the
// std::function only once it is declared here.
Q_DECLARE_METATYPE(Action)

namespace {
// 1 700 000 000 000 ms on the fake clock, in microseconds.
const QString kNow = QStringLiteral("1700000000000000");

// Plays the server's side of a join, so that a row can start inside a channel without calling
// joinChannel. The drain discards what was written up to then, which keeps it out of the row's
// expected frames; a row that wants to check its own join_channel frame has to call receive
// itself.
void joined(ProtocolSession &session, const char *channelId = "c1") {
    session.receive({{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", channelId}}}});
    session.drain();
}

// Values are streamed in the order in which the columns were added, action first and frames
// second. QTest checks the types against the columns, so the two places must change together.
void row(const char *name, Action action, const QStringList &frames) {
    QTest::newRow(name) << action << frames;
}
} // namespace

// Each operation against a connected gateway, and the exact text frames it
// writes: key order, value types, trimming and upper-casing.
class TestOutboundRequests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before the test function of the same name. The lambdas are only stored here
    // and run later, one per row, which is why they capture nothing and get their session as a
    // parameter.
    void operationsWriteTheirMessages_data() {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QStringList>("frames");

        // The fields passed in include a type and a channel_id of their own. Both are dropped, so
        // "hijack" and "other" cannot replace the envelope values, while name, password and
        // ptt_override_enabled follow in the order given.
        row("updateChannel keeps the field order, never the envelope keys",
            [](ProtocolSession &s) {
                s.gateway->updateChannel("c1", LiveMessage{{"name", "Net"},
                                                           {"type", "hijack"},
                                                           {"password", "pw"},
                                                           {"channel_id", "other"},
                                                           {"ptt_override_enabled", true}});
                // An empty channel id writes nothing, even with valid fields.
                s.gateway->updateChannel("", LiveMessage{{"name", "x"}});
            },
            {R"({"type":"update_channel","channel_id":"c1","name":"Net","password":"pw","ptt_override_enabled":true})"});
        row("getChannelManagement",
            [](ProtocolSession &s) {
                s.gateway->getChannelManagement("c1");
                s.gateway->getChannelManagement("");
            },
            {R"({"type":"get_channel_management","channel_id":"c1"})"});
        row("requestChannelLink",
            [](ProtocolSession &s) {
                s.gateway->requestChannelLink("a", "b");
                // A target of one space counts as empty, so only the first call yields a frame.
                s.gateway->requestChannelLink("a", " ");
            },
            {R"({"type":"request_manual_channel_link","source_channel_id":"a","target_channel_id":"b"})"});
        // The request id stays a JSON string here, "7", unlike the invitation ids further down. An
        // unknown decision such as "maybe" and an empty request id each suppress the frame.
        row("resolveManualChannelLink",
            [](ProtocolSession &s) {
                s.gateway->resolveManualChannelLink("7", "always_allow");
                s.gateway->resolveManualChannelLink("7", "maybe");
                s.gateway->resolveManualChannelLink("", "deny");
            },
            {R"({"type":"resolve_manual_channel_link_request","request_id":"7","decision":"always_allow"})"});
        // The first argument becomes the frame's type, so it is checked against the link actions:
        // ptt_start is refused although its link id is valid. The last call has no link id and is
        // dropped too.
        row("updateScheduledChannelLink sends only link actions",
            [](ProtocolSession &s) {
                s.gateway->updateScheduledChannelLink("approve_channel_link", "L1");
                s.gateway->updateScheduledChannelLink("disable_channel_link", "L2");
                s.gateway->updateScheduledChannelLink("ptt_start", "L1");
                s.gateway->updateScheduledChannelLink("cancel_channel_link", "");
            },
            {R"({"type":"approve_channel_link","link_id":"L1"})",
             R"({"type":"disable_channel_link","link_id":"L2"})"});
        // Unmuting is the same message with muted set to false, not a type of its own.
        row("muteChannelLink and disconnectChannelLink",
            [](ProtocolSession &s) {
                s.gateway->muteChannelLink("c1", "c2", true);
                s.gateway->muteChannelLink("c1", "c2", false);
                s.gateway->disconnectChannelLink("c1", "c2");
                s.gateway->disconnectChannelLink("", "c2");
            },
            {R"({"type":"channel_link_mute","channel_id":"c1","linked_channel_id":"c2","muted":true})",
             R"({"type":"channel_link_mute","channel_id":"c1","linked_channel_id":"c2","muted":false})",
             R"({"type":"channel_link_disconnect","channel_id":"c1","linked_channel_id":"c2"})"});
        // Nine calls give six frames. The blank callsign, the empty account id and invitation id 0
        // are each dropped. addChannelAdmin trims and upper-cases, turning " k1abc " into "K1ABC",
        // while account ids go out as they were given.
        row("staff operations",
            [](ProtocolSession &s) {
                s.gateway->moderateChannelStation("c1", "K1ABC", "bump");
                s.gateway->addChannelAdmin("c1", " k1abc ");
                s.gateway->addChannelAdmin("c1", "  ");
                s.gateway->removeChannelAdmin("c1", "acct_2");
                s.gateway->transferChannelOwnership("c1", "acct_3");
                s.gateway->transferChannelOwnership("c1", "");
                s.gateway->cancelChannelAdminInvitation("c1", 5);
                s.gateway->cancelChannelAdminInvitation("c1", 0);
                s.gateway->inviteFriendToChannel("c1", "W2Y");
            },
            {R"({"type":"channel_moderate_station","channel_id":"c1","callsign":"K1ABC","action":"bump"})",
             R"({"type":"add_channel_admin","channel_id":"c1","callsign":"K1ABC"})",
             R"({"type":"remove_channel_admin","channel_id":"c1","account_id":"acct_2"})",
             R"({"type":"transfer_channel_ownership","channel_id":"c1","account_id":"acct_3"})",
             R"({"type":"cancel_channel_admin_invitation","channel_id":"c1","invitation_id":5})",
             R"({"type":"invite_friend_to_channel","channel_id":"c1","callsign":"W2Y"})"});
        // The ids arrive as text and leave as numbers: "12" becomes 12. Text that is no number
        // becomes 0 and is still sent, whereas cancelChannelAdminInvitation in the row above sends
        // nothing for 0.
        row("invitation answers carry integer ids",
            [](ProtocolSession &s) {
                s.gateway->respondChannelAdminInvitation("12", true);
                s.gateway->respondChannelAdminInvitation("abc", false);
                s.gateway->respondChannelInvitation("3", false);
            },
            {R"({"type":"resolve_channel_admin_invitation","invitation_id":12,"accepted":true})",
             R"({"type":"resolve_channel_admin_invitation","invitation_id":0,"accepted":false})",
             R"({"type":"resolve_channel_invitation","invitation_id":3,"accepted":false})"});
        // An unset member is left out of the frame, but a list that is set and empty is sent as
        // [], so clearing the dashboard differs from not mentioning it. With nothing set there is
        // no frame at all. The last two literals have no comma between them and form one expected
        // frame.
        row("updateClientPreferences sends what is given",
            [](ProtocolSession &s) {
                s.gateway->updateClientPreferences({.favoriteChannelIds = QStringList{"b", "a"}});
                s.gateway->updateClientPreferences(
                    {.dashboardChannelIds = QStringList{},
                     .favoriteChannelIds = QStringList{"c"},
                     .notificationSettings = LiveSwitchMap{{"end_received", true}}});
                s.gateway->updateClientPreferences({});
            },
            {R"({"type":"update_client_preferences","favorite_channel_ids":["b","a"]})",
             R"({"type":"update_client_preferences","dashboard_channel_ids":[],"favorite_channel_ids":["c"],)"
             R"("notification_settings":{"end_received":true}})"});
        row("friends",
            [](ProtocolSession &s) {
                // addFriend sends the text as typed, with its leading space and lower case; only a
                // blank one is dropped. removeFriend below does trim and upper-case, so the two
                // expected callsigns differ.
                s.gateway->addFriend(" k1abc");
                s.gateway->addFriend(" ");
                s.gateway->removeFriend(" k1abc ");
                // A numeric string is sent as a number, "42" as 42, and other text stays a string.
                // An id that is already a number passes through unchanged.
                s.gateway->respondFriend(QStringLiteral("42"), true);
                s.gateway->respondFriend(QStringLiteral("abc"), false);
                s.gateway->respondFriend(7, true);
            },
            {R"({"type":"friend_request","callsign":" k1abc"})",
             R"({"type":"friend_remove","callsign":"K1ABC"})",
             R"({"type":"friend_response","request_id":42,"accepted":true})",
             R"({"type":"friend_response","request_id":"abc","accepted":false})",
             R"({"type":"friend_response","request_id":7,"accepted":true})"});
        // Only the outer spaces go; the query keeps its lower case, unlike a callsign.
        row("searchUsers trims", [](ProtocolSession &s) { s.gateway->searchUsers("  k1 "); },
            {R"({"type":"user_search","query":"k1"})"});
        row("sendChannelChat",
            [](ProtocolSession &s) {
                // Without a joined channel the text is dropped and uses up no message number: the
                // first chat after the join still gets the suffix _1.
                s.gateway->sendChannelChat("no channel yet");
                joined(s);
                s.gateway->sendChannelChat(" hi ");
                s.gateway->sendChannelChat("   ");
            },
            {R"({"type":"chat","channel_id":"c1","text":"hi","message_id":")" + kNow + R"(_1"})"});
        // The same call that works in c1 writes nothing in this channel, hence the empty frame
        // list.
        row("sendChannelChat not in the audio test channel",
            [](ProtocolSession &s) {
                joined(s, "chn_audio_test");
                s.gateway->sendChannelChat("hi");
            },
            {});
        // Private chats need no joined channel. A message id is the time in microseconds, an
        // underscore and a running number. The clock stands still between the sends, so the second
        // id has its time raised by one, from ...000 to ...001, and the suffix _2. The blank text
        // in between takes no number.
        row("sendPrivateChat",
            [](ProtocolSession &s) {
                s.gateway->sendPrivateChat("K1ABC", " yo ");
                s.gateway->sendPrivateChat("K1ABC", " ");
                s.gateway->sendPrivateChat("K1ABC", "again");
            },
            {R"({"type":"private_chat","target":"K1ABC","text":"yo","message_id":")" + kNow + R"(_1"})",
             R"({"type":"private_chat","target":"K1ABC","text":"again","message_id":"1700000000000001_2"})"});
        // The photo bytes are base64-encoded on the way out, "abc" becoming "YWJj". Without a
        // recipient the frame has no target key; with one, target comes last.
        row("sendChatPhoto",
            [](ProtocolSession &s) {
                joined(s);
                s.gateway->sendChatPhoto("abc");
                s.gateway->sendChatPhoto("abc", "K1ABC");
            },
            {R"({"type":"chat_photo","message_id":")" + kNow + R"(_1","image_base64":"YWJj"})",
             R"({"type":"chat_photo","message_id":"1700000000000001_2","image_base64":"YWJj","target":"K1ABC"})"});
        row("reactToChat toggles the own reaction",
            [](ProtocolSession &s) {
                // The new state is worked out from the message passed in. Its reaction list
                // already holds n0call, matched without regard to case, so the frame says active
                // false.
                s.gateway->reactToChat(parseObject(R"({"message_id":"m1","reactions":{"👍":["n0call"]}})"),
                                       QString::fromUtf8("👍"));
                // Here only another station has reacted, so the own reaction is switched on.
                s.gateway->reactToChat(parseObject(R"({"message_id":"m1","reactions":{"👍":["K1ABC"]}})"),
                                       QString::fromUtf8("👍"));
                // Neither this call nor the one without a message_id writes a frame. A missing
                // reactions object is not in itself a bar, as the next row sends reactions for
                // messages that have none.
                s.gateway->reactToChat(parseObject(R"({"message_id":"m1"})"), QString::fromUtf8("🙂"));
                s.gateway->reactToChat(parseObject(R"({"text":"no id"})"), QString::fromUtf8("👍"));
            },
            {QString::fromUtf8(
                 R"({"type":"chat_reaction","message_id":"m1","reaction":"👍","active":false,"private":false})"),
             QString::fromUtf8(
                 R"({"type":"chat_reaction","message_id":"m1","reaction":"👍","active":true,"private":false})")});
        row("reactToChat on private messages names the other party",
            [](ProtocolSession &s) {
                const QString heart = QString::fromUtf8("❤️");
                // For an outgoing message the other party is its target; its station field is the
                // sender's own.
                s.gateway->reactToChat(parseObject(R"({"message_id":"p1","private":true,"outgoing":true,
                    "target":"K1ABC","station":"N0CALL-L"})"),
                                       heart);
                // For a received message the target is taken from station, and from sender when
                // there is no station, as in the third call.
                s.gateway->reactToChat(parseObject(R"({"message_id":"p2","private":true,"station":"W2Y"})"),
                                       heart);
                s.gateway->reactToChat(parseObject(R"({"message_id":"p3","private":true,"sender":"W3Z"})"),
                                       heart);
            },
            {QString::fromUtf8(
                 R"({"type":"chat_reaction","message_id":"p1","reaction":"❤️","active":true,)"
                 R"("private":true,"target":"K1ABC"})"),
             QString::fromUtf8(
                 R"({"type":"chat_reaction","message_id":"p2","reaction":"❤️","active":true,)"
                 R"("private":true,"target":"W2Y"})"),
             QString::fromUtf8(
                 R"({"type":"chat_reaction","message_id":"p3","reaction":"❤️","active":true,)"
                 R"("private":true,"target":"W3Z"})")});
        row("saveProfile and uploadAvatar",
            [](ProtocolSession &s) {
                // The order of the arguments is not the order of the keys: the account email comes
                // first here and fifth after type in the frame. All six values are trimmed, and
                // the callsign is upper-cased as well.
                s.gateway->saveProfile(" a@b.org ", " n0call-l ", " Ohio ", " US ", " Name ", " p@b.org ");
                // The image is passed on as it is, because it is already base64, in contrast to
                // sendChatPhoto, which does the encoding itself. An empty callsign or image stops
                // the upload.
                s.gateway->uploadAvatar(" n0call ", "QUJD");
                s.gateway->uploadAvatar("", "QUJD");
                s.gateway->uploadAvatar("N0CALL", "");
            },
            {R"({"type":"profile_update","station_callsign":"N0CALL-L","display_name":"Name","city_state":"Ohio",)"
             R"("country":"US","account_email":"a@b.org","public_email":"p@b.org"})",
             R"({"type":"avatar_upload","callsign":"N0CALL","image_base64":"QUJD"})"});
        // The status is lower-cased, and repeating the current one is not filtered out: "Busy" and
        // "BUSY" give two equal frames.
        row("updatePresence always sends",
            [](ProtocolSession &s) {
                s.gateway->updatePresence("Busy");
                s.gateway->updatePresence("BUSY");
                s.gateway->updatePresence("available");
            },
            {R"({"type":"presence_update","status":"busy"})", R"({"type":"presence_update","status":"busy"})",
             R"({"type":"presence_update","status":"available"})"});
        row("joinChannel and leaveChannel",
            [](ProtocolSession &s) {
                s.gateway->joinChannel("");
                s.gateway->joinChannel("c2");
                // The confirmation is fed in directly because joined() would drain the
                // join_channel frame this row expects.
                s.receive({{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", "c2"}}}});
                s.gateway->leaveChannel("c2");
            },
            {R"({"type":"join_channel","channel_id":"c2"})",
             R"({"type":"leave_channel","channel_id":"c2"})"});
        row("switching channels leaves the old one first",
            [](ProtocolSession &s) {
                joined(s);
                // Joining the channel the station is already in writes nothing, neither a leave
                // nor a second join.
                s.gateway->joinChannel("c1");
                s.gateway->joinChannel("c2");
            },
            {R"({"type":"leave_channel","channel_id":"c1"})",
             R"({"type":"join_channel","channel_id":"c2"})"});
        row("joinChannel authorises a protected channel first",
            [](ProtocolSession &s) {
                // The gateway learns from the channel list that a channel has a password, so the
                // list must arrive before the join.
                s.receive(parseObject(R"({"type":"channel_list","channels":[{"channel_id":"p1",
                    "password_protected":true},{"channel_id":"p2","password_protected":true}]})"));
                s.gateway->joinChannel("p1");
                // The authorisation of p1 is still unanswered at this point, so a second join
                // writes nothing.
                s.gateway->joinChannel("p2");
            },
            {R"({"type":"authorize_channel","channel_id":"p1"})"});
    }

    void operationsWriteTheirMessages() {
        QFETCH(Action, action);
        QFETCH(QStringList, frames);
        ProtocolSession session;
        QVERIFY(session.connect());
        action(session);
        // The whole list is compared, so an extra frame, a missing one or a changed order fails
        // the row as well. The rows name no sign-in frames, which means connect() must leave none
        // behind for this drain.
        QCOMPARE(session.drain(), frames);
    }

    void nothingIsWrittenWithoutAConnection() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.server.socket(0)->close();
        // The close reaches the client through the event loop, so the calls below have to wait
        // until the gateway has let go of its channel.
        QTRY_VERIFY(!session.gateway->connection().channel());
        // Marks where the frames of the old connection end, so that the search at the end looks
        // only at later ones.
        const int written = int(session.server.raw().size());
        session.gateway->joinChannel("c1");
        session.gateway->sendPrivateChat("K1ABC", "hi");
        session.gateway->addFriend("K1ABC");
        session.gateway->respondFriend(QStringLiteral("1"), true);
        session.gateway->resolveManualChannelLink("7", "deny");
        // Operations may also change the snapshot at once, ahead of any answer. These checks make
        // sure that a call that could not be sent leaves no pending join, unsent chat or friend
        // request on display.
        QCOMPARE(session.snapshot().pendingChannelId(), QString());
        QCOMPARE(session.snapshot().chats(), QJsonArray());
        QCOMPARE(session.snapshot().sentFriendRequests(), QJsonArray());

        // Nor was any of it kept for the next connection.
        session.clock.advance(1000);
        QTRY_COMPARE(session.snapshot().status(), LiveStatus::connected);
        session.drain();
        // The new connection writes frames of its own, so the check looks for the types of the
        // five calls above and not for an empty list.
        for (const QString &frame : session.server.raw().mid(written))
            for (const char *type : {"join_channel", "private_chat", "friend_request", "friend_response",
                                     "resolve_manual_channel_link_request"})
                QVERIFY2(!frame.contains(QLatin1String(type)), qPrintable(frame));
    }

    // Searching is the exception to the rule of the previous test: the query is stored, already
    // trimmed, and the snapshot reports loading until it can be sent.
    void searchWaitsForTheConnection() {
        ProtocolSession session;
        session.gateway->searchUsers(" k1 ");
        QCOMPARE(session.gateway->requests().pendingUserSearchQuery(), std::optional<QString>("k1"));
        QVERIFY(session.snapshot().userSearchLoading());
        QJsonObject reply = authenticatedReply();
        // Set before connecting, so that the authenticate message finds a handler. The lambda
        // holds session and reply by reference, and both live until the test ends.
        session.server.onMessage = [&](int index, const QJsonObject &message) {
            if (message.value("type").toString() == QLatin1String("authenticate"))
                session.server.send(index, reply);
        };
        session.gateway->connect("N0CALL", QString(), "tok_abc", "N0CALL-L");
        QTRY_COMPARE(session.server.ofType(0, "user_search").size(), 1);
        // Parsed objects are compared here, so key order does not matter as it does in the rows.
        QCOMPARE(session.server.ofType(0, "user_search").first(),
                 parseObject(R"({"type":"user_search","query":"k1"})"));
    }
};

// The guiless main still creates an application object, whose event loop the sockets and timers
// need.
QTEST_GUILESS_MAIN(TestOutboundRequests)
#include "tst_outbound_requests.moc"
