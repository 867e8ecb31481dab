/*
 * Builds HTTP answers and turns them into the bytes that go on the socket; json and error fill the
 * body, and serialize adds the status line and headers around it.
 */
#include "gateway/http_response.h"

#include <QJsonDocument>

namespace ostrel::gateway {

HttpResponse HttpResponse::json(int status, const QJsonObject &body) {
    HttpResponse response;
    response.status = status;
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return response;
}

HttpResponse HttpResponse::error(int status, const QString &message) {
    return json(status, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}});
}

// Codes without a case get a generic phrase: 204 gives "OK" and 503 gives "Error". Clients go by
// the number, so the phrase is only informative.
QByteArray HttpResponse::reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return status < 400 ? "OK" : "Error";
    }
}

QByteArray HttpResponse::serialize() const {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    // The size is counted in bytes, not characters, as Content-Length requires; an "é" in UTF-8
    // counts as two.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Announces the close that HttpConnection performs after writing, and keeps answers out of
    // caches.
    out += "Cache-Control: no-store\r\nConnection: close\r\n";
    // Names and values are written unchanged, so they must not contain line breaks.
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

} // namespace ostrel::gateway
