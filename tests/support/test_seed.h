#pragma once

#include <QJsonObject>
#include <QString>

namespace ostrel::test {

// The demo seed as tests run it: the same accounts, channels and passwords,
// but password records of 1,000 iterations, so a test sign-in costs about a
// millisecond instead of 0.16 s. The record carries its count, so the gateway
// needs no test switch.
QJsonObject testSeed();

// testSeed() written once per test process; "" when it could not be written.
QString testSeedPath();

// Writes a seed into a folder that lives as long as the test process.
QString writeSeed(const QJsonObject &seed, const QString &name);

// Demo passwords are "ostrel-" and the lower-case base callsign.
QString demoPassword(const QString &station);

} // namespace ostrel::test
