/*
 * Finds the handler for a request by comparing path and method with the routes in the order they
 * were added, and answers by itself when none fits.
 */
#include "gateway/http_router.h"

namespace ostrel::gateway {

void HttpRouter::route(const QByteArray &method, const QString &path, HttpHandler handler) {
    _routes.append({method, path, std::move(handler)});
}

void HttpRouter::dispatch(const HttpRequest &request, const HttpReply &reply) const {
    QByteArray allowed;
    for (const auto &route : _routes) {
        if (route.path != request.path)
            continue;
        if (route.method == request.method) {
            route.handler(request, reply);
            return;
        }
        // Collects the methods of routes with this path: if GET and POST exist, a PUT is answered
        // with "Allow: GET, POST".
        allowed += (allowed.isEmpty() ? "" : ", ") + route.method;
    }
    if (allowed.isEmpty()) {
        reply(HttpResponse::error(404, QStringLiteral("Not found.")));
        return;
    }
    HttpResponse response = HttpResponse::error(405, QStringLiteral("Method not allowed."));
    response.headers.append({"Allow", allowed});
    reply(response);
}

} // namespace ostrel::gateway
