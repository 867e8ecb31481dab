/*
 * Feeds inbound JSON messages to a connected gateway and checks what they leave in the snapshot,
 * what the gateway sends back and when it publishes. Message types whose effect shows in snapshot
 * fields are covered by a table of rows, replayed by one data-driven test on a fresh session per
 * row. The other tests cover effects beyond those fields: publications, revision counters,
 * replies, avatar requests, cached images and reported failures. Every test connects its own
 * session first, and session.drain() empties the sent messages so that the next check sees just
 * the later ones. The warning list and the saved message handler are the state shared at file
 * level.
 */
#include "tests/live/live_protocol_harness.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Warnings of the "Ostrel.gateway" category while a test runs.
QStringList gatewayWarnings;
// Filled from the return value of qInstallMessageHandler. It is still null while that call runs,
// so a message logged in that moment finds no handler to pass on to.
QtMessageHandler previousHandler = nullptr;
void keepGatewayWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    // The category arrives as a plain char pointer. Wrapping both sides in QLatin1String compares
    // the text, where == on the pointers would compare addresses.
    if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("Ostrel.gateway"))
        gatewayWarnings.append(message);
    // Collected warnings are passed on too, so the test log stays complete while the collector is
    // installed.
    if (previousHandler)
        previousHandler(type, context, message);
}

// A QJsonDocument holds an array or an object at its top level, so the value is wrapped in a
// one-element array: false becomes [false]. Comparing text makes a failed row print both values in
// full. QJsonObject keeps its keys sorted, so the order in which a row writes its keys does not
// matter.
QByteArray jsonText(const QJsonValue &value) {
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

// Streams the two values in the order in which the columns were added, so it may be called only
// after both addColumn calls. The first text must be a JSON array of messages, the second an
// object whose keys are snapshot field names.
void row(const char *name, const char *messages, const char *expected) {
    QTest::newRow(name) << parseValue(messages).toArray() << parseObject(expected);
}
} // namespace

