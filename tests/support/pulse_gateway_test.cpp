/*
 * Takes the device lock once for the whole test class, then starts a gateway before each test
 * function and drops it afterwards. Without configured devices, init() skips the test function
 * before any gateway is started.
 */
#include "tests/support/pulse_gateway_test.h"

#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTest>

namespace ostrel::test {

void PulseGatewayTest::initTestCase() {
    QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false"));
    QStandardPaths::setTestModeEnabled(true);
    if (pulseTestDevicesAvailable())
        QVERIFY(_devices.acquire());
}

void PulseGatewayTest::init() {
    if (!pulseTestDevicesAvailable())
        QSKIP("needs the test PulseAudio (run through ./ostrel.sh test)");
    _server = std::make_unique<GatewayProcess>();
    QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
}

void PulseGatewayTest::cleanup() {
    _server.reset();
}

} // namespace ostrel::test
