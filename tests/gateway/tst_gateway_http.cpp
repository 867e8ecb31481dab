/*
 * Sends sign-in and session requests to a running gateway and checks the status, the JSON body and
 * the error text of the answers. Ordinary requests go through postApi(); requests that a regular
 * HTTP client would not produce are written byte by byte over a TLS socket with rawExchange(). A
 * single gateway process serves the whole run, so the sessions from one test are still there in
 * the next. Its log is examined once at the end.
 */
#include "tests/support/live_test_client.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTest>

using namespace ostrel::test;

namespace {

// Status 0 stands for no usable answer, such as a failed handshake or a reply that is not
// HTTP/1.1. Since no row expects 0, these cases fail at the status comparison.
struct RawAnswer {
    int status = 0;
    QJsonObject body;
};

// Sends bytes as they are over TLS and reads the answer until the gateway closes.
RawAnswer rawExchange(const GatewayProcess &gateway, const QByteArray &request) {
    QSslSocket socket;
    socket.setSslConfiguration(gateway.sslConfiguration());
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), gateway.port());
    RawAnswer answer;
    if (!socket.waitForEncrypted(10000))
        return answer;
    socket.write(request);
    QByteArray received;
    // The loop normally ends when the gateway closes the connection. The deadline only keeps a
    // connection left open from hanging the test; what has arrived by then is still parsed.
    QDeadlineTimer deadline(20000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    // Picks up what is still buffered once the connection has closed.
    received += socket.readAll();
    const qsizetype headerEnd = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.1 ") || headerEnd < 0)
        return answer;
    // "HTTP/1.1 " is 9 characters long, so the three that follow are the code: "HTTP/1.1 413 ..."
    // gives 413.
    answer.status = received.mid(9, 3).toInt();
    // Skips the 4 bytes of the blank line. A body that is not a JSON object becomes an empty
    // object, and the callers' check of "ok" then fails.
    answer.body = QJsonDocument::fromJson(received.mid(headerEnd + 4)).object();
    return answer;
}

