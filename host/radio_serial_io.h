#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace ostrel::host {

struct RadioSerialPort {
    QString name;
    QString description;

    friend bool operator==(const RadioSerialPort &, const RadioSerialPort &) = default;
};

// Modem-status flags as the serial engine reads them.
struct ModemStatus {
    static constexpr quint32 cts = 0x10;
    static constexpr quint32 dsr = 0x20;
    static constexpr quint32 ring = 0x40;
    static constexpr quint32 dcd = 0x80;
};

enum class SerialControlLine { rts, dtr };

// The serial ports beneath the radio engine: the real adapter on a desktop, a
// scripted line in tests. Handles are positive; 0 is "no port".
class RadioSerialIo {
public:
    using Handle = int;

    virtual ~RadioSerialIo() = default;
    // Sorted by name length, then by the names' bytes (ttyUSB2 before ttyUSB10).
    virtual QList<RadioSerialPort> listPorts() = 0;
    // 8N1, no flow control, both control lines left to setLine. 0 on failure.
    virtual Handle open(const QString &name, qint32 baud) = 0;
    virtual void close(Handle handle) = 0;
    virtual bool setLine(Handle handle, SerialControlLine line, bool level) = 0;
    // True only when every byte was written.
    virtual bool write(Handle handle, const QByteArray &bytes) = 0;
    // ModemStatus flags; nothing when the status cannot be read (adapter gone).
    virtual std::optional<quint32> modemStatus(Handle handle) = 0;
};

// The order ports are listed in.
void sortSerialPorts(QList<RadioSerialPort> &ports);

} // namespace ostrel::host
