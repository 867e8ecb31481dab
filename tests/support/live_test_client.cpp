/*
 * A WebSocket client for tests that queues incoming JSON messages and lets the test wait for them
 * by type. Socket signals fill the queue while the waiting methods run the event loop, so nothing
 * arrives unless one of them, or another event loop, is running. waitFor() takes messages out of
 * the queue, whereas latest() and hasType() only look. sync() is the barrier to use before
 * checking that something did not arrive. Free functions add ready signed-in clients and blocking
 * HTTP posts to the gateway's API.
 */
#include "tests/support/live_test_client.h"

#include "tests/support/test_seed.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTest>

namespace ostrel::test {

namespace {
const QString typeKey = QStringLiteral("type");
}

LiveTestClient::LiveTestClient(const GatewayProcess &gateway)
    : LiveTestClient(gateway.webSocketUrl(), gateway.sslConfiguration()) {}

LiveTestClient::LiveTestClient(const QString &webSocketUrl, const QSslConfiguration &ssl)
    : _url(webSocketUrl) {
    _socket.setSslConfiguration(ssl);
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, &_socket, [this](const QString &text) {
        // Text that is not a JSON object is queued as an empty object, whose type matches no named
        // message.
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        _received.append(_unwrapEnvelopes ? _unwrap(document.object()) : document.object());
    });
    QObject::connect(&_socket, &QWebSocket::disconnected, &_socket, [this] {
        _closed = true;
        _closeCode = _socket.closeCode();
    });
}

LiveTestClient::~LiveTestClient() {
    if (_socket.state() != QAbstractSocket::ConnectedState)
        return;
    // Closes and runs the event loop for up to 2 s, so the closing handshake can finish before the
    // socket is destroyed.
    _socket.close();
    waitClosed(2000);
}

bool LiveTestClient::open(int timeoutMs) {
    _socket.open(QUrl(_url));
    QDeadlineTimer deadline(timeoutMs);
    while (_socket.state() != QAbstractSocket::ConnectedState && !_closed && !deadline.hasExpired())
        QTest::qWait(10);
    return _socket.state() == QAbstractSocket::ConnectedState;
}

void LiveTestClient::send(const QJsonObject &message) {
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

QJsonObject LiveTestClient::waitFor(const QString &type, int timeoutMs) {
    return waitFor(
        type, [](const QJsonObject &) { return true; }, timeoutMs);
}

QJsonObject LiveTestClient::waitFor(const QString &type, const std::function<bool(const QJsonObject &)> &test,
                                    int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Takes the oldest match and leaves the others in place, so messages can be awaited in a
        // different order from their arrival. The queue is searched before the deadline and the
        // closed flag are checked: a timeout of 0 still finds a queued message, and so does a wait
        // after the connection ended.
        for (qsizetype i = 0; i < _received.size(); ++i) {
            if (_received[i].value(typeKey).toString() == type && test(_received[i]))
                return _received.takeAt(i);
        }
        if (deadline.hasExpired() || _closed)
            return {};
        QTest::qWait(5);
    }
}

bool LiveTestClient::waitClosed(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!_closed && !deadline.hasExpired())
        QTest::qWait(5);
    return _closed;
}

bool LiveTestClient::sync(int timeoutMs) {
    // A new id for each call keeps a late pong from an earlier, timed-out sync from ending this
    // one. As a WebSocket keeps its order, whatever the gateway sent before this pong is in the
    // queue by then.
    const QString id = QStringLiteral("barrier-%1").arg(++_barriers);
    send({{typeKey, QStringLiteral("ping")}, {QStringLiteral("id"), id}});
    return !waitFor(
                QStringLiteral("pong"),
                [&id](const QJsonObject &m) { return m.value(QLatin1String("id")).toString() == id; },
                timeoutMs)
                .isEmpty();
}

QJsonObject LiveTestClient::latest(const QString &type) {
    if (!sync())
        return {};
    // Searches from the back for the newest message and does not remove it, so a later waitFor()
    // can still take it.
    for (qsizetype i = _received.size() - 1; i >= 0; --i) {
        if (_received[i].value(typeKey).toString() == type)
            return _received[i];
    }
    return {};
}

QJsonObject LiveTestClient::request(const QJsonObject &message, const QString &answerType, int timeoutMs) {
    // The answer is the oldest queued message of that type, so an earlier one that nobody took
    // would be returned in its place.
    send(message);
    return waitFor(answerType, timeoutMs);
}

QJsonObject LiveTestClient::signIn(const QJsonObject &authenticate) {
    send(authenticate);
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Waits in short slices because waitFor() watches one type only; between them a refusal or
        // a closed connection ends the sign-in without using up the 10 s. The auth_error stays
        // queued, so the test can examine it.
        if (const auto reply = waitFor(QStringLiteral("authenticated"), 20); !reply.isEmpty())
            return reply;
        if (hasType(QStringLiteral("auth_error")) || _closed)
            return {};
    }
    return {};
}

bool LiveTestClient::hasType(const QString &type) const {
    for (const auto &message : _received) {
        if (message.value(typeKey).toString() == type)
            return true;
    }
    return false;
}

