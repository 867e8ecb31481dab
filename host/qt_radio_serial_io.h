#pragma once

#include "host/radio_serial_io.h"

#include <QHash>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <memory>

namespace ostrel::host {

// The serial ports of this computer through Qt SerialPort. Ports are known by
// their device names (ttyUSB0, ttyACM0, COM3), described by what the system
// tells of the adapter (description, manufacturer, serial number).
class QtRadioSerialIo final : public RadioSerialIo {
public:
    using PortLister = std::function<QList<RadioSerialPort>()>;

    QtRadioSerialIo();
    // Ports named from another folder than the system's device folder, listed
    // by `lister` (a test's pseudo-terminals).
    QtRadioSerialIo(QString deviceFolder, PortLister lister);
    ~QtRadioSerialIo() override;

    QList<RadioSerialPort> listPorts() override;
    Handle open(const QString &name, qint32 baud) override;
    void close(Handle handle) override;
    bool setLine(Handle handle, SerialControlLine line, bool level) override;
    bool write(Handle handle, const QByteArray &bytes) override;
    std::optional<quint32> modemStatus(Handle handle) override;
    // Bytes received on the port and still held in memory.
    qint64 pendingInput(Handle handle) const;

    // The ports the system knows, each described by its adapter.
    static QList<RadioSerialPort> systemPorts();

private:
    QSerialPort *_port(Handle handle) const;

    QString _deviceFolder;
    PortLister _lister;
    QHash<Handle, std::shared_ptr<QSerialPort>> _ports;
    Handle _nextHandle = 1;
};

} // namespace ostrel::host
