/*
 * Runs the receive trigger, the serial connection and the Radio TX switch as coroutines that ask
 * the gateway and report through changed and notice. _loadRadioControls restores the stored
 * trigger and then the radio; later choices pass through _selectPttTrigger, _applyTrigger and
 * _editTrigger. Both "cos" and switching Radio TX on go through _ensureUsbRadioConnected first. A
 * wait can outlast the object or the screen, so members are used after a co_await once a QPointer
 * to this and _mounted have been checked.
 */
#include "app/screens/home_radio_controls.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway.h"
#include "app/radio/desktop_radio.h"

#include <QScopeGuard>
#include <QSettings>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

bool isTrigger(const QString &trigger) {
    return trigger == "manual"_L1 || trigger == "vox"_L1 || trigger == "cos"_L1;
}

// QVariant would convert a number 1 or a text such as "yes" to true. The type check makes anything
// but a real bool, a missing key included, read as false.
bool isTrueIn(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Holds no pointer to the controls, so the request can finish after they are gone. The gateway is
// used without a check, so the caller has to test it first.
QCoro::Task<> fallBackToManual(QPointer<LiveGateway> gateway) {
    const QString manual = QStringLiteral("manual");
    QCoro::Task<bool> configuring = gateway->configurePttTrigger(manual);
    co_await configuring;
}

QString textIn(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The panel's Radio TX switch, for as long as the home's controls exist.
QCoro::Task<> switchRadioTx(QPointer<HomeRadioControls> controls, bool enabled) {
    // The panel may flip its switch after the controls were destroyed; the task then ends with
    // nothing done.
    if (!controls)
        co_return;
    QCoro::Task<> switching = controls->_setRadioGatewayEnabled(enabled);
    co_await switching;
}

} // namespace

HomeRadioControls::HomeRadioControls(Environment environment, QObject *parent)
    : QObject(parent), _environment(std::move(environment)), _gateway(_environment.gateway),
      _radio(_environment.radio) {
    if (_radio)
        connect(_radio, &DesktopRadio::changed, this, &HomeRadioControls::_desktopRadioChanged);
}

QString HomeRadioControls::voxPermissionText() {
    return tr("Microphone permission is required for VOX.");
}
QString HomeRadioControls::noPortsText() {
    return tr("Connect a compatible USB serial adapter.");
}
QString HomeRadioControls::connectFailedText() {
    return tr("USB connection failed.");
}
QString HomeRadioControls::notGatewayIdentityText() {
    return tr(
        "Radio TX Control is available only with a -L Link or -R Repeater identity. Switch to your -L or "
        "-R identity first.");
}
QString HomeRadioControls::disconnectedNotice() {
    return tr("Serial radio interface disconnected. Radio PTT was released.");
}
QString HomeRadioControls::radioTxNotice(bool enabled, const QString &port) {
    if (!enabled)
        return tr("Radio TX disabled.");
    return port.isEmpty() ? tr("Radio TX enabled.") : tr("Radio TX enabled on %1.").arg(port);
}

bool HomeRadioControls::_isGatewayIdentity() const {
    // With no callback set the station counts as personal: "cos" is not offered and
    // _toggleRadioGateway answers with a notice.
    return _environment.isGatewayIdentity && _environment.isGatewayIdentity();
}

QStringList HomeRadioControls::offeredTriggers() const {
    QStringList triggers{u"manual"_s, u"vox"_s};
    if (_isGatewayIdentity())
        triggers << u"cos"_s;
    return triggers;
}

void HomeRadioControls::_storeTrigger(const QString &trigger) {
    if (!_environment.preferences)
        return;
    _environment.preferences->setValue(kTriggerKey, trigger);
    // Writes the value out now instead of leaving it to QSettings' own later sync.
    _environment.preferences->sync();
}

// An empty map, as a failed restore or connect leaves it, shows as disconnected without a port
// name. Radio TX is read from the gateway and does not depend on the map.
void HomeRadioControls::_showRadioState(const QVariantMap &state) {
    _usbConnected = isTrueIn(state, u"connected"_s);
    _portName = textIn(state, u"name"_s);
    _radioTxEnabled = _gateway && _gateway->radioGatewayEnabled();
    Q_EMIT changed();
}

QCoro::Task<> HomeRadioControls::_loadRadioControls() {
    QPointer<HomeRadioControls> self(this);
    // Comes before configurePttTrigger below, so that a stored "vox" starts with this station's
    // values.
    if (_environment.loadVoxSettings)
        _environment.loadVoxSettings();
    QString trigger = u"manual"_s;
    if (_environment.preferences)
        trigger = _environment.preferences->value(kTriggerKey, u"manual"_s).toString();
    // Read once, so the trigger check and restoreUsbRadio judge the same identity even if it
    // changes during the wait between them.
    const bool gatewayIdentity = _isGatewayIdentity();
    // The stored value stays as it is; this station only starts from "manual".
    if (!isTrigger(trigger) || (trigger == "cos"_L1 && !gatewayIdentity))
        trigger = u"manual"_s;
    // The home shows the trigger before the gateway has answered; without a gateway, loading ends
    // with this.
    _trigger = trigger;
    Q_EMIT changed();
    if (!_gateway)
        co_return;
    // GCC 12 mishandles temporaries inside co_await expressions: every awaited
    // task in this file is named first.
    QPointer<LiveGateway> gateway = _gateway;
    QCoro::Task<bool> configuring = gateway->configurePttTrigger(trigger);
    co_await configuring;
    if (!self || !_mounted || !gateway)
        co_return;
    // Stays empty when the restore throws, so the load goes on and shows a disconnected radio.
    QVariantMap state;
    try {
        QCoro::Task<QVariantMap> restoring = gateway->restoreUsbRadio(gatewayIdentity);
        state = co_await restoring;
    } catch (const std::exception &error) {
        qCWarning(lcGateway) << "Radio state not restored:" << error.what();
    }
    if (!self || !_mounted)
        co_return;
    _showRadioState(state);
    // Hands the radio's timeout to the gateway once, without waiting for a change signal from the
    // radio.
    _desktopRadioChanged();
}

QCoro::Task<> HomeRadioControls::_selectPttTrigger() {
    // _choosing stops a second request from opening another chooser while the first still waits.
    if (_choosing || !_environment.chooseTrigger)
        co_return;
    QPointer<HomeRadioControls> self(this);
    _choosing = true;
    // Runs at each co_return below and on an exception, so the chooser can be opened again later.
    // The pointer covers a wait that ended after the controls were destroyed.
    const auto reset = qScopeGuard([self] {
        if (self)
            self->_choosing = false;
    });
    // After the settings behind "Edit" close, the chooser opens again.
    for (;;) {
        if (_environment.releaseManualPtt)
            _environment.releaseManualPtt();
        const QStringList offered = offeredTriggers();
        const QString current = _trigger;
        QCoro::Task<QString> choosing = _environment.chooseTrigger(offered, current);
        const QString answer = co_await choosing;
        if (!self || !_mounted || answer.isEmpty())
            co_return;
        QString edit;
        // "edit:vox" opens the settings of "vox" without switching to it, a different trigger on
        // offer is applied, and the current one is left alone. The offer is worked out again
        // because the identity may have changed while the chooser was open.
        if (answer.startsWith("edit:"_L1)) {
            edit = answer.mid(5);
        } else if (offeredTriggers().contains(answer) && answer != _trigger) {
            QCoro::Task<bool> applying = _applyTrigger(answer);
            const bool applied = co_await applying;
            if (!self || !_mounted || !applied)
                co_return;
        }
        // VOX needs its thresholds set, whether it was chosen now or already.
        if (edit.isEmpty() && answer == "vox"_L1)
            edit = answer;
        // A plain choice of "manual" or "cos" is finished here; "vox" goes on to its settings and
        // then round the loop to the chooser.
        if (edit.isEmpty())
            co_return;
        QCoro::Task<bool> editing = _editTrigger(edit);
        const bool edited = co_await editing;
        if (!self || !_mounted || !edited)
            co_return;
    }
}

// Works in the order radio, gateway, store, screen, so a failure at an early step leaves the
// stored and the shown trigger as they were. "cos" needs a serial connection before the gateway is
// asked.
QCoro::Task<bool> HomeRadioControls::_applyTrigger(QString answer) {
    QPointer<HomeRadioControls> self(this);
    if (answer == "cos"_L1) {
        QCoro::Task<bool> ensuring = _ensureUsbRadioConnected();
        const bool connected = co_await ensuring;
        if (!self || !_mounted || !connected)
            co_return false;
    }
    QPointer<LiveGateway> gateway = _gateway;
    if (!gateway)
        co_return false;
    QCoro::Task<bool> configuring = gateway->configurePttTrigger(answer);
    const bool configured = co_await configuring;
    if (!self || !_mounted)
        co_return false;
    if (!configured) {
        // A receiver of this signal may destroy the controls, which is why the pointers are tested
        // again below.
        Q_EMIT notice(voxPermissionText());
        // The gateway took "vox" all the same and keeps retrying the capture: left
        // there, it would key the channel later while this screen shows the old trigger.
        if (self && gateway) {
            // _trigger has not changed yet: after a refused "vox" chosen from "manual", the
            // gateway is given "manual" again.
            const QString shown = _trigger;
            QCoro::Task<bool> restoring = gateway->configurePttTrigger(shown);
            co_await restoring;
        }
        co_return false;
    }
    _storeTrigger(answer);
    _trigger = answer;
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<bool> HomeRadioControls::_editTrigger(QString trigger) {
    if (trigger == "cos"_L1) {
        // The receive settings for "cos" are a section of the radio panel, not a sheet of their
        // own.
        QCoro::Task<> showing = _showRadioMode(QString(radio_panel::kRxSection));
        co_await showing;
        co_return true;
    }
    // A copy in the coroutine's frame, so the callback and its captures last through the wait even
    // if the controls go first. It stays empty for an unknown trigger, which ends the chooser
    // loop.
    std::function<QCoro::Task<>()> show;
    if (trigger == "manual"_L1)
        show = _environment.showManualPttSettings;
    else if (trigger == "vox"_L1)
        show = _environment.showVoxSettings;
    if (!show)
        co_return false;
    QCoro::Task<> showing = show();
    co_await showing;
    co_return true;
}

// Returns at once if a connection is already shown; otherwise it lists the ports, settles on one
// and connects. A single port is taken without asking, several need choosePort. A dismissed picker
// ends quietly, while an empty list, a failed listing or a failed connection gives a notice.
QCoro::Task<bool> HomeRadioControls::_ensureUsbRadioConnected() {
    if (_usbConnected)
        co_return true;
    QPointer<HomeRadioControls> self(this);
    QPointer<LiveGateway> gateway = _gateway;
    if (!gateway)
        co_return false;
    QVariantList ports;
    // Keeps the exception's text until the checks after the wait, so nothing is emitted once the
    // home is unmounted.
    QString failure;
    try {
        QCoro::Task<QVariantList> listing = gateway->listUsbSerialDevices();
        ports = co_await listing;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || !_mounted)
        co_return false;
    if (!failure.isEmpty() || ports.isEmpty()) {
        Q_EMIT notice(failure.isEmpty() ? noPortsText() : failure);
        co_return false;
    }
    std::optional<int> id;
    if (ports.size() == 1) {
        id = ports.first().toMap().value(u"id"_s).toInt();
    } else if (_environment.choosePort) {
        QCoro::Task<std::optional<int>> choosing = _environment.choosePort(ports);
        id = co_await choosing;
        if (!self || !_mounted)
            co_return false;
    }
    if (!id)
        co_return false;
    QVariantMap state;
    try {
        QCoro::Task<QVariantMap> connecting = gateway->connectUsbRadio(*id);
        state = co_await connecting;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || !_mounted)
        co_return false;
    _showRadioState(state);
    if (!_usbConnected) {
        // The exception's text comes first, then the "error" entry of the state, then the general
        // text.
        QString shown = failure.isEmpty() ? textIn(state, u"error"_s) : failure;
        Q_EMIT notice(shown.isEmpty() ? connectFailedText() : shown);
    }
    co_return _usbConnected;
}

// Switching on needs a serial connection first. Switching off skips that step, so the gateway can
// be told to stop even when the radio shows as disconnected.
QCoro::Task<> HomeRadioControls::_setRadioGatewayEnabled(bool enabled) {
    QPointer<HomeRadioControls> self(this);
    if (enabled) {
        QCoro::Task<bool> ensuring = _ensureUsbRadioConnected();
        const bool connected = co_await ensuring;
        if (!self || !_mounted || !connected)
            co_return;
    }
    QPointer<LiveGateway> gateway = _gateway;
    if (!gateway)
        co_return;
    // A LiveStateError ends up as the notice; an exception of another type passes on to whoever
    // awaits this task.
    QString failure;
    try {
        QCoro::Task<> switching = gateway->setRadioGatewayRts(enabled);
        co_await switching;
    } catch (const LiveStateError &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || !_mounted)
        co_return;
    // Shows what the gateway reports, not what was asked for, so a refused change leaves the
    // switch at the real state.
    _radioTxEnabled = gateway && gateway->radioGatewayEnabled();
    Q_EMIT changed();
    Q_EMIT notice(failure.isEmpty() ? radioTxNotice(enabled, _portName) : failure);
}

void HomeRadioControls::_toggleRadioGateway() {
    if (!_isGatewayIdentity()) {
        Q_EMIT notice(notGatewayIdentityText());
        return;
    }
    runDetached(_showRadioMode(QString(radio_panel::kTxSection)), "Opening Radio TX Control");
}

QCoro::Task<> HomeRadioControls::_showRadioMode(QString initialSection) {
    if (!_environment.showRadioPanel || !_mounted)
        co_return;
    QCoro::Task<> showing = _environment.showRadioPanel(_radioPanelEnvironment(initialSection));
    co_await showing;
}

RadioTxControlPanel::Environment HomeRadioControls::_radioPanelEnvironment(const QString &initialSection) {
    // The callbacks hold this pointer instead of the object itself, since the panel may call them
    // after the controls are gone.
    QPointer<HomeRadioControls> self(this);
    RadioTxControlPanel::Environment panel;
    panel.gateway = _gateway;
    panel.radio = _radio;
    panel.initialSection = initialSection;
    panel.owner = this;
    panel.setRadioTxEnabled = [self](bool enabled) { return switchRadioTx(self, enabled); };
    panel.onChanged = [self] {
        if (self)
            self->_radioPanelChanged();
    };
    panel.storeTrigger = [self](const QString &trigger) {
        if (self)
            self->_storeTrigger(trigger);
    };
    return panel;
}

void HomeRadioControls::_radioPanelChanged() {
    if (!_mounted)
        return;
    // The panel is given the gateway and the radio directly, so the trigger and the connection are
    // read back from them.
    if (_gateway)
        _trigger = _gateway->receiveTrigger().receiveTrigger();
    _showRadioState(_radio ? _radio->state() : QVariantMap());
}

void HomeRadioControls::_handleRadioAudioDisconnected() {
    if (!_mounted)
        return;
    // "cos" depends on the serial interface, so its loss moves the gateway, the stored value and
    // the display to "manual". "vox" and "manual" carry on. The gateway request is detached
    // because this method does not wait.
    if (_trigger == "cos"_L1) {
        if (_gateway)
            runDetached(fallBackToManual(_gateway), "Falling back to the manual trigger");
        _storeTrigger(u"manual"_s);
        _trigger = u"manual"_s;
    }
    _usbConnected = false;
    _portName.clear();
    _radioTxEnabled = false;
    Q_EMIT changed();
    Q_EMIT notice(disconnectedNotice());
}

void HomeRadioControls::_desktopRadioChanged() {
    if (!_mounted || !_gateway || !_radio)
        return;
    // A missing "timeoutSeconds" reads as 0.
    _gateway->configurePttTimeout(_radio->settings().value(u"timeoutSeconds"_s).toInt());
}

} // namespace ostrel
