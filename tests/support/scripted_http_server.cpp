/*
 * Serves scripted answers over real local sockets, one request per connection. Incoming bytes
 * collect in a buffer per socket until a whole request has arrived; the request is then logged and
 * the front answer leaves the script. That answer is sent at once or, if marked as held, parked
 * with its socket until release(). Sending an answer closes the connection. It all runs on Qt
 * signals, so the event loop must run for requests to be handled.
 */
#include "tests/support/scripted_http_server.h"

#include <QHostAddress>
#include <QJsonDocument>

namespace ostrel::test {

QJsonObject ScriptedHttpServer::Request::json() const {
    // A body that is not a JSON object gives an empty object, not an error.
    return QJsonDocument::fromJson(body).object();
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Buffers are keyed by socket address; removing the entry keeps a later socket at the
            // same address from inheriting old bytes.
            connect(socket, &QObject::destroyed, this, [this, socket] { _buffers.remove(socket); });
        }
    });
    // Port 0 lets the system pick a free port, which port() then reports.
    _server.listen(QHostAddress::LocalHost, 0);
}

QUrl ScriptedHttpServer::apiRoot() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port()));
}

void ScriptedHttpServer::enqueueJson(int status, const QJsonObject &body, bool hold) {
    enqueue(Answer{status, QJsonDocument(body).toJson(QJsonDocument::Compact), hold});
}

void ScriptedHttpServer::release() {
    // The list is moved out first, so `_held` is already empty while answers are sent. A socket
    // that has since been deleted reads as null and is skipped.
    const auto held = std::move(_held);
    _held.clear();
    for (const auto &[socket, answer] : held) {
        if (socket)
            _answer(socket, Answer{answer.status, answer.body, false});
    }
}

void ScriptedHttpServer::_read(QTcpSocket *socket) {
    QByteArray &buffer = _buffers[socket];
    buffer.append(socket->readAll());
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                   lines.at(i).mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank-line separator. With the headers ending at 100 and a length of 20,
    // nothing happens until 124 bytes are in; a missing length counts as 0.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.clear();
    _requests.append(request);

    // An empty script answers 500 at once, so an unexpected request fails quickly instead of
    // hanging.
    Answer answer = _script.empty() ? Answer{500, "{\"error\":\"No scripted answer.\"}"} : _script.front();
    if (!_script.empty())
        _script.pop_front();
    if (answer.hold)
        _held.append({socket, answer});
    else
        _answer(socket, answer);
}

void ScriptedHttpServer::_answer(QTcpSocket *socket, const Answer &answer) {
    QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
    response += "Content-Type: application/json\r\n";
    response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += answer.body;
    socket->write(response);
    socket->flush();
    socket->disconnectFromHost();
}

} // namespace ostrel::test
