/*
 * Switches how a transmission is triggered and keys the serial radio from reception.
 * configurePttTrigger settles the trigger that _handleRadioCos checks before it starts or stops a
 * press, while setRadioGatewayRts and _handleRadioDisconnected change the shared keyed-on-receive
 * flag in _trigger. The USB calls go through _usbRadio. Several coroutines hold a QPointer to the
 * gateway, because it can be destroyed while they are suspended, and they test it before touching
 * members again.
 */
#include "app/live/live_gateway.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <exception>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

// Only a real boolean counts: QVariant::toBool alone would also turn the number 1 or the text
// "true" into true.
bool isTrueIn(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString radioUnavailableText() {
    return QObject::tr("The serial radio interface is not available.");
}

} // namespace

// LivePlatformService does not include this interface, so support is found at run time. A missing
// one throws; the callers are coroutines, so the error reaches whoever awaits them.
UsbRadioService &LiveGateway::_usbRadio() const {
    auto *usb = dynamic_cast<UsbRadioService *>(_platform);
    if (!usb)
        throw LiveStateError(radioUnavailableText().toStdString());
    return *usb;
}

QCoro::Task<> LiveGateway::_setCosMonitoring(bool enabled) {
    auto *cos = dynamic_cast<RadioCosMonitoringService *>(_platform);
    if (!cos)
        co_return;
    try {
        QCoro::Task<> arming = cos->setCosMonitoring(enabled);
        co_await arming;
    } catch (const std::exception &error) {
        // No interface: there is no squelch to watch either.
        qCWarning(lcGateway) << "COS monitoring" << enabled << "not set:" << error.what();
    }
}

QCoro::Task<bool> LiveGateway::_enableVoxCapture() {
    if (_voxProvided) {
        QCoro::Task<bool> enabling = _vox->enable();
        const bool enabled = co_await enabling;
        co_return enabled;
    }
    QCoro::Task<bool> starting = _platform->startCapture();
    const bool started = co_await starting;
    co_return started;
}

QCoro::Task<bool> LiveGateway::configurePttTrigger(QString trigger) {
    if (trigger != "manual"_L1 && trigger != "vox"_L1 && trigger != "cos"_L1)
        co_return false;
    QPointer<LiveGateway> self(this);
    // Choosing the current trigger again ends here for "manual" or "cos" without a VOX preview.
    // For "vox", or while a preview is active, it goes on to enable capture once more.
    if (trigger == _trigger->receiveTrigger()) {
        if (trigger != "vox"_L1 && !_trigger->voxPreviewActive())
            co_return true;
    } else {
        // A press begun under the old trigger is ended first: after leaving "cos", for example,
        // _handleRadioCos returns early and would not stop it.
        if (_snapshot.transmitting() || _snapshot.queued() || _floor->triggerPttRequested())
            stopPtt();
        _voxDetector->cancelTimers();
        // Set before the first suspension, so a squelch event arriving during the awaits below is
        // judged by the new trigger.
        _trigger->setReceiveTrigger(trigger);
        if (trigger != "cos"_L1) {
            QCoro::Task<> disarming = _setCosMonitoring(false);
            co_await disarming;
            if (!self)
                co_return false;
        }
        if (trigger != "vox"_L1 && !_trigger->voxPreviewActive()) {
            _vox->disable();
            QCoro::Task<> stopping = _platform->stopCapture();
            co_await stopping;
            if (!self)
                co_return false;
            // Nothing measures the input any more: the meter must not freeze at the last level.
            if (_snapshot.voxLevelDb() != VoxDetector::kIdleLevelDb)
                _update(_snapshot.copyWith({.voxLevelDb = VoxDetector::kIdleLevelDb}));
            if (trigger == "cos"_L1) {
                QCoro::Task<> arming = _setCosMonitoring(true);
                co_await arming;
            }
            co_return true;
        }
    }
    QCoro::Task<bool> enabling = _enableVoxCapture();
    const bool enabled = co_await enabling;
    co_return enabled;
}

