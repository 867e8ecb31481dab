/*
 * Checks how inbound chat messages, reactions and user search answers change the snapshot and the
 * stored chat history. A chat goes to both, but its photo goes to the history alone; a reaction
 * changes the message in the snapshot and writes it to the history again, fetching it from there
 * first if it is not shown. Messages are recognised by message_id together with their sender, and
 * search answers by the query they repeat. Each test connects its own session and, besides the
 * snapshot, reads the session's recording history, journal and server.
 */
#include "tests/live/live_protocol_harness.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
const QString kThumbsUp = QString::fromUtf8("👍");
// This emoji is a heart followed by a variation selector. Reactions are used as object keys, so
// both code points have to match.
const QString kHeart = QString::fromUtf8("❤️");

// Leaving out the last argument leaves out the active key, which is a case of its own: the gateway
// takes a missing key as adding the reaction. It is a QJsonValue and not a bool so that tests can
// also send a mistyped value.
QJsonObject reaction(const QString &messageId, const QString &reaction, const QString &actor,
                     const QJsonValue &active = QJsonValue(QJsonValue::Undefined)) {
    QJsonObject message{
        {"type", "chat_reaction"}, {"message_id", messageId}, {"reaction", reaction}, {"actor", actor}};
    if (!active.isUndefined())
        message.insert("active", active);
    return message;
}

// Gives an empty object both when the message has no reactions and when there is no such message,
// so a test that expects none should be sure the message exists.
QJsonObject reactionsOf(const ProtocolSession &session, int index) {
    return session.snapshot().chats().at(index).toObject().value("reactions").toObject();
}
} // namespace

