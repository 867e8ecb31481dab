#pragma once

#include "host/radio_serial_io.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace ostrel::test {

// What the radio side of a scripted serial adapter shows and what was done to
// it. Shared between the test and the io, so it outlives the engine.
struct ScriptedSerialLine {
    struct Action {
        QString port;
        // "open", "close", "rts", "dtr" or "write".
        QString kind;
        bool level = false;
        QByteArray bytes;
        friend bool operator==(const Action &, const Action &) = default;
    };

    QList<host::RadioSerialPort> ports;
    QSet<QString> refuseOpen;
    // Modem-status flags per port; a port in `unplugged` fails to read.
    QHash<QString, quint32> status;
    QSet<QString> unplugged;
    bool failLines = false;
    bool failWrites = false;

    QList<Action> actions;
    QHash<QString, bool> rts;
    QHash<QString, bool> dtr;
    QSet<QString> open;
    int statusReads = 0;

    void setStatus(const QString &port, quint32 flags) { status[port] = flags; }
    void raise(const QString &port, quint32 flag) { status[port] |= flag; }
    void lower(const QString &port, quint32 flag) { status[port] &= ~flag; }
};

class ScriptedRadioSerialIo final : public host::RadioSerialIo {
public:
    explicit ScriptedRadioSerialIo(std::shared_ptr<ScriptedSerialLine> line) : _line(std::move(line)) {}

    QList<host::RadioSerialPort> listPorts() override;
    Handle open(const QString &name, qint32 baud) override;
    void close(Handle handle) override;
    bool setLine(Handle handle, host::SerialControlLine line, bool level) override;
    bool write(Handle handle, const QByteArray &bytes) override;
    std::optional<quint32> modemStatus(Handle handle) override;

private:
    std::shared_ptr<ScriptedSerialLine> _line;
    QHash<Handle, QString> _handles;
    Handle _next = 1;
};

} // namespace ostrel::test
