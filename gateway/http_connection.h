#pragma once

#include "gateway/http_router.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace ostrel::gateway {

// One accepted socket until it has sent one complete request: an API call is
// routed and answered (then the connection closes); a WebSocket upgrade of
// the live path is handed over untouched, handshake bytes still unread.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int requestTimeoutMs = 15000;
    // A body too large to accept is still read (and dropped) up to this size, so
    // that the client gets to read the refusal instead of a reset connection.
    static constexpr qint64 maxDiscardBytes = 1024 * 1024;
    static inline const QString webSocketPath = QStringLiteral("/web/ws");

    using UpgradeHandler = std::function<void(QTcpSocket *)>;

    // Takes ownership of the socket; deletes itself when done.
    HttpConnection(QTcpSocket *socket, const HttpRouter &router, UpgradeHandler upgrade, QObject *parent);

private:
    void _readRequest();
    void _discard();
    void _answer(const HttpResponse &response);
    void _finish();

    QPointer<QTcpSocket> _socket;
    const HttpRouter &_router;
    UpgradeHandler _upgrade;
    QTimer _deadline;
    bool _answered = false;
    qint64 _discardRemaining = 0;
    HttpResponse _pendingRefusal;
};

} // namespace ostrel::gateway
