/*
 * Starts a gateway process and drives it with LiveTestClient connections, checking the JSON it
 * sends back for sign-in, session replacement, broken or oversized frames, avatars and TLS. A
 * typical test takes a client from connectClient, signs in with authenticateMessage plus
 * overrides, then waits for a reply by its type. Slots ending in _data fill the rows for the slot
 * of the same name, which reads them with QFETCH. Where silence is the expected result, a test
 * often sends a ping last and looks at what has arrived once the pong is in. The process is shared
 * between tests, so sessions and open connections are state that one test could leave to the next.
 */
#include "tests/support/live_test_client.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace ostrel::test;

namespace {

// Shared by the sign-ins and by cleanup(), which searches the log for these same strings. A
// password written inline in a test would not be covered by that search.
const QString w1ostPassword = QStringLiteral("ostrel-w1ost");
const QString k2talkPassword = QStringLiteral("ostrel-k2talk");

// Hashes the UTF-8 bytes of the text. toHex() gives lower-case digits, so a comparison with a hash
// in capitals would fail.
QString sha256Hex(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// The live WebSocket of the real ostrel-gateway process over TLS. One gateway
// serves the test case: sign-ins take over or use identities of their own, and
// every client closes before the next test.
class TestGatewayLive : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _gateway;

    // Gives a connected client that has not signed in yet, or null if the connection fails.
    // QVERIFY returns without a value, so it cannot be used in here; callers check the pointer
    // themselves. The caller owns the client, and letting it go out of scope matters: a station
    // still held by an open client can make the next sign-in fail, as withoutTakeover() shows.
    std::unique_ptr<LiveTestClient> connectClient() {
        auto client = std::make_unique<LiveTestClient>(*_gateway);
        if (!client->open())
            return nullptr;
        return client;
    }

private Q_SLOTS:
    // When this slot fails, Qt Test does not run the test functions, so they can dereference
    // _gateway without checking it.
    void initTestCase() {
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    // Qt Test calls this after each data row as well as after each plain test, so a gateway that
    // exits or logs a secret is reported next to the row that caused it.
    void cleanup() {
        QVERIFY2(_gateway->isRunning(), qPrintable(_gateway->log()));
        // Passwords and tokens never reach the log.
        const QString log = _gateway->log();
        QVERIFY(!log.contains(w1ostPassword));
        QVERIFY(!log.contains(k2talkPassword));
        // Matches only "ost_" followed by at least 40 token characters. The made-up
        // "ost_not_a_session" from authErrors_data() has 13 after the prefix, so it would not trip
        // this check if it were logged.
        QVERIFY(!log.contains(QRegularExpression(QStringLiteral("ost_[A-Za-z0-9_-]{40,}"))));
    }

    // Signs in with the e-mail address and a lower-case station name, while the reply is expected
    // to carry the upper-case forms W1OST and W1OST-L.
    void passwordSignInAnswersEveryField() {
        auto client = connectClient();
        QVERIFY(client);
        const QJsonObject reply =
            client->signIn(authenticateMessage("w1ost@example.org", w1ostPassword, "w1ost-l"));
        // On failure this prints the first message received, which may hold the gateway's reason.
        // value(0) gives a default value if nothing arrived, where indexing an empty list would be
        // an error.
        QVERIFY2(!reply.isEmpty(), qPrintable(QJsonDocument(client->received().value(0)).toJson()));

        const QString token = reply.value("session_token").toString();
        // The token must be 1 to 256 characters long without whitespace; its prefix is not checked
        // here.
        QVERIFY(QRegularExpression(QStringLiteral("^\\S{1,256}$")).match(token).hasMatch());
        const QJsonObject account = reply.value("account").toObject();
        QCOMPARE(account.value("account_id").toString(), QStringLiteral("acct_w1ost_demo"));
        QCOMPARE(account.value("callsign").toString(), QStringLiteral("W1OST"));
        QCOMPARE(account.value("email").toString(), QStringLiteral("w1ost@example.org"));
        const QJsonArray identities = account.value("station_identities").toArray();
        QCOMPARE(identities.size(), 3);
        QStringList roles;
        for (const auto &identity : identities) {
            const QJsonObject record = identity.toObject();
            // The key doubles as the failure message, so a failing run names the field that is
            // missing or not a string.
            for (const char *key :
                 {"callsign", "role", "country", "display_name", "city_state", "public_email"})
                QVERIFY2(record.value(QLatin1String(key)).isString(), key);
            roles << record.value("role").toString();
        }
        // Compares the order too: the same three roles in another sequence would fail.
        QCOMPARE(roles, (QStringList{"user", "link", "repeater"}));

        const QJsonObject network = reply.value("network").toObject();
        QCOMPARE(network.value("station").toString(), QStringLiteral("W1OST-L"));
        const QJsonObject preferences = network.value("client_preferences").toObject();
        QVERIFY(preferences.value("dashboard_channel_ids").isArray());
        QVERIFY(preferences.value("favorite_channel_ids").isArray());
        QVERIFY(preferences.value("last_channel_ids").isObject());
        QCOMPARE(preferences.value("notification_settings").toObject().value("end_received"),
                 QJsonValue(true));

        // Whole objects are compared, so an extra field in audio_transport fails just as a wrong
        // value does.
        QCOMPARE(reply.value("audio_transport").toObject(), (QJsonObject{{"version", 1}, {"codec", "opus"}}));
        QCOMPARE(reply.value("audio_quality").toObject().value("available"), QJsonValue(true));

        // The token of a password sign-in restores the session over HTTP.
        const ApiAnswer restored = postApi(*_gateway, "auth/restore", QJsonObject{{"session_token", token}});
        QCOMPARE(restored.status, 200);
        QCOMPARE(restored.body.value("account").toObject().value("account_id").toString(),
                 QStringLiteral("acct_w1ost_demo"));
    }

    // The overrides change single fields of the authenticate message. Only the untouched message
    // leads to opus; the other rows expect a successful sign-in that falls back to pcm, not a
    // refusal.
    void codecChoice_data() {
        QTest::addColumn<QJsonObject>("overrides");
        QTest::addColumn<QString>("codec");
        QTest::newRow("opus offered") << QJsonObject{} << "opus";
        QTest::newRow("pcm only") << QJsonObject{{"audio_codecs", QJsonArray{"pcm"}}} << "pcm";
        QTest::newRow("other transport version") << QJsonObject{{"audio_transport_version", 2}} << "pcm";
        // A default QJsonValue is null, which a QJsonObject stores. An undefined value would drop
        // the key, leaving empty overrides and so repeating the opus row.
        QTest::newRow("codecs missing") << QJsonObject{{"audio_codecs", QJsonValue()}} << "pcm";
    }
    void codecChoice() {
        QFETCH(QJsonObject, overrides);
        QFETCH(QString, codec);
        auto client = connectClient();
        QVERIFY(client);
        const QJsonObject reply =
            client->signIn(authenticateMessage("K2TALK", k2talkPassword, "K2TALK", {}, overrides));
        QVERIFY(!reply.isEmpty());
        QCOMPARE(reply.value("audio_transport").toObject().value("codec").toString(), codec);
    }

    // The four clients stay open together until the test returns. They use four different stations
    // (K2TALK-L, K2TALK, W1OST and W1OST-R), so no sign-in here meets a station that is already
    // connected.
    void tokenSignIn() {
        // A token issued by the HTTP sign-in is accepted and confirmed unchanged.
        const QString token = loginToken(*_gateway, "K2TALK", k2talkPassword);
        QVERIFY(!token.isEmpty());
        auto first = connectClient();
        QVERIFY(first);
        QJsonObject reply = first->signIn(authenticateMessage("K2TALK", "", "K2TALK-L", token));
        QVERIFY(!reply.isEmpty());
        QCOMPARE(reply.value("session_token").toString(), token);
        QCOMPARE(reply.value("network").toObject().value("station").toString(), QStringLiteral("K2TALK-L"));

        // A password sign-in that also carries the account's token keeps that token.
        auto second = connectClient();
        QVERIFY(second);
        reply = second->signIn(authenticateMessage("K2TALK", k2talkPassword, "K2TALK", token));
        QCOMPARE(reply.value("session_token").toString(), token);

        // A token issued by an earlier "authenticate" works as well.
        auto third = connectClient();
        QVERIFY(third);
        const QString issued = third->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST"))
                                   .value("session_token")
                                   .toString();
        // Also makes sure the W1OST sign-in got a token of its own, not the K2TALK one used above;
        // otherwise the fourth sign-in would prove nothing about newly issued tokens.
        QVERIFY(!issued.isEmpty() && issued != token);
        auto fourth = connectClient();
        QVERIFY(fourth);
        reply = fourth->signIn(authenticateMessage("W1OST", "", "W1OST-R", issued));
        QCOMPARE(reply.value("account").toObject().value("account_id").toString(),
                 QStringLiteral("acct_w1ost_demo"));
    }

    void authErrors_data() {
        QTest::addColumn<QJsonObject>("authenticate");
        QTest::addColumn<QString>("message");
        // This row and the next expect the same text, so the reply does not tell an unknown
        // callsign from a wrong password.
        QTest::newRow("wrong password")
            << authenticateMessage("W1OST", "wrong", "W1OST") << "Incorrect callsign, e-mail or password.";
        QTest::newRow("unknown identifier") << authenticateMessage("N0BODY", "whatever", "N0BODY")
                                            << "Incorrect callsign, e-mail or password.";
        QTest::newRow("unknown token") << authenticateMessage("W1OST", "", "W1OST", "ost_not_a_session")
                                       << "Your session expired. Please sign in again.";
        QTest::newRow("no credentials") << authenticateMessage("W1OST", "", "W1OST")
                                        << "Sign in with your callsign or e-mail and password.";
        // The password is right here. The refusal comes from the station, which does not belong to
        // the account.
        QTest::newRow("identity of another account") << authenticateMessage("W1OST", w1ostPassword, "K2TALK")
                                                     << "This account has no station identity K2TALK.";
        // The override replaces the password with a JSON number, which must be reported as a
        // malformed request and not as a wrong password.
        QTest::newRow("password not a string")
            << authenticateMessage("W1OST", "", "W1OST", {}, {{"password", 1234}})
            << "The sign-in request was malformed.";
    }
    // Sends the message directly and waits for auth_error, since the error text is what is
    // compared.
    void authErrors() {
        QFETCH(QJsonObject, authenticate);
        QFETCH(QString, message);
        auto client = connectClient();
        QVERIFY(client);
        client->send(authenticate);
        const QJsonObject error = client->waitFor("auth_error");
        QCOMPARE(error.value("message").toString(), message);
        QVERIFY(client->waitClosed());
        // Checked after the close, when no late "authenticated" can follow.
        QVERIFY(!client->hasType("authenticated"));
    }

    void pingPong() {
        auto client = connectClient();
        QVERIFY(client);
        QVERIFY(!client->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST")).isEmpty());
        // Larger than 32 bits can hold but below 2^53, so a double keeps it exactly. A gateway
        // that narrowed the id to a 32-bit integer would echo a different number.
        const double now = 1767225600123.0;
        client->send({{"type", "ping"}, {"id", now}});
        QCOMPARE(client->waitFor("pong").value("id"), QJsonValue(now));
        // Ids may be strings as well. This wait relies on the first pong having been taken out by
        // the earlier waitFor; otherwise the numeric id would be seen again.
        client->send({{"type", "ping"}, {"id", "ptt-probe:abc"}});
        QCOMPARE(client->waitFor("pong").value("id"), QJsonValue("ptt-probe:abc"));
    }

    // The first two frames are well-formed requests, so they are refused for coming before
    // sign-in, while the last is not JSON at all. The frames are raw text because send() takes a
    // JSON object and could not carry "hello".
    void messagesBeforeAuthenticationAreRefused_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("ping") << R"({"type":"ping","id":1})";
        QTest::newRow("avatar request") << R"({"type":"avatar_request","callsign":"W1OST"})";
        QTest::newRow("not json") << "hello";
    }
    void messagesBeforeAuthenticationAreRefused() {
        QFETCH(QString, frame);
        auto client = connectClient();
        QVERIFY(client);
        client->sendText(frame);
        QVERIFY(!client->waitFor("gateway_error").isEmpty());
        QVERIFY(client->waitClosed());
        // The connection has closed by now, so a missing pong or avatar means the request was not
        // answered, not that the answer is still on its way.
        QVERIFY(!client->hasType("pong"));
        QVERIFY(!client->hasType("profile_avatar"));
    }

    // sameDevice is both the expected same_device flag and the key to what happens to the first
    // token: from device-a to device-a it still restores (200), from device-a to device-b it does
    // not (401). Without device ids the two connections count as different devices.
    void sessionReplaced_data() {
        QTest::addColumn<QString>("firstDevice");
        QTest::addColumn<QString>("secondDevice");
        QTest::addColumn<bool>("sameDevice");
        QTest::newRow("same device") << "device-a"
                                     << "device-a" << true;
        QTest::newRow("other device") << "device-a"
                                      << "device-b" << false;
        QTest::newRow("no device ids") << ""
                                       << "" << false;
    }
    void sessionReplaced() {
        QFETCH(QString, firstDevice);
        QFETCH(QString, secondDevice);
        QFETCH(bool, sameDevice);
        auto first = connectClient();
        QVERIFY(first);
        const QString firstToken = first
                                       ->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST", {},
                                                                    {{"device_id", firstDevice}}))
                                       .value("session_token")
                                       .toString();
        QVERIFY(!firstToken.isEmpty());

        auto second = connectClient();
        QVERIFY(second);
        // takeover_existing_session is what lets this sign-in displace a station held by another
        // session; withoutTakeover() covers the same situation without it.
        QVERIFY(!second
                     ->signIn(authenticateMessage(
                         "W1OST", w1ostPassword, "W1OST", {},
                         {{"device_id", secondDevice}, {"takeover_existing_session", true}}))
                     .isEmpty());
        const QJsonObject replaced = first->waitFor("session_replaced");
        // Compared as a QJsonValue because toBool() would turn a missing field into false and let
        // two of the three rows pass without it.
        QCOMPARE(replaced.value("same_device"), QJsonValue(sameDevice));
        QVERIFY(!replaced.value("message").toString().isEmpty());
        QVERIFY(first->waitClosed());

        // The replaced device's session ends with it, unless it was the same device.
        const int restoreStatus =
            postApi(*_gateway, "auth/restore", QJsonObject{{"session_token", firstToken}}).status;
        QCOMPARE(restoreStatus, sameDevice ? 200 : 401);

        // The new connection stays up.
        second->send({{"type", "ping"}, {"id", 7}});
        QCOMPARE(second->waitFor("pong").value("id"), QJsonValue(7));
    }

