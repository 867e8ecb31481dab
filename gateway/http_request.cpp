/*
 * Parses one HTTP request from a byte buffer and keeps no state between calls: the caller passes
 * everything received so far and gets Incomplete until the headers and the declared body are
 * there. Size limits are checked as early as possible, so an oversized body is refused from its
 * Content-Length without waiting for it. Refusals carry the HTTP status and text that the
 * connection sends back.
 */
#include "gateway/http_request.h"

#include <QList>

namespace ostrel::gateway {

namespace {

using Result = HttpRequestParser::Result;

Result invalid(int status, const QString &error) {
    Result result;
    result.status = HttpRequestParser::Status::Invalid;
    result.errorStatus = status;
    result.error = error;
    return result;
}

// Accepts the characters HTTP allows in methods and header names. Empty text fails, so an empty
// method is refused.
bool isToken(const QByteArray &text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// Looks through a comma-separated list without regard to case: "keep-alive, Upgrade" contains the
// token "upgrade".
bool headerHasToken(const QByteArray &value, const QByteArray &token) {
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool HttpRequest::isWebSocketUpgrade() const {
    return method == "GET" && headerHasToken(header("upgrade"), "websocket") &&
           headerHasToken(header("connection"), "upgrade");
}

HttpRequestParser::Result HttpRequestParser::parse(const QByteArray &data) {
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (data.size() > maxHeaderBytes)
            return invalid(431, QStringLiteral("Request headers are too large."));
        return {};
    }
    // The limit includes the four bytes of the blank line that ends the headers.
    if (headerEnd + 4 > maxHeaderBytes)
        return invalid(431, QStringLiteral("Request headers are too large."));

    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    // Splitting at '\n' leaves a '\r' on each line except the last, whose line end lies outside
    // the cut, so it is removed only where present.
    const QByteArray requestLine = lines.first().chopped(lines.first().endsWith('\r') ? 1 : 0);
    const QList<QByteArray> parts = requestLine.split(' ');
    // Exactly three parts are required; a doubled space yields an empty fourth part and a 400. The
    // target has to be a path, so a full URL is refused too.
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/'))
        return invalid(400, QStringLiteral("Malformed request line."));
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return invalid(505, QStringLiteral("Only HTTP/1.0 and HTTP/1.1 are supported."));

    Result result;
    HttpRequest &request = result.request;
    request.method = parts[0];
    const QByteArray target = parts[1];
    const qsizetype question = target.indexOf('?');
    request.path = QString::fromUtf8(question < 0 ? target : target.left(question));
    request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Also refuses a space before the colon and continuation lines that begin with a space, as
        // neither gives a valid name.
        if (colon <= 0 || !isToken(line.left(colon)))
            return invalid(400, QStringLiteral("Malformed request header."));
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Repeating the same length is harmless, but two different values would leave the end of
        // the body ambiguous.
        if (name == "content-length" && request.headers.contains(name) &&
            request.headers.value(name) != value)
            return invalid(400, QStringLiteral("Conflicting Content-Length headers."));
        if (request.headers.contains(name) && name != "content-length")
            request.headers[name] += ", " + value;
        else
            request.headers.insert(name, value);
    }

    if (request.headers.contains("transfer-encoding"))
        return invalid(501,
                       QStringLiteral("Chunked request bodies are not supported; send a Content-Length."));
    qint64 bodyLength = 0;
    if (request.headers.contains("content-length")) {
        const QByteArray text = request.header("content-length");
        // Twelve digits always fit in a qint64. Signs, inner spaces and an empty value are
        // refused.
        bool ok = !text.isEmpty() && text.size() <= 12;
        for (const char c : text)
            ok = ok && c >= '0' && c <= '9';
        bodyLength = ok ? text.toLongLong(&ok) : 0;
        if (!ok)
            return invalid(400, QStringLiteral("Malformed Content-Length header."));
        if (bodyLength > maxBodyBytes) {
            Result tooLarge = invalid(413, QStringLiteral("Request body is too large."));
            // Tells the connection how much to discard: with 200 bytes of headers including the
            // blank line and a declared body of 70000, the length is 70200.
            tooLarge.length = headerEnd + 4 + bodyLength;
            return tooLarge;
        }
    }
    const qsizetype bodyStart = headerEnd + 4;
    // The default result means Incomplete; the headers parsed here are dropped and parsed again on
    // the next call.
    if (data.size() - bodyStart < bodyLength)
        return {};
    request.body = data.mid(bodyStart, bodyLength);
    result.length = bodyStart + bodyLength;
    result.status = Status::Complete;
    return result;
}

} // namespace ostrel::gateway