QJsonObject LiveTestClient::_unwrap(const QJsonObject &message) {
    if (message.value(typeKey).toString() != QLatin1String("avatar_cached"))
        return message;
    // An envelope carries images by key and the real message beside them. The images are stored
    // before expanding, and they are kept, so later messages can refer to them by key alone.
    const QJsonObject avatars = message.value(QLatin1String("avatars")).toObject();
    for (auto it = avatars.begin(); it != avatars.end(); ++it)
        _images.insert(it.key(), it.value().toString());
    return _expand(message.value(QLatin1String("message"))).toObject();
}

QJsonValue LiveTestClient::_expand(const QJsonValue &value) const {
    if (value.isArray()) {
        QJsonArray list;
        for (const auto &element : value.toArray())
            list.append(_expand(element));
        return list;
    }
    if (!value.isObject())
        return value;
    const QJsonObject object = value.toObject();
    // An object whose single member is $avatar is a reference and is replaced by the stored image.
    // Objects with further members are ordinary data and are searched member by member, at any
    // depth.
    if (object.size() == 1 && object.contains(QLatin1String("$avatar")))
        return _images.value(object.value(QLatin1String("$avatar")).toString());
    QJsonObject expanded;
    for (auto it = object.begin(); it != object.end(); ++it)
        expanded.insert(it.key(), _expand(it.value()));
    return expanded;
}

bool syncAll(std::initializer_list<LiveTestClient *> clients) {
    for (LiveTestClient *client : clients) {
        if (!client->sync())
            return false;
    }
    return true;
}

QJsonObject authenticateMessage(const QString &identifier, const QString &password, const QString &station,
                                const QString &sessionToken, const QJsonObject &overrides) {
    // Asks to take over a running session only when a password is given: signing in with a session
    // token and an empty password sends false.
    QJsonObject message{{"type", "authenticate"},
                        {"avatar_cache_v1", true},
                        {"avatar_thumbnails_v1", true},
                        {"avatar_cache_known", QJsonArray()},
                        {"voice_bitrate", 16000},
                        {"receive_bitrate", 16000},
                        {"audio_transport_version", 1},
                        {"audio_codecs", QJsonArray{"opus", "pcm"}},
                        {"identifier", identifier},
                        {"password", password},
                        {"station_callsign", station},
                        {"session_token", sessionToken},
                        {"device_id", ""},
                        {"takeover_existing_session", !password.isEmpty()}};
    // Applied last, so an override replaces a default of the same name or adds a new field.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        message.insert(it.key(), it.value());
    return message;
}

std::unique_ptr<LiveTestClient> signedInStation(const GatewayProcess &gateway, const QString &station) {
    return signedInStation(gateway.webSocketUrl(), gateway.sslConfiguration(), station);
}

std::unique_ptr<LiveTestClient> signedInStation(const QString &webSocketUrl, const QSslConfiguration &ssl,
                                                const QString &station) {
    auto client = std::make_unique<LiveTestClient>(webSocketUrl, ssl);
    // Set before opening, so that even the first message is unwrapped.
    client->setUnwrapEnvelopes(true);
    // The account is the callsign without its -L or -R ending, while the message still names the
    // full station: "abc-l" signs in as "ABC" with station "abc-l".
    QString base = station.toUpper();
    if (base.endsWith(QLatin1String("-L")) || base.endsWith(QLatin1String("-R")))
        base.chop(2);
    if (!client->open() ||
        client->signIn(authenticateMessage(base, demoPassword(station), station)).isEmpty())
        return nullptr;
    return client;
}

ApiAnswer postApi(const GatewayProcess &gateway, const QString &path, const QByteArray &body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(gateway.apiUrl() + QLatin1Char('/') + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setSslConfiguration(gateway.sslConfiguration());
    // Declared after the manager, so the reply is destroyed before the manager that created it.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QDeadlineTimer deadline(20000);
    while (!reply->isFinished() && !deadline.hasExpired())
        QTest::qWait(5);
    ApiAnswer answer;
    // Stays 0 when no HTTP response came, for example after a failed TLS handshake; `error` then
    // tells more.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    // A body that is not a JSON object gives an empty object here, and `raw` still has the bytes.
    answer.body = QJsonDocument::fromJson(answer.raw).object();
    answer.error = reply->error();
    return answer;
}

ApiAnswer postApi(const GatewayProcess &gateway, const QString &path, const QJsonObject &body) {
    // Serialises and passes on to the overload above, which sends its bytes unchanged and so also
    // takes bodies that are not valid JSON.
    return postApi(gateway, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString loginToken(const GatewayProcess &gateway, const QString &identifier, const QString &password) {
    const ApiAnswer answer =
        postApi(gateway, QStringLiteral("auth/login"),
                QJsonObject{{"identifier", identifier}, {"password", password}, {"client_name", "android"}});
    // Empty when the answer has no token, so callers can test the string instead of the status.
    return answer.body.value(QLatin1String("session_token")).toString();
}

} // namespace ostrel::test