void LiveGateway::_handleRadioCos(bool active) {
    // The squelch state is recorded even when identification blocks keying or another trigger is
    // chosen; only the press depends on those.
    _trigger->setRadioCosActive(active);
    if (_identification->blocked() || _trigger->receiveTrigger() != "cos"_L1)
        return;
    if (active) {
        startPtt();
        return;
    }
    // A timed-out press counts too, so the squelch closing after a timeout still reaches stopPtt.
    if (_snapshot.transmitting() || _snapshot.queued() || _floor->triggerPttRequested() ||
        _snapshot.pttTimedOut())
        stopPtt();
}

void LiveGateway::_handleRadioDisconnected() {
    _trigger->setRadioKeyedOnReceive(false);
    _update(_snapshot.copyWith({.error = u"Radio interface disconnected. Radio PTT was released."_s}));
    if (_callbacks.onRadioAudioDisconnected)
        _callbacks.onRadioAudioDisconnected();
}

QCoro::Task<> LiveGateway::setRadioGatewayRts(bool enabled) {
    QPointer<LiveGateway> self(this);
    _trigger->setRadioKeyedOnReceive(enabled);
    QVariantMap state;
    QString failure;
    try {
        // The line is raised only if something is being received now. Enabling while idle sends
        // false, yet a reply with "connected" true still counts as success and leaves the flag
        // set.
        QCoro::Task<QVariantMap> keying = _platform->setRadioRts(enabled && _snapshot.receiving());
        state = co_await keying;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure.isEmpty() && (isTrueIn(state, u"connected"_s) || !enabled))
        co_return;
    // A failed release is dropped silently; only a failed enable takes the flag back and throws.
    if (!enabled)
        co_return;
    _trigger->setRadioKeyedOnReceive(false);
    if (failure.isEmpty()) {
        const QVariant error = state.value(u"error"_s);
        failure = error.typeId() == QMetaType::QString ? error.toString() : QString();
    }
    if (failure.isEmpty())
        failure = tr("USB serial adapter is not connected.");
    throw LiveStateError(failure.toStdString());
}

QCoro::Task<QVariantMap> LiveGateway::connectUsbRadio(std::optional<int> deviceId) {
    QPointer<LiveGateway> self(this);
    UsbRadioService &usb = _usbRadio();
    QCoro::Task<QVariantMap> connecting = usb.connectUsbRadio(deviceId);
    const QVariantMap state = co_await connecting;
    if (self && isTrueIn(state, QStringLiteral("connected"))) {
        QCoro::Task<> enabling = setRadioGatewayRts(true);
        co_await enabling;
    }
    co_return state;
}

QCoro::Task<QVariantMap> LiveGateway::restoreUsbRadio(bool isGatewayIdentity) {
    QPointer<LiveGateway> self(this);
    UsbRadioService &usb = _usbRadio();
    QCoro::Task<QVariantMap> reading = usb.getUsbRadioState();
    const QVariantMap state = co_await reading;
    // Keying resumes only for a gateway identity in a session not yet disposed; otherwise the
    // state is just returned.
    if (self && !_session.disposed() && isGatewayIdentity && isTrueIn(state, QStringLiteral("connected"))) {
        QCoro::Task<> enabling = setRadioGatewayRts(true);
        co_await enabling;
    }
    co_return state;
}

QCoro::Task<QVariantMap> LiveGateway::getUsbRadioState() {
    UsbRadioService &usb = _usbRadio();
    QCoro::Task<QVariantMap> reading = usb.getUsbRadioState();
    const QVariantMap state = co_await reading;
    co_return state;
}

QCoro::Task<QVariantList> LiveGateway::listUsbSerialDevices() {
    UsbRadioService &usb = _usbRadio();
    QCoro::Task<QVariantList> listing = usb.listUsbSerialDevices();
    const QVariantList ports = co_await listing;
    co_return ports;
}

} // namespace ostrel
