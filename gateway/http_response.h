#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace ostrel::gateway {

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(int status, const QJsonObject &body);
    // {"ok": false, "error": message}
    static HttpResponse error(int status, const QString &message);

    // Status line, headers and body; the connection closes after every answer.
    QByteArray serialize() const;
    static QByteArray reasonPhrase(int status);
};

} // namespace ostrel::gateway
