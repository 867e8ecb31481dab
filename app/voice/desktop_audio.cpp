/*
 * Talks to the audio host over a method channel: calls go out as named methods, and microphone
 * frames and errors come back as events for the callbacks. initialize() installs the event handler
 * and starts a setup that restores levels and devices; capture, playback and device calls wait for
 * it through the _setup latch. _binding, _captureRequest and _playbackCounter are raised when
 * older work becomes void, and coroutines compare their copy after a wait to see whether they
 * still count. Host failures mostly end up in the status message, while device selection and the
 * file dialogs throw.
 */
#include "app/voice/desktop_audio.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/core/system_texts.h"
#include "app/core/unhandled_error.h"

#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>

#include <cmath>

namespace ostrel {

using bridge::AudioChannel;
using bridge::AudioEvent;
using bridge::AudioKey;
using bridge::AudioMethod;
using bridge::MethodResult;

namespace {

// Falls back to the error code when the host sent no message, so the user does not see an empty
// reason.
QString hostErrorText(const MethodResult &result) {
    if (result.isMissingHandler())
        return DesktopAudio::bridgeUnavailableText();
    return result.message().isEmpty() ? result.code() : result.message();
}

QString setupFailureText(const MethodResult &result) {
    if (result.isMissingHandler())
        return DesktopAudio::bridgeUnavailableText();
    return systemText::audioSetupPrefix() + hostErrorText(result);
}

// A value that is not finite becomes full level here, whereas the alert code turns it into
// silence.
double clampLevel(double value) {
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0;
}

// The id of the entry of `list` whose name is `name`; -1 (the default device) when none.
int idForName(const QVariant &list, const QString &name) {
    // An empty name is also what _readName() gives when nothing usable is saved, so it must not
    // match an unnamed device.
    if (name.isEmpty())
        return -1;
    for (const QJsonObject &entry : json::maps(QJsonValue::fromVariant(list))) {
        qint64 id = 0;
        // An entry with the right name but no valid id is passed over and the search goes on. Of
        // several devices with the same name, the first usable one wins.
        if (json::str(entry.value(AudioKey::name())) == name &&
            json::parseInteger(entry.value(AudioKey::id()), &id) && id >= 0)
            return int(id);
    }
    return -1;
}

// Argument maps are built outside the coroutines: GCC 12 miscompiles braced
// lists and literals inside coroutine frames.
QVariant queueArguments(int sequence, const QByteArray &pcm) {
    return QVariantMap{{AudioKey::sequence(), sequence}, {AudioKey::pcm(), pcm}};
}

QVariant localQueueArguments(const QByteArray &pcm) {
    return QVariantMap{{AudioKey::pcm(), pcm}};
}

QVariantMap deviceIds(int inputId, int outputId) {
    return {{AudioKey::inputId(), inputId}, {AudioKey::outputId(), outputId}};
}

// The "startCapture" reply: whether capture runs, and its generation.
bool readStarted(const QVariant &reply, std::optional<int> *generation) {
    const QJsonObject map = QJsonObject::fromVariantMap(reply.toMap());
    qint64 value = 0;
    // If the reply has no integer generation, the optional is emptied. _isCurrentCapture() then
    // rejects the frames, even when the host says that capture has started.
    if (json::parseInteger(map.value(AudioKey::generation()), &value))
        *generation = int(value);
    else
        generation->reset();
    return json::isTrue(map.value(AudioKey::started()));
}

// One host call of a setup sequence; the steps run in list order, and the first failure ends the
// sequence.
struct RestoreStep {
    QString method;
    QVariant arguments;
};

// The restore: stop everything, set the levels, list the devices, select the saved ones.
QList<RestoreStep> restoreSteps(const QVariantMap &levels) {
    // The listing has to come before the selection. The last step carries no arguments because
    // _loadLevels() works out the ids from the listing's reply.
    return {{AudioMethod::stopCapture(), {}},
            {AudioMethod::stopPlayback(), {}},
            {AudioMethod::setLevels(), levels},
            {AudioMethod::devices(), {}},
            {AudioMethod::selectDevices(), {}}};
}

QList<RestoreStep> defaultSteps(const QVariantMap &levels) {
    // Needs no listing, since -1 stands for the default device in both directions.
    return {{AudioMethod::stopCapture(), {}},
            {AudioMethod::stopPlayback(), {}},
            {AudioMethod::setLevels(), levels},
            {AudioMethod::selectDevices(), deviceIds(-1, -1)}};
}

QString defaultsRestoredText() {
    return systemText::audioDefaultsRestored();
}

} // namespace

DesktopAudio::DesktopAudio(bridge::MethodChannel *channel, QSettings *settings, QObject *parent)
    : QObject(parent), _channel(channel), _settings(settings) {}

DesktopAudio::~DesktopAudio() {
    // The channel may outlive us: its handler must not call into a dead object.
    if (_channel && _handlerInstalled)
        _channel->setMethodCallHandler({});
}

QString DesktopAudio::bridgeUnavailableText() {
    return systemText::audioBridgeUnavailable();
}

QString DesktopAudio::microphoneNotStartedText() {
    return tr("The selected microphone could not be started. Check Audio settings.");
}

void DesktopAudio::_setStatus(const QString &message) {
    // Qt treats a null and an empty string as equal, so nullness is compared as well. Going from
    // an empty status to the null one that startCapture() sets therefore still counts as a change.
    if (message == _statusMessage && message.isNull() == _statusMessage.isNull())
        return;
    _statusMessage = message;
    Q_EMIT statusMessageChanged(_statusMessage);
}

QString DesktopAudio::_readName(QLatin1StringView key) const {
    if (!_settings)
        return {};
    const QVariant value = _settings->value(key);
    // A stored value of another type counts as no name, which leads to the default device.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

double DesktopAudio::_readLevel(QLatin1StringView key) const {
    if (!_settings)
        return 1.0;
    bool ok = false;
    const double value = _settings->value(key).toDouble(&ok);
    // A missing or unreadable setting gives full level; a stored 1.7 is clamped to 1.0.
    return ok ? clampLevel(value) : 1.0;
}

QVariantMap DesktopAudio::_levelsArguments() const {
    return {{AudioKey::speaker(), _speakerLevel}, {AudioKey::microphone(), _microphoneLevel}};
}

// Raising the counters voids coroutines still waiting from an earlier binding. The returned number
// is what dispose() needs to recognise its caller.
int DesktopAudio::initialize(LivePlatformCallbacks callbacks) {
    ++_binding;
    ++_captureRequest;
    ++_playbackCounter;
    _capturing = false;
    _captureGeneration.reset();
    _callbacks = std::move(callbacks);
    bridge::MethodTable events;
    events
        .on(AudioEvent::microphoneFrame(),
            [this](const QVariant &arguments, bridge::MethodReply reply) {
                _handleMicrophoneFrame(arguments);
                // The host gets a success reply even when the frame was dropped.
                reply(MethodResult::success());
            })
        .on(AudioEvent::microphoneError(), [this](const QVariant &arguments, bridge::MethodReply reply) {
            _handleMicrophoneError(arguments);
            reply(MethodResult::success());
        });
    _channel->setMethodTable(std::move(events));
    _handlerInstalled = true;
    // Each setup has its own latch, stored before the setup runs so that calls arriving meanwhile
    // wait for this one. Waiters on an earlier latch are released by the setup that owns it.
    const Latch setup;
    _setup = setup;
    runDetached(_runSetup(_binding, setup), "Audio setup");
    return _binding;
}

QCoro::Task<> DesktopAudio::_runSetup(int binding, Latch done) {
    // Released even when superseded or failed, so nobody waits forever on an old setup.
    const auto release = qScopeGuard([done] { done.release(); });
    // The guard above holds a copy of the latch and not `this`, so it also releases the waiters
    // when the object is destroyed during this wait.
    co_await _loadLevels(binding);
}

// Sends the restore steps one by one and falls back to the default devices at the first failure.
// The levels are read before the first host call, so getLevels() has them even if the host
// refuses.
QCoro::Task<> DesktopAudio::_loadLevels(int binding) {
    QPointer<DesktopAudio> self(this);
    _speakerLevel = _readLevel(kSpeakerKey);
    _microphoneLevel = _readLevel(kMicrophoneKey);

    const QList<RestoreStep> steps = restoreSteps(_levelsArguments());
    MethodResult failure;
    bool failed = false;
    QVariantMap devices;
    for (const RestoreStep &step : steps) {
        // The saved names can be turned into ids only now, with the device list from the preceding
        // step.
        const QVariant arguments = step.method == AudioMethod::selectDevices()
                                       ? QVariant(_restoredDeviceIds(devices))
                                       : step.arguments;
        const MethodResult result = co_await _channel->call(step.method, arguments);
        // Destroyed, or replaced by a newer initialize(): that setup does its own restore, so this
        // one ends without touching the status.
        if (!self || _binding != binding)
            co_return;
        if (!result.isSuccess()) {
            failure = result;
            failed = true;
            break;
        }
        if (step.method == AudioMethod::devices())
            devices = result.value().toMap();
    }
    if (!failed)
        co_return;

    _setStatus(setupFailureText(failure));
    qCWarning(lcAudio) << "audio setup failed:" << _statusMessage;
    // Without a handler on the other side the default steps would fail in the same way.
    if (failure.isMissingHandler())
        co_return;
    co_await _restoreDefaults(binding);
}

// Ids are looked up afresh from the saved names. If the saved microphone is unplugged but the
// speaker is found with id 3, the result is input -1 and output 3.
QVariantMap DesktopAudio::_restoredDeviceIds(const QVariantMap &devices) const {
    const int inputId = idForName(devices.value(AudioKey::inputs()), _readName(kInputNameKey));
    const int outputId = idForName(devices.value(AudioKey::outputs()), _readName(kOutputNameKey));
    return deviceIds(inputId, outputId);
}

// After a failed restore: the default devices, if the host will take them.
QCoro::Task<bool> DesktopAudio::_restoreDefaults(int binding) {
    QPointer<DesktopAudio> self(this);
    const QList<RestoreStep> steps = defaultSteps(_levelsArguments());
    for (const RestoreStep &step : steps) {
        const MethodResult result = co_await _channel->call(step.method, step.arguments);
        if (!self || _binding != binding)
            co_return false;
        if (!result.isSuccess()) {
            _setStatus(setupFailureText(result));
            co_return false;
        }
    }
    // Replaces the failure text set by _loadLevels(). The saved device names stay in the settings,
    // so the next initialize() tries them again.
    _setStatus(defaultsRestoredText());
    co_return true;
}

QCoro::Task<> DesktopAudio::_waitForSetup() {
    // Without a latch, before initialize() or after dispose(), this returns at once. The object
    // may be gone after the wait, so callers check their own pointer.
    if (_setup)
        co_await _setup->wait();
}

QCoro::Task<> DesktopAudio::_waitForDeviceChange() {
    QPointer<DesktopAudio> self(this);
    // A loop, because another change can begin before this waiter resumes. `self` is tested first
    // on each round, as the object may have been destroyed meanwhile.
    while (self && _deviceChange && !_deviceChange->isReleased())
        co_await _deviceChange->wait();
}

// Whether an event belongs to the capture that runs now.
bool DesktopAudio::_isCurrentCapture(const QVariantMap &event) const {
    qint64 generation = 0;
    // An event left over from an earlier capture carries an older number: with capture 5 running,
    // a frame marked 4 is ignored. An event without a number is ignored too.
    return _capturing && _captureGeneration &&
           json::parseInteger(QJsonValue::fromVariant(event.value(AudioKey::generation())), &generation) &&
           generation == *_captureGeneration;
}

void DesktopAudio::_handleMicrophoneFrame(const QVariant &arguments) {
    const QVariantMap map = arguments.toMap();
    const QVariant pcm = map.value(AudioKey::pcm());
    if (_isCurrentCapture(map) && pcm.typeId() == QMetaType::QByteArray &&
        pcm.toByteArray().size() == AudioChannel::kFrameBytes && _callbacks && _callbacks->microphoneFrame) {
        // Called through a copy, because the callback may call dispose() or initialize(), which
        // would destroy the stored function while it runs.
        const auto deliver = _callbacks->microphoneFrame;
        deliver(pcm.toByteArray());
    }
}

void DesktopAudio::_handleMicrophoneError(const QVariant &arguments) {
    const QVariantMap map = arguments.toMap();
    if (!_isCurrentCapture(map))
        return;
    // Cleared before the status signal and the callback, so listeners already see capture as
    // stopped and may start it again. Further events of this capture are then ignored.
    _capturing = false;
    _captureGeneration.reset();
    const QVariant message = map.value(AudioKey::message());
    // A message that is not a string clears the status to null.
    _setStatus(message.typeId() == QMetaType::QString ? message.toString() : QString());
    qCWarning(lcAudio) << "capture stopped by the host:" << _statusMessage;
    if (_callbacks && _callbacks->captureStopped) {
        const auto stopped = _callbacks->captureStopped;
        stopped();
    }
}

// Starts and stops share one request number, so a reply is applied only if no later start or stop
// was made. False can therefore mean superseded as well as refused.
QCoro::Task<bool> DesktopAudio::startCapture() {
    QPointer<DesktopAudio> self(this);
    const int request = ++_captureRequest;
    co_await _waitForSetup();
    if (!self || request != _captureRequest)
        co_return false;
    const MethodResult result = co_await _channel->call(AudioMethod::startCapture());
    if (!self || request != _captureRequest)
        co_return false;
    if (!result.isSuccess()) {
        _setStatus(hostErrorText(result));
        co_return false;
    }
    // The host can answer successfully and still report that capture did not start. The result is
    // then false and the status keeps its text.
    _capturing = readStarted(result.value(), &_captureGeneration);
    if (_capturing)
        _setStatus(QString());
    co_return _capturing;
}

QCoro::Task<> DesktopAudio::stopCapture() {
    QPointer<DesktopAudio> self(this);
    // Makes a startCapture() that is still waiting give up and return false.
    ++_captureRequest;
    const int binding = _binding;
    // Late frames of the stopped capture are dropped from here on.
    _capturing = false;
    _captureGeneration.reset();
    co_await _waitForSetup();
    // After a new initialize() this stop is out of date. The new setup sends its own stop first,
    // and a late one could end a capture begun after it.
    if (!self || binding != _binding)
        co_return;
    co_await _channel->call(AudioMethod::stopCapture());
}

QCoro::Task<> DesktopAudio::queuePcm(int sequence, QByteArray pcm) {
    QPointer<DesktopAudio> self(this);
    // Taken before the waits, so a reset or stop during them drops this audio. If selectDevices()
    // raises the counter from 7 to 8, a frame that noted 7 is discarded, while one arriving later
    // with 8 waits and goes to the new device.
    const int counter = _playbackCounter;
    co_await _waitForSetup();
    if (!self)
        co_return;
    co_await _waitForDeviceChange();
    if (!self || counter != _playbackCounter)
        co_return;
    const QVariant arguments = queueArguments(sequence, pcm);
    const MethodResult result = co_await _channel->call(AudioMethod::queuePcm(), arguments);
    if (self && !result.isSuccess())
        _setStatus(hostErrorText(result));
}

// Unlike queuePcm(), this sends no sequence number and ignores _playbackCounter. Instead
// `stillWanted` is asked after the waits, just before sending; an empty function means the audio
// is still wanted.
QCoro::Task<> DesktopAudio::queueLocalPcm(QByteArray pcm, std::function<bool()> stillWanted) {
    QPointer<DesktopAudio> self(this);
    co_await _waitForSetup();
    if (!self)
        co_return;
    co_await _waitForDeviceChange();
    if (!self || (stillWanted && !stillWanted()))
        co_return;
    const QVariant arguments = localQueueArguments(pcm);
    const MethodResult result = co_await _channel->call(AudioMethod::queuePcm(), arguments);
    if (self && !result.isSuccess())
        _setStatus(hostErrorText(result));
}

QCoro::Task<> DesktopAudio::resetPlayback() {
    QPointer<DesktopAudio> self(this);
    // Raised before the wait, so that PCM already held back by setup is dropped and not played
    // after the reset.
    ++_playbackCounter;
    co_await _waitForSetup();
    if (!self)
        co_return;
    co_await _channel->call(AudioMethod::resetPlayback());
}

QCoro::Task<> DesktopAudio::stopPlayback() {
    QPointer<DesktopAudio> self(this);
    ++_playbackCounter;
    co_await _waitForSetup();
    if (!self)
        co_return;
    co_await _channel->call(AudioMethod::stopPlayback());
}

// The answer is whether the host reports an input device; a failed call counts as no and sets the
// status.
QCoro::Task<bool> DesktopAudio::requestPermission() {
    QPointer<DesktopAudio> self(this);
    co_await _waitForSetup();
    if (!self)
        co_return false;
    const MethodResult result = co_await _channel->call(AudioMethod::hasInputDevice());
    if (!self)
        co_return false;
    if (!result.isSuccess()) {
        _setStatus(hostErrorText(result));
        co_return false;
    }
    co_return json::isTrue(QJsonValue::fromVariant(result.value()));
}

QCoro::Task<QVariantMap> DesktopAudio::getLevels() {
    QPointer<DesktopAudio> self(this);
    co_await _waitForSetup();
    if (!self)
        co_return QVariantMap{};
    // Answered from our own fields, without a host call, so it also works when setup failed.
    co_return _levelsArguments();
}

QCoro::Task<> DesktopAudio::setLevels(double microphone, double speaker) {
    QPointer<DesktopAudio> self(this);
    // Clamped, kept and saved before waiting, so the choice survives even if the host call fails.
    // A microphone value of 1.4 is stored as 1.0.
    _microphoneLevel = clampLevel(microphone);
    _speakerLevel = clampLevel(speaker);
    if (_settings) {
        _settings->setValue(kSpeakerKey, _speakerLevel);
        _settings->setValue(kMicrophoneKey, _microphoneLevel);
    }
    co_await _waitForSetup();
    if (!self)
        co_return;
    // Built after the wait: if two calls wait for setup together, both send the newest levels and
    // the older ones cannot win.
    const QVariant arguments = _levelsArguments();
    const MethodResult result = co_await _channel->call(AudioMethod::setLevels(), arguments);
    if (self && !result.isSuccess())
        _setStatus(hostErrorText(result));
}

QCoro::Task<QVariantMap> DesktopAudio::devices() {
    return _callForMap(AudioMethod::devices());
}

QCoro::Task<QVariantMap> DesktopAudio::diagnostics() {
    return _callForMap(AudioMethod::diagnostics());
}

// Does not wait for setup, as the dialog needs no restored devices. Errors are thrown to the
// awaiting caller and leave the status alone; a reply that is not a non-empty string gives
// nothing.
QCoro::Task<std::optional<QString>> DesktopAudio::saveAudioFile(QString name) {
    if (!_channel)
        throw DesktopAudioError(bridgeUnavailableText());
    QVariantMap arguments;
    if (!name.isEmpty())
        arguments.insert(AudioKey::name(), name);
    // The channel may outlive this client while the dialog is open.
    QPointer<bridge::MethodChannel> channel = _channel;
    const MethodResult result = co_await channel->call(AudioMethod::saveAudioFile(), arguments);
    // From here on just the result and static helpers are used, no members, since this object may
    // be gone.
    if (!result.isSuccess())
        throw DesktopAudioError(hostErrorText(result));
    if (result.value().typeId() != QMetaType::QString || result.value().toString().isEmpty())
        co_return std::nullopt;
    co_return result.value().toString();
}

QCoro::Task<std::optional<QString>> DesktopAudio::chooseAudioFile() {
    if (!_channel)
        throw DesktopAudioError(bridgeUnavailableText());
    QPointer<bridge::MethodChannel> channel = _channel;
    const QString method = AudioMethod::chooseAudioFile();
    const MethodResult result = co_await channel->call(method);
    if (!result.isSuccess())
        throw DesktopAudioError(hostErrorText(result));
    if (result.value().typeId() != QMetaType::QString || result.value().toString().isEmpty())
        co_return std::nullopt;
    co_return result.value().toString();
}

// Takes the method name by value because it is used after a wait. An empty map can mean a failed
// call, whose reason is then in the status, as well as an empty reply.
QCoro::Task<QVariantMap> DesktopAudio::_callForMap(QString method) {
    QPointer<DesktopAudio> self(this);
    co_await _waitForSetup();
    if (!self)
        co_return QVariantMap{};
    const MethodResult result = co_await _channel->call(method);
    if (!self)
        co_return QVariantMap{};
    if (!result.isSuccess()) {
        _setStatus(hostErrorText(result));
        co_return QVariantMap{};
    }
    co_return result.value().toMap();
}

// Waits its turn, stops capture and playback, switches, saves the names and restarts a capture
// that was running. Errors are thrown only at the end, after that restart.
QCoro::Task<> DesktopAudio::selectDevices(int inputId, int outputId, QString inputName, QString outputName) {
    QPointer<DesktopAudio> self(this);
    // One change at a time; queued PCM waits for it too.
    co_await _waitForDeviceChange();
    if (!self)
        co_return;
    const Latch change;
    _deviceChange = change;
    // Runs on each way out, including a throw, so waiters are not left hanging. The member is
    // reset before the release so that resumed waiters find no change in progress, and only if it
    // is still this change's latch.
    const auto endChange = qScopeGuard([self, change] {
        if (self && self->_deviceChange == change)
            self->_deviceChange.reset();
        change.release();
    });

    co_await _waitForSetup();
    if (!self)
        co_return;
    const bool wasCapturing = _capturing;
    if (wasCapturing) {
        co_await stopCapture();
        if (!self)
            co_return;
    }
    // Read after our own stopCapture(), which raises it. If that made it 6 and the user stops
    // capture during the switch, it becomes 7 and the microphone is not restarted below.
    const int request = _captureRequest;
    const int binding = _binding;
    co_await stopPlayback();
    if (!self)
        co_return;
    const QVariant ids = deviceIds(inputId, outputId);
    const MethodResult result = co_await _channel->call(AudioMethod::selectDevices(), ids);
    if (!self)
        co_return;
    // Names are saved, not ids, because the next setup finds the devices by name.
    if (result.isSuccess() && _settings) {
        // The host now uses these devices: remember them even if the microphone fails below.
        _settings->setValue(kInputNameKey, inputName);
        _settings->setValue(kOutputNameKey, outputName);
    }

    bool restarted = true;
    // Tried even when the host refused the devices, so that a failed change does not leave the
    // microphone off.
    if (wasCapturing && request == _captureRequest && binding == _binding) {
        restarted = co_await startCapture();
        if (!self)
            co_return;
    }
    // When both steps failed, the refused selection is the error reported.
    if (!result.isSuccess())
        throw DesktopAudioError(hostErrorText(result));
    if (!restarted)
        throw DesktopAudioError(microphoneNotStartedText());
}

QCoro::Task<> DesktopAudio::dispose(int binding) {
    QPointer<DesktopAudio> self(this);
    // A caller from an earlier binding must not shut down its successor: once initialize() has
    // returned 2, dispose(1) does nothing.
    if (binding != _binding)
        co_return;
    ++_captureRequest;
    ++_playbackCounter;
    _capturing = false;
    _captureGeneration.reset();
    // Dropped before the wait, so no more callbacks are made while setup finishes.
    _callbacks.reset();
    co_await _waitForSetup();
    if (!self || binding != _binding)
        co_return;
    co_await _channel->call(AudioMethod::dispose());
    // If initialize() ran during the call, the handler now belongs to the new binding and has to
    // stay.
    if (!self || binding != _binding)
        co_return;
    _channel->setMethodCallHandler({});
    _handlerInstalled = false;
    // Without the latch, later calls go straight to the channel instead of waiting for a setup.
    _setup.reset();
}

} // namespace ostrel
