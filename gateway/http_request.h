#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace ostrel::gateway {

struct HttpRequest {
    QByteArray method;
    // Path without the query, as sent (not percent-decoded).
    QString path;
    QString query;
    // Header names lower-cased.
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray &lowerCaseName) const { return headers.value(lowerCaseName); }
    // A GET asking to switch to the WebSocket protocol.
    bool isWebSocketUpgrade() const;
};

// Parses one HTTP/1.x request from the bytes received so far, with hard limits
// so that a client cannot make the gateway buffer without bound.
class HttpRequestParser {
public:
    static constexpr qsizetype maxHeaderBytes = 16 * 1024;
    static constexpr qsizetype maxBodyBytes = 64 * 1024;

    enum class Status { Incomplete, Complete, Invalid };
    struct Result {
        Status status = Status::Incomplete;
        // For Invalid: the HTTP status to answer and a one-sentence reason.
        int errorStatus = 0;
        QString error;
        // For Complete: how many bytes the request occupies; for a body that is
        // too large, how many it would occupy.
        qint64 length = 0;
        HttpRequest request;
    };

    static Result parse(const QByteArray &data);
};

} // namespace ostrel::gateway
