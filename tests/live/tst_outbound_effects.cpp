/*
 * Calls gateway operations and checks what they change in the local snapshot, the mute and
 * presence state and the audio journal without waiting for a server reply. Tests usually seed the
 * snapshot with receive(), run one operation and compare the resulting JSON, since matching
 * entries may be removed, marked or rewritten. Several cases give callsigns and ids in another
 * form than the stored one, so the matching rules are covered as well. Where the server must have
 * its say, the tests check that nothing changes early or that the client corrects the server.
 */
#include "tests/live/live_protocol_harness.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

// What operations change locally, at once, besides the message they send.
class TestOutboundEffects : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A private message is shown and stored by the sender itself, while a channel message waits
    // for the server's echo. Both draw their number from the same sequence.
    void privateChatIsShownAndKept() {
        ProtocolSession session;
        QVERIFY(session.connect());
        // Moves the clock off its start so that the time stamps can be told apart: 1700000000 s
        // plus 1234 ms gives 1700000001.234.
        session.clock.advance(1234);
        session.gateway->sendPrivateChat("K1ABC", "  hello  ");
        const QJsonArray chats = session.snapshot().chats();
        QCOMPARE(chats.size(), 1);
        const QJsonObject shown = chats.first().toObject();
        // The message id joins the time in microseconds and the local id: 1700000001.234 s becomes
        // 1700000001234000, then "_1". The text has lost its padding.
        QCOMPARE(shown, (QJsonObject{{"station", "N0CALL-L"},
                                     {"target", "K1ABC"},
                                     {"text", "hello"},
                                     {"private", true},
                                     {"outgoing", true},
                                     {"timestamp", 1700000001.234},
                                     {"_local_id", 1},
                                     {"message_id", "1700000001234000_1"}}));
        // The history gets the very object that is shown, with the same ids, so the two copies can
        // be matched later.
        QCOMPARE(session.chatHistory->upserts, QList<QJsonObject>({shown}));
        QVERIFY(isOutgoingChatMessage(shown, session.snapshot().activeStation()));
        // A channel chat shows only when the server sends it back.
        session.receive({{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", "c1"}}}});
        session.gateway->sendChannelChat("hi all");
        QCOMPARE(session.snapshot().chats().size(), 1);
        // The channel message used up number 2 although it is not shown yet, so a count of visible
        // chats cannot stand in for the sequence.
        QCOMPARE(session.gateway->requests().chatSequence(), 2);
    }

    // Each row breaks at most one condition, so the expected text shows which check fired. An
    // empty error means that the photo is sent.
    void chatPhotoChecks_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("error");
        QTest::newRow("offline") << false << "" << 10 << "K1ABC"
                                 << "Connect before sending a photo";
        QTest::newRow("empty") << true << "c1" << 0 << ""
                               << "Photo must be under 300 KB";
        // The limit is inclusive and counts 1024 bytes to the KB: 300 * 1024 = 307200 passes, and
        // one byte more is refused.
        QTest::newRow("largest") << true << "c1" << 307200 << ""
                                 << "";
        QTest::newRow("too large") << true << "c1" << 307201 << ""
                                   << "Photo must be under 300 KB";
        QTest::newRow("no channel") << true << "" << 10 << ""
                                    << "Join a channel before sending a photo";
        // Being in the audio test channel counts as being in no channel, so the error is the same
        // as in the row above.
        QTest::newRow("audio test") << true << "chn_audio_test" << 10 << ""
                                    << "Join a channel before sending a photo";
        // A private photo goes to a station, so it needs a connection but no joined channel.
        QTest::newRow("private without channel") << true << "" << 10 << "K1ABC"
                                                 << "";
    }
    // Refusals are thrown by the call itself, so they are caught here and compared as text,
    // together with the kind of exception.
    void chatPhotoChecks() {
        QFETCH(bool, connected);
        QFETCH(QString, channel);
        QFETCH(int, size);
        QFETCH(QString, target);
        QFETCH(QString, error);
        ProtocolSession session;
        if (connected)
            QVERIFY(session.connect());
        if (!channel.isEmpty())
            session.receive({{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", channel}}}});
        QString thrown;
        bool stateError = false;
        try {
            session.gateway->sendChatPhoto(QByteArray(size, 'x'), target);
        } catch (const LiveStateError &e) {
            thrown = QString::fromUtf8(e.what());
            stateError = true;
        } catch (const LiveFormatError &e) {
            thrown = QString::fromUtf8(e.what());
        }
        QCOMPARE(thrown, error);
        // A missing connection or channel is a state error, a bad size is a format error. Callers
        // can tell the two apart by type without reading the text.
        QCOMPARE(stateError, error.startsWith("Connect") || error.startsWith("Join"));
        const QList<QJsonObject> sent = connected ? session.drainObjects() : QList<QJsonObject>();
        QCOMPARE(int(sent.size()), error.isEmpty() ? 1 : 0);
        if (!sent.isEmpty())
            QCOMPARE(sent.first().value("image_base64").toString().size(), (size + 2) / 3 * 4);
    }

    // Sending a request and answering one both update the local lists directly. Callsigns are
    // matched without regard to case, and an id given as text finds the numeric one.
    void friendOperations() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(
            parseObject(R"({"type":"friend_state","outgoing":[{"name":"K1ABC"},{"callsign":"w2y"}]})"));
        session.gateway->searchUsers("w2");
        session.receive(parseObject(R"({"type":"user_search_results","query":"w2","results":[
            {"callsign":"W2Y","friendship":"none"},{"callsign":"W2Z","friendship":"none"}]})"));
        // "w2y" is already in the sent list, under another key and in lower case. The result holds
        // W2Y once, so the old entry is replaced and not doubled. The matching search result turns
        // to "sent" and its neighbour stays as it was.
        session.gateway->addFriend("w2y");
        QCOMPARE(session.snapshot().sentFriendRequests(),
                 parseValue(R"([{"name":"K1ABC"},{"name":"W2Y"}])").toArray());
        QCOMPARE(session.snapshot().userResults(), parseValue(R"([{"callsign":"W2Y","friendship":"sent"},
            {"callsign":"W2Z","friendship":"none"}])")
                                                       .toArray());

        session.receive(
            parseObject(R"({"type":"friend_request","request":{"request_id":42,"name":"VE3OBS"}})"));
        session.receive(parseObject(R"({"type":"friend_request","request":{"request_id":43,"name":"K9Q"}})"));
        // The answered request leaves the pending list but stays among the notifications, marked
        // with the answer. Request 43 is untouched in both.
        session.gateway->respondFriend(QStringLiteral("42"), false);
        QCOMPARE(session.snapshot().pendingFriends(),
                 parseValue(R"([{"request_id":43,"name":"K9Q"}])").toArray());
        QCOMPARE(session.snapshot().friendNotifications(),
                 parseValue(R"([{"request_id":42,"name":"VE3OBS","_friend_response":"declined"},
                     {"request_id":43,"name":"K9Q"}])")
                     .toArray());
    }

    // Operations on channel staff, invitations and manual links settle the entry they deal with: a
    // used search result disappears, an answered notification stays and is marked as resolved.
    void managementOperations() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(parseObject(R"({"type":"verified_account_search_results","results":[
            {"callsign":"k1abc","account_id":"a1"},{"callsign":"W2Y","account_id":"a2"}]})"));
        // The trailing space and the different case must not prevent the match with "k1abc".
        // Otherwise the new admin would still be offered in the results.
        session.gateway->addChannelAdmin("c1", "K1ABC ");
        QCOMPARE(session.snapshot().verifiedAccountResults(),
                 parseValue(R"([{"callsign":"W2Y","account_id":"a2"}])").toArray());

        session.receive(
            parseObject(R"({"type":"channel_admin_invitation","invitation":{"invitation_id":5}})"));
        session.receive(parseObject(R"({"type":"channel_invitation","invitation":{"invitation_id":6}})"));
        // The id is passed as text while the message held the number 5. The answer true is
        // recorded as "accepted", and false as "declined" for the other invitation.
        session.gateway->respondChannelAdminInvitation("5", true);
        session.gateway->respondChannelInvitation("6", false);
        QCOMPARE(
            session.snapshot().channelStaffNotifications().first().toObject().value("resolved").toString(),
            QStringLiteral("accepted"));
        QCOMPARE(session.snapshot()
                     .channelInvitationNotifications()
                     .first()
                     .toObject()
                     .value("resolved")
                     .toString(),
                 QStringLiteral("declined"));

        session.receive(
            parseObject(R"({"type":"manual_channel_link_request","request":{"request_id":"r1"}})"));
        // A manual link request has more answers than yes and no, so the action word itself is
        // recorded.
        session.gateway->resolveManualChannelLink("r1", "accept_once");
        QCOMPARE(
            session.snapshot().channelLinkNotifications().first().toObject().value("resolved").toString(),
            QStringLiteral("accept_once"));
    }

    // A link has no direction when it is removed: c1 to c2 and c2 to c1 both go. The link with c3
    // stays, and so does the entry that is not an object.
    void disconnectingALinkRemovesItLocally() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(
            parseObject(R"({"type":"channel_management_state","channel_id":"c1","active_manual_links":[
            {"source_channel_id":"c1","target_channel_id":"c2"},{"source_channel_id":"c3","target_channel_id":"c1"},
            "odd",{"source_channel_id":"c2","target_channel_id":"c1"}]})"));
        session.gateway->disconnectChannelLink("c1", "c2");
        QCOMPARE(session.snapshot().channelManagement().value("active_manual_links").toArray(),
                 parseValue(R"([{"source_channel_id":"c3","target_channel_id":"c1"},"odd"])").toArray());
        // The server reports a disconnect made elsewhere; other actions and channels change nothing.
        session.receive(parseObject(R"({"type":"channel_link_action_applied","action":"channel_link_mute",
            "channel_id":"c1","linked_channel_id":"c3"})"));
        session.receive(
            parseObject(R"({"type":"channel_link_action_applied","action":"channel_link_disconnect",
            "channel_id":"c9","linked_channel_id":"c3"})"));
        // Still two entries: the first message was a mute, and the second named channel c9, which
        // is not the one being managed.
        QCOMPARE(session.snapshot().channelManagement().value("active_manual_links").toArray().size(), 2);
        // Now the action and the channel both fit. The stored link runs from c3 to c1, the reverse
        // of the message, and is removed all the same.
        session.receive(
            parseObject(R"({"type":"channel_link_action_applied","action":"channel_link_disconnect",
            "channel_id":"c1","linked_channel_id":"c3"})"));
        QCOMPARE(session.snapshot().channelManagement().value("active_manual_links").toArray(),
                 parseValue(R"(["odd"])").toArray());
    }

    // The chosen presence acts in several places: the user's own station entry, running playback,
    // the sound of alerts and the correction of a server list that disagrees.
    void presenceFollowsTheUser() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(parseObject(R"({"type":"station_list","stations":["N0CALL-L","K1ABC"],
            "profiles":{"N0CALL-L":{"status":"available"}}})"));
        // Drops the entries made while connecting, so the comparison below sees only what
        // updatePresence causes.
        session.journal->clear();
        session.gateway->updatePresence("BuSy");
        QCOMPARE(session.gateway->presence().presenceStatus(), QStringLiteral("busy"));
        QCOMPARE(session.snapshot().stations().first().toObject().value("status").toString(),
                 QStringLiteral("busy"));
        // The other station came without a profile. Its status must remain absent and not take
        // over the user's own.
        QCOMPARE(session.snapshot().stations().last().toObject().value("status"),
                 QJsonValue(QJsonValue::Undefined));
        QCOMPARE(*session.journal, QStringList({"audio.resetPlayback", "audio.stopPlayback"}));
        // While busy, alerts skip their sound.
        session.receive(parseObject(R"({"type":"chat","channel_id":"c1","station":"K1ABC","text":"x"})"));
        QCOMPARE(session.journal->last(), QStringLiteral("alert:chat:quiet"));
        // The server's list now corrects to busy.
        session.drain();
        // The list still says "available" for this station after the user chose busy. The local
        // choice wins, and the client sends it again by itself.
        session.receive(parseObject(R"({"type":"station_list","stations":["N0CALL-L"],
            "profiles":{"N0CALL-L":{"status":"available"}}})"));
        QCOMPARE(session.drain(), QStringList({R"({"type":"presence_update","status":"busy"})"}));
        // "away" is not kept as a status: the result is "available", not the busy that was set
        // before.
        session.gateway->updatePresence("away");
        QCOMPARE(session.gateway->presence().presenceStatus(), QStringLiteral("available"));
    }

    // Mutes are kept under the bare callsign: spaces, case and an ending such as -r or -L are
    // removed first. Muting a station that is being heard also stops its playback.
    void mutedStationsStopTheirAudio() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.gateway->setStationAudioMuted(" k1abc-r ", true);
        // An empty name is ignored. Without that, the set would gain an empty entry.
        session.gateway->setStationAudioMuted("", true);
        QCOMPARE(session.gateway->presence().mutedStations(), QSet<QString>({"K1ABC"}));
        session.receive({{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", "chn_1"}}}});
        session.receive({{"type", "ptt_state"}, {"station", "W2Y-L"}, {"active", true}});
        QCOMPARE(session.snapshot().receivingStation(), QStringLiteral("W2Y-L"));
        // Other steps may have stopped playback already, so the test takes the count first and
        // looks for exactly one more.
        const qsizetype stops = session.journal->count(QStringLiteral("audio.stopPlayback"));
        session.gateway->setStationAudioMuted("w2y", true);
        QCOMPARE(session.journal->count(QStringLiteral("audio.stopPlayback")), stops + 1);
        // K1ABC was muted as "k1abc-r" and is released as "K1ABC-L": both reduce to the same key,
        // and W2Y remains muted.
        session.gateway->setStationAudioMuted("K1ABC-L", false);
        QCOMPARE(session.gateway->presence().mutedStations(), QSet<QString>({"W2Y"}));
    }

    // The server's preferences are kept in the snapshot for each station, but they do not replace
    // the channel saved on this machine, even when they name this very station.
    void clientPreferencesLeaveTheSavedChannel() {
        ProtocolSession session;
        QVERIFY(session.connect());
        QCOMPARE(session.gateway->channelJoin().savedChannelId(), QStringLiteral("chn_42"));
        session.receive(parseObject(
            R"({"type":"client_preferences","preferences":{"last_channel_ids":{"N0CALL-L":"chn_7"}}})"));
        QCOMPARE(session.gateway->channelJoin().savedChannelId(), QStringLiteral("chn_42"));
        QCOMPARE(session.snapshot().lastChannelIds(), LiveStringMap({{"N0CALL-L", "chn_7"}}));
    }
};

QTEST_GUILESS_MAIN(TestOutboundEffects)
#include "tst_outbound_effects.moc"
