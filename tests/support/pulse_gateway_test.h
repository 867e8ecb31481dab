#pragma once

#include "tests/support/gateway_process.h"
#include "tests/support/pulse_test_devices.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

namespace ostrel::test {

// An end-to-end test class on the test PulseAudio devices, with a fresh
// reference gateway for each test function and a folder for its stations.
class PulseGatewayTest : public QObject {
    Q_OBJECT

protected:
    ServiceHost host() const { return _server->trustedHost(); }

    std::unique_ptr<GatewayProcess> _server;
    PulseDevicesLock _devices;
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
};

} // namespace ostrel::test
