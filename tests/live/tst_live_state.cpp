/*
 * Checks the values behind the live screen: the snapshot with its defaults and changed copies, the
 * helpers that judge callsigns and chat messages, JSON comparison, and the ordered message that is
 * written out. A snapshot is not changed in place; copyWith gives a new one, and comparing the two
 * shows whether something differs. The chat test relies on the same suffix rule that the base
 * callsign test pins down. Most checks are tables of input and expected result and share no state.
 */
#include "app/live/live_records.h"
#include "app/live/live_snapshot.h"

#include <QJsonDocument>
#include <QTest>

using namespace ostrel;

namespace {
// Text that does not parse gives an empty object and no error, so a typing mistake in a row would
// show up only as a wrong comparison.
QJsonValue parse(const char *json) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}
} // namespace

class TestLiveState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialSnapshot() {
        const LiveSnapshot s;
        QCOMPARE(s.status(), LiveStatus::offline);
        QCOMPARE(s.channelName(), QStringLiteral("Worldwide Channel"));
        QCOMPARE(s.voxLevelDb(), -70.0);
        // Values that may be unknown start as absent and not as 0, so "no latency measured yet"
        // differs from a latency of 0 ms.
        QVERIFY(!s.latencyMs().has_value());
        QVERIFY(!s.notificationSettings().has_value());
        QVERIFY(s.channels().isEmpty() && s.avatars().isEmpty() && s.chats().isEmpty());
        QCOMPARE(s.pttRemainingSeconds(), 0);
        QVERIFY(!s.transmitting() && !s.listenOnly() && !s.preferencesLoaded());
    }

    void statusText() {
        // The text includes the type name before the value, so code that compares or stores it
        // must use the whole form.
        QCOMPARE(liveStatusText(LiveStatus::offline), QStringLiteral("LiveStatus.offline"));
        QCOMPARE(liveStatusText(LiveStatus::connecting), QStringLiteral("LiveStatus.connecting"));
        QCOMPARE(liveStatusText(LiveStatus::connected), QStringLiteral("LiveStatus.connected"));
        QCOMPARE(liveStatusText(LiveStatus::error), QStringLiteral("LiveStatus.error"));
    }

    void copyWithKeepsWhatIsNotGiven() {
        const LiveSnapshot base = LiveSnapshot().copyWith(
            {.status = LiveStatus::connected, .activeStation = QStringLiteral("N0CALL"), .latencyMs = 42});
        QCOMPARE(base.copyWith(), base);
        QCOMPARE(base.copyWith({}), base);

        // An explicit "absent" cannot clear a field.
        const LiveSnapshot kept =
            base.copyWith({.notificationSettings = std::nullopt, .latencyMs = std::nullopt});
        QCOMPARE(kept.latencyMs(), std::optional<int>(42));
        QCOMPARE(kept, base);

        const LiveSnapshot changed = base.copyWith({.error = QStringLiteral("x")});
        QCOMPARE(changed.error(), QStringLiteral("x"));
        QCOMPARE(changed.activeStation(), QStringLiteral("N0CALL"));
        QCOMPARE(changed.status(), LiveStatus::connected);
        QVERIFY(changed != base);
        QCOMPARE(base.error(), QString()); // the original is untouched
    }

    void listenOnlyAvailable_data() {
        QTest::addColumn<QString>("station");
        QTest::addColumn<bool>("available");
        QTest::newRow("link") << "N0CALL-L" << true;
        QTest::newRow("repeater lower case") << "n0call-r" << true;
        // The suffix must end the callsign: "-L" counts in either case, but "-LX" is a different
        // suffix and does not.
        QTest::newRow("-LX") << "N0CALL-LX" << false;
        QTest::newRow("personal") << "N0CALL" << false;
        QTest::newRow("empty") << "" << false;
    }
    void listenOnlyAvailable() {
        QFETCH(QString, station);
        QFETCH(bool, available);
        QCOMPARE(LiveSnapshot().copyWith({.activeStation = station}).listenOnlyAvailable(), available);
    }

    void deepEquality_data() {
        QTest::addColumn<QJsonValue>("a");
        QTest::addColumn<QJsonValue>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("nested copy") << parse(R"([{"a":[1,2]}])") << parse(R"([{"a":[1,2]}])") << true;
        QTest::newRow("extra key") << parse(R"({"a":1})") << parse(R"({"a":1,"b":2})") << false;
        // Lists compare element by element in order, while objects compare by key, so the order in
        // which keys were written has no effect.
        QTest::newRow("order matters in lists") << parse("[1,2]") << parse("[2,1]") << false;
        QTest::newRow("key order does not")
            << parse(R"({"a":1,"b":[true]})") << parse(R"({"b":[true],"a":1})") << true;
        QTest::newRow("number vs text") << parse(R"({"a":1})") << parse(R"({"a":"1"})") << false;
        QTest::newRow("deep difference")
            << parse(R"([{"a":{"b":[1,{"c":2}]}}])") << parse(R"([{"a":{"b":[1,{"c":3}]}}])") << false;
        // Both are empty but of different kinds, so they are not equal.
        QTest::newRow("list vs map") << parse("[]") << parse("{}") << false;
    }
    void deepEquality() {
        QFETCH(QJsonValue, a);
        QFETCH(QJsonValue, b);
        QFETCH(bool, equal);
        // The station list is replaced only when it differs by this rule.
        QCOMPARE(a == b, equal);
        // The comparison is run both ways round, because a one-sided check could miss the extra
        // key when the smaller object comes first.
        QCOMPARE(b == a, equal);
    }

    void baseCallsign_data() {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("base");
        // Blanks are trimmed and letters raised before the suffix is cut: " n0call-l " becomes
        // "N0CALL-L" and then "N0CALL".
        QTest::newRow("link, padded, lower") << " n0call-l "
                                             << "N0CALL";
        QTest::newRow("repeater") << "N0CALL-R"
                                  << "N0CALL";
        QTest::newRow("other suffix") << "N0CALL-LX"
                                      << "N0CALL-LX";
        QTest::newRow("personal") << "N0CALL"
                                  << "N0CALL";
        QTest::newRow("empty") << ""
                               << "";
    }
    void baseCallsign() {
        QFETCH(QString, callsign);
        QFETCH(QString, base);
        // The namespace is needed because this test slot has the same name and would hide the
        // function.
        QCOMPARE(ostrel::baseCallsign(callsign), base);
    }

    void outgoingChat_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("outgoing");
        QTest::newRow("flag") << QJsonObject{{"outgoing", true}} << "N0CALL" << true;
        // Only a real boolean counts as the flag; the text "true" does not, and with no station to
        // compare the message is incoming.
        QTest::newRow("flag as text") << QJsonObject{{"outgoing", "true"}} << "N0CALL" << false;
        QTest::newRow("same station") << QJsonObject{{"station", " n0call "}} << "N0CALL" << true;
        QTest::newRow("other station") << QJsonObject{{"station", "K2TALK"}} << "N0CALL" << false;
        // A private message is matched on the base callsign, so N0CALL counts as N0CALL-L's own.
        // The next row has the same stations on a channel, where the suffix matters and they
        // differ.
        QTest::newRow("private, link identity")
            << QJsonObject{{"station", "N0CALL"}, {"private", true}} << "N0CALL-L" << true;
        QTest::newRow("channel, link identity") << QJsonObject{{"station", "N0CALL"}} << "N0CALL-L" << false;
        // A missing station must not match an empty active station, or such messages would appear
        // as sent by the user.
        QTest::newRow("no station") << QJsonObject{{"text", "hi"}} << "" << false;
    }
    void outgoingChat() {
        QFETCH(QJsonObject, message);
        QFETCH(QString, active);
        QFETCH(bool, outgoing);
        QCOMPARE(isOutgoingChatMessage(message, active), outgoing);
    }

    void messageKeepsKeyOrder() {
        LiveMessage message{
            {"type", "ping"}, {"id", 1700000000123.0}, {"b", QJsonArray{1, "x"}}, {"a", "é\"\n"}};
        const QByteArray first =
            "{\"type\":\"ping\",\"id\":1700000000123,\"b\":[1,\"x\"],\"a\":\"é\\\"\\n\"}";
        QCOMPARE(message.toJson(), first);
        // Replacing "id" keeps its place as the second key. An undefined value still adds its key
        // to keys() but is left out of the JSON text.
        message.insert("id", 7).insert("gone", QJsonValue(QJsonValue::Undefined));
        QCOMPARE(message.keys(), QStringList({"type", "id", "b", "a", "gone"}));
        const QByteArray second = "{\"type\":\"ping\",\"id\":7,\"b\":[1,\"x\"],\"a\":\"é\\\"\\n\"}";
        QCOMPARE(message.toJson(), second);
        // The object form must leave the undefined key out as well, or it would not equal the text
        // read back.
        QCOMPARE(QJsonDocument::fromJson(message.toJson()).object(), message.toObject());
        QCOMPARE(message.type(), QStringLiteral("ping"));
    }
};

QTEST_GUILESS_MAIN(TestLiveState)
#include "tst_live_state.moc"
