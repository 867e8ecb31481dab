#pragma once

#include "gateway/http_request.h"
#include "gateway/http_response.h"

#include <QList>

#include <functional>

namespace ostrel::gateway {

// Handlers answer through the reply callback, now or later (a later answer to
// a connection that has gone is dropped).
using HttpReply = std::function<void(const HttpResponse &)>;
using HttpHandler = std::function<void(const HttpRequest &, const HttpReply &)>;

// Exact-path routing; unknown paths get a JSON 404, known paths with another
// method a JSON 405.
class HttpRouter {
public:
    void route(const QByteArray &method, const QString &path, HttpHandler handler);
    void dispatch(const HttpRequest &request, const HttpReply &reply) const;

private:
    struct Route {
        QByteArray method;
        QString path;
        HttpHandler handler;
    };
    QList<Route> _routes;
};

} // namespace ostrel::gateway