// Takes the complete path with its /api/v1 prefix and a query if there is one, unlike the short
// paths given to postApi(). The length is computed from the body, so it is right for an oversized
// body too.
QByteArray post(const QByteArray &path, const QByteArray &body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// The sign-in API of the real ostrel-gateway process over TLS.
class TestGatewayHttp : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _gateway;

private Q_SLOTS:
    void initTestCase() {
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    // Has to look at the process and its log before the reset, which ends both. The password used
    // for the logins must not appear in the log.
    void cleanupTestCase() {
        QVERIFY2(_gateway->isRunning(), qPrintable(_gateway->log()));
        QVERIFY(!_gateway->log().contains(QStringLiteral("ostrel-k2talk")));
        _gateway.reset();
    }

    // Four spellings that have to lead to the same account: case and surrounding spaces do not
    // count, and a link identity or the e-mail address serves as well as the callsign.
    void login_data() {
        QTest::addColumn<QString>("identifier");
        QTest::newRow("callsign") << "K2TALK";
        QTest::newRow("callsign lower case, padded") << "  k2talk ";
        QTest::newRow("link identity") << "K2TALK-L";
        QTest::newRow("e-mail any case") << "K2Talk@Example.org";
    }
    void login() {
        QFETCH(QString, identifier);
        const ApiAnswer answer = postApi(*_gateway, "auth/login",
                                         QJsonObject{{"identifier", identifier},
                                                     {"password", "ostrel-k2talk"},
                                                     {"client_name", "android"}});
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body.value("ok"), QJsonValue(true));
        const QString token = answer.body.value("session_token").toString();
        // Clients can count on a token of 1 to 256 characters without spaces at either end.
        QVERIFY(!token.isEmpty() && token.size() <= 256 && token == token.trimmed());
        const QJsonObject account = answer.body.value("account").toObject();
        QCOMPARE(account.value("account_id").toString(), QStringLiteral("acct_k2talk_demo"));
        // The account is named by its main callsign even when the sign-in used K2TALK-L or the
        // e-mail address.
        QCOMPARE(account.value("callsign").toString(), QStringLiteral("K2TALK"));
        QCOMPARE(account.value("email").toString(), QStringLiteral("k2talk@example.org"));
        const QJsonArray identities = account.value("station_identities").toArray();
        QCOMPARE(identities.size(), 2);
        QCOMPARE(identities[1].toObject().value("callsign").toString(), QStringLiteral("K2TALK-L"));
        QCOMPARE(identities[1].toObject().value("role").toString(), QStringLiteral("link"));

        // Every sign-in gets its own token, and each restores.
        const QString second = loginToken(*_gateway, identifier, "ostrel-k2talk");
        QVERIFY(!second.isEmpty() && second != token);
        // The first token is restored after the second sign-in, which shows that a new session
        // does not end an older one. Restoring returns the same token instead of issuing another.
        for (const QString &session : {token, second}) {
            const ApiAnswer restored =
                postApi(*_gateway, "auth/restore", QJsonObject{{"session_token", session}});
            QCOMPARE(restored.status, 200);
            QCOMPARE(restored.body.value("ok"), QJsonValue(true));
            QCOMPARE(restored.body.value("session_token").toString(), session);
            QCOMPARE(restored.body.value("account").toObject(), account);
        }
    }

    void refusals_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString wrong = QStringLiteral("Incorrect callsign, e-mail or password.");
        QTest::newRow("wrong password")
            << "auth/login" << QByteArray(R"({"identifier":"K2TALK","password":"x"})") << 401 << wrong;
        // Same status and text as for a wrong password, so the answer does not tell whether an
        // account exists.
        QTest::newRow("unknown account")
            << "auth/login" << QByteArray(R"({"identifier":"N0NE","password":"ostrel-k2talk"})") << 401
            << wrong;
        QTest::newRow("unknown session") << "auth/restore" << QByteArray(R"({"session_token":"ost_unknown"})")
                                         << 401 << "Your session expired. Please sign in again.";
        const QString notObject = QStringLiteral("The request body must be a JSON object.");
        QTest::newRow("login not json")
            << "auth/login" << QByteArray("identifier=K2TALK") << 400 << notObject;
        QTest::newRow("login empty body") << "auth/login" << QByteArray() << 400 << notObject;
        // Valid JSON, but not an object, so it is refused like a body that does not parse.
        QTest::newRow("restore array") << "auth/restore" << QByteArray("[]") << 400 << notObject;
        QTest::newRow("missing identifier") << "auth/login" << QByteArray(R"({"password":"ostrel-k2talk"})")
                                            << 400 << "Enter your callsign or e-mail.";
        QTest::newRow("blank identifier")
            << "auth/login" << QByteArray(R"({"identifier":"  ","password":"ostrel-k2talk"})") << 400
            << "Enter your callsign or e-mail.";
        // A number is not converted to text; it is treated as if no password had been given.
        QTest::newRow("password not a string")
            << "auth/login" << QByteArray(R"({"identifier":"K2TALK","password":12})") << 400
            << "Enter your password.";
        QTest::newRow("missing token")
            << "auth/restore" << QByteArray("{}") << 400 << "\"session_token\" is required.";
        // 70 * 1024 = 71680 spaces are not JSON either. The 413 instead of a 400 shows that the
        // size is judged before the content.
        QTest::newRow("body too large")
            << "auth/login" << QByteArray(70 * 1024, ' ') << 413 << "Request body is too large.";
        QTest::newRow("unknown path") << "auth/logout" << QByteArray("{}") << 404 << "Not found.";
    }
    void refusals() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const ApiAnswer answer = postApi(*_gateway, path, body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body.value("ok"), QJsonValue(false));
        QCOMPARE(answer.body.value("error").toString(), error);
    }

    void protocolLimits_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("body too large") << post("/api/v1/auth/login", QByteArray(70 * 1024, ' ')) << 413;
        QTest::newRow("headers too large")
            << QByteArray("POST /api/v1/auth/login HTTP/1.1\r\nX-Filler: " + QByteArray(20 * 1024, 'a') +
                          "\r\n\r\n")
            << 431;
        // The chunks are well formed, one of 2 bytes holding {} and then the closing one, so the
        // 501 is about the encoding itself and not about a damaged body.
        QTest::newRow("chunked body")
            << QByteArray("POST /api/v1/auth/login HTTP/1.1\r\nTransfer-Encoding: chunked"
                          "\r\n\r\n2\r\n{}\r\n0\r\n\r\n")
            << 501;
        QTest::newRow("bad request line") << QByteArray("HELLO\r\n\r\n") << 400;
        QTest::newRow("bad content length")
            << QByteArray("POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << 400;
        QTest::newRow("wrong method") << QByteArray("GET /api/v1/auth/login HTTP/1.1\r\n\r\n") << 405;
        // The method and the path fit the live connection; only the upgrade headers are lacking,
        // which is what 426 tells the client.
        QTest::newRow("live path without upgrade") << QByteArray("GET /web/ws HTTP/1.1\r\n\r\n") << 426;
        // The 401 comes from the session check, so the request did reach the restore handler. Had
        // the query been taken as part of the path, the answer would be 404.
        QTest::newRow("query ignored for routing")
            << post("/api/v1/auth/restore?x=1", R"({"session_token":"ost_unknown"})") << 401;
    }
    void protocolLimits() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const RawAnswer answer = rawExchange(*_gateway, request);
        // Even requests broken at the HTTP level get a JSON body with "ok" and an error text, so a
        // client can read the refusals in one way.
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body.value("ok"), QJsonValue(false));
        QVERIFY(!answer.body.value("error").toString().isEmpty());
    }

    void requestInPieces() {
        // Headers and body split over several writes still make one request.
        QSslSocket socket;
        socket.setSslConfiguration(_gateway->sslConfiguration());
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), _gateway->port());
        QVERIFY(socket.waitForEncrypted(10000));
        const QByteArray request =
            post("/api/v1/auth/login", R"({"identifier":"VE3OBS","password":"ostrel-ve3obs"})");
        // Pieces of 7 bytes cut through header names, values and the JSON; the last one may be
        // shorter. The gateway has to collect them until the announced length is reached.
        for (qsizetype i = 0; i < request.size(); i += 7) {
            socket.write(request.mid(i, 7));
            // Flushes the piece before the next is written, and the short wait after it leaves a
            // gap, so that the pieces are less likely to arrive joined together.
            QVERIFY(socket.waitForBytesWritten(5000));
            QTest::qWait(1);
        }
        QByteArray received;
        QDeadlineTimer deadline(10000);
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            socket.waitForReadyRead(100);
            received += socket.readAll();
        }
        // On failure the raw answer is printed, which shows how far the gateway got with the
        // request.
        QVERIFY2(received.startsWith("HTTP/1.1 200 OK\r\n"), received.constData());
        QVERIFY(received.contains("\"acct_ve3obs_demo\""));
    }
};

QTEST_GUILESS_MAIN(TestGatewayHttp)
#include "tst_gateway_http.moc"
