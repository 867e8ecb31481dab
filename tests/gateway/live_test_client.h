#pragma once

#include "tests/support/gateway_process.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace ostrel::test {

// A bare WebSocket client of the live gateway that keeps every message it
// receives, so tests can wait for one type and then look at what else came.
class LiveTestClient {
public:
    explicit LiveTestClient(const GatewayProcess &gateway) : _url(gateway.webSocketUrl()) {
        _socket.setSslConfiguration(gateway.sslConfiguration());
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, &_socket, [this](const QString &text) {
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
            _received.append(document.object());
        });
        QObject::connect(&_socket, &QWebSocket::disconnected, &_socket, [this] {
            _closed = true;
            _closeCode = _socket.closeCode();
        });
    }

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
    void sendText(const QString &text) { _socket.sendTextMessage(text); }
    void sendBinary(const QByteArray &data) { _socket.sendBinaryMessage(data); }

    // Removes and returns the first message of this type; empty after the time-out.
    QJsonObject waitFor(const QString &type, int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (qsizetype i = 0; i < _received.size(); ++i) {
                if (_received[i].value(QLatin1String("type")).toString() == type)
                    return _received.takeAt(i);
            }
            if (deadline.hasExpired())
                return {};
            QTest::qWait(10);
        }
    }

    bool waitClosed(int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!_closed && !deadline.hasExpired())
            QTest::qWait(10);
        return _closed;
    }

    // Sends "authenticate" and waits for "authenticated" (empty on refusal).
    QJsonObject signIn(const QJsonObject &authenticate) {
        send(authenticate);
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (const auto reply = waitFor(QStringLiteral("authenticated"), 20); !reply.isEmpty())
                return reply;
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
    QString _url;
    QWebSocket _socket;
    QList<QJsonObject> _received;
    bool _closed = false;
    QWebSocketProtocol::CloseCode _closeCode = QWebSocketProtocol::CloseCodeNormal;
};

// An "authenticate" message as the desktop client sends it.
inline QJsonObject authenticateMessage(const QString &identifier, const QString &password,
                                       const QString &station, const QString &sessionToken = {},
                                       const QJsonObject &overrides = {}) {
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
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        message.insert(it.key(), it.value());
    return message;
}

} // namespace ostrel::test

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ostrel::test {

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
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QDeadlineTimer deadline(20000);
    while (!reply->isFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    ApiAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    answer.body = QJsonDocument::fromJson(answer.raw).object();
    answer.error = reply->error();
    return answer;
}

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