    // Both connections belong to one account but use different stations, which shows that
    // replacement goes by station and not by account.
    void otherIdentitiesAreNotReplaced() {
        auto personal = connectClient();
        QVERIFY(personal);
        QVERIFY(!personal->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST")).isEmpty());
        auto link = connectClient();
        QVERIFY(link);
        QVERIFY(!link->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST-L")).isEmpty());
        // WebSocket messages arrive in order, so a session_replaced sent to this client before the
        // pong would already be here when hasType() looks.
        personal->send({{"type", "ping"}, {"id", 1}});
        QVERIFY(!personal->waitFor("pong").isEmpty());
        QVERIFY(!personal->hasType("session_replaced"));
    }

    // Uses two tokens of the same account. What decides is whether the newcomer brings the token
    // of the open connection: otherToken is turned away, while token itself gets in without asking
    // for a takeover.
    void withoutTakeover() {
        const QString token = loginToken(*_gateway, "W1OST", w1ostPassword);
        auto first = connectClient();
        QVERIFY(first);
        QVERIFY(!first->signIn(authenticateMessage("W1OST", "", "W1OST", token)).isEmpty());

        // Another session without takeover is refused; the open one stays.
        const QString otherToken = loginToken(*_gateway, "W1OST", w1ostPassword);
        auto intruder = connectClient();
        QVERIFY(intruder);
        intruder->send(authenticateMessage("W1OST", "", "W1OST", otherToken));
        QVERIFY(intruder->waitFor("auth_error").value("message").toString().contains("already connected"));
        // The pong shows that the refused attempt left the first connection working.
        first->send({{"type", "ping"}, {"id", 2}});
        QVERIFY(!first->waitFor("pong").isEmpty());

        // The same session reconnecting (a lost connection the gateway has not noticed) replaces it.
        auto again = connectClient();
        QVERIFY(again);
        QVERIFY(!again->signIn(authenticateMessage("W1OST", "", "W1OST", token)).isEmpty());
        // same_device is false although the session is the same, and the token still restores
        // afterwards. So false alone does not mean that the replaced session has ended; compare
        // the 401 in sessionReplaced().
        QCOMPARE(first->waitFor("session_replaced").value("same_device"), QJsonValue(false));
        QCOMPARE(postApi(*_gateway, "auth/restore", QJsonObject{{"session_token", token}}).status, 200);
    }

    // answered says whether a gateway_error is expected. Frames that are not a JSON object with a
    // string type get one; an unknown type, or a known type with a bad field, is passed over in
    // silence.
    void malformedFramesDoNotEndTheSession_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("answered");
        QTest::newRow("not json") << "{oops" << true;
        QTest::newRow("array") << "[1,2,3]" << true;
        QTest::newRow("no type") << R"({"id":1})" << true;
        QTest::newRow("type not a string") << R"({"type":5})" << true;
        QTest::newRow("unknown type") << R"({"type":"no_such_request"})" << false;
        QTest::newRow("bad bitrate") << R"({"type":"audio_quality","bitrate":"fast"})" << false;
        QTest::newRow("bad avatar request") << R"({"type":"avatar_request","callsign":["x"]})" << false;
    }
    void malformedFramesDoNotEndTheSession() {
        QFETCH(QString, frame);
        QFETCH(bool, answered);
        auto client = connectClient();
        QVERIFY(client);
        QVERIFY(!client->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST")).isEmpty());
        client->sendText(frame);
        // The ping marks the end of the wait: an error sent for the bad frame before the pong has
        // arrived by then. That lets hasType() settle both the answered and the silent rows
        // without a fixed delay.
        client->send({{"type", "ping"}, {"id", 3}});
        QCOMPARE(client->waitFor("pong").value("id"), QJsonValue(3));
        QCOMPARE(client->hasType("gateway_error"), answered);
        QVERIFY(!client->isClosed());
    }

    void oversizedFrames() {
        auto client = connectClient();
        QVERIFY(client);
        QVERIFY(!client->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST")).isEmpty());
        // 65537 bytes, one more than 64 KiB. The gateway answers with an error but keeps the
        // connection, which the text frame below still needs.
        client->sendBinary(QByteArray(64 * 1024 + 1, '\x01'));
        QCOMPARE(client->waitFor("gateway_error").value("message").toString(),
                 QStringLiteral("Binary message is larger than 64 KiB."));

        // Text beyond 1 MiB ends that connection only.
        client->sendText(QString(1024 * 1024 + 16, QLatin1Char('x')));
        QVERIFY(client->waitClosed());
        QCOMPARE(client->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        auto next = connectClient();
        QVERIFY(next);
        QVERIFY(!next->signIn(authenticateMessage("K2TALK", k2talkPassword, "K2TALK")).isEmpty());
    }

    // Follows one picture through the envelope form: message holds the profile_avatar with a
    // {"$avatar": hash} reference in place of its image, and avatars maps that hash to the data
    // URL. The callsign is requested in lower case and comes back in upper case.
    void avatarEnvelope() {
        auto client = connectClient();
        QVERIFY(client);
        QVERIFY(!client->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST")).isEmpty());

        client->send({{"type", "avatar_request"}, {"callsign", "k2talk"}});
        const QJsonObject envelope = client->waitFor("avatar_cached");
        const QJsonObject inner = envelope.value("message").toObject();
        QCOMPARE(inner.value("type").toString(), QStringLiteral("profile_avatar"));
        QCOMPARE(inner.value("callsign").toString(), QStringLiteral("K2TALK"));
        const QString hash = inner.value("data_url").toObject().value("$avatar").toString();
        QCOMPARE(inner.value("data_url").toObject().size(), 1);
        const QJsonObject avatars = envelope.value("avatars").toObject();
        // Exactly one picture, stored under the hash the message refers to.
        QCOMPARE(avatars.keys(), QStringList{hash});
        const QString image = avatars.value(hash).toString();
        QVERIFY(image.startsWith(QStringLiteral("data:image/png;base64,")));
        // The hash covers the whole data URL text, including the "data:image/png;base64," prefix,
        // and not the decoded PNG bytes. Hashing the image itself would give a different key.
        QCOMPARE(sha256Hex(image), hash);

        // Answered once per connection and picture: asking again brings nothing.
        client->send({{"type", "avatar_request"}, {"callsign", "K2TALK"}});
        // The repeated request should bring nothing, so there is no message to wait for and the
        // pong serves as the end point. The check below also relies on waitFor having removed the
        // first avatar_cached from the received messages.
        QVERIFY(!client->request({{"type", "ping"}, {"id", 1}}, "pong").isEmpty());
        QVERIFY(!client->hasType("avatar_cached") && !client->hasType("profile_avatar"));

        // A station without avatar answers plainly with an empty image.
        client->send({{"type", "avatar_request"}, {"callsign", "W1OST-L"}});
        const QJsonObject none = client->waitFor("profile_avatar");
        QCOMPARE(none.value("callsign").toString(), QStringLiteral("W1OST-L"));
        QCOMPARE(none.value("data_url").toString(), QString());

        // A later connection that announces the hash gets references only.
        auto second = connectClient();
        QVERIFY(second);
        // Signs in as W1OST-R so that the W1OST client above is not disturbed. The entry
        // "not-a-hash" must neither fail the sign-in nor keep the real hash beside it from being
        // recognised.
        QVERIFY(!second
                     ->signIn(authenticateMessage("W1OST", w1ostPassword, "W1OST-R", {},
                                                  {{"avatar_cache_known", QJsonArray{hash, "not-a-hash"}}}))
                     .isEmpty());
        second->send({{"type", "avatar_request"}, {"callsign", "K2TALK"}});
        const QJsonObject known = second->waitFor("avatar_cached");
        // The avatars key has to be absent altogether; an empty object would fail.
        QVERIFY(!known.contains("avatars"));
        QCOMPARE(known.value("message").toObject().value("data_url").toObject().value("$avatar").toString(),
                 hash);
    }

    // With avatar_cache_v1 turned off the picture comes inside profile_avatar itself, as a full
    // data URL with no reference to resolve.
    void avatarsWithoutEnvelopeSupport() {
        auto client = connectClient();
        QVERIFY(client);
        QVERIFY(!client
                     ->signIn(authenticateMessage("K2TALK", k2talkPassword, "K2TALK", {},
                                                  {{"avatar_cache_v1", false}}))
                     .isEmpty());
        client->send({{"type", "avatar_request"}, {"callsign", "W1OST"}});
        const QJsonObject plain = client->waitFor("profile_avatar");
        QVERIFY(plain.value("data_url").toString().startsWith(QStringLiteral("data:image/png;base64,")));
        QVERIFY(!client->hasType("avatar_cached"));
    }

    // Builds the client directly because connectClient() opens at once, while the CA list and the
    // signal spy have to be in place before the handshake.
    void untrustedCertificateIsRefused() {
        LiveTestClient client(*_gateway);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Replaces the CA list instead of adding to it, so the gateway's certificate has no
        // matching issuer left.
        config.setCaCertificates(QSslCertificate::fromPath(_gateway->untrustedCaFile()));
        client.socket().setSslConfiguration(config);
        QSignalSpy sslErrors(&client.socket(), &QWebSocket::sslErrors);
        QVERIFY(!client.open());
        // Ties the failed open to certificate checking; a gateway that simply could not be reached
        // would fail open() without this signal.
        QVERIFY(!sslErrors.isEmpty());
    }

    // Starts a second process of its own, leaving the shared TLS gateway alone. The client is
    // declared after the process and is therefore destroyed before it. cleanup() looks only at the
    // shared gateway, so this one's log is not searched.
    void plainModeOnLoopback() {
        GatewayProcess plain(GatewayProcess::Options{.plain = true});
        QVERIFY2(plain.isReady(), qPrintable(plain.errorString()));
        QVERIFY(plain.webSocketUrl().startsWith(QStringLiteral("ws://127.0.0.1:")));
        LiveTestClient client(plain);
        QVERIFY(client.open());
        QVERIFY(!client.signIn(authenticateMessage("VE3OBS", "ostrel-ve3obs", "VE3OBS")).isEmpty());
    }
};

// Creates a QCoreApplication, which gives the sockets an event loop without needing a display. The
// .moc include after it is required because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestGatewayLive)
#include "tst_gateway_live.moc"
