/*
 * Carries out the serial port operations with QSerialPort. Opening configures a port and files it
 * under a new number; the other calls look that number up and return a failed or empty result when
 * it is unknown. Closing takes the port out of the table, and the destructor closes those that
 * remain. Numbers count up and are not handed out again after a close, so an old handle does not
 * reach a port opened later.
 */
#include "host/qt_radio_serial_io.h"

#include "app/core/logging.h"

#include <QSerialPortInfo>
#include <QSet>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace ostrel::host {

namespace {
// Limits each single wait in write(), not the whole command.
constexpr int kWriteTimeoutMs = 200;

// Joins description, manufacturer and serial number, leaving out empty ones. The manufacturer is
// also left out when the description contains it in any letter case, so "Acme Adapter" by "ACME"
// with serial 42 gives "Acme Adapter - 42". With nothing known, the port name stands in.
QString describe(const QSerialPortInfo &info) {
    QStringList parts;
    const QString description = info.description().trimmed();
    const QString manufacturer = info.manufacturer().trimmed();
    if (!description.isEmpty())
        parts << description;
    if (!manufacturer.isEmpty() && !description.contains(manufacturer, Qt::CaseInsensitive))
        parts << manufacturer;
    if (!info.serialNumber().trimmed().isEmpty())
        parts << info.serialNumber().trimmed();
    return parts.isEmpty() ? info.portName() : parts.join(QStringLiteral(" - "));
}
} // namespace

QtRadioSerialIo::QtRadioSerialIo() : _lister(&QtRadioSerialIo::systemPorts) {}

QtRadioSerialIo::QtRadioSerialIo(QString deviceFolder, PortLister lister)
    : _deviceFolder(std::move(deviceFolder)), _lister(std::move(lister)) {}

QtRadioSerialIo::~QtRadioSerialIo() {
    for (const auto &port : std::as_const(_ports))
        port->close();
}

QList<RadioSerialPort> QtRadioSerialIo::systemPorts() {
    QList<RadioSerialPort> ports;
    QSet<QString> seen;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        // The first entry for a name is kept and later duplicates are dropped.
        if (seen.contains(info.portName()))
            continue;
        seen.insert(info.portName());
        ports.append({info.portName(), describe(info)});
    }
    sortSerialPorts(ports);
    return ports;
}

QList<RadioSerialPort> QtRadioSerialIo::listPorts() {
    // Calling an empty std::function would throw, so a missing lister gives an empty list.
    QList<RadioSerialPort> ports = _lister ? _lister() : QList<RadioSerialPort>();
    // A lister passed to the constructor need not sort, so the promised order is made here.
    sortSerialPorts(ports);
    return ports;
}

// The pointer is borrowed from the table and holds only until the handle is closed.
QSerialPort *QtRadioSerialIo::_port(Handle handle) const {
    const auto it = _ports.constFind(handle);
    return it == _ports.constEnd() ? nullptr : it->get();
}

RadioSerialIo::Handle QtRadioSerialIo::open(const QString &name, qint32 baud) {
    auto port = std::make_shared<QSerialPort>();
    port->setPortName(_deviceFolder.isEmpty() ? name : _deviceFolder + u'/' + name);
    if (!port->open(QIODevice::ReadWrite)) {
        qCWarning(lcAudio) << "serial port" << name << "did not open:" << port->errorString();
        return 0;
    }
    // The chain stops at the first refused setting, so the error text logged below belongs to that
    // one.
    const bool configured = port->setBaudRate(baud) && port->setDataBits(QSerialPort::Data8) &&
                            port->setParity(QSerialPort::NoParity) &&
                            port->setStopBits(QSerialPort::OneStop) &&
                            port->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        qCWarning(lcAudio) << "serial port" << name << "refused its settings:" << port->errorString();
        port->close();
        return 0;
    }
    // Nothing is read from a radio port: what the device sends is dropped as it
    // arrives instead of piling up while the port stays open.
    QSerialPort *raw = port.get();
    // The port is its own context object, so the connection ends with it. Capturing the shared
    // pointer instead would make the port keep itself alive.
    QObject::connect(raw, &QSerialPort::readyRead, raw, [raw] { raw->skip(raw->bytesAvailable()); });
    const Handle handle = _nextHandle++;
    _ports.insert(handle, std::move(port));
    return handle;
}

void QtRadioSerialIo::close(Handle handle) {
    // take() gives a null pointer for an unknown handle, so closing twice does nothing.
    if (const auto port = _ports.take(handle))
        port->close();
}

bool QtRadioSerialIo::setLine(Handle handle, SerialControlLine line, bool level) {
    QSerialPort *port = _port(handle);
    if (!port)
        return false;
#ifdef Q_OS_UNIX
    int bits = line == SerialControlLine::rts ? TIOCM_RTS : TIOCM_DTR;
    // These requests set or clear just the bit given, so the other control line keeps its level.
    if (::ioctl(int(port->handle()), level ? TIOCMBIS : TIOCMBIC, &bits) == 0)
        return true;
    // A device without modem lines (a pseudo-terminal) cannot assert one, so
    // clearing it holds; asserting it fails.
    return !level && errno == ENOTTY;
#else
    return line == SerialControlLine::rts ? port->setRequestToSend(level) : port->setDataTerminalReady(level);
#endif
}

bool QtRadioSerialIo::write(Handle handle, const QByteArray &bytes) {
    QSerialPort *port = _port(handle);
    if (!port)
        return false;
    // QSerialPort queues the bytes here. The loop below blocks the caller until the queue is empty
    // or one wait fails.
    if (port->write(bytes) != bytes.size())
        return false;
    while (port->bytesToWrite() > 0) {
        if (!port->waitForBytesWritten(kWriteTimeoutMs))
            return false;
    }
    return true;
}

qint64 QtRadioSerialIo::pendingInput(Handle handle) const {
    QSerialPort *port = _port(handle);
    return port ? port->bytesAvailable() : 0;
}

std::optional<quint32> QtRadioSerialIo::modemStatus(Handle handle) {
    QSerialPort *port = _port(handle);
    if (!port)
        return std::nullopt;
    // An error left by an earlier call would fail the check below. That check is needed because an
    // empty set of pins can also mean that no line is raised.
    port->clearError();
    const QSerialPort::PinoutSignals pins = port->pinoutSignals();
    if (port->error() != QSerialPort::NoError)
        return std::nullopt;
    quint32 status = 0;
    if (pins & QSerialPort::ClearToSendSignal)
        status |= ModemStatus::cts;
    if (pins & QSerialPort::DataSetReadySignal)
        status |= ModemStatus::dsr;
    if (pins & QSerialPort::RingIndicatorSignal)
        status |= ModemStatus::ring;
    if (pins & QSerialPort::DataCarrierDetectSignal)
        status |= ModemStatus::dcd;
    return status;
}

} // namespace ostrel::host
