/*
 * Drives a running gateway from a test, over its WebSocket and over its HTTP API. A socket handler
 * parses incoming text messages into one shared list, and the waiting methods search that list
 * while QTest::qWait runs the event loop, so nothing new arrives unless something waits. A client
 * has to be opened before it sends, and unwrapping has to be switched on before the messages it
 * should affect arrive. The free functions build on this to sign a station in, or post JSON and
 * return status, body and error together.
 */
#pragma once

#include "tests/support/gateway_process.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebSocket>

#include <functional>
#include <memory>

namespace ostrel::test {

// A bare WebSocket client of the live gateway that keeps every message it
// receives, so tests can wait for one type and then look at what else came.
class LiveTestClient {
public:
    explicit LiveTestClient(const GatewayProcess &gateway) : _url(gateway.webSocketUrl()) {
        _socket.setSslConfiguration(gateway.sslConfiguration());
        // Text that is not a JSON object is still appended, as an empty object, so it counts in
        // received(). Binary messages are not recorded; a test that needs them can connect through
        // socket().
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, &_socket, [this](const QString &text) {
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
            _received.append(_unwrapEnvelopes ? unwrap(document.object()) : document.object());
        });
        QObject::connect(&_socket, &QWebSocket::disconnected, &_socket, [this] {
            _closed = true;
            _closeCode = _socket.closeCode();
        });
    }

    // Use a new client for each connection: _closed stays true after the first disconnect and
    // would end this wait at once.
    bool open(int timeoutMs = 10000) {
        _socket.open(QUrl(_url));
        QDeadlineTimer deadline(timeoutMs);
        while (_socket.state() != QAbstractSocket::ConnectedState && !_closed && !deadline.hasExpired())
            QTest::qWait(10);
        return _socket.state() == QAbstractSocket::ConnectedState;
    }

    void send(const QJsonObject &message) {
        _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    // Sends the text as it stands, so a test can also send something that is not valid JSON.
    void sendText(const QString &text) { _socket.sendTextMessage(text); }
    void sendBinary(const QByteArray &data) { _socket.sendBinaryMessage(data); }

    // Removes and returns the first message of this type; empty after the time-out.
    QJsonObject waitFor(const QString &type, int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // The list is searched before the deadline is checked, so a message that is already
            // there is found even with a time-out of 0. Messages of other types keep their place
            // and order.
            for (qsizetype i = 0; i < _received.size(); ++i) {
                if (_received[i].value(QLatin1String("type")).toString() == type)
                    return _received.takeAt(i);
            }
            if (deadline.hasExpired())
                return {};
            QTest::qWait(10);
        }
    }

    // Messages that came before the close stay in the list and can still be read afterwards.
    bool waitClosed(int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!_closed && !deadline.hasExpired())
            QTest::qWait(10);
        return _closed;
    }

    // Removes and returns the first message of this type that passes the test.
    QJsonObject waitFor(const QString &type, const std::function<bool(const QJsonObject &)> &test,
                        int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (qsizetype i = 0; i < _received.size(); ++i) {
                // Messages that fail the test stay in the list and are tested again on every
                // round, about every 10 ms, so the test function should have no side effects.
                if (_received[i].value(QLatin1String("type")).toString() == type && test(_received[i]))
                    return _received.takeAt(i);
            }
            if (deadline.hasExpired())
                return {};
            QTest::qWait(10);
        }
    }

    // The newest message of this type after a quiet moment (lists are resent on
    // every change); empty when none came.
    QJsonObject latest(const QString &type, int settleMs = 300) {
        // Waits the full settle time even if a match is already there. The message is not removed,
        // so a second call can return the same one.
        QTest::qWait(settleMs);
        for (qsizetype i = _received.size() - 1; i >= 0; --i) {
            if (_received[i].value(QLatin1String("type")).toString() == type)
                return _received[i];
        }
        return {};
    }

    // Sends a request and waits for its answer of the given type.
    QJsonObject request(const QJsonObject &message, const QString &answerType, int timeoutMs = 10000) {
        // waitFor takes the oldest match, so a message of the answer type left over from earlier
        // would be returned instead of the answer. Call clear() first where that can happen.
        send(message);
        return waitFor(answerType, timeoutMs);
    }

    // Known images are kept, so later references to them still expand.
    void clear() { _received.clear(); }

    // Hand avatar envelopes over as the messages they carry, images expanded,
    // as the desktop client does.
    void setUnwrapEnvelopes(bool unwrapEnvelopes) { _unwrapEnvelopes = unwrapEnvelopes; }

    // Sends "authenticate" and waits for "authenticated" (empty on refusal).
    QJsonObject signIn(const QJsonObject &authenticate) {
        send(authenticate);
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            // Waits in slices of 20 ms so that a refusal or a close ends the loop soon instead of
            // after the full 10 seconds.
            if (const auto reply = waitFor(QStringLiteral("authenticated"), 20); !reply.isEmpty())
                return reply;
            // hasType only looks, so the "auth_error" stays in the list and the test can read it
            // with waitFor. Clear it before another attempt, or that attempt may end after its
            // first slice.
            if (hasType(QStringLiteral("auth_error")) || _closed)
                return {};
        }
        return {};
    }

    bool hasType(const QString &type) const {
        for (const auto &message : _received) {
            if (message.value(QLatin1String("type")).toString() == type)
                return true;
        }
        return false;
    }

    const QList<QJsonObject> &received() const { return _received; }
    bool isClosed() const { return _closed; }
    QWebSocketProtocol::CloseCode closeCode() const { return _closeCode; }
    QWebSocket &socket() { return _socket; }

