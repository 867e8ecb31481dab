/*
 * Keys a radio over a serial port and reports COS from the modem-status flags, driven by channel
 * calls and a poll timer. Settings are checked and stored while disconnected; connecting opens the
 * ports with PTT off and starts the timer, and each poll then applies the transmit limit, the hang
 * time and the COS timing. _setLine() turns a PTT request into a line level or a command. A
 * failing port is released, closed and reported through _disconnectWithError(). Deadlines are
 * monotonic milliseconds, with 0 for none.
 */
#include "host/serial_radio_engine.h"

#include "app/core/logging.h"
#include "bridge/serial_channel.h"
#include "host/serial_command.h"

namespace ostrel::host {

using bridge::MethodResult;
using bridge::SerialChannel;
using bridge::SerialError;
using bridge::SerialEvent;
using bridge::SerialKey;
using bridge::SerialMethod;

namespace {

constexpr qint32 kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Like the two helpers below, this leaves the value alone when the key is missing or holds another
// type, so a map may carry just the settings that change.
void takeString(const QVariantMap &map, const QString &key, QString *value) {
    const auto it = map.constFind(key);
    if (it != map.constEnd() && it->typeId() == QMetaType::QString)
        *value = it->toString();
}

// Only 32-bit integers: a 64-bit value keeps the current setting.
void takeInt(const QVariantMap &map, const QString &key, qint32 *value) {
    const auto it = map.constFind(key);
    if (it != map.constEnd() && it->typeId() == QMetaType::Int)
        *value = it->toInt();
}

void takeBool(const QVariantMap &map, const QString &key, bool *value) {
    const auto it = map.constFind(key);
    if (it != map.constEnd() && it->typeId() == QMetaType::Bool)
        *value = it->toBool();
}

bool inRange(qint32 value, qint32 low, qint32 high) {
    return value >= low && value <= high;
}

// A number or a string counts as false, so a wrongly typed argument cannot key the radio.
bool strictBool(const QVariant &value) {
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// CTS is the fallback; _configure() accepts no names beyond these three.
quint32 cosBit(const QString &signal) {
    if (signal == QLatin1String("DSR"))
        return ModemStatus::dsr;
    if (signal == QLatin1String("DCD"))
        return ModemStatus::dcd;
    return ModemStatus::cts;
}

} // namespace

SerialRadioEngine::SerialRadioEngine(bridge::ChannelRegistry *registry, std::unique_ptr<RadioSerialIo> io,
                                     Clock &clock, QObject *parent)
    : QObject(parent), _clock(clock), _io(std::move(io)),
      _channel(std::make_unique<bridge::MethodChannel>(SerialChannel::name(), bridge::ChannelSide::Host,
                                                       registry)) {
    _pollTimer = _clock.createTimer(this);
    connect(_pollTimer, &ClockTimer::timeout, this, &SerialRadioEngine::_poll);
    // Comes after the timer is made, because the handlers use it through _connect() and
    // _disconnect().
    _channel->setMethodTable(_methods());
}

SerialRadioEngine::~SerialRadioEngine() {
    // The channel goes first, so no event is sent from the half-destroyed engine: _setCos(),
    // reached through _disconnect(), checks for it.
    _channel.reset();
    // The radio never stays keyed once its engine is gone.
    _disconnect();
}

QString SerialRadioEngine::invalidConfigText() {
    return tr("Check the COM ports, baud rate, timing, and HEX/ASCII commands. Disconnect before changing "
              "serial settings.");
}

bridge::MethodTable SerialRadioEngine::_methods() {
    using Arguments = const QVariant &;
    using Reply = bridge::MethodReply;
    // The state event follows the reply of every call that may have changed something.
    auto withState = [this](std::function<void(const QVariant &)> action) {
        // The action is moved into the handler because the parameter of withState is gone by the
        // time a call arrives.
        return [this, action = std::move(action)](Arguments arguments, Reply reply) {
            action(arguments);
            reply(MethodResult::success(state()));
            _sendState();
        };
    };
    bridge::MethodTable table;
    table
        .on(SerialMethod::ports(), [this](Arguments, Reply reply) { reply(MethodResult::success(_ports())); })
        .on(SerialMethod::configure(),
            [this](Arguments arguments, Reply reply) {
                MethodResult result = _configure(arguments);
                // Read before the result is moved into the reply. A refused configuration sends no
                // state event.
                const bool accepted = result.isSuccess();
                reply(std::move(result));
                if (accepted)
                    _sendState();
            })
        .on(SerialMethod::connect(), withState([this](Arguments) { _connect(); }))
        .on(SerialMethod::disconnect(), withState([this](Arguments) { _disconnect(); }))
        .on(SerialMethod::dispose(), withState([this](Arguments) { _disconnect(); }))
        .on(SerialMethod::setPtt(), withState([this](Arguments arguments) {
                // Without a map, PTT stays as it is. A map that lacks the key reads as false and
                // so asks for release.
                if (arguments.typeId() != QMetaType::QVariantMap)
                    return;
                _setPtt(strictBool(arguments.toMap().value(SerialKey::active())));
            }))
        .on(SerialMethod::testPtt(),
            withState([this](Arguments arguments) { _testPtt(strictBool(arguments)); }))
        .on(SerialMethod::setCosMonitoring(),
            withState([this](Arguments arguments) { _setCosMonitoring(strictBool(arguments)); }))
        .on(SerialMethod::state(), withState([](Arguments) {}));
    return table;
}

QVariantMap SerialRadioEngine::state() const {
    return {{SerialKey::connected(), connected()},
            {SerialKey::name(), _port},
            {SerialKey::txRemainingSeconds(), _remainingSeconds(_clock.monotonicMs())},
            {SerialKey::txTimedOut(), _txTimedOut},
            {SerialKey::cosTimedOut(), _cosTimedOut},
            {SerialKey::pttActive(), _pttActive},
            {SerialKey::cosActive(), _cosActive},
            {SerialKey::cosArmed(), _cosMonitoring},
            {SerialKey::cts(), (_modemStatus & ModemStatus::cts) != 0},
            {SerialKey::dsr(), (_modemStatus & ModemStatus::dsr) != 0},
            {SerialKey::dcd(), (_modemStatus & ModemStatus::dcd) != 0},
            {SerialKey::error(), _error}};
}

int SerialRadioEngine::_remainingSeconds(qint64 now) const {
    if (!_pttActive || now >= _txDeadline)
        return 0;
    // Rounds up, so 0 appears only when the time is over: 1 ms and 1000 ms left both give 1, and
    // 1001 ms gives 2.
    return int((_txDeadline - now + 999) / 1000);
}

void SerialRadioEngine::_sendState() {
    if (_channel)
        _channel->invokeMethod(SerialEvent::state(), state());
}

QVariantList SerialRadioEngine::_ports() {
    QVariantList list;
    for (const RadioSerialPort &port : _io->listPorts())
        list.append(
            QVariantMap{{SerialKey::name(), port.name}, {SerialKey::description(), port.description}});
    return list;
}

MethodResult SerialRadioEngine::_configure(const QVariant &arguments) {
    const auto refused = [] {
        return MethodResult::error(SerialError::invalidConfig(), invalidConfigText());
    };
    // The settings must not change under an open port, since releasing PTT relies on the same
    // method, inversion and off command that keyed it.
    if (connected())
        return refused();
    const QVariantMap map = arguments.toMap();
    // The new values are gathered in copies and stored only after the checks pass, so a refused
    // call changes nothing.
    QString port = _port, cosPort = _cosPort, method = _method, format = _format, cosSignal = _cosSignal;
    QString onCommand = _onCommand, offCommand = _offCommand;
    qint32 baud = _baud, timeoutSeconds = _timeoutSeconds, hangMs = _hangMs, attackMs = _attackMs;
    qint32 releaseMs = _releaseMs, antiTripMs = _antiTripMs;
    bool invert = _invert, cosActiveHigh = _cosActiveHigh;
    takeString(map, SerialKey::port(), &port);
    takeString(map, SerialKey::cosPort(), &cosPort);
    takeString(map, SerialKey::method(), &method);
    takeString(map, SerialKey::format(), &format);
    takeString(map, SerialKey::cosSignal(), &cosSignal);
    takeString(map, SerialKey::onCommand(), &onCommand);
    takeString(map, SerialKey::offCommand(), &offCommand);
    takeInt(map, SerialKey::baud(), &baud);
    takeInt(map, SerialKey::timeoutSeconds(), &timeoutSeconds);
    takeInt(map, SerialKey::hangMs(), &hangMs);
    takeInt(map, SerialKey::attackMs(), &attackMs);
    takeInt(map, SerialKey::releaseMs(), &releaseMs);
    takeInt(map, SerialKey::antiTripMs(), &antiTripMs);
    takeBool(map, SerialKey::invert(), &invert);
    takeBool(map, SerialKey::cosActiveHigh(), &cosActiveHigh);

    const auto portOk = [](const QString &name) { return name.isEmpty() || isValidSerialPortName(name); };
    // Both commands are parsed from the merged values, whatever the method. Changing just the
    // format can therefore be refused: a stored "hello" is fine as ASCII but fails as HEX.
    const std::optional<QByteArray> onBytes = parseSerialCommand(format, onCommand);
    const std::optional<QByteArray> offBytes = parseSerialCommand(format, offCommand);
    const bool valid =
        portOk(port) && portOk(cosPort) &&
        std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) != std::end(kBaudRates) &&
        (method == QLatin1String("RTS") || method == QLatin1String("DTR") ||
         method == QLatin1String("Serial Bytes")) &&
        (format == QLatin1String("HEX") || format == QLatin1String("ASCII")) &&
        (cosSignal == QLatin1String("CTS") || cosSignal == QLatin1String("DSR") ||
         cosSignal == QLatin1String("DCD")) &&
        inRange(timeoutSeconds, 1, 600) && inRange(hangMs, 0, 5000) && inRange(attackMs, 0, 1000) &&
        inRange(releaseMs, 0, 5000) && inRange(antiTripMs, 0, 1000) && onBytes && offBytes;
    if (!valid)
        return refused();

