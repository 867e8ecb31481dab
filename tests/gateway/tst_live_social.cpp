/*
 * Drives a live gateway process through several signed-in clients and checks what each one
 * receives when another chats, reacts, sends photos, befriends, invites, searches or edits a
 * profile. init() points _gateway at a running process before each test, station() signs clients
 * in on it, and the tests then send JSON from one client and wait for a typed reply on another. A
 * check that something did not arrive comes after some other reply has been awaited, since a
 * message still on its way would otherwise be missed. Tests on the shared process see what earlier
 * ones left there, such as used message ids and waiting private messages.
 */
#include "tests/support/live_test_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace ostrel::test;

namespace {

// Both ids have to exist in the seed. The invitation test also relies on their roles: nobody gets
// invite rights on the first through W1OST, while on the second W1OST invites as owner and K2TALK
// as administrator.
const QString worldwide = QStringLiteral("chn_worldwide");
const QString ragchew = QStringLiteral("chn_w1ost_ragchew");

// PNG signature and filler: the gateway checks the signature and the size.
QString pngBase64(int bytes = 200) {
    // The literal ends at its terminating zero, which leaves the 8 signature bytes. With the
    // default 200 filler bytes that makes 208, or 280 base64 characters. Equal sizes give equal
    // strings, so a test can call this again for the expected value.
    QByteArray data("\x89PNG\r\n\x1a\n");
    data.append(QByteArray(bytes, 'p'));
    return QString::fromLatin1(data.toBase64());
}

// The id is captured by value, so the predicate stays valid after the caller's string is gone. It
// ignores the message type, which lets it serve both as a waitFor() filter and in a search over
// everything received.
std::function<bool(const QJsonObject &)> withId(const QString &messageId) {
    return [messageId](const QJsonObject &m) { return m.value("message_id").toString() == messageId; };
}

// Keeps the order of the records. A missing or non-array value gives an empty list, and a record
// without a name still adds an empty string, so a comparison also catches extra records.
QStringList names(const QJsonValue &records) {
    QStringList result;
    for (const auto &record : records.toArray())
        result << record.toObject().value("name").toString();
    return result;
}

} // namespace

// Chat, private chat, photos, reactions, friends, search, profiles and
// preferences of the live gateway, over TLS with raw WebSocket clients.
class TestLiveSocial : public QObject {
    Q_OBJECT

    // One gateway for the test case; a test that changes friendships, profiles,
    // invitations or preferences gets one of its own, so the others see the
    // seed. Chat ids differ from test to test.
    std::unique_ptr<GatewayProcess> _shared;
    // Set only while a test that changes accounts runs; cleanup() ends that process.
    std::unique_ptr<GatewayProcess> _own;
    // Does not own the process. It points into _shared or _own and is set anew by init() before
    // each test or data row.
    GatewayProcess *_gateway = nullptr;

    // Goes by the name of the running test function, so a new test that changes accounts has to be
    // added to the list, and a renamed one changed there. A data-driven test keeps its name for
    // each row, so each row gets a fresh gateway.
    static bool changesAccounts() {
        static const QStringList tests{"friendRequestAnswered", "channelInvitationNeedsRightsAndFriendship",
                                       "profileAvatarAndPreferences"};
        return tests.contains(QLatin1String(QTest::currentTestFunction()));
    }

    // Signs in and takes the friend_state that follows, so that a test waiting for the next
    // friend_state without a filter gets a change and not the state at sign-in. Returns null when
    // either step fails; callers check the pointer before using it.
    std::unique_ptr<LiveTestClient> station(const QString &callsign) {
        auto client = signedInStation(*_gateway, callsign);
        if (client && client->waitFor("friend_state").isEmpty())
            return nullptr;
        return client;
    }

    // Waits for the confirmation, because a chat sent by another client before the join is handled
    // would not reach this one.
    static bool join(LiveTestClient &client, const QString &channelId) {
        client.send({{"type", "join_channel"}, {"channel_id", channelId}});
        return !client.waitFor("channel_joined").isEmpty();
    }