private:
    QJsonObject unwrap(const QJsonObject &message) {
        if (message.value(QLatin1String("type")).toString() != QLatin1String("avatar_cached"))
            return message;
        const QJsonObject avatars = message.value(QLatin1String("avatars")).toObject();
        // Images are stored before the message is expanded, because the message may refer to
        // images that came in the same envelope.
        for (auto it = avatars.begin(); it != avatars.end(); ++it)
            _images.insert(it.key(), it.value().toString());
        return expand(message.value(QLatin1String("message"))).toObject();
    }

    // Walks arrays and objects recursively and puts the stored image in place of each reference.
    // For example, {"avatar_data": {"$avatar": h}} becomes {"avatar_data": "data:..."}; a hash
    // that was never received gives an empty string.
    QJsonValue expand(const QJsonValue &value) const {
        if (value.isArray()) {
            QJsonArray list;
            for (const auto &element : value.toArray())
                list.append(expand(element));
            return list;
        }
        if (!value.isObject())
            return value;
        const QJsonObject object = value.toObject();
        // Only an object whose single key is "$avatar" is a reference; with other keys beside it,
        // it is copied like any other object.
        if (object.size() == 1 && object.contains(QLatin1String("$avatar")))
            return _images.value(object.value(QLatin1String("$avatar")).toString());
        QJsonObject expanded;
        for (auto it = object.begin(); it != object.end(); ++it)
            expanded.insert(it.key(), expand(it.value()));
        return expanded;
    }

    QString _url;
    QWebSocket _socket;
    QList<QJsonObject> _received;
    // Image text by hash, kept across messages because a later envelope may carry only the
    // reference.
    QHash<QString, QString> _images;
    bool _unwrapEnvelopes = false;
    bool _closed = false;
    // Means something only once _closed is true; until then it reads as a normal close.
    QWebSocketProtocol::CloseCode _closeCode = QWebSocketProtocol::CloseCodeNormal;
};

// An "authenticate" message as the desktop client sends it.
inline QJsonObject authenticateMessage(const QString &identifier, const QString &password,
                                       const QString &station, const QString &sessionToken = {},
                                       const QJsonObject &overrides = {}) {
    // Takeover is requested only when a password is given, so a sign-in with just a session token
    // sends false.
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
    // Overrides go in last, so they replace a default of the same key or add a new one; they
    // cannot remove a key.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        message.insert(it.key(), it.value());
    return message;
}

// Signs a demo station in with its account password (demo passwords are
// "ostrel-" and the lower-case base callsign); null when that failed.
inline std::unique_ptr<LiveTestClient> signedInStation(const GatewayProcess &gateway,
                                                       const QString &station) {
    auto client = std::make_unique<LiveTestClient>(gateway);
    client->setUnwrapEnvelopes(true);
    QString base = station.toUpper();
    // The suffix is cut only for the account name and password, while the station is sent as
    // passed in. For example, "ab1-l" gives the identifier "AB1", the password "ostrel-ab1" and
    // the station "ab1-l".
    if (base.endsWith(QLatin1String("-L")) || base.endsWith(QLatin1String("-R")))
        base.chop(2);
    if (!client->open() ||
        client->signIn(authenticateMessage(base, QStringLiteral("ostrel-") + base.toLower(), station))
            .isEmpty())
        return nullptr;
    return client;
}

} // namespace ostrel::test

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ostrel::test {

// The raw bytes are kept beside the parsed body, which is empty when the answer is not a JSON
// object.
struct ApiAnswer {
    int status = 0;
    QJsonObject body;
    QByteArray raw;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// POSTs raw bytes as JSON to the gateway's API (path below /api/v1) and waits.
inline ApiAnswer postApi(const GatewayProcess &gateway, const QString &path, const QByteArray &body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(gateway.apiUrl() + QLatin1Char('/') + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setSslConfiguration(gateway.sslConfiguration());
    // Declared after the manager, so the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QDeadlineTimer deadline(20000);
    while (!reply->isFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    ApiAnswer answer;
    // Stays 0 when no HTTP status arrived, for example after the time-out. The error may still be
    // NoError then, so check the status too.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    answer.body = QJsonDocument::fromJson(answer.raw).object();
    answer.error = reply->error();
    return answer;
}

// Convenience for well-formed bodies; the overload above takes any bytes, so it can also post
// malformed JSON.
inline ApiAnswer postApi(const GatewayProcess &gateway, const QString &path, const QJsonObject &body) {
    return postApi(gateway, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Signs in over HTTP and returns the session token ("" on failure).
inline QString loginToken(const GatewayProcess &gateway, const QString &identifier, const QString &password) {
    const ApiAnswer answer =
        postApi(gateway, QStringLiteral("auth/login"),
                QJsonObject{{"identifier", identifier}, {"password", password}, {"client_name", "android"}});
    return answer.body.value(QLatin1String("session_token")).toString();
}

} // namespace ostrel::test
