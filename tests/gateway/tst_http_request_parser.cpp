/*
 * Feeds raw request bytes to the HTTP parser in a single call and checks the verdict: more bytes
 * needed, a complete request, or a refusal with the HTTP status to answer. The first table covers
 * framing and limits, and further tests look at the fields of a parsed request and at WebSocket
 * upgrade detection. Parsing needs no socket, so partial input is just a shorter byte array.
 */
#include "gateway/http_request.h"

#include <QTest>

using namespace ostrel::gateway;
using Status = HttpRequestParser::Status;

class TestHttpRequestParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QByteArray>("data");
        // The status travels as int, and errorStatus stays 0 unless the request is refused.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("errorStatus");
        const int incomplete = int(Status::Incomplete), complete = int(Status::Complete),
                  invalid = int(Status::Invalid);
        QTest::newRow("empty") << QByteArray() << incomplete << 0;
        QTest::newRow("headers unfinished")
            << QByteArray("POST /a HTTP/1.1\r\nHost: x\r\n") << incomplete << 0;
        QTest::newRow("no body") << QByteArray("GET /a HTTP/1.1\r\nHost: x\r\n\r\n") << complete << 0;
        QTest::newRow("body complete")
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}") << complete << 0;
        // Three bytes are declared and two are there, so the parser must ask for more rather than
        // refuse.
        QTest::newRow("body short") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n{}")
                                    << incomplete << 0;
        QTest::newRow("http 1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << complete << 0;
        QTest::newRow("http 2") << QByteArray("GET / HTTP/2\r\n\r\n") << invalid << 505;
        QTest::newRow("no path") << QByteArray("GET a HTTP/1.1\r\n\r\n") << invalid << 400;
        // With two spaces the target between them would be empty.
        QTest::newRow("extra spaces") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << invalid << 400;
        QTest::newRow("header without colon")
            << QByteArray("GET / HTTP/1.1\r\nBroken\r\n\r\n") << invalid << 400;
        // A line that starts with a space would continue the header above it; such folding is
        // refused, not joined.
        QTest::newRow("folded header")
            << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << invalid << 400;
        QTest::newRow("negative length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << invalid << 400;
        // The two bytes of body would satisfy either length in turn, so the disagreement itself is
        // what gets refused.
        QTest::newRow("conflicting lengths")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << invalid
            << 400;
        QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                 << invalid << 501;
        // No body follows: the declared length alone brings the 413.
        QTest::newRow("body over limit")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: " +
                          QByteArray::number(HttpRequestParser::maxBodyBytes + 1) + "\r\n\r\n")
            << invalid << 413;
        QTest::newRow("body at limit")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: " +
                          QByteArray::number(HttpRequestParser::maxBodyBytes) + "\r\n\r\n" +
                          QByteArray(HttpRequestParser::maxBodyBytes, 'x'))
            << complete << 0;
        // No blank line ends these headers. Past maxHeaderBytes the answer is 431 instead of
        // Incomplete, which would leave the caller waiting for more.
        QTest::newRow("endless headers")
            << QByteArray("GET / HTTP/1.1\r\nA: " + QByteArray(HttpRequestParser::maxHeaderBytes, 'a'))
            << invalid << 431;
    }
    void parse() {
        QFETCH(QByteArray, data);
        QFETCH(int, status);
        QFETCH(int, errorStatus);
        const auto result = HttpRequestParser::parse(data);
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.errorStatus, errorStatus);
        if (result.status == Status::Invalid)
            QVERIFY(!result.error.isEmpty());
    }

    // Bytes of a next request may already be in the buffer: NEXT is not part of this one, so
    // length stops four bytes short of the data and body holds just the declared four. X-A and x-a
    // are one header, whose values are joined in order of arrival.
    void requestParts() {
        const QByteArray data = "POST /api/v1/auth/login?x=1 HTTP/1.1\r\nHost: h\r\nX-A: one\r\nx-a: two\r\n"
                                "Content-Length: 4\r\n\r\nbodyNEXT";
        const auto result = HttpRequestParser::parse(data);
        QCOMPARE(result.status, Status::Complete);
        QCOMPARE(result.length, data.size() - 4);
        QCOMPARE(result.request.method, QByteArray("POST"));
        QCOMPARE(result.request.path, QStringLiteral("/api/v1/auth/login"));
        QCOMPARE(result.request.query, QStringLiteral("x=1"));
        QCOMPARE(result.request.header("host"), QByteArray("h"));
        QCOMPARE(result.request.header("x-a"), QByteArray("one, two"));
        QCOMPARE(result.request.body, QByteArray("body"));
    }

    // Connection is a list of tokens and their case does not matter. The post row has both headers
    // right, so the method is the sole reason for its false.
    void webSocketUpgrade_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("upgrade");
        QTest::newRow("upgrade") << QByteArray("GET /web/ws HTTP/1.1\r\nUpgrade: websocket\r\n"
                                               "Connection: keep-alive, Upgrade\r\n\r\n")
                                 << true;
        QTest::newRow("no connection header")
            << QByteArray("GET /web/ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n") << false;
        QTest::newRow("post") << QByteArray(
                                     "POST /web/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                                     "\r\n")
                              << false;
    }
    void webSocketUpgrade() {
        QFETCH(QByteArray, data);
        QFETCH(bool, upgrade);
        QCOMPARE(HttpRequestParser::parse(data).request.isWebSocketUpgrade(), upgrade);
    }
};

QTEST_GUILESS_MAIN(TestHttpRequestParser)
#include "tst_http_request_parser.moc"
