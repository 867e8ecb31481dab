#pragma once

#include <QString>

// The contract of "ostrel/serial", spoken by the host's serial radio engine and
// the application's serial radio client.
namespace ostrel::bridge {

struct SerialChannel {
    static QString name() { return QStringLiteral("ostrel/serial"); }
};

// Calls from the application.
struct SerialMethod {
    static QString ports() { return QStringLiteral("ports"); }
    static QString configure() { return QStringLiteral("configure"); }
    static QString connect() { return QStringLiteral("connect"); }
    static QString disconnect() { return QStringLiteral("disconnect"); }
    static QString dispose() { return QStringLiteral("dispose"); }
    static QString setPtt() { return QStringLiteral("setPtt"); }
    static QString testPtt() { return QStringLiteral("testPtt"); }
    static QString setCosMonitoring() { return QStringLiteral("setCosMonitoring"); }
    static QString state() { return QStringLiteral("state"); }
};

// Calls from the host, answered with nothing.
struct SerialEvent {
    // bool: the reported COS changed.
    static QString cos() { return QStringLiteral("cos"); }
    // The state map.
    static QString state() { return QStringLiteral("state"); }
    // string: the engine disconnected itself; the text says why.
    static QString disconnected() { return QStringLiteral("disconnected"); }
};

// Keys of the state map, the "configure" map, "setPtt" and the port list.
struct SerialKey {
    // State map.
    static QString connected() { return QStringLiteral("connected"); }
    static QString name() { return QStringLiteral("name"); }
    static QString txRemainingSeconds() { return QStringLiteral("txRemainingSeconds"); }
    static QString txTimedOut() { return QStringLiteral("txTimedOut"); }
    static QString cosTimedOut() { return QStringLiteral("cosTimedOut"); }
    static QString pttActive() { return QStringLiteral("pttActive"); }
    static QString cosActive() { return QStringLiteral("cosActive"); }
    static QString cosArmed() { return QStringLiteral("cosArmed"); }
    static QString cts() { return QStringLiteral("cts"); }
    static QString dsr() { return QStringLiteral("dsr"); }
    static QString dcd() { return QStringLiteral("dcd"); }
    static QString error() { return QStringLiteral("error"); }
    // Configuration.
    static QString port() { return QStringLiteral("port"); }
    static QString cosPort() { return QStringLiteral("cosPort"); }
    static QString method() { return QStringLiteral("method"); }
    static QString format() { return QStringLiteral("format"); }
    static QString cosSignal() { return QStringLiteral("cosSignal"); }
    static QString onCommand() { return QStringLiteral("onCommand"); }
    static QString offCommand() { return QStringLiteral("offCommand"); }
    static QString baud() { return QStringLiteral("baud"); }
    static QString timeoutSeconds() { return QStringLiteral("timeoutSeconds"); }
    static QString hangMs() { return QStringLiteral("hangMs"); }
    static QString attackMs() { return QStringLiteral("attackMs"); }
    static QString releaseMs() { return QStringLiteral("releaseMs"); }
    static QString antiTripMs() { return QStringLiteral("antiTripMs"); }
    static QString invert() { return QStringLiteral("invert"); }
    static QString cosActiveHigh() { return QStringLiteral("cosActiveHigh"); }
    // "setPtt" {active}.
    static QString active() { return QStringLiteral("active"); }
    // A port list entry {name, description}; the client adds "id".
    static QString description() { return QStringLiteral("description"); }
    static QString id() { return QStringLiteral("id"); }
};

struct SerialError {
    static QString invalidConfig() { return QStringLiteral("invalid_config"); }
};

} // namespace ostrel::bridge
