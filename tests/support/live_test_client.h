#pragma once

#include "tests/support/gateway_process.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QWebSocket>

#include <functional>
#include <initializer_list>
#include <memory>

namespace ostrel::test {

// A bare WebSocket client of the live gateway that keeps every message it
// receives, so tests can wait for one type and then look at what else came.
class LiveTestClient {
public:
    explicit LiveTestClient(const GatewayProcess &gateway);
    // For a gateway running inside the test process.
    LiveTestClient(const QString &webSocketUrl, const QSslConfiguration &ssl);
    // Closes with the handshake, so a gateway shared by several tests has let
    // the station go before the next test signs it in again.
    ~LiveTestClient();
    LiveTestClient(const LiveTestClient &) = delete;
    LiveTestClient &operator=(const LiveTestClient &) = delete;

    bool open(int timeoutMs = 10000);

    void send(const QJsonObject &message);
    void sendText(const QString &text) { _socket.sendTextMessage(text); }
    void sendBinary(const QByteArray &data) { _socket.sendBinaryMessage(data); }

    // Removes and returns the first message of this type; empty after the time-out.
    QJsonObject waitFor(const QString &type, int timeoutMs = 10000);
    // Removes and returns the first message of this type that passes the test.
    QJsonObject waitFor(const QString &type, const std::function<bool(const QJsonObject &)> &test,
                        int timeoutMs = 10000);
    bool waitClosed(int timeoutMs = 10000);

    // Round-trip barrier: a ping, and its pong awaited. The gateway handles a
    // connection's requests in order and answers on the same stream, so once
    // the pong is in, everything it sent this client before has arrived. False
    // when no pong came (also when the connection is not signed in).
    bool sync(int timeoutMs = 10000);

    // The newest message of this type after a barrier (lists are resent on
    // every change); empty when none came.
    QJsonObject latest(const QString &type);

    // Sends a request and waits for its answer of the given type.
    QJsonObject request(const QJsonObject &message, const QString &answerType, int timeoutMs = 10000);

    void clear() { _received.clear(); }

    // Hand avatar envelopes over as the messages they carry, images expanded,
    // as the desktop client does.
    void setUnwrapEnvelopes(bool unwrapEnvelopes) { _unwrapEnvelopes = unwrapEnvelopes; }

    // Sends "authenticate" and waits for "authenticated" (empty on refusal).
    QJsonObject signIn(const QJsonObject &authenticate);

    bool hasType(const QString &type) const;

    const QList<QJsonObject> &received() const { return _received; }
    bool isClosed() const { return _closed; }
    QWebSocketProtocol::CloseCode closeCode() const { return _closeCode; }
    QWebSocket &socket() { return _socket; }

private:
    QJsonObject _unwrap(const QJsonObject &message);
    QJsonValue _expand(const QJsonValue &value) const;

    QString _url;
    QWebSocket _socket;
    QList<QJsonObject> _received;
    QHash<QString, QString> _images;
    bool _unwrapEnvelopes = false;
    bool _closed = false;
    int _barriers = 0;
    QWebSocketProtocol::CloseCode _closeCode = QWebSocketProtocol::CloseCodeNormal;
};

// Barriers on several clients in order: sync the station that acted first,
// then those that would hear of it, so whatever the action made the gateway
// send them has arrived.
bool syncAll(std::initializer_list<LiveTestClient *> clients);

// An "authenticate" message as the desktop client sends it.
QJsonObject authenticateMessage(const QString &identifier, const QString &password, const QString &station,
                                const QString &sessionToken = {}, const QJsonObject &overrides = {});

// Signs a demo station in with its account password; null when that failed.
std::unique_ptr<LiveTestClient> signedInStation(const GatewayProcess &gateway, const QString &station);
std::unique_ptr<LiveTestClient> signedInStation(const QString &webSocketUrl, const QSslConfiguration &ssl,
                                                const QString &station);

struct ApiAnswer {
    int status = 0;
    QJsonObject body;
    QByteArray raw;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// POSTs raw bytes as JSON to the gateway's API (path below /api/v1) and waits.
ApiAnswer postApi(const GatewayProcess &gateway, const QString &path, const QByteArray &body);
ApiAnswer postApi(const GatewayProcess &gateway, const QString &path, const QJsonObject &body);

// Signs in over HTTP and returns the session token ("" on failure).
QString loginToken(const GatewayProcess &gateway, const QString &identifier, const QString &password);

} // namespace ostrel::test