    _port = port;
    _cosPort = cosPort;
    _method = method;
    _format = format;
    _cosSignal = cosSignal;
    _onCommand = onCommand;
    _offCommand = offCommand;
    _onBytes = *onBytes;
    _offBytes = *offBytes;
    _baud = baud;
    _timeoutSeconds = timeoutSeconds;
    _hangMs = hangMs;
    _attackMs = attackMs;
    _releaseMs = releaseMs;
    _antiTripMs = antiTripMs;
    _invert = invert;
    _cosActiveHigh = cosActiveHigh;
    _error.clear();
    return MethodResult::success(state());
}

// Without an open port, a release counts as done and keying fails. For RTS and DTR the level is
// active != _invert, so an inverted line is low while keyed.
bool SerialRadioEngine::_setLine(bool active) {
    if (!_pttHandle)
        return !active;
    bool ok = false;
    if (_method == QLatin1String("RTS"))
        ok = _io->setLine(_pttHandle, SerialControlLine::rts, active != _invert);
    else if (_method == QLatin1String("DTR"))
        ok = _io->setLine(_pttHandle, SerialControlLine::dtr, active != _invert);
    else
        ok = _io->write(_pttHandle, active ? _onBytes : _offBytes);
    // The fields below change only once the port has accepted the request, so after a failure
    // _pttActive keeps its old value.
    if (!ok)
        return false;

    const qint64 now = _clock.monotonicMs();
    const bool wasActive = _pttActive;
    _pttActive = active;
    // Only the step from off to on sets the deadline. Keying again while keyed, as _testPtt() can
    // do, does not lengthen the transmission.
    if (active && !wasActive)
        _txDeadline = now + qint64(_timeoutSeconds) * 1000;
    if (!active) {
        _txDeadline = 0;
        // Starts the span in which _poll() ignores COS after a transmission. A release at 5000
        // with 200 ms set blocks it until 5200. A release when already off leaves the span alone.
        if (wasActive)
            _antiTripUntil = now + _antiTripMs;
        return true;
    }
    // Keying the radio always ends a reported COS.
    _setCos(false);
    return true;
}

void SerialRadioEngine::_setCos(bool active) {
    // Without a change there is no event and the deadline stays, so callers may repeat a value
    // freely.
    if (active == _cosActive)
        return;
    _cosActive = active;
    // COS is limited by the same number of seconds as transmission.
    _cosDeadline = active ? _clock.monotonicMs() + qint64(_timeoutSeconds) * 1000 : 0;
    if (_channel) {
        _channel->invokeMethod(SerialEvent::cos(), active);
        _sendState();
    }
}

void SerialRadioEngine::_disconnectWithError(const QString &message) {
    qCWarning(lcAudio) << "serial radio interface disconnected:" << message;
    // Set first because _disconnect() can already send a state through _setCos(), and that state
    // should carry the message.
    _error = message;
    _disconnect();
    _sendState();
    if (_channel)
        _channel->invokeMethod(SerialEvent::disconnected(), message);
}

void SerialRadioEngine::_closePorts() {
    // Zeroing each handle after closing marks the port as gone, so a second call does nothing.
    if (_pttHandle) {
        _io->close(_pttHandle);
        _pttHandle = 0;
    }
    if (_cosHandle) {
        _io->close(_cosHandle);
        _cosHandle = 0;
    }
}

// Also works when nothing is open, which _connect() and the destructor rely on. It leaves _error
// and _cosTimedOut alone, so the reason for a disconnect stays in the state.
void SerialRadioEngine::_disconnect() {
    _pollTimer->stop();
    _txDeadline = 0;
    _hangDeadline = 0;
    // PTT has to be released while the port is still open. A failure is only logged, because the
    // ports are closed either way.
    if (_pttHandle && !_setLine(false))
        qCWarning(lcAudio) << "serial radio interface: releasing PTT failed on" << _port;
    _closePorts();
    // Needed after a failed release, which leaves this flag true.
    _pttActive = false;
    _txTimedOut = false;
    _lastRemaining = 0;
    _modemStatus = 0;
    _setCos(false);
}

void SerialRadioEngine::_connect() {
    // Connecting again first drops the old ports, whose handles would otherwise be overwritten and
    // left open.
    _disconnect();
    _error.clear();
    // Has to follow _disconnect(), whose release may just have set it.
    _antiTripUntil = 0;
    if (!isValidSerialPortName(_port)) {
        _error = tr("Select a detected COM port first.");
        return;
    }
    const QList<RadioSerialPort> ports = _io->listPorts();
    const auto listed = [&ports](const QString &name) {
        return std::any_of(ports.cbegin(), ports.cend(),
                           [&name](const RadioSerialPort &port) { return port.name == name; });
    };
    // An empty COS port is allowed and means that COS is read from the PTT port.
    if (!listed(_port) || (!_cosPort.isEmpty() && !listed(_cosPort))) {
        _error = tr("The selected serial port is no longer detected. Refresh the port list.");
        return;
    }
    _pttHandle = _io->open(_port, _baud);
    if (!_pttHandle) {
        _error = tr("Cannot open %1. Check the adapter or close other apps using this port.").arg(_port);
        return;
    }
    // Only the line that keys the radio follows the inversion; the other idles low. Inverted RTS
    // gives RTS high and DTR low, and "Serial Bytes" gives both low.
    const bool rtsIdle = _method == QLatin1String("RTS") && _invert;
    const bool dtrIdle = _method == QLatin1String("DTR") && _invert;
    // Both lines are set because the unused one also needs a defined level. _setLine(false) then
    // runs the configured method, which for "Serial Bytes" sends the off command.
    if (!_io->setLine(_pttHandle, SerialControlLine::rts, rtsIdle) ||
        !_io->setLine(_pttHandle, SerialControlLine::dtr, dtrIdle) || !_setLine(false)) {
        _disconnectWithError(tr("Cannot initialize PTT OFF on %1.").arg(_port));
        return;
    }
    // When both names are equal, the device is not opened a second time: _cosHandle stays 0 and
    // _poll() takes the status from the PTT port.
    if (!_cosPort.isEmpty() && _cosPort != _port) {
        _cosHandle = _io->open(_cosPort, _baud);
        if (!_cosHandle || !_io->setLine(_cosHandle, SerialControlLine::rts, false) ||
            !_io->setLine(_cosHandle, SerialControlLine::dtr, false)) {
            _disconnectWithError(tr("Cannot open the dedicated COS port. Close other apps using it."));
            return;
        }
    }
    _cosCandidate = false;
    _cosCandidateSince = _clock.monotonicMs();
    _modemStatus = 0;
    _txTimedOut = false;
    _cosTimedOut = false;
    // Polling starts last, once the ports are open and PTT is off.
    _pollTimer->start(kPollIntervalMs);
}

void SerialRadioEngine::_setPtt(bool active) {
    // Each request cancels a pending hang. Keying during the hang finds _pttActive still true and
    // returns below, so the radio stays keyed without a gap and the first transmit deadline still
    // holds.
    _hangDeadline = 0;
    bool ok = true;
    if (active) {
        // After a transmit time-out, keying is refused until a release request has cleared the
        // flag, so repeated requests to key cannot start a new transmission.
        if (_txTimedOut || _pttActive)
            return;
        ok = _setLine(true);
    } else {
        _txTimedOut = false;
        _error.clear();
        // Puts the release off to _poll(): with a hang of 500 ms and a request at 1000, the radio
        // is unkeyed by the first poll at or after 1500.
        if (_pttActive && _hangMs > 0) {
            _hangDeadline = _clock.monotonicMs() + _hangMs;
            return;
        }
        ok = _setLine(false);
    }
    if (!ok)
        _disconnectWithError(tr("Serial PTT command failed. The radio interface was disconnected."));
}

// Unlike _setPtt(), this releases at once without a hang time, and sends the request to key again
// even when PTT is already on.
void SerialRadioEngine::_testPtt(bool active) {
    _hangDeadline = 0;
    bool ok = true;
    if (active) {
        if (_txTimedOut)
            return;
        ok = _setLine(true);
    } else {
        _txTimedOut = false;
        _error.clear();
        ok = _setLine(false);
    }
    if (!ok)
        _disconnectWithError(tr("Radio PTT test failed. Check the serial adapter."));
}

void SerialRadioEngine::_setCosMonitoring(bool enabled) {
    _cosMonitoring = enabled;
    // Starting over makes a signal that is already present last the full attack time before it is
    // reported.
    _cosCandidate = false;
    _cosCandidateSince = _clock.monotonicMs();
    _cosTimedOut = false;
    _setCos(false);
}

void SerialRadioEngine::audioFailed() {
    // With no port open there is no PTT to release, and the state keeps its present error.
    if (_pttHandle)
        _disconnectWithError(tr("Audio device failed. Serial PTT was released."));
}

void SerialRadioEngine::_poll() {
    if (!_pttHandle)
        return;
    // The PTT port is read even when COS has its own port, because a failed read is how a lost
    // adapter is noticed.
    const std::optional<quint32> pttStatus = _io->modemStatus(_pttHandle);
    std::optional<quint32> cosStatus;
    if (_cosHandle)
        cosStatus = _io->modemStatus(_cosHandle);
    if (!pttStatus || (_cosHandle && !cosStatus)) {
        _disconnectWithError(tr("Serial adapter disconnected or stopped responding."));
        return;
    }
    const quint32 status = _cosHandle ? *cosStatus : *pttStatus;
    const quint32 previousStatus = _modemStatus;
    _modemStatus = status;
    const qint64 now = _clock.monotonicMs();

    // Checked before the hang time, so a hang cannot carry the transmission past its limit.
    if (_pttActive && _txDeadline != 0 && now >= _txDeadline) {
        if (!_setLine(false)) {
            _disconnectWithError(tr("Could not release PTT after TX timeout."));
            return;
        }
        // PTT is already off, so a pending hang must not release it again below.
        _hangDeadline = 0;
        _txTimedOut = true;
        _error = tr("Radio TX timeout reached. Wait for receive to end before retrying.");
        qCWarning(lcAudio) << "serial radio interface: transmit time-out, radio unkeyed";
        _sendState();
    }

    if (_hangDeadline != 0 && now >= _hangDeadline) {
        _hangDeadline = 0;
        if (!_setLine(false)) {
            _disconnectWithError(tr("Could not release PTT after hang time."));
            return;
        }
        _sendState();
    }

    bool candidate = false;
    // The signal is present when the flag matches _cosActiveHigh; with that set to false, a
    // cleared flag means COS.
    if (((status & cosBit(_cosSignal)) != 0) == _cosActiveHigh) {
        // A present signal is still ignored while the radio is keyed, just after a release and
        // after a COS time-out.
        candidate = _cosMonitoring && !_pttActive && !_cosTimedOut && now >= _antiTripUntil;
    } else {
        // The signal going away is what ends the block after a COS time-out, so a stuck signal is
        // not reported again and again.
        _cosTimedOut = false;
        candidate = false;
    }
    // Each change restarts the count, so a flicker shorter than the attack or release time is not
    // reported. With an attack of 50 ms and a signal first seen at 1000, COS is reported by the
    // first poll from 1050 on, if the signal holds.
    if (candidate != _cosCandidate) {
        _cosCandidate = candidate;
        _cosCandidateSince = now;
    }

    if (_cosActive && _cosDeadline != 0 && now >= _cosDeadline) {
        // Set before _setCos(), so that the state sent from there already shows the time-out. The
        // error text comes after it and needs the second state event.
        _cosTimedOut = true;
        _setCos(false);
        _error = tr("COS timeout reached. Waiting for the signal to clear.");
        _sendState();
    } else if (candidate != _cosActive && now - _cosCandidateSince >= (candidate ? _attackMs : _releaseMs)) {
        _setCos(candidate);
    }

    const int remaining = _remainingSeconds(now);
    // Sending only on a change keeps the countdown to one event per second shown instead of one
    // per poll.
    if (status != previousStatus || remaining != _lastRemaining) {
        _lastRemaining = remaining;
        _sendState();
    }
}

} // namespace ostrel::host
