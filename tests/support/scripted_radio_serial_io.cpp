/*
 * Plays a serial adapter from a line object shared with the test. Calls look up the port name
 * behind a handle, check the scripted failures, then update the shared state and append an action.
 * Refused operations leave no action. The test can change the shared state between calls, and the
 * next call sees it.
 */
#include "tests/support/scripted_radio_serial_io.h"

namespace ostrel::test {

using host::RadioSerialPort;
using host::SerialControlLine;

QList<RadioSerialPort> ScriptedRadioSerialIo::listPorts() {
    // Sorts a copy, so the test's own port order stays as set.
    QList<RadioSerialPort> ports = _line->ports;
    host::sortSerialPorts(ports);
    return ports;
}

host::RadioSerialIo::Handle ScriptedRadioSerialIo::open(const QString &name, qint32) {
    // Handle 0 means failure, which is why numbering starts at 1. A port that is already open is
    // refused until closed.
    if (_line->refuseOpen.contains(name) || _line->open.contains(name))
        return 0;
    const Handle handle = _next++;
    _handles.insert(handle, name);
    _line->open.insert(name);
    _line->actions.append({name, QStringLiteral("open")});
    return handle;
}

void ScriptedRadioSerialIo::close(Handle handle) {
    const QString name = _handles.take(handle);
    _line->open.remove(name);
    _line->actions.append({name, QStringLiteral("close")});
}

bool ScriptedRadioSerialIo::setLine(Handle handle, SerialControlLine line, bool level) {
    const auto it = _handles.constFind(handle);
    if (it == _handles.constEnd() || _line->failLines || _line->unplugged.contains(*it))
        return false;
    // Picks which of the two level tables to write; the entry is created on first use.
    const bool rts = line == SerialControlLine::rts;
    (rts ? _line->rts : _line->dtr)[*it] = level;
    _line->actions.append({*it, rts ? QStringLiteral("rts") : QStringLiteral("dtr"), level});
    return true;
}

bool ScriptedRadioSerialIo::write(Handle handle, const QByteArray &bytes) {
    const auto it = _handles.constFind(handle);
    if (it == _handles.constEnd() || _line->failWrites || _line->unplugged.contains(*it))
        return false;
    // The `false` just fills the level field, which has no meaning for a write.
    _line->actions.append({*it, QStringLiteral("write"), false, bytes});
    return true;
}

std::optional<quint32> ScriptedRadioSerialIo::modemStatus(Handle handle) {
    const auto it = _handles.constFind(handle);
    // Counted before the checks, so failed reads count too. A plugged-in port with no scripted
    // status reads as 0, not as a failure.
    ++_line->statusReads;
    if (it == _handles.constEnd() || _line->unplugged.contains(*it))
        return std::nullopt;
    return _line->status.value(*it);
}

} // namespace ostrel::test
