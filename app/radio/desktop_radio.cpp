/*
 * Controls a serial radio interface through a method channel and keeps a local copy of its state
 * and settings. initialize installs the event handler and starts _load, which disconnects,
 * configures and possibly connects the host; the public commands wait for that through ready().
 * Answers to _invoke and state events from the host both go through _update, which replaces the
 * whole state, runs the transmit countdown and emits changed. Coroutines hold a QPointer to the
 * object and check it after awaits, since it may be destroyed while they are suspended.
 */
#include "app/radio/desktop_radio.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway.h"
#include "bridge/serial_channel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>

#include <cmath>

namespace ostrel {

using bridge::MethodResult;
using bridge::SerialEvent;
using bridge::SerialKey;
using bridge::SerialMethod;

namespace {

// One tick per second, so _remaining counts in seconds.
constexpr int kCountdownMs = 1000;

// Turns a failed call into the exception the callers catch. A host that is absent or lacks the
// method becomes "unavailable", which _load treats differently from a refusal. Without a message
// the code serves as the text.
DesktopRadioError hostError(const MethodResult &result) {
    if (result.isMissingHandler() || result.isNotImplemented())
        return DesktopRadioError(QStringLiteral("unavailable"),
                                 QObject::tr("The serial radio interface is not available."));
    if (result.message().isEmpty())
        return DesktopRadioError(result.code(), result.code(), false);
    return DesktopRadioError(result.code(), result.message());
}

// JSON numbers come back as doubles; the host takes 32-bit integers only.
QVariant settingValue(const QVariant &value, const QVariant &fallback) {
    // The type of the default decides: for baud, 9600.0 becomes the int 9600, while 9600.5 or a
    // number beyond the int range stays as it is for the host to judge. A key without a default
    // has an invalid fallback and is not converted.
    if (fallback.typeId() == QMetaType::Int && value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::floor(number) == number && number >= INT_MIN && number <= INT_MAX)
            return int(number);
    }
    // Whole numbers can also arrive as 64-bit integers and get the same range check.
    if (value.typeId() == QMetaType::LongLong && fallback.typeId() == QMetaType::Int) {
        const qint64 number = value.toLongLong();
        if (number >= INT_MIN && number <= INT_MAX)
            return int(number);
    }
    return value;
}

// Missing keys keep their default, and keys unknown to the defaults are carried along. The default
// is still in the map when settingValue reads it, because the lookup happens before the insert
// replaces it.
QVariantMap mergedOverDefaults(const QVariantMap &entries) {
    QVariantMap settings = DesktopRadio::defaultSettings();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        settings.insert(it.key(), settingValue(it.value(), settings.value(it.key())));
    return settings;
}

QVariant pttArguments(bool active) {
    return QVariantMap{{SerialKey::active(), active}};
}

// Shaped like a state from the host so that _update can take it. As it replaces the whole state,
// the PTT and timeout flags read as false afterwards.
QVariantMap connectFailure(const QString &message) {
    return {{SerialKey::connected(), false},
            {SerialKey::error(), message.isEmpty() ? DesktopRadio::savedPortUnavailableText() : message}};
}

// Strict on purpose: a missing key, the number 1 or the text "true" all count as false.
bool isTrue(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace

DesktopRadio::DesktopRadio(bridge::MethodChannel *channel, QSettings *settings, Clock &clock, QObject *parent)
    : QObject(parent), _channel(channel), _preferences(settings), _clock(clock),
      _settings(defaultSettings()) {
    _countdown = _clock.createTimer(this);
    QObject::connect(_countdown, &ClockTimer::timeout, this, &DesktopRadio::_onCountdownTick);
}

// The handler is removed only if this object still has one installed, so one set by another owner
// after shutdown is left in place.
DesktopRadio::~DesktopRadio() {
    if (_channel && _handlerInstalled)
        _channel->setMethodCallHandler({});
}

QVariantMap DesktopRadio::defaultSettings() {
    return {{SerialKey::port(), QString()},
            {SerialKey::baud(), 9600},
            {SerialKey::method(), QStringLiteral("RTS")},
            {SerialKey::invert(), false},
            {SerialKey::format(), QStringLiteral("HEX")},
            {SerialKey::onCommand(), QStringLiteral("01")},
            {SerialKey::offCommand(), QStringLiteral("00")},
            {SerialKey::timeoutSeconds(), 180},
            {SerialKey::hangMs(), 0},
            {SerialKey::cosPort(), QString()},
            {SerialKey::cosSignal(), QStringLiteral("CTS")},
            {SerialKey::cosActiveHigh(), true},
            {SerialKey::attackMs(), 0},
            {SerialKey::releaseMs(), 0},
            {SerialKey::antiTripMs(), 0}};
}

const QStringList &DesktopRadio::settingKeys() {
    static const QStringList keys{
        SerialKey::port(),     SerialKey::baud(),      SerialKey::method(),     SerialKey::invert(),
        SerialKey::format(),   SerialKey::onCommand(), SerialKey::offCommand(), SerialKey::timeoutSeconds(),
        SerialKey::hangMs(),   SerialKey::cosPort(),   SerialKey::cosSignal(),  SerialKey::cosActiveHigh(),
        SerialKey::attackMs(), SerialKey::releaseMs(), SerialKey::antiTripMs()};
    return keys;
}

QString DesktopRadio::portGoneText() {
    return tr("The serial port is no longer detected. Refresh the port list.");
}

QString DesktopRadio::savedPortUnavailableText() {
    return tr("Saved port unavailable.");
}

bool DesktopRadio::connected() const {
    return isTrue(_state, SerialKey::connected());
}

bool DesktopRadio::pttActive() const {
    return isTrue(_state, SerialKey::pttActive());
}

// Guarded by pttActive because the counter means something only during a transmission.
int DesktopRadio::txRemainingSeconds() const {
    return pttActive() ? _remaining : 0;
}

bool DesktopRadio::txTimedOut() const {
    return isTrue(_state, SerialKey::txTimedOut()) || isTrue(_state, SerialKey::cosTimedOut());
}

QString DesktopRadio::error() const {
    const QVariant value = _state.value(SerialKey::error());
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The latch is stored in _ready before _load starts, so a command issued right after this call
// already waits for the loading to end.
void DesktopRadio::initialize(LivePlatformCallbacks callbacks) {
    _callbacks = std::move(callbacks);
    if (_channel) {
        // The channel may still call this after the object is gone, hence the QPointer. The reply
        // is sent in either case, so the host is not left waiting.
        _channel->setMethodCallHandler([self = QPointer<DesktopRadio>(this)](const QString &method,
                                                                             const QVariant &arguments,
                                                                             bridge::MethodReply reply) {
            if (self)
                self->_handleEvent(method, arguments);
            reply(MethodResult::success());
        });
        _handlerInstalled = true;
    }
    Latch done;
    _ready = done;
    runDetached(_load(done), "Loading the serial radio settings");
}

// Returns at once before initialize and after shutdown, when there is no latch.
QCoro::Task<> DesktopRadio::ready() {
    if (!_ready)
        co_return;
    // A copy, because shutdown may reset _ready while this coroutine is suspended on the latch.
    const Latch ready = *_ready;
    co_await ready.wait();
}

void DesktopRadio::_handleEvent(const QString &method, const QVariant &arguments) {
    if (method == SerialEvent::cos()) {
        // An argument that is not a bool counts as an inactive signal.
        if (_callbacks && _callbacks->radioCosChanged)
            _callbacks->radioCosChanged(arguments.typeId() == QMetaType::Bool && arguments.toBool());
    } else if (method == SerialEvent::state()) {
        _update(arguments.toMap());
    } else if (method == SerialEvent::disconnected()) {
        // Only reports the loss through the callback; the stored state changes when the host sends
        // a state event.
        qCWarning(lcAudio) << "serial radio interface lost:" << arguments.toString();
        if (_callbacks && _callbacks->radioDisconnected)
            _callbacks->radioDisconnected();
    }
}

// Must use _invoke and not _call, save or connect: those wait for ready(), which is released only
// when this coroutine ends, so it would wait for itself.
QCoro::Task<> DesktopRadio::_load(Latch done) {
    QPointer<DesktopRadio> self(this);
    // Releases the latch on each way out, early returns and exceptions included; otherwise the
    // commands waiting in ready() would hang.
    const auto finish = qScopeGuard([done] { done.release(); });
    QVariantMap settings = defaultSettings();
    if (_preferences) {
        const QByteArray text = _preferences->value(kSettingsKey, QStringLiteral("{}")).toString().toUtf8();
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        // Text that is not a JSON object leaves the defaults in place.
        if (parseError.error == QJsonParseError::NoError && document.isObject())
            settings = mergedOverDefaults(document.object().toVariantMap());
    }
    _settings = settings;
    const bool autoConnect = !_preferences || _preferences->value(kAutoConnectKey, true).toBool();
    // No co_await inside a handler: the outcome is noted and acted on after it.
    // GCC 12 mishandles temporaries inside co_await expressions: every awaited
    // task in this file is named first.
    const QString disconnectMethod = SerialMethod::disconnect();
    const QString configureMethod = SerialMethod::configure();
    const QString connectMethod = SerialMethod::connect();
    std::optional<DesktopRadioError> refused;
    try {
        // Shares the try block with the configuration, so a refusal of either step leads to the
        // second attempt with the defaults.
        QCoro::Task<QVariantMap> disconnecting = _invoke(disconnectMethod, QVariant());
        co_await disconnecting;
        if (!self)
            co_return;
        QCoro::Task<QVariantMap> configuring = _invoke(configureMethod, _settings);
        co_await configuring;
    } catch (const DesktopRadioError &error) {
        refused = error;
    }
    if (!self)
        co_return;
    if (refused) {
        // Without a host there is nothing to configure, so the loaded settings are kept and the
        // defaults are not tried.
        if (refused->code() == QLatin1String("unavailable"))
            co_return;
        qCWarning(lcAudio) << "saved serial settings refused, using the defaults:" << refused->message();
        // Replaced in memory only. The stored text stays until a save or a successful connect
        // writes the settings again.
        _settings = defaultSettings();
        refused.reset();
        try {
            QCoro::Task<QVariantMap> configuring = _invoke(configureMethod, _settings);
            co_await configuring;
        } catch (const DesktopRadioError &error) {
            refused = error;
        }
        if (!self || refused)
            co_return;
    }
    // The default port is empty, so a first start does not connect even though auto-connect
    // defaults to true.
    if (!autoConnect || _settings.value(SerialKey::port()).toString().isEmpty()) {
        Q_EMIT changed();
        co_return;
    }
    try {
        QCoro::Task<QVariantMap> connecting = _invoke(connectMethod, QVariant());
        co_await connecting;
    } catch (const DesktopRadioError &error) {
        refused = error;
    }
    // No caller waits for this result, so a failed automatic connect is shown through the state
    // instead of being thrown.
    if (self && refused && refused->code() != QLatin1String("unavailable"))
        _update(connectFailure(refused->hasReason() ? refused->message() : QString()));
}

// Sends one call without waiting for ready(). The state is updated before the result is returned,
// so callers already see it in the getters. A failed call throws and leaves the state unchanged.
QCoro::Task<QVariantMap> DesktopRadio::_invoke(QString method, QVariant argument) {
    QPointer<DesktopRadio> self(this);
    QPointer<bridge::MethodChannel> channel = _channel;
    if (!channel)
        throw DesktopRadioError(QStringLiteral("unavailable"),
                                tr("The serial radio interface is not available."));
    QCoro::Task<MethodResult> calling = channel->call(method, argument);
    const MethodResult result = co_await calling;
    if (!result.isSuccess())
        throw hostError(result);
    // An answer that is not a map converts to an empty one and clears the state, so only methods
    // that answer with a state belong here.
    const QVariantMap map = result.value().toMap();
    if (self)
        self->_update(map);
    co_return map;
}

// The entry for commands from outside: it waits until loading has ended, so they cannot overtake
// the first configuration. If the object is destroyed during the wait, the result is an empty map
// and nothing is sent.
QCoro::Task<QVariantMap> DesktopRadio::_call(QString method, QVariant argument) {
    QPointer<DesktopRadio> self(this);
    QCoro::Task<> waiting = ready();
    co_await waiting;
    if (!self)
        co_return QVariantMap();
    QCoro::Task<QVariantMap> invoking = _invoke(std::move(method), std::move(argument));
    QVariantMap map = co_await invoking;
    co_return map;
}

void DesktopRadio::_update(const QVariantMap &map) {
    // Compares the old state with the new map, so it has to run before _state is replaced.
    const bool becameActive = !pttActive() && isTrue(map, SerialKey::pttActive());
    _state = map;
    if (becameActive) {
        // Prefers the host's remaining time and otherwise takes the configured timeout: with 180
        // the display starts at 180 and shows 179 after the first tick. Further reports during the
        // same transmission do not restart the countdown.
        const QVariant remaining = map.value(SerialKey::txRemainingSeconds());
        _remaining =
            remaining.isValid() ? remaining.toInt() : _settings.value(SerialKey::timeoutSeconds()).toInt();
        _countdown->start(kCountdownMs);
    } else if (!pttActive()) {
        _countdown->stop();
        _remaining = 0;
    }
    Q_EMIT changed();
}

// Stops counting at 0 but does not end the transmission; the timer runs until _update sees the PTT
// inactive.
void DesktopRadio::_onCountdownTick() {
    if (_remaining > 0)
        --_remaining;
    Q_EMIT changed();
}

void DesktopRadio::_persist() {
    if (!_preferences)
        return;
    const QJsonObject object = QJsonObject::fromVariantMap(_settings);
    _preferences->setValue(kSettingsKey,
                           QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    _preferences->sync();
}

// Without an id the configured port is used. With one, the id is looked up in the last port list
// and a different port is saved first, because the connect call carries no port itself. A refusal
// by the host is thrown to the caller.
QCoro::Task<QVariantMap> DesktopRadio::connect(std::optional<int> deviceId) {
    QPointer<DesktopRadio> self(this);
    QCoro::Task<> waiting = ready();
    co_await waiting;
    if (!self)
        co_return QVariantMap();
    if (deviceId) {
        // An id has no meaning without a list, so one is fetched if none has been loaded yet.
        if (_ports.isEmpty()) {
            QCoro::Task<QVariantList> refreshing = refresh();
            co_await refreshing;
            if (!self)
                co_return QVariantMap();
        }
        QString name;
        bool found = false;
        for (const QVariant &entry : std::as_const(_ports)) {
            const QVariantMap port = entry.toMap();
            if (port.value(SerialKey::id()).toInt() == *deviceId) {
                name = port.value(SerialKey::name()).toString();
                found = true;
                break;
            }
        }
        if (!found)
            throw LiveStateError(portGoneText().toStdString());
        // save also configures the host, so it is skipped when the port is already the chosen one.
        if (name != _settings.value(SerialKey::port()).toString()) {
            QVariantMap changedSettings = _settings;
            changedSettings.insert(SerialKey::port(), name);
            QCoro::Task<> saving = save(changedSettings);
            co_await saving;
            if (!self)
                co_return QVariantMap();
        }
    }
    const QString connectMethod = SerialMethod::connect();
    QCoro::Task<QVariantMap> connecting = _invoke(connectMethod, QVariant());
    const QVariantMap result = co_await connecting;
    if (!self)
        co_return result;
    // Only a connection that really came up is remembered for the next start. A failed attempt
    // leaves the auto-connect choice as it was.
    if (isTrue(result, SerialKey::connected()) && _preferences) {
        _persist();
        _preferences->setValue(kAutoConnectKey, true);
        _preferences->sync();
    }
    co_return result;
}

// Turns auto-connect off only after the host has answered; if the call throws, the stored choice
// stays unchanged.
QCoro::Task<QVariantMap> DesktopRadio::disconnect() {
    QPointer<DesktopRadio> self(this);
    const QString method = SerialMethod::disconnect();
    QCoro::Task<QVariantMap> disconnecting = _call(method, QVariant());
    const QVariantMap state = co_await disconnecting;
    if (self && _preferences) {
        _preferences->setValue(kAutoConnectKey, false);
        _preferences->sync();
    }
    co_return state;
}

// The host has to accept the settings first. If it refuses, the exception leaves both _settings
// and the stored text as they were.
QCoro::Task<> DesktopRadio::save(QVariantMap settings) {
    QPointer<DesktopRadio> self(this);
    const QVariantMap merged = mergedOverDefaults(settings);
    const QString method = SerialMethod::configure();
    QCoro::Task<QVariantMap> configuring = _call(method, merged);
    co_await configuring;
    if (!self)
        co_return;
    _settings = merged;
    _persist();
    // _update has already emitted changed, but before _settings was replaced, so listeners need
    // this second signal to read the new values.
    Q_EMIT changed();
}

// Calls the channel directly because the answer is a list: _invoke would turn it into an empty map
// and wipe the state.
QCoro::Task<QVariantList> DesktopRadio::refresh() {
    QPointer<DesktopRadio> self(this);
    QCoro::Task<> waiting = ready();
    co_await waiting;
    if (!self)
        co_return QVariantList();
    QPointer<bridge::MethodChannel> channel = _channel;
    if (!channel)
        throw DesktopRadioError(QStringLiteral("unavailable"),
                                tr("The serial radio interface is not available."));
    const QString method = SerialMethod::ports();
    QCoro::Task<MethodResult> calling = channel->call(method, QVariant());
    const MethodResult result = co_await calling;
    if (!result.isSuccess())
        throw hostError(result);
    QVariantList ports;
    int id = 0;
    for (const QVariant &entry : result.value().toList()) {
        QVariantMap port = entry.toMap();
        // Ids are positions in this list, starting at 1: two ports get 1 and 2. The next refresh
        // may give the same id to another port, which is why the settings store the name.
        port.insert(SerialKey::id(), ++id);
        ports.append(port);
    }
    if (!self)
        co_return ports;
    _ports = ports;
    Q_EMIT changed();
    co_return ports;
}

QCoro::Task<QVariantMap> DesktopRadio::setPtt(bool active) {
    return _call(SerialMethod::setPtt(), pttArguments(active));
}

QCoro::Task<QVariantMap> DesktopRadio::testPtt(bool active) {
    return _call(SerialMethod::testPtt(), active);
}

QCoro::Task<QVariantMap> DesktopRadio::setCosMonitoring(bool enabled) {
    return _call(SerialMethod::setCosMonitoring(), enabled);
}

QCoro::Task<QVariantMap> DesktopRadio::getState() {
    return _call(SerialMethod::state(), QVariant());
}

// The callbacks go first, so events that still arrive are no longer passed on. The dispose call is
// sent without waiting for its answer. Clearing _ready lets later commands skip the wait, while
// coroutines already waiting hold their own copy of the latch.
void DesktopRadio::shutdown() {
    _callbacks.reset();
    if (_channel) {
        _channel->invokeMethod(SerialMethod::dispose(), QVariant());
        if (_handlerInstalled)
            _channel->setMethodCallHandler({});
    }
    _handlerInstalled = false;
    _ready.reset();
}

// For "COM3", the description "USB Serial" gives "USB Serial (COM3)", while "USB Serial (COM3)" is
// returned unchanged. An unlisted port, or one without a description of its own, is shown by its
// name.
QString DesktopRadio::portLabel(const QString &name) const {
    QString description;
    for (const QVariant &entry : _ports) {
        const QVariantMap port = entry.toMap();
        if (port.value(SerialKey::name()).toString() == name) {
            description = port.value(SerialKey::description()).toString();
            break;
        }
    }
    if (description.isEmpty() || description == name)
        return name;
    // Upper case on both sides, so a difference in case does not append the name twice.
    if (description.toUpper().contains(u'(' + name.toUpper() + u')'))
        return description;
    return description + QStringLiteral(" (") + name + u')';
}

// Stops only the countdown; releasing the host and the handler is done by shutdown.
void DesktopRadio::dispose() {
    _countdown->stop();
}

} // namespace ostrel