// Chat messages, reactions and the chat history hand-over.
class TestInboundChat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The history needs the photo to show it later, while the snapshot entry is kept without it.
    // Both carry the same local id numbering, and one message makes one alert sound.
    void chatsGoToTheHistoryWithTheirPhoto() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive(parseObject(R"({"type":"private_chat","station":"K1ABC","message_id":"p1",
            "text":"Photo","photo":true,"image_base64":"QUJD"})"));
        QCOMPARE(session.chatHistory->upserts.size(), 1);
        QCOMPARE(session.chatHistory->upserts.first().value("image_base64").toString(),
                 QStringLiteral("QUJD"));
        QCOMPARE(session.chatHistory->upserts.first().value("_local_id").toInt(), 1);
        QVERIFY(!session.snapshot().chats().first().toObject().contains("image_base64"));
        QCOMPARE(session.gateway->requests().chatSequence(), 1);
        QCOMPARE(session.journal->count(QStringLiteral("alert:chat:sound")), 1);
    }

    // The 201st message pushes out the first, so the oldest one left has id "2". Local ids go on
    // counting and are not positions: the last of the 200 entries has 201.
    void chatsKeepTheNewestTwoHundred() {
        ProtocolSession session;
        QVERIFY(session.connect());
        for (int i = 1; i <= 201; ++i)
            session.receive(
                {{"type", "chat"}, {"channel_id", "c1"}, {"message_id", QString::number(i)}, {"text", "x"}});
        const QJsonArray chats = session.snapshot().chats();
        QCOMPARE(chats.size(), 200);
        QCOMPARE(chats.first().toObject().value("message_id").toString(), QStringLiteral("2"));
        QCOMPARE(chats.last().toObject().value("_local_id").toInt(), 201);
    }

    // Covers both origins of the shown message, own and received. The expected rule is that an
    // equal message_id is not enough: the station must match too, ignoring case and outer blanks,
    // and an empty station matches nobody.
    void aShownMessageIsReplacedOnlyByItsSender_data() {
        QTest::addColumn<QString>("firstFrom"); // "" = sent by this station
        QTest::addColumn<QString>("againFrom");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("own message sent back") << ""
                                               << "N0CALL-L" << true;
        QTest::newRow("own message sent back, other spelling") << ""
                                                               << " n0call-l " << true;
        QTest::newRow("another station reuses the id of an own message") << ""
                                                                         << "K1ABC" << false;
        QTest::newRow("no station named") << ""
                                          << "" << false;
        QTest::newRow("received message sent again") << "W2Y"
                                                     << "W2Y" << true;
        QTest::newRow("another station reuses a received id") << "W2Y"
                                                              << "K1ABC" << false;
    }
    void aShownMessageIsReplacedOnlyByItsSender() {
        QFETCH(QString, firstFrom);
        QFETCH(QString, againFrom);
        QFETCH(bool, replaced);
        ProtocolSession session;
        QVERIFY(session.connect());
        QString messageId = QStringLiteral("1700000000000000_1");
        // The gateway makes up the id of an own message, so it is read back from the snapshot,
        // where the message shows as soon as it is sent.
        if (firstFrom.isEmpty()) {
            session.gateway->sendPrivateChat("K1ABC", "hello");
            messageId = session.snapshot().chats().first().toObject().value("message_id").toString();
        } else {
            session.receive({{"type", "private_chat"},
                             {"station", firstFrom},
                             {"text", "hello"},
                             {"message_id", messageId}});
        }
        const QJsonObject first = session.snapshot().chats().first().toObject();
        // A received first message may already have made a sound, so only the difference counts
        // later.
        const int alertsBefore = session.journal->count(QStringLiteral("alert:chat:sound"));

        // Same id, but other words and a timestamp, so the checks can tell which version is shown.
        session.receive({{"type", "private_chat"},
                         {"station", againFrom},
                         {"target", "N0CALL-L"},
                         {"text", "other words"},
                         {"message_id", messageId},
                         {"timestamp", 1700000000.5}});
        const QJsonArray chats = session.snapshot().chats();
        QCOMPARE(chats.size(), replaced ? 1 : 2);
        const QJsonObject again = chats.last().toObject();
        QCOMPARE(again.value("text").toString(), QStringLiteral("other words"));
        QCOMPARE(again.value("timestamp").toDouble(), 1700000000.5);
        // A replaced message is not news and stays silent; a separate one makes its sound.
        QCOMPARE(session.journal->count(QStringLiteral("alert:chat:sound")) - alertsBefore, replaced ? 0 : 1);
        if (replaced) {
            // The message keeps its place, its local id and whose it is.
            QCOMPARE(again.value("_local_id"), first.value("_local_id"));
            // The message that comes back does not say it is outgoing. The flag has to be carried
            // over, or an own message would turn into a received one.
            QCOMPARE(again.value("outgoing"), first.value("outgoing"));
        } else {
            // The shown message must stay exactly as it was, and the newcomer must not gain the
            // outgoing mark by borrowing its id.
            QCOMPARE(chats.first().toObject(), first);
            QVERIFY(!again.contains("outgoing"));
            QVERIFY(again.value("_local_id").toInt() > first.value("_local_id").toInt());
        }
    }

    // Actors are stored upper-cased, so "k1abc" and "K1ABC" are one actor with one reaction per
    // message.
    void oneReactionPerActor() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.receive({{"type", "chat"}, {"channel_id", "c1"}, {"message_id", "m1"}, {"text", "hi"}});
        session.receive(reaction("m1", kThumbsUp, "k1abc"));
        session.receive(reaction("m1", kThumbsUp, "W2Y", true));
        QCOMPARE(reactionsOf(session, 0), (QJsonObject{{kThumbsUp, QJsonArray{"K1ABC", "W2Y"}}}));
        // A second reaction moves the actor; removing the only actor deletes the reaction.
        session.receive(reaction("m1", kHeart, "K1ABC"));
        QCOMPARE(reactionsOf(session, 0),
                 (QJsonObject{{kThumbsUp, QJsonArray{"W2Y"}}, {kHeart, QJsonArray{"K1ABC"}}}));
        session.receive(reaction("m1", kHeart, "k1abc", false));
        // Only the boolean false removes a reaction. This text counts as active, and since W2Y
        // already has the thumbs-up it is not listed twice.
        session.receive(reaction("m1", kThumbsUp, "W2Y", "anything but false"));
        QCOMPARE(reactionsOf(session, 0), (QJsonObject{{kThumbsUp, QJsonArray{"W2Y"}}}));
        session.receive(reaction("m1", kThumbsUp, "w2y", false));
        QCOMPARE(reactionsOf(session, 0), QJsonObject());
        // Each change went to the history too.
        QCOMPARE(session.chatHistory->upserts.size(), 1 + 6);
        QCOMPARE(session.chatHistory->upserts.last().value("reactions").toObject(), QJsonObject());
    }

    // A reaction may name a message that is no longer shown but still stored.
    void reactionBringsBackAMessageFromTheHistory() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.chatHistory->stored = parseValue(R"([{"message_id":"old","text":"from yesterday",
            "reactions":{"😂":["W2Y"],"bad":"not a list"}},{"message_id":"other"}])")
                                          .toArray();
        session.receive(reaction("old", kThumbsUp, "W2Y"));
        const QJsonArray chats = session.snapshot().chats();
        // Only the message reacted to is brought back; "other" stays in the history.
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats.first().toObject().value("text").toString(), QStringLiteral("from yesterday"));
        // The one-per-actor rule holds for stored reactions too: W2Y moves from the old emoji,
        // which then has no actors and disappears. The entry "bad" is no list and is dropped.
        QCOMPARE(reactionsOf(session, 0), (QJsonObject{{kThumbsUp, QJsonArray{"W2Y"}}}));
        // A reaction for a message nobody has changes nothing but the publication.
        session.receive(reaction("gone", kThumbsUp, "W2Y"));
        QCOMPARE(session.snapshot().chats().size(), 1);
    }

    // Two searches run one after the other, and only the answer to the latest may be shown.
    void userSearchAnswers() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.gateway->searchUsers("k1");
        session.gateway->searchUsers("k2");
        session.drain();
        session.receive(
            parseObject(R"({"type":"user_search_results","query":"k1","results":[{"callsign":"K1ABC"}]})"));
        // The answer for k1 is outdated, so the search for k2 still counts as loading and no
        // results appear.
        QVERIFY(session.snapshot().userSearchLoading());
        QCOMPARE(session.snapshot().userResults(), QJsonArray());
        // The query is trimmed before it is compared. An error text does not rule out results:
        // both are taken over.
        session.receive(
            parseObject(R"({"type":"user_search_results","query":" k2 ","results":[{"callsign":" k2x "},"x"],
            "error":"Only the first 20 results are shown."})"));
        QVERIFY(!session.snapshot().userSearchLoading());
        QCOMPARE(session.snapshot().userResults(), parseValue(R"([{"callsign":" k2x "}])").toArray());
        QCOMPARE(session.snapshot().userSearchError(),
                 QStringLiteral("Only the first 20 results are shown."));
        QCOMPARE(session.gateway->requests().pendingUserSearchQuery(), std::nullopt);
        // The results keep the callsign as received, but the avatar request uses its trimmed,
        // upper-cased form. The outdated answer caused no request for K1ABC.
        QCOMPARE(session.drain(), QStringList({R"({"type":"avatar_request","callsign":"K2X"})"}));
    }

    // A search asked while offline is held back and sent once the next connection is up.
    void searchAskedBeforeAReconnectionIsStillAnswered() {
        ProtocolSession session;
        QVERIFY(session.connect());
        session.server.socket(0)->close();
        // Closing takes effect through the event loop, so wait until the gateway has dropped its
        // channel. Otherwise the search could still go out on the old connection.
        QTRY_VERIFY(!session.gateway->connection().channel());
        QVERIFY(session.snapshot().status() != LiveStatus::connected);
        session.gateway->searchUsers("k1");
        session.clock.advance(1000); // the first retry
        QTRY_COMPARE(session.snapshot().status(), LiveStatus::connected);
        // Index 1 is the second connection. Exactly one search there means it was neither lost nor
        // sent twice.
        QTRY_COMPARE(session.server.ofType(1, "user_search").size(), 1);
        // The new connection's fresh snapshot no longer shows the query; the answer still lands.
        session.receive(
            parseObject(R"({"type":"user_search_results","query":"k1","results":[{"callsign":"K1ABC"}]})"));
        QCOMPARE(session.snapshot().userSearchQuery(), QStringLiteral("k1"));
        QCOMPARE(session.snapshot().userResults().size(), 1);
    }
};

// Runs the tests with an event loop but without a GUI.
QTEST_GUILESS_MAIN(TestInboundChat)
#include "tst_inbound_chat.moc"