// Each row hands a connected gateway a few inbound messages and checks the
// snapshot fields they leave behind. Mistyped values read as empty, zero or false.
class TestInboundCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A row checks just the fields it names, but compares each of them as a whole: an extra key
    // inside a listed entry fails the row as surely as a missing one.
    void messagesSetSnapshotFields_data() {
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QJsonObject>("expected");

        // The lists differ in strictness. The number 4 is dropped from the favorites, while the 7
        // in last_channel_ids turns into "7" and its key is upper-cased. end_received feeds
        // rx_end, the absent ptt_queue reads as false, and so does the text "yes".
        row("client_preferences",
            R"([{"type":"client_preferences","preferences":{"dashboard_channel_ids":["a","b"],
                "favorite_channel_ids":["c",4],"last_channel_ids":{"k1abc":"chn_9","w1x":7},
                "notification_settings":{"chat":false,"ptt_start":true,"end_received":true,"error":"yes"}}}])",
            R"({"preferencesLoaded":true,"dashboardChannelIds":["a","b"],"favoriteChannelIds":["c"],
                "lastChannelIds":{"K1ABC":"chn_9","W1X":"7"},
                "notificationSettings":{"chat":false,"ptt_start":true,"ptt_queue":false,"rx_end":true,"error":false}})");
        // Settings that are no map leave the switches as they were before the message, with chat
        // and rx_end on. That differs from a map with missing keys, where a missing switch reads
        // as false.
        row("client_preferences mistyped keeps the alert switches",
            R"([{"type":"client_preferences","preferences":{"dashboard_channel_ids":"a","last_channel_ids":[1],
                "notification_settings":[true]}}])",
            R"({"dashboardChannelIds":[],"favoriteChannelIds":[],"lastChannelIds":{},
                "notificationSettings":{"chat":true,"ptt_start":false,"ptt_queue":false,"rx_end":true,"error":false}})");
        // Even unusable preferences count as loaded, so whoever waits for preferencesLoaded is not
        // left waiting.
        row("client_preferences without a map", R"([{"type":"client_preferences","preferences":"x"}])",
            R"({"preferencesLoaded":true,"dashboardChannelIds":[],"lastChannelIds":{}})");

        // The photo does not reach the snapshot entry. The gateway adds the private flag and a
        // local id that starts at 1 in a new session.
        row("chat",
            R"([{"type":"chat","channel_id":"chn_1","station":"K1ABC","text":"hi","message_id":"m1",
                "image_base64":"QUJD"}])",
            R"({"chats":[{"type":"chat","channel_id":"chn_1","station":"K1ABC","text":"hi","message_id":"m1",
                "private":false,"_local_id":1}]})");
        // The channel id alone decides this: station and text are valid, as in the row before.
        row("chat in the audio test channel is ignored",
            R"([{"type":"chat","channel_id":"chn_audio_test","station":"K1ABC","text":"hi"}])",
            R"({"chats":[]})");
        // The audio test channel is filtered for public chat only, so the second message is kept.
        // It also shows that a message without a message_id is accepted and still gets the next
        // local id, 2.
        row("private_chat",
            R"([{"type":"private_chat","station":"K1ABC","target":"N0CALL-L","text":"psst","message_id":"p1"},
                {"type":"private_chat","station":"K1ABC","channel_id":"chn_audio_test","text":"2"}])",
            R"({"chats":[{"type":"private_chat","station":"K1ABC","target":"N0CALL-L","text":"psst",
                "message_id":"p1","private":true,"_local_id":1},
                {"type":"private_chat","station":"K1ABC","channel_id":"chn_audio_test","text":"2",
                "private":true,"_local_id":2}]})");

        // Elements that are not maps are skipped one by one; they do not spoil the rest of the
        // list.
        row("channel_list keeps map elements",
            R"([{"type":"channel_list","channels":[{"channel_id":"a","name":"A"},"junk",5]}])",
            R"({"channels":[{"channel_id":"a","name":"A"}]})");
        // Only a list with content replaces the known channels. The three later messages (empty, a
        // string, no list at all) each leave channel "a" in place, so an empty list cannot be used
        // to clear the channels.
        row("channel_list empty or mistyped changes nothing",
            R"([{"type":"channel_list","channels":[{"channel_id":"a"}]},{"type":"channel_list","channels":[]},
                {"type":"channel_list","channels":"x"},{"type":"channel_list"}])",
            R"({"channels":[{"channel_id":"a"}]})");
        // The second message carries an array where a map is needed and must not wipe the counts
        // of the first.
        row("channel_counts", R"([{"type":"channel_counts","counts":{"a":{"connected":2,"limit":10}}},
                                  {"type":"channel_counts","counts":[1]}])",
            R"({"channelCounts":{"a":{"connected":2,"limit":10}}})");

        // Profiles are merged into the stations by callsign, with the spelling of the list kept
        // and the number 7 turned into "7". The session runs as N0CALL-L, so its entry shows the
        // status this station has itself, available, and not the busy from the server. A profile
        // that is no map adds nothing to its station.
        row("station_list",
            R"([{"type":"station_list","stations":["K1ABC","n0call-l",7],
                "profiles":{"K1ABC":{"display_name":"Kay","status":"away"},"n0call-l":{"status":"busy","country":"CA"},
                "7":"not a map"},
                "linked_channels":[{"channel_id":"l1","connected":3},"x"],"activity_order":["station:K1ABC",3]}])",
            R"({"stations":[{"callsign":"K1ABC","display_name":"Kay","status":"away"},
                {"callsign":"n0call-l","status":"available","country":"CA"},{"callsign":"7"}],
                "linkedChannels":[{"channel_id":"l1","connected":3}],"activityOrder":["station:K1ABC","3"]})");
        // A bare string is not taken for a list of one: "K1ABC" and "x" produce no entries.
        row("station_list mistyped",
            R"([{"type":"station_list","stations":"K1ABC","profiles":[],"linked_channels":{},"activity_order":"x"}])",
            R"({"stations":[],"linkedChannels":[],"activityOrder":[]})");

        // The callsign is trimmed and upper-cased before the lookup, so " n0call-l " finds
        // N0CALL-L. Text fields missing from the message become empty strings, and the entry of
        // N0CALL is untouched. Since the updated station is the active one, activeCountry follows
        // to MX.
        row("profile_updated for the active station",
            R"([{"type":"profile_updated","station_callsign":" n0call-l ","display_name":"Link","country":"MX",
                "account_email":"new@example.org"}])",
            R"({"identities":[{"callsign":"N0CALL","country":"US"},{"callsign":"N0CALL-L","country":"MX",
                "display_name":"Link","city_state":"","public_email":""}],
                "activeCountry":"MX","accountEmail":"new@example.org","error":""})");
        // The fields go to the entry of N0CALL, while activeCountry still gives the country of the
        // active N0CALL-L. A message without account_email leaves the known address alone, whereas
        // a missing display_name is stored as an empty string.
        row("profile_updated for another identity keeps its name",
            R"([{"type":"profile_updated","station_callsign":"N0CALL","city_state":"Ohio","country":"CA"}])",
            R"({"identities":[{"callsign":"N0CALL","country":"CA","display_name":"","city_state":"Ohio",
                "public_email":""},{"callsign":"N0CALL-L","country":"CA"}],
                "activeCountry":"CA","accountEmail":"n0call@example.org"})");
        // Without a text of its own the message still has to show something, so a fixed sentence
        // is used. The next row shows that a text from the server takes its place.
        row("profile_error", R"([{"type":"profile_error"}])", R"({"error":"Profile could not be saved."})");
        row("profile_error with text", R"([{"type":"profile_error","error":"Name taken."}])",
            R"({"error":"Name taken."})");

        // Both message types are handled alike, and keys are trimmed and upper-cased. A missing
        // data_url is recorded as an empty string, which tells "has no avatar" from "not known
        // yet". The third message has no callsign to file it under and adds nothing.
        row("profile_avatar",
            R"([{"type":"profile_avatar","callsign":" k1abc ","data_url":"data:image/png;base64,AA"},
                {"type":"profile_avatar_updated","callsign":"w1x"},{"type":"profile_avatar","data_url":"x"}])",
            R"({"avatars":{"K1ABC":"data:image/png;base64,AA","W1X":""}})");

        // Requests are matched by callsign, with name standing in when there is none: "k1abc" and
        // "K1ABC " are the same station once trimmed and upper-cased. The entry itself is kept as
        // received, trailing blank included. Both lists must be updated, or the older request
        // would linger in one of them.
        row("friend_request replaces an older one of the same callsign",
            R"([{"type":"friend_request","request":{"request_id":1,"name":"k1abc"}},
                {"type":"friend_request","request":{"request_id":2,"callsign":"K1ABC "}},
                {"type":"friend_request","request":"x"}])",
            R"({"pendingFriends":[{"request_id":2,"callsign":"K1ABC "}],
                "friendNotifications":[{"request_id":2,"callsign":"K1ABC "}]})");
        // The three lists are read independently: a mistyped pending gives an empty list without
        // stopping the friends before it or the outgoing requests after it.
        row("friend_state",
            R"([{"type":"friend_state","friends":[{"name":"A"},1],"pending":"x","outgoing":[{"name":"B"}]}])",
            R"({"friends":[{"name":"A"}],"pendingFriends":[],"sentFriendRequests":[{"name":"B"}]})");

        // Ids are compared as text, so 7 and "7" name one request and the later one takes over the
        // entry. A request without an id could not be matched again and makes no notification.
        row("manual_channel_link_request",
            R"([{"type":"manual_channel_link_request","request":{"request_id":7,"source_channel_id":"a"}},
                {"type":"manual_channel_link_request","request":{"request_id":"7","source_channel_id":"b"}},
                {"type":"manual_channel_link_request","request":{"source_channel_id":"c"}}])",
            R"({"channelLinkNotifications":[{"kind":"manual","id":"7",
                "request":{"request_id":"7","source_channel_id":"b"}}]})");
        // The update finds the notification by link_id, swaps in the new link and marks it
        // resolved; the status declined is shown as cancelled. The channel names come from the
        // first message and must survive the swap. The profile_error in between is there to set an
        // error text, so the empty error at the end proves that the link update clears it.
        row("channel_link_request then declined",
            R"([{"type":"channel_link_request","link":{"link_id":"L1"},"source_channel_name":"S",
                "target_channel_name":"T"},
                {"type":"channel_link_request","link":{"name":"no id"}},
                {"type":"profile_error"},
                {"type":"channel_link_updated","link":{"link_id":"L1","status":"declined"}}])",
            R"({"channelLinkNotifications":[{"kind":"scheduled","id":"L1","link":{"link_id":"L1","status":"declined"},
                "source_channel_name":"S","target_channel_name":"T","resolved":"cancelled"}],"error":""})");
        // The old L1 is taken out and the new one appended, so it ends up behind L2. The element
        // "keep" is no map and has no id to compare, yet it must stay in the list. The update
        // applies because chn_1 is the link's target and also the managed channel.
        row("channel_link_updated replaces the managed link",
            R"([{"type":"channel_management_state","channel_id":"chn_1",
                "scheduled_links":[{"link_id":"L1","status":"pending"},"keep",{"link_id":"L2"}]},
                {"type":"channel_link_updated","link":{"link_id":"L1","status":"active","target_channel_id":"chn_1"}}])",
            R"({"channelManagement":{"type":"channel_management_state","channel_id":"chn_1",
                "scheduled_links":["keep",{"link_id":"L2"},
                {"link_id":"L1","status":"active","target_channel_id":"chn_1"}]}})");
        // Neither end of this link is given as chn_1, so the link must not turn up in that
        // channel's scheduled_links.
        row("channel_link_updated for another channel leaves management alone",
            R"([{"type":"channel_management_state","channel_id":"chn_1","scheduled_links":[]},
                {"type":"channel_link_updated","link":{"link_id":"L1","source_channel_id":"chn_2"}}])",
            R"({"channelManagement":{"type":"channel_management_state","channel_id":"chn_1","scheduled_links":[]}})");

        // The resolution matches by invitation_id and replaces the stored invitation, which is why
        // channel_name is gone afterwards. The numeric id 3 becomes the text "3", and the status
        // is copied to resolved.
        row("channel_admin_invitation and resolution",
            R"([{"type":"channel_admin_invitation","invitation":{"invitation_id":3,"channel_name":"X"}},
                {"type":"channel_admin_invitation","invitation":{"channel_name":"no id"}},
                {"type":"channel_admin_invitation_resolved","invitation":{"invitation_id":3,"status":"accepted"}}])",
            R"({"channelStaffNotifications":[{"id":"3","invitation":{"invitation_id":3,"status":"accepted"},
                "resolved":"accepted"}]})");
        // "9" and 9 match as text. With no status to copy, the fixed word "resolved" is used, so
        // the notification is still marked as settled. These invitations have a list of their own
        // and must stay out of the staff list.
        row("channel_invitation resolved without status",
            R"([{"type":"channel_invitation","invitation":{"invitation_id":"9"}},
                {"type":"channel_invitation_resolved","invitation":{"invitation_id":9}},
                {"type":"channel_invitation_resolved","invitation":"x"}])",
            R"({"channelInvitationNotifications":[{"id":"9","invitation":{"invitation_id":9},"resolved":"resolved"}],
                "channelStaffNotifications":[]})");
        // One notification per channel: the second transfer for c1 replaces the first, so the name
        // ends as D. Without a channel_id there is nothing to match and the transfer is dropped.
        row("channel_ownership_transferred",
            R"([{"type":"channel_ownership_transferred","transfer":{"channel_id":"c1","channel_name":"C"}},
                {"type":"channel_ownership_transferred","transfer":{"channel_id":"c1","channel_name":"D"}},
                {"type":"channel_ownership_transferred","transfer":{"channel_name":"E"}}])",
            R"({"channelOwnershipNotifications":[{"channel_id":"c1","channel_name":"D"}]})");
        row("verified_account_search_results",
            R"([{"type":"verified_account_search_results","results":[{"callsign":"A","account_id":"acct_1"},3]}])",
            R"({"verifiedAccountResults":[{"callsign":"A","account_id":"acct_1"}]})");
        // The results of the first message must not survive the second: a mistyped answer empties
        // the list, unlike a mistyped channel_list, which changes nothing.
        row("verified_account_search_results mistyped",
            R"([{"type":"verified_account_search_results","results":[{"callsign":"A"}]},
                {"type":"verified_account_search_results","results":{"callsign":"A"}}])",
            R"({"verifiedAccountResults":[]})");

        // As with profile errors, a fixed sentence fills in for a missing text. Here the text is
        // read from message, not from error.
        row("error", R"([{"type":"error"}])", R"({"error":"Request failed."})");
        row("error with text", R"([{"type":"error","message":"No such channel."}])",
            R"({"error":"No such channel."})");
        // The action named in the message does not appear in the fallback sentence.
        row("channel_action_error", R"([{"type":"channel_action_error","action":"update_channel"}])",
            R"({"error":"The channel action could not be completed."})");
        row("channel_action_error with text", R"([{"type":"channel_action_error","message":"Not allowed."}])",
            R"({"error":"Not allowed."})");

        row("channel_joined", R"([{"type":"channel_joined","channel":{"channel_id":"c1","name":"Net"}}])",
            R"({"channelId":"c1","channelName":"Net","pendingChannelId":""})");
        // A channel without a name gets the fallback name. The two later messages have no usable
        // channel id, so c1 stays joined and keeps that name.
        row("channel_joined without a name or id",
            R"([{"type":"channel_joined","channel":{"channel_id":"c1"}},{"type":"channel_joined","channel":"c2"},
                {"type":"channel_joined","channel":{"name":"No id"}}])",
            R"({"channelId":"c1","channelName":"Worldwide Channel"})");
        // The station list shows that ignoring is complete: had the message been taken for c1, the
        // stations would be gone.
        row("channel_left for another channel is ignored",
            R"([{"type":"channel_joined","channel":{"channel_id":"c1","name":"Net"}},
                {"type":"station_list","stations":["K1ABC"]},{"type":"channel_left","channel_id":"c2"}])",
            R"({"channelId":"c1","stations":[{"callsign":"K1ABC"}]})");
        // A channel_left without a channel_id means the joined channel. It clears the id, the
        // stations, the linked channels and the queue, but channelName keeps the last name.
        row("channel_left",
            R"([{"type":"channel_joined","channel":{"channel_id":"c1","name":"Net"}},
                {"type":"station_list","stations":["K1ABC"],"linked_channels":[{"channel_id":"l"}]},
                {"type":"channel_left"}])",
            R"({"channelId":"","channelName":"Net","stations":[],"linkedChannels":[],"queued":false,"pttQueue":[]})");

        // The session has joined no channel, so the speaker and queue messages have nothing to
        // apply to. The error text inside the unknown type must not reach the error field either.
        row("unknown types, and floor news outside the joined channel, change nothing",
            R"([{"type":"no_such_type","error":"x"},{"type":"ptt_state","station":"K1ABC","active":true},
                {"type":"rx_speaker","station":"K1ABC"},
                {"type":"ptt_queue_state","channel_id":"chn_other","waiting":[{"station":"A"}]},
                {"type":"diagnostic_trace"}])",
            R"({"receiving":false,"pttQueue":[],"error":"","chats":[]})");
    }

    // Replays the messages of one row in order on a single session, so later messages meet the
    // state left by earlier ones, then compares the final snapshot only.
    void messagesSetSnapshotFields() {
        QFETCH(QJsonArray, messages);
        QFETCH(QJsonObject, expected);
        ProtocolSession session;
        // QVERIFY returns from the test on failure, so no message is handed to a gateway that is
        // not connected.
        QVERIFY(session.connect());
        // as_const keeps the range-for from calling the non-const begin(), which would detach the
        // shared array.
        for (const QJsonValue &message : std::as_const(messages))
            session.receive(message.toObject());
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            const QJsonValue actual = snapshotField(session.snapshot(), it.key());
            // A field name that the snapshot does not have fails here under its own name, before
            // the comparison can turn it into a confusing value mismatch.
            QVERIFY2(!actual.isUndefined(), qPrintable(it.key()));
            QCOMPARE(jsonText(actual), jsonText(it.value()));
        }
    }

    // The five frames fail in different ways: no JSON, an array, a type that is no string, a bare
    // string, and an object cut off before its closing brace.
    void malformedFramesAreDropped() {
        ProtocolSession session;
        QVERIFY(session.connect());
        // Connecting has already published snapshots, so the check needs the count from this point
        // on.
        const int published = int(session.published.size());
        for (const char *text : {"not json", "[1,2]", "{\"type\":5}", "\"chat\"", "{\"type\":\"chat\""})
            session.receiveText(QString::fromLatin1(text));
        // Dropped means more than no change in the snapshot: nothing is published at all.
        QCOMPARE(int(session.published.size()), published);
        // Later frames are handled normally.
        session.receive({{"type", "error"}, {"message", "Still here."}});
        QCOMPARE(session.snapshot().error(), QStringLiteral("Still here."));
    }

    // The counters rise per message received, whether or not its content is usable, so they tell
    // that something arrived and not that something changed.
    void revisionCountersCountManagementMessages() {
        ProtocolSession session;
        QVERIFY(session.connect());
        LiveGateway &gateway = *session.gateway;
        const auto receive = [&](const char *json) { session.receive(parseObject(json)); };
        // One management state covers both subjects and raises both counters, from 0 to 1.
        receive(R"({"type":"channel_management_state","channel_id":"c1"})");
        QCOMPARE(gateway.channelStaffRevision(), 1);
        QCOMPARE(gateway.channelLinkRevision(), 1);
        // Neither message carries a usable invitation, yet both count: 1 + 2 = 3.
        receive(R"({"type":"channel_admin_invitation","invitation":"not a map"})");
        receive(R"({"type":"channel_admin_invitation_resolved"})");
        QCOMPARE(gateway.channelStaffRevision(), 3);
        // Created, updated and request each add one, with or without a usable link: 1 + 3 = 4.
        receive(R"({"type":"channel_link_created","link":"not a map"})");
        receive(R"({"type":"channel_link_updated","link":{"link_id":"L"}})");
        receive(R"({"type":"channel_link_request"})");
        QCOMPARE(gateway.channelLinkRevision(), 4);
        // Invitations to a channel and manual link requests are notifications only, so both
        // counters stay at 3 and 4.
        receive(R"({"type":"channel_invitation","invitation":{"invitation_id":1}})");
        receive(R"({"type":"manual_channel_link_request","request":{"request_id":1}})");
        QCOMPARE(gateway.channelStaffRevision(), 3);
        QCOMPARE(gateway.channelLinkRevision(), 4);
    }

    // A repeated station_list publishes nothing when the snapshot stays equal; this message has to
    // publish once all the same, and what it publishes is the current snapshot.
    void audioQualityRenotifiesTheSameSnapshot() {
        ProtocolSession session;
        QVERIFY(session.connect());
        const int published = int(session.published.size());
        session.receive({{"type", "audio_quality"}, {"available", false}});
        QCOMPARE(int(session.published.size()), published + 1);
        QCOMPARE(session.published.last(), session.snapshot());
    }

    // The server lists this station, N0CALL-L, as away although it is available. The gateway
    // answers with its real status.
    void stationListAnswersWithTheOwnPresence() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(parseObject(R"({"type":"station_list","stations":["N0CALL-L","K1ABC"],
            "profiles":{"N0CALL-L":{"status":"away"}}})"));
        const QList<QJsonObject> sent = session.drainObjects();
        // The correction goes out before the avatar request. There are two messages and not three
        // because no avatar is asked for the own callsign.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0), parseObject(R"({"type":"presence_update","status":"available"})"));
        QCOMPARE(sent.at(1), parseObject(R"({"type":"avatar_request","callsign":"K1ABC"})"));

        // The same list again publishes nothing and asks for no avatar twice; the
        // own status is right this time, so no correction either.
        const int published = int(session.published.size());
        session.receive(parseObject(R"({"type":"station_list","stations":["N0CALL-L","K1ABC"],
            "profiles":{"N0CALL-L":{"status":"available"}}})"));
        QCOMPARE(int(session.published.size()), published + 0);
        // A profile without a status is not taken for a wrong one. The empty drain covers this
        // list and the one before it, since nothing was drained in between.
        session.receive(parseObject(R"({"type":"station_list","stations":["N0CALL-L","K1ABC"],
            "profiles":{"N0CALL-L":{}}})"));
        QCOMPARE(session.drain(), QStringList());
    }

    // Requests may be triggered by several message types, but they share one record of callsigns
    // already asked for.
    void avatarsAreAskedForOncePerCallsign() {
        ProtocolSession session;
        QVERIFY(session.connect());
        // Friends and pending requests are asked for, with name standing in for a missing
        // callsign. C3, an outgoing request, is not among the requests expected below.
        session.receive(parseObject(R"({"type":"friend_state","friends":[{"name":"a1"}],
            "pending":[{"callsign":"B2"}],"outgoing":[{"name":"C3"}]})"));
        // A1 was asked for through the friend list a moment ago, so the chat adds no second
        // request.
        session.receive(parseObject(R"({"type":"chat","channel_id":"c","station":"a1","text":"x"})"));
        session.receive(
            parseObject(R"({"type":"friend_request","request":{"request_id":1,"callsign":"d4"}})"));
        QCOMPARE(session.drain(), QStringList({R"({"type":"avatar_request","callsign":"A1"})",
                                               R"({"type":"avatar_request","callsign":"B2"})",
                                               R"({"type":"avatar_request","callsign":"D4"})"}));
        session.receive(parseObject(R"({"type":"profile_avatar","callsign":"a1","data_url":"data:x"})"));
        // The answer closes the open request, and the picture goes into the cache under "avatar:"
        // plus the upper-cased callsign.
        QVERIFY(!session.gateway->imageCache().avatarRequested().contains(QStringLiteral("A1")));
        QCOMPARE(session.gateway->imageCache().entries().last(),
                 std::make_pair(QStringLiteral("avatar:A1"), QStringLiteral("data:x")));
        // A station without avatar forgets the cached one; the cache is saved 500 ms later.
        session.receive(parseObject(R"({"type":"profile_avatar","callsign":"A1","data_url":""})"));
        // The cache in memory changes at once, while the storage has seen nothing until the
        // session's clock moves on.
        QVERIFY(session.gateway->imageCache().entries().isEmpty());
        QCOMPARE(session.storage->savedImageCaches.size(), 0);
        session.clock.advance(500);
        // Adding and forgetting the avatar were two changes within the delay, and they end in a
        // single save.
        QCOMPARE(session.storage->savedImageCaches.size(), 1);
    }

    void avatarRequestsLastOneConnection() {
        ProtocolSession session;
        QVERIFY(session.connect());
        // Each callsign once while its request is open or after its answer; blanks never.
        session.gateway->requestAvatar(" k1abc ");
        // Equal to " k1abc " after trimming and upper-casing, so it sends nothing.
        session.gateway->requestAvatar("K1ABC");
        session.gateway->requestAvatar("W2Y");
        session.gateway->requestAvatar("  ");
        QCOMPARE(session.drain(), QStringList({R"({"type":"avatar_request","callsign":"K1ABC"})",
                                               R"({"type":"avatar_request","callsign":"W2Y"})"}));
        session.receive(parseObject(R"({"type":"profile_avatar","callsign":"k1abc","data_url":"data:k1"})"));
        QCOMPARE(session.snapshot().avatars().value("K1ABC"), QStringLiteral("data:k1"));
        // K1ABC has been answered and W2Y is still open; neither is sent again.
        session.gateway->requestAvatar("k1abc");
        session.gateway->requestAvatar("w2y");
        QCOMPARE(session.drain(), QStringList());

        // A new connection forgets both what was asked and what arrived.
        session.gateway->resumeConnection({.force = true});
        // Wait for the second connection before looking at the status. The status may still read
        // connected from the old connection, and the next check would then pass too early.
        QTRY_COMPARE(session.server.connectionCount(), 2);
        QTRY_COMPARE(session.snapshot().status(), LiveStatus::connected);
        // Throws away what the gateway sent while logging in again, so the next check sees avatar
        // requests alone.
        session.drain();
        session.gateway->requestAvatar("K1ABC");
        session.gateway->requestAvatar("W2Y");
        session.gateway->requestAvatar("w2y");
        QCOMPARE(session.drain(), QStringList({R"({"type":"avatar_request","callsign":"K1ABC"})",
                                               R"({"type":"avatar_request","callsign":"W2Y"})"}));
    }

    // An error thrown while a message is handled must end up as a logged warning and leave no
    // half-finished join behind.
    void aFailingHandlerIsReported() {
        ProtocolSession session;
        QVERIFY(session.connect()); // as the link identity N0CALL-L
        session.receive(parseObject(R"({"type":"channel_joined","channel":{"channel_id":"open"}})"));
        // The messages of the first join are of no interest to this test.
        session.drain();
        // Joining another channel announces the one being left, which fails here.
        session.identification->failLeaving = true;
        // The list is shared by the whole file, so it is emptied before the collector goes in.
        gatewayWarnings.clear();
        previousHandler = qInstallMessageHandler(keepGatewayWarnings);
        // Sent through the server's socket and not through session.receive(), so the message is
        // handled later by the event loop. That is why the test has to wait for the warning.
        session.server.send(0, {{"type", "channel_access"}, {"channel_id", "locked"}, {"granted", true}});
        // The outcome is kept in a variable because a QVERIFY here would return on failure and
        // leave the collector installed for the tests that follow.
        const bool reported = QTest::qWaitFor(
            [] { return gatewayWarnings.join('\n').contains("could not play while the radio was busy"); },
            5000);
        qInstallMessageHandler(previousHandler);
        QVERIFY2(reported, qPrintable(gatewayWarnings.join('\n')));
        // The failed join must not leave "locked" shown as pending.
        QCOMPARE(session.snapshot().pendingChannelId(), QString());
    }

    // The saved channel is given to the session before connecting; the join happens when the
    // channel list arrives and contains it.
    void channelListJoinsTheSavedChannelWithCachedImages() {
        ProtocolSession session(QStringLiteral("chn_saved"));
        QJsonObject reply = authenticatedReply();
        reply.insert("network", QJsonObject{{"station", "N0CALL"}});
        QVERIFY(session.connect(reply));
        session.receive(parseObject(R"({"type":"channel_list","channels":[
            {"channel_id":"chn_other","avatar_data":"img1"},{"channel_id":"chn_saved","name":"Saved"}]})"));
        // chn_saved is second in the list, so the join goes by the saved id and not by position.
        QCOMPARE(session.drain(), QStringList({R"({"type":"join_channel","channel_id":"chn_saved"})"}));
        // No pending state for the automatic join.
        QCOMPARE(session.snapshot().pendingChannelId(), QString());

        // A later list without an image keeps the cached one.
        session.receive(parseObject(R"({"type":"channel_joined","channel":{"channel_id":"chn_saved"}})"));
        session.receive(parseObject(R"({"type":"channel_list","channels":[{"channel_id":"chn_other"}]})"));
        QCOMPARE(session.snapshot().channels(),
                 parseValue(R"([{"channel_id":"chn_other","avatar_data":"img1"}])").toArray());
        // The saved channel is joined already, so the second list does not trigger another join.
        QCOMPARE(session.drain(), QStringList());
        // Two channel lists and one join lead to one saved entry, not several.
        QCOMPARE(session.storage->savedLastChannels, QStringList({"chn_saved"}));
    }
};

// The guiless main provides a QCoreApplication, which the sockets and the QTRY waits need for
// their event loop. The .moc include below is required because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestInboundCatalogue)
#include "tst_inbound_catalogue.moc"
