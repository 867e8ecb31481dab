#pragma once

#include "gateway/gateway_clock.h"
#include "gateway/gateway_server.h"

#include <QSslConfiguration>
#include <QString>

#include <memory>

namespace ostrel::test {

// The reference gateway inside the test process, over TLS on 127.0.0.1, on a
// clock the test moves: leases, limits and pauses pass without waiting.
class InProcessGateway {
public:
    // `seedPath` empty means the test seed (test_seed.h).
    explicit InProcessGateway(ostrel::gateway::FloorOptions floor = {}, const QString &seedPath = {});
    ~InProcessGateway();

    bool isReady() const { return _server != nullptr; }
    QString errorString() const { return _error; }

    ostrel::gateway::ManualGatewayClock &clock() { return _clock; }
    ostrel::gateway::GatewayServer &server() { return *_server; }
    QString webSocketUrl() const;
    QSslConfiguration sslConfiguration() const;

private:
    ostrel::gateway::ManualGatewayClock _clock;
    std::unique_ptr<ostrel::gateway::GatewayServer> _server;
    QString _error;
};

} // namespace ostrel::test