    // Runs a whole friend request and returns its id, or 0 on failure. Neither side may have
    // friends beforehand: the waits accept the first state with a non-empty friends list, so an
    // older friendship would end them too early.
    static qint64 befriend(LiveTestClient &from, LiveTestClient &to, const QString &toCallsign) {
        from.send({{"type", "friend_request"}, {"callsign", toCallsign}});
        const QJsonObject request = to.waitFor("friend_request").value("request").toObject();
        const qint64 id = request.value("request_id").toInteger();
        to.send({{"type", "friend_response"}, {"request_id", id}, {"accepted", true}});
        // The request itself already causes a friend_state on both sides, with the other station
        // under outgoing or pending and no friends yet. The filter passes over those.
        const auto hasFriend = [](const QJsonObject &m) { return !m.value("friends").toArray().isEmpty(); };
        // Both sides are awaited, so the friendship is known everywhere before the caller goes on
        // to something that depends on it.
        return !from.waitFor("friend_state", hasFriend).isEmpty() &&
                       !to.waitFor("friend_state", hasFriend).isEmpty()
                   ? id
                   : 0;
    }

private Q_SLOTS:
    // When this check fails, Qt Test skips the test functions, so a gateway that does not start is
    // reported once with its own error text.
    void initTestCase() {
        _shared = std::make_unique<GatewayProcess>();
        QVERIFY2(_shared->isReady(), qPrintable(_shared->errorString()));
    }

