#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <deque>

namespace ostrel::test {

// A plain HTTP/1.1 server on 127.0.0.1 that answers each request with the next
// scripted answer, for client tests that need exact statuses, bodies and delays.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        QJsonObject json() const;
    };

    struct Answer {
        int status = 200;
        QByteArray body;
        // Held answers wait for release(); a request never released simply hangs.
        bool hold = false;
    };

    explicit ScriptedHttpServer(QObject *parent = nullptr);

    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }
    // http://127.0.0.1:PORT/api/v1
    QUrl apiRoot() const;

    void enqueue(Answer answer) { _script.push_back(std::move(answer)); }
    void enqueueJson(int status, const QJsonObject &body, bool hold = false);
    // Sends the held answers.
    void release();

    const QList<Request> &requests() const { return _requests; }
    int requestCount() const { return int(_requests.size()); }

private:
    void _read(QTcpSocket *socket);
    void _answer(QTcpSocket *socket, const Answer &answer);

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
    std::deque<Answer> _script;
    QList<std::pair<QPointer<QTcpSocket>, Answer>> _held;
    QList<Request> _requests;
};

} // namespace ostrel::test