    void init() {
        // The shared process is the default, and the readiness check comes last so that it covers
        // whichever process was chosen.
        _gateway = _shared.get();
        if (changesAccounts()) {
            _own = std::make_unique<GatewayProcess>();
            _gateway = _own.get();
        }
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    void cleanup() {
        // Has to run before the reset, as _gateway may point into _own. A process that died during
        // the test fails that test here and prints its log.
        QVERIFY2(_gateway->isRunning(), qPrintable(_gateway->log()));
        _own.reset();
    }

    void cleanupTestCase() { _shared.reset(); }

    // Two stations join one channel and a third joins another, so each message can be checked both
    // where it should arrive and where it should not.
    void channelChatReachesMembersOnly() {
        auto w1ost = station("W1OST");
        auto k2talk = station("K2TALK");
        auto ve3obs = station("VE3OBS");
        QVERIFY(w1ost && k2talk && ve3obs);
        QVERIFY(join(*w1ost, worldwide) && join(*k2talk, worldwide) && join(*ve3obs, ragchew));

        const QString id = QStringLiteral("1700000000000001_1");
        // The text has spaces around it on purpose: "  hello all " has to arrive as "hello all".
        // The sender picks the message id, and the later reaction refers to it.
        w1ost->send(
            {{"type", "chat"}, {"channel_id", worldwide}, {"text", "  hello all "}, {"message_id", id}});
        const QJsonObject chat = k2talk->waitFor("chat", withId(id));
        QCOMPARE(chat.value("station").toString(), QStringLiteral("W1OST"));
        QCOMPARE(chat.value("display_name").toString(), QStringLiteral("Olive Stanton"));
        QCOMPARE(chat.value("channel_id").toString(), worldwide);
        QCOMPARE(chat.value("text").toString(), QStringLiteral("hello all"));
        // A missing timestamp reads as 0 and fails here.
        QVERIFY(chat.value("timestamp").toDouble() > 1.6e9);
        // An absent key also reads as an empty object, so this says that there are no reactions,
        // not that the field is sent.
        QCOMPARE(chat.value("reactions").toObject(), QJsonObject());
        // The sender sees its message when the gateway sends it back.
        QVERIFY(!w1ost->waitFor("chat", withId(id)).isEmpty());
        // The talker moves to the front of the activity order.
        QVERIFY(!k2talk
                     ->waitFor("station_list",
                               [](const QJsonObject &m) {
                                   // Station lists from the joins may come first, with another
                                   // order; the filter waits for the one that the chat brought
                                   // about. Entries carry a "station:" prefix before the callsign.
                                   return m.value("activity_order").toArray().first() ==
                                          QJsonValue("station:W1OST");
                               })
                     .isEmpty());

        // Reactions go to the channel; one reaction per station.
        k2talk->send({{"type", "chat_reaction"},
                      {"message_id", id},
                      {"reaction", "👍"},
                      {"active", true},
                      {"private", false}});
        // No filter is needed, as this is the first reaction that w1ost can receive in this test.
        const QJsonObject reaction = w1ost->waitFor("chat_reaction");
        QCOMPARE(reaction.value("message_id").toString(), id);
        QCOMPARE(reaction.value("actor").toString(), QStringLiteral("K2TALK"));
        QCOMPARE(reaction.value("active"), QJsonValue(true));
        // The reacting station hears its own reaction too, just as a chat sender gets its message
        // back.
        QVERIFY(!k2talk->waitFor("chat_reaction").isEmpty());

        // A station outside the channel neither reads nor reacts.
        QVERIFY(
            ve3obs
                ->request(
                    {{"type", "chat_reaction"}, {"message_id", id}, {"reaction", "❤️"}, {"active", true}},
                    "error")
                .value("message")
                .toString()
                .startsWith("Join this channel"));
        // Checked after the error reply: by then the chat has long reached both members, so a
        // stray copy would be here already.
        QVERIFY(!ve3obs->hasType("chat"));

        // The audio test channel has no chat.
        QVERIFY(join(*w1ost, "chn_audio_test"));
        // The join above succeeds, so the refusal comes from the kind of channel and not from
        // missing membership.
        QCOMPARE(w1ost
                     ->request({{"type", "chat"},
                                {"channel_id", "chn_audio_test"},
                                {"text", "test"},
                                {"message_id", "1700000000000001_2"}},
                               "error")
                     .value("message")
                     .toString(),
                 QStringLiteral("Chat is not available in the audio test channel."));

        // A channel photo goes to the joined channel, with its bytes.
        QVERIFY(join(*w1ost, worldwide));
        // The request names neither a channel nor a target, so the sender's current channel
        // decides. w1ost joined the audio test channel just before and has to return to this one
        // first, or k2talk would get nothing.
        w1ost->send(
            {{"type", "chat_photo"}, {"message_id", "1700000000000001_3"}, {"image_base64", pngBase64()}});
        // The photo arrives as an ordinary chat message with a photo flag, so the same wait and id
        // filter work for it.
        const QJsonObject photo = k2talk->waitFor("chat", withId("1700000000000001_3"));
        QCOMPARE(photo.value("photo"), QJsonValue(true));
        QCOMPARE(photo.value("image_base64").toString(), pngBase64());
        QCOMPARE(photo.value("channel_id").toString(), worldwide);
    }

    // W1OST and W1OST-L are two stations of one account, and the receiver is signed in as
    // K2TALK-L, so delivery is tested for accounts and not just for the exact station named.
    void privateChatReachesBothSides() {
        auto w1ost = station("W1OST");
        auto w1ostLink = station("W1OST-L");
        auto k2talk = station("K2TALK-L");
        QVERIFY(w1ost && w1ostLink && k2talk);

        const QString id = QStringLiteral("1700000000000002_1");
        // The target is in lower case and without the suffix of the connected station. It has to
        // reach K2TALK-L and come back as "K2TALK".
        w1ost->send(
            {{"type", "private_chat"}, {"target", "k2talk"}, {"text", "73 de W1OST"}, {"message_id", id}});
        const QJsonObject received = k2talk->waitFor("private_chat", withId(id));
        QCOMPARE(received.value("station").toString(), QStringLiteral("W1OST"));
        QCOMPARE(received.value("target").toString(), QStringLiteral("K2TALK"));
        QCOMPARE(received.value("text").toString(), QStringLiteral("73 de W1OST"));
        // The flag marks the sender's side of the thread; the receiver must not see the message as
        // its own.
        QVERIFY(!received.contains("outgoing"));
        // The sender's other stations follow the thread; the sender keeps its own copy.
        QCOMPARE(w1ostLink->waitFor("private_chat", withId(id)).value("outgoing"), QJsonValue(true));
        // The round trip gives an unwanted copy time to arrive. Without it the next check could
        // pass too early.
        QVERIFY(w1ost->sync());
        QVERIFY(!w1ost->hasType("private_chat"));

        // A private photo comes back to the sender too, marked as its own.
        const QString photoId = QStringLiteral("1700000000000002_2");
        // The target is what makes a photo private; without it the photo would go to the joined
        // channel.
        w1ost->send({{"type", "chat_photo"},
                     {"message_id", photoId},
                     {"image_base64", pngBase64()},
                     {"target", "K2TALK"}});
        const QJsonObject photo = k2talk->waitFor("private_chat", withId(photoId));
        QCOMPARE(photo.value("photo"), QJsonValue(true));
        QCOMPARE(photo.value("image_base64").toString(), pngBase64());
        QCOMPARE(w1ost->waitFor("private_chat", withId(photoId)).value("outgoing"), QJsonValue(true));

        // Reactions reach both parties only.
        k2talk->send({{"type", "chat_reaction"},
                      {"message_id", id},
                      {"reaction", "😂"},
                      {"active", true},
                      {"private", true},
                      {"target", "W1OST"}});
        // The reaction names the other party as its target, seen from the reacting station, so
        // K2TALK sends it with W1OST.
        const QJsonObject reaction = w1ost->waitFor("chat_reaction");
        QCOMPARE(reaction.value("actor").toString(), QStringLiteral("K2TALK"));
        QCOMPARE(reaction.value("private"), QJsonValue(true));
        QVERIFY(!k2talk->waitFor("chat_reaction").isEmpty());
        // This station asks with neither a private flag nor a target, yet the refusal speaks of
        // conversations. The gateway finds out from the message id where the message belongs.
        auto outsider = station("VE3OBS");
        QVERIFY(outsider);
        QVERIFY(outsider
                    ->request(
                        {{"type", "chat_reaction"}, {"message_id", id}, {"reaction", "😂"}, {"active", true}},
                        "error")
                    .value("message")
                    .toString()
                    .contains("your own conversations"));

        // Not to oneself, not to nobody.
        QVERIFY(w1ost
                    ->request({{"type", "private_chat"},
                               {"target", "W1OST-R"},
                               {"text", "x"},
                               {"message_id", "1700000000000002_3"}},
                              "error")
                    .value("message")
                    .toString()
                    .contains("yourself"));
        // The callsign is unknown, and the refusal quotes it. The case before names a station that
        // does exist, but W1OST-R belongs to the sender's own account and so counts as oneself.
        QVERIFY(w1ost
                    ->request({{"type", "private_chat"},
                               {"target", "N0BODY"},
                               {"text", "x"},
                               {"message_id", "1700000000000002_4"}},
                              "error")
                    .value("message")
                    .toString()
                    .contains("No station N0BODY"));
    }

    void privateChatWaitsForAnOfflineStation() {
        auto w1ost = station("W1OST");
        QVERIFY(w1ost);
        w1ost->send({{"type", "private_chat"},
                     {"target", "VE3OBS"},
                     {"text", "call me"},
                     {"message_id", "1700000000000003_1"}});
        // Makes sure the message has been handled while VE3OBS is still away. Otherwise it could
        // be delivered live and the test would prove nothing about waiting.
        QVERIFY(w1ost->sync());
        // Signs in without the extra wait of station(), so the next thing awaited is the stored
        // message.
        auto ve3obs = signedInStation(*_gateway, "VE3OBS");
        QVERIFY(ve3obs);
        // The wait has no id filter, so no test that runs earlier on the shared gateway may leave
        // a private message for VE3OBS.
        QCOMPARE(ve3obs->waitFor("private_chat").value("text").toString(), QStringLiteral("call me"));
    }

    // Follows one friendship from request through acceptance and a status change to removal. The
    // steps build on each other, so their order matters.
    void friendRequestAnswered() {
        auto w1ost = station("W1OST");
        auto k2talk = station("K2TALK");
        auto ve3obs = station("VE3OBS");
        QVERIFY(w1ost && k2talk && ve3obs);

        // The callsign is in lower case and names a station of the account. Both sides still list
        // the account callsigns, K2TALK and W1OST.
        w1ost->send({{"type", "friend_request"}, {"callsign", "k2talk-l"}});
        const QJsonObject request = k2talk->waitFor("friend_request").value("request").toObject();
        QCOMPARE(request.value("name").toString(), QStringLiteral("W1OST"));
        QCOMPARE(request.value("display_name").toString(), QStringLiteral("Olive Stanton"));
        const qint64 requestId = request.value("request_id").toInteger();
        // A missing id reads as 0, which would make the later answers meaningless.
        QVERIFY(requestId > 0);
        QCOMPARE(names(w1ost->waitFor("friend_state").value("outgoing")), QStringList{"K2TALK"});
        const QJsonObject pending = k2talk->waitFor("friend_state");
        QCOMPARE(names(pending.value("pending")), QStringList{"W1OST"});
        // The id in the event and the one in the list have to agree, since a client may answer
        // from either.
        QCOMPARE(pending.value("pending").toArray()[0].toObject().value("request_id").toInteger(), requestId);

        // Only the addressee answers.
        QCOMPARE(ve3obs
                     ->request({{"type", "friend_response"}, {"request_id", requestId}, {"accepted", true}},
                               "error")
                     .value("message")
                     .toString(),
                 QStringLiteral("This friend request is no longer open."));

        // The refused answer from VE3OBS must have left the request open, or this one would fail
        // as well.
        k2talk->send({{"type", "friend_response"}, {"request_id", requestId}, {"accepted", true}});
        // Passes over states that still show the request as unanswered.
        const QJsonObject mine = w1ost->waitFor(
            "friend_state", [](const QJsonObject &m) { return !m.value("friends").toArray().isEmpty(); });
        QCOMPARE(names(mine.value("friends")), QStringList{"K2TALK"});
        // K2TALK is connected and has not set a status yet, so this is the starting value that the
        // change to "away" is measured against.
        QCOMPARE(mine.value("friends").toArray()[0].toObject().value("status").toString(),
                 QStringLiteral("available"));
        // An accepted request leaves the outgoing list instead of standing next to the friendship.
        QCOMPARE(mine.value("outgoing").toArray(), QJsonArray());
        const QJsonObject theirs = k2talk->waitFor(
            "friend_state", [](const QJsonObject &m) { return !m.value("friends").toArray().isEmpty(); });
        QVERIFY(theirs.value("friends").toArray()[0].toObject().value("avatar").toString().startsWith(
            "data:image/"));

        // The search echoes the query and tells the friendship.
        const QJsonObject results =
            w1ost->request({{"type", "user_search"}, {"query", "k2"}}, "user_search_results");
        QCOMPARE(results.value("query").toString(), QStringLiteral("k2"));
        // K2TALK and K2TALK-L both fit the query but give a single result, so the search lists
        // accounts and not stations.
        QCOMPARE(results.value("results").toArray().size(), 1);
        QCOMPARE(results.value("results").toArray()[0].toObject().value("friendship").toString(),
                 QStringLiteral("friends"));
        // The word is no part of the callsign, so this result shows that the search looks at other
        // profile details too.
        QCOMPARE(w1ost->request({{"type", "user_search"}, {"query", "Ottawa"}}, "user_search_results")
                     .value("results")
                     .toArray()[0]
                     .toObject()
                     .value("callsign")
                     .toString(),
                 QStringLiteral("VE3OBS"));

        // A status change reaches friends.
        k2talk->send({{"type", "presence_update"}, {"status", "away"}});
        // The filter skips states that still say "available".
        QVERIFY(!w1ost
                     ->waitFor("friend_state",
                               [](const QJsonObject &m) {
                                   return m.value("friends").toArray().first().toObject().value("status") ==
                                          QJsonValue("away");
                               })
                     .isEmpty());

        // One side removes the friendship, and the other side has to lose it as well without doing
        // anything.
        w1ost->send({{"type", "friend_remove"}, {"callsign", "K2TALK"}});
        QVERIFY(!k2talk
                     ->waitFor("friend_state",
                               [](const QJsonObject &m) { return m.value("friends").toArray().isEmpty(); })
                     .isEmpty());
        // W1OST-L is another callsign but the same account, so the request counts as one to
        // oneself.
        QCOMPARE(w1ost->request({{"type", "friend_request"}, {"callsign", "W1OST-L"}}, "error")
                     .value("message")
                     .toString(),
                 QStringLiteral("You cannot add yourself as a friend."));
    }

    // Each row runs on its own gateway, so a friendship made in one row is unknown in the next.
    // The values in a row follow the order of the columns.
    void channelInvitationNeedsRightsAndFriendship_data() {
        QTest::addColumn<QString>("inviter");
        QTest::addColumn<QString>("channelId");
        QTest::addColumn<QString>("invitee");
        QTest::addColumn<bool>("friends");
        QTest::addColumn<QString>("error"); // "" = the invitation goes out
        const QString noRights =
            QStringLiteral("Only the owner or an administrator can invite friends to this channel.");
        // Here both the rights and the friendship are missing, and the message about rights is
        // expected: rights are checked first.
        QTest::newRow("outsider") << "VE3OBS" << ragchew << "K2TALK" << false << noRights;
        // The two are friends, but W1OST has no rights on this channel, so friendship alone is not
        // enough.
        QTest::newRow("friend without rights on the channel") << "W1OST"
                                                              << "chn_ve3obs_club"
                                                              << "K2TALK" << true << noRights;
        QTest::newRow("built-in channel") << "W1OST" << worldwide << "K2TALK" << true << noRights;
        // The opposite case: the owner has the rights, and only the friendship is missing, which
        // gives the other message.
        QTest::newRow("owner, not a friend")
            << "W1OST" << ragchew << "VE3OBS" << false << "You can only invite friends to a channel.";
        QTest::newRow("owner invites a friend") << "W1OST" << ragchew << "K2TALK" << true << "";
        QTest::newRow("administrator invites a friend") << "K2TALK" << ragchew << "VE3OBS" << true << "";
    }
    void channelInvitationNeedsRightsAndFriendship() {
        QFETCH(QString, inviter);
        QFETCH(QString, channelId);
        QFETCH(QString, invitee);
        QFETCH(bool, friends);
        QFETCH(QString, error);
        auto from = station(inviter);
        auto to = station(invitee);
        QVERIFY(from && to);
        // The friendship has to stand before the invitation is sent, or a row that expects success
        // would be refused.
        if (friends)
            QVERIFY(befriend(*from, *to, invitee) > 0);
        from->send({{"type", "invite_friend_to_channel"}, {"channel_id", channelId}, {"callsign", invitee}});
        if (!error.isEmpty()) {
            QCOMPARE(from->waitFor("error").value("message").toString(), error);
            // The inviter's error has already arrived, so the request has been decided when the
            // invitee is checked.
            QVERIFY(to->latest("channel_invitation").isEmpty());
            return;
        }
        const QJsonObject invitation = to->waitFor("channel_invitation").value("invitation").toObject();
        QCOMPARE(invitation.value("invited_by_callsign").toString(), inviter);
        // The name is fixed because both rows that expect success use the same channel. A
        // successful row for another channel would need a column for it.
        QCOMPARE(invitation.value("channel_name").toString(), QStringLiteral("Boston Ragchew"));
        QCOMPARE(invitation.value("status").toString(), QStringLiteral("pending"));
        to->send({{"type", "resolve_channel_invitation"},
                  {"invitation_id", invitation.value("invitation_id").toInteger()},
                  {"accepted", true}});
        QCOMPARE(to->waitFor("channel_invitation_resolved")
                     .value("invitation")
                     .toObject()
                     .value("status")
                     .toString(),
                 QStringLiteral("accepted"));
        // Accepting also puts the channel on the invitee's dashboard, and the changed preferences
        // are sent without being asked for.
        QVERIFY(to->waitFor("client_preferences")
                    .value("preferences")
                    .toObject()
                    .value("dashboard_channel_ids")
                    .toArray()
                    .contains(channelId));
    }

    // Sends one message, buries it under many others and then tries its id again from both sides.
    // Only the conversation under test must stay free of filler.
    void aMessageIdIsNeverReusedInItsConversation() {
        auto w1ost = station("W1OST");
        auto k2talk = station("K2TALK");
        QVERIFY(w1ost && k2talk);
        const QString id = QStringLiteral("1700000000000004_1");
        w1ost->send({{"type", "private_chat"}, {"target", "K2TALK"}, {"text", "first"}, {"message_id", id}});
        QVERIFY(!k2talk->waitFor("private_chat", withId(id)).isEmpty());

        // More messages than the gateway keeps for reactions, in other
        // conversations, from five stations (each within its own request limit).
        constexpr int perStation = 420;
        // Five stations with 420 messages each make 2100. The number is split because each station
        // has a request limit of its own.
        std::vector<std::unique_ptr<LiveTestClient>> fillers;
        // The order matters: VE3OBS has to stay at index 3, where the loop below gives it a
        // different target.
        for (const char *callsign : {"W1OST-L", "W1OST-R", "K2TALK-L", "VE3OBS"})
            fillers.push_back(station(QString::fromLatin1(callsign)));
        // k2talk is empty after the move. The client is reached through the last element from here
        // on.
        fillers.push_back(std::move(k2talk));
        for (size_t f = 0; f < fillers.size(); ++f) {
            QVERIFY(fillers[f]);
            // VE3OBS cannot write to itself, so it writes to W1OST and the others write to VE3OBS.
            // None of this touches the conversation between W1OST and K2TALK.
            const QString target = f == 3 ? QStringLiteral("W1OST") : QStringLiteral("VE3OBS");
            for (int i = 0; i < perStation; ++i)
                fillers[f]->send({{"type", "private_chat"},
                                  {"target", target},
                                  {"text", "filler"},
                                  {"message_id", QStringLiteral("filler_%1_%2").arg(f).arg(i)}});
            // The ping goes out behind the 420 messages on the same connection, so its pong tells
            // that they have been handled.
            fillers[f]->send({{"type", "ping"}, {"id", int(f)}});
        }
        for (const auto &filler : fillers) {
            QVERIFY(!filler->waitFor("pong", 30000).isEmpty());
            // A refused filler would lower the count without notice, for example when the request
            // limit is hit.
            QVERIFY(!filler->hasType("error"));
        }

        // Neither side of the conversation may reuse the id, however old.
        auto &answerer = fillers.back(); // K2TALK
        // W1OST sent this id first. Here the other side tries it, which shows that the id belongs
        // to the conversation and not to its sender.
        const QJsonObject reuse{
            {"type", "private_chat"}, {"target", "W1OST"}, {"text", "not mine"}, {"message_id", id}};
        QCOMPARE(answerer->request(reuse, "error").value("message").toString(),
                 QStringLiteral("A message with this id was already sent."));
        QCOMPARE(
            w1ost
                ->request(
                    {{"type", "private_chat"}, {"target", "K2TALK"}, {"text", "again"}, {"message_id", id}},
                    "error")
                .value("message")
                .toString(),
            QStringLiteral("A message with this id was already sent."));
        // Both connections are brought up to date first, so a wrongly delivered message would show
        // up in the search that follows.
        QVERIFY(syncAll({answerer.get(), w1ost.get()}));
        QVERIFY(std::none_of(w1ost->received().begin(), w1ost->received().end(), withId(id)));
        // Another conversation has its own ids.
        QVERIFY(join(*w1ost, worldwide));
        // The id is the one refused twice above. In the channel it is accepted, so ids are kept
        // apart by conversation.
        w1ost->send({{"type", "chat"}, {"channel_id", worldwide}, {"text", "elsewhere"}, {"message_id", id}});
        QCOMPARE(w1ost->waitFor("chat", withId(id)).value("text").toString(), QStringLiteral("elsewhere"));
    }

    // Two connections of one account, so each change can be checked on the one that asked for it
    // and on the other.
    void profileAvatarAndPreferences() {
        auto w1ost = station("W1OST");
        auto repeater = station("W1OST-R");
        QVERIFY(w1ost && repeater);

        // Sent from W1OST about another station of the account. The callsign is in lower case and
        // has to come back as "W1OST-R".
        w1ost->send({{"type", "profile_update"},
                     {"station_callsign", "w1ost-r"},
                     {"display_name", "Summit Repeater"},
                     {"city_state", "Mount Wachusett, MA"},
                     {"country", "United States"},
                     {"account_email", "olive@example.org"},
                     {"public_email", ""}});
        for (auto *client : {w1ost.get(), repeater.get()}) {
            const QJsonObject updated = client->waitFor("profile_updated");
            QCOMPARE(updated.value("station_callsign").toString(), QStringLiteral("W1OST-R"));
            QCOMPARE(updated.value("display_name").toString(), QStringLiteral("Summit Repeater"));
            QCOMPARE(updated.value("account_email").toString(), QStringLiteral("olive@example.org"));
        }
        // The other fields are filled in properly, so the e-mail address alone is the reason for
        // the refusal.
        QCOMPARE(w1ost
                     ->request({{"type", "profile_update"},
                                {"station_callsign", "W1OST"},
                                {"display_name", "Olive"},
                                {"city_state", "Boston"},
                                {"country", "United States"},
                                {"account_email", "k2talk@example.org"},
                                {"public_email", ""}},
                               "profile_error")
                     .value("error")
                     .toString(),
                 QStringLiteral("That account e-mail address is used by another account."));

        // The new e-mail signs in, and the identity keeps its new details.
        LiveTestClient again(*_gateway);
        // Signs in by hand, because station() takes a callsign and the e-mail address is what is
        // tested here. The password is the old one.
        QVERIFY(again.open());
        const QJsonObject reply =
            again.signIn(authenticateMessage("olive@example.org", "ostrel-w1ost", "W1OST-L"));
        QVERIFY(!reply.isEmpty());
        // Without this flag a missing identity would go unnoticed, as the comparison in the loop
        // would not run.
        bool found = false;
        for (const auto &identity : reply.value("account").toObject().value("station_identities").toArray()) {
            if (identity.toObject().value("callsign") == QJsonValue("W1OST-R")) {
                found = true;
                QCOMPARE(identity.toObject().value("display_name").toString(),
                         QStringLiteral("Summit Repeater"));
            }
        }
        QVERIFY(found);

        // An uploaded avatar is announced and served.
        w1ost->send({{"type", "avatar_upload"}, {"callsign", "W1OST-L"}, {"image_base64", pngBase64(64)}});
        // The avatar is for W1OST-L, which is neither the uploading nor the listening connection,
        // so the announcement goes to the account.
        const QJsonObject avatar = repeater->waitFor("profile_avatar_updated");
        QCOMPARE(avatar.value("callsign").toString(), QStringLiteral("W1OST-L"));
        QCOMPARE(avatar.value("data_url").toString(),
                 QStringLiteral("data:image/png;base64,") + pngBase64(64));
        // A later request has to give the same data as the announcement.
        QCOMPARE(repeater->request({{"type", "avatar_request"}, {"callsign", "W1OST-L"}}, "profile_avatar")
                     .value("data_url")
                     .toString(),
                 avatar.value("data_url").toString());

        // Preferences: unknown and repeated channels are dropped; every connection of the account hears.
        w1ost->send({{"type", "update_client_preferences"},
                     {"favorite_channel_ids", QJsonArray{worldwide, worldwide, "chn_gone", ragchew}},
                     {"notification_settings", QJsonObject{{"rx_end", false}, {"chat", false}}}});
        const QJsonObject preferences =
            repeater->waitFor("client_preferences").value("preferences").toObject();
        // Of the four ids sent, the second worldwide and the unknown one go; the first appearance
        // decides the order.
        QCOMPARE(preferences.value("favorite_channel_ids").toArray(), (QJsonArray{worldwide, ragchew}));
        const QJsonObject switches = preferences.value("notification_settings").toObject();
        // The switch was sent as "rx_end" and comes back as "end_received". "ptt_start" was not
        // sent and stays on, so switches left out are not turned off.
        QCOMPARE(switches.value("end_received"), QJsonValue(false));
        QCOMPARE(switches.value("chat"), QJsonValue(false));
        QCOMPARE(switches.value("ptt_start"), QJsonValue(true));
        QVERIFY(!w1ost->waitFor("client_preferences").isEmpty());

        // A new sign-in shows that the favorites were stored and not merely passed on to the open
        // connections.
        LiveTestClient later(*_gateway);
        QVERIFY(later.open());
        const QJsonObject laterReply = later.signIn(authenticateMessage("W1OST", "ostrel-w1ost", "W1OST"));
        QCOMPARE(laterReply.value("network")
                     .toObject()
                     .value("client_preferences")
                     .toObject()
                     .value("favorite_channel_ids"),
                 QJsonValue(QJsonArray{worldwide, ragchew}));
    }
};

QTEST_GUILESS_MAIN(TestLiveSocial)
#include "tst_live_social.moc"
