/*
 * Shows the serial PTT and COS controls and runs their actions as coroutines. User input arrives
 * as signals from the two sections, changes the panel's fields or starts an action, and _render
 * pushes a fresh PanelView back into both sections. Serial and trigger actions pass through
 * _action, where _busy admits one at a time and a thrown error becomes the error line. The PTT
 * test stays outside that gate and relies on _testing and the _testRun counter. Since the panel
 * can be deleted during an await, the coroutines keep QPointers and copies and check them before
 * touching members again.
 */
#include "app/screens/radio_tx_control_panel.h"

#include "app/core/latch.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway.h"
#include "app/radio/desktop_radio.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/radio_rx_section.h"
#include "app/screens/radio_tx_section.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace ostrel {

using namespace Qt::StringLiterals;
using namespace radio_panel;

namespace {

// A failure whose text the panel shows as it is.
class PanelError : public std::runtime_error {
public:
    // toStdString writes UTF-8 and textOf reads UTF-8, so translated text with non-ASCII letters
    // reaches the error line unchanged.
    explicit PanelError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Turns a caught error into text the coroutines can keep in a local and show after the await, once
// they know the panel still exists.
QString textOf(const std::exception &error) {
    return QString::fromUtf8(error.what());
}

// Ends a test whose panel has closed: unkeys the radio and gives Radio TX back.
QCoro::Task<> endTestAfterClose(QPointer<DesktopRadio> radio, std::function<QCoro::Task<>(bool)> setRadioTx,
                                bool radioTxPaused) {
    // All arguments are copies held by the coroutine, so it may run on after the panel is
    // destroyed.
    if (!radio)
        co_return;
    QCoro::Task<QVariantMap> unkeying = radio->testPtt(false);
    co_await unkeying;
    // Radio TX comes back only after the unkeying has finished and only if the test had paused it.
    // The radio is checked again because it may have gone or disconnected during the await.
    if (radioTxPaused && radio && radio->connected() && setRadioTx) {
        QCoro::Task<> resuming = setRadioTx(true);
        co_await resuming;
    }
}

} // namespace

// _gateway and _radio are initialised from _environment, not from the moved-from argument, so
// _environment must stay declared before them in the class.
RadioTxControlPanel::RadioTxControlPanel(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)), _gateway(_environment.gateway),
      _radio(_environment.radio) {
    setObjectName(u"radioTxControlPanel"_s);
    // An empty or unknown section name falls back to the TX section; setSection applies the same
    // rule.
    _section = _environment.initialSection == kRxSection ? QString(kRxSection) : QString(kTxSection);
    _copySettings();
    // The panel starts from the trigger the gateway holds, or from "manual" when there is no
    // gateway.
    _trigger = _gateway ? _gateway->receiveTrigger().receiveTrigger() : u"manual"_s;

    auto *layout = new QVBoxLayout(this);
    _title = plainLabel(_section, this);
    _title->setObjectName(u"radioPanelTitle"_s);
    _title->setFont(desktopFont(TextRole::TitleLarge, this));
    _title->setAccessibleName(_section);
    layout->addWidget(_title);
    auto *intro = plainLabel(
        tr("Serial PTT and COS controls. Select microphone and speaker devices in Settings > Audio."), this);
    intro->setWordWrap(true);
    intro->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(intro);
    _tabs = new QTabBar(this);
    _tabs->setObjectName(u"radioPanelSections"_s);
    _tabs->setAccessibleName(tr("Section"));
    _tabs->addTab(QString(kTxSection));
    _tabs->addTab(QString(kRxSection));
    _tabs->setExpanding(false);
    layout->addWidget(_tabs);
    _busyBar = new QProgressBar(this);
    _busyBar->setObjectName(u"radioPanelBusy"_s);
    _busyBar->setAccessibleName(tr("Working"));
    // A range of 0 to 0 makes Qt show a moving bar without a percentage, as the length of an
    // action is not known.
    _busyBar->setRange(0, 0);
    _busyBar->setTextVisible(false);
    _busyBar->setMaximumHeight(4);
    layout->addWidget(_busyBar);
    _errorLine = new MessageBox(QString(), false, this);
    _errorLine->setObjectName(u"radioPanelError"_s);
    layout->addWidget(_errorLine);

    _sections = new QStackedWidget(this);
    _tx = new RadioTxSection(_sections);
    _rx = new RadioRxSection(_sections);
    _sections->addWidget(_tx);
    _sections->addWidget(_rx);
    layout->addWidget(_sections, 1);

    // Connected only after both tabs exist: adding the first tab makes it current and emits
    // currentChanged, which would replace a requested RX section by the TX one and render widgets
    // not yet created.
    connect(_tabs, &QTabBar::currentChanged, this,
            [this](int index) { setSection(index == 1 ? QString(kRxSection) : QString(kTxSection)); });
    connect(_tx, &RadioTxSection::valueChosen, this, &RadioTxControlPanel::_setValue);
    connect(_rx, &RadioRxSection::valueChosen, this, &RadioTxControlPanel::_setValue);
    // Typed commands are kept apart from _values and stored without a render; _saveAndConnect
    // merges them into the settings.
    connect(_tx, &RadioTxSection::commandEdited, this,
            [this](bool on, const QString &text) { (on ? _onCommand : _offCommand) = text; });
    connect(_tx, &RadioTxSection::refreshRequested, this,
            [this] { runDetached(refreshPorts(), "Refreshing the serial ports"); });
    connect(_tx, &RadioTxSection::saveAndConnectRequested, this,
            [this] { runDetached(saveAndConnect(), "Connecting the serial interface"); });
    connect(_tx, &RadioTxSection::disconnectRequested, this,
            [this] { runDetached(disconnectRadio(), "Disconnecting the serial interface"); });
    connect(_tx, &RadioTxSection::testToggled, this, [this] { runDetached(toggleTest(), "PTT test"); });
    connect(_rx, &RadioRxSection::triggerChosen, this, [this](const QString &trigger) {
        runDetached(chooseTrigger(trigger), "Choosing the receive trigger");
    });
    if (_radio)
        connect(_radio, &DesktopRadio::changed, this, &RadioTxControlPanel::_radioChanged);
    _render();
    // The panel is drawn once from the settings at hand, then the port refresh runs as an ordinary
    // action, so it shows as busy and reports its failure like the others.
    runDetached(_action([this] { return _refreshAndCopy(); }), "Opening the radio panel");
}

// Covers a panel deleted without its sheet finishing first. After an earlier stopTestForClose this
// does nothing, because _testing is already false.
RadioTxControlPanel::~RadioTxControlPanel() {
    stopTestForClose();
}

// Changes only which section is visible, so it works during an action or a test and leaves the
// edited settings alone.
void RadioTxControlPanel::setSection(const QString &section) {
    _section = section == kRxSection ? QString(kRxSection) : QString(kTxSection);
    _render();
}

QString RadioTxControlPanel::errorText() const {
    // An action's error hides the radio's own until the next action or test start clears it.
    if (!_error.isEmpty())
        return _error;
    return _radio ? _radio->error() : QString();
}

// Collects the panel's fields and the radio's current state into one snapshot, so both sections
// draw from the same values. Without a radio the connection fields keep their defaults.
PanelView RadioTxControlPanel::view() const {
    PanelView view;
    view.values = _values;
    view.trigger = _trigger;
    view.onCommand = _onCommand;
    view.offCommand = _offCommand;
    view.busy = _busy;
    view.testing = _testing;
    if (_radio) {
        view.state = _radio->state();
        view.connected = _radio->connected();
        view.keyed = _radio->pttActive();
        view.timedOut = _radio->txTimedOut();
        // The raw port name is the value that gets stored; the label beside it is what the user
        // reads.
        for (const QVariant &entry : _radio->ports()) {
            const QString name = entry.toMap().value(u"name"_s).toString();
            view.ports.append({name, _radio->portLabel(name)});
        }
        view.connectedPortLabel = _radio->portLabel(view.state.value(u"name"_s).toString());
    }
    return view;
}

// Discards unsaved edits, including both commands, in favour of the radio's settings, or of the
// defaults when there is no radio.
void RadioTxControlPanel::_copySettings() {
    _values = _radio ? _radio->settings() : DesktopRadio::defaultSettings();
    _onCommand = _values.value(u"onCommand"_s).toString();
    _offCommand = _values.value(u"offCommand"_s).toString();
}

// A value that arrives while the view is not editable is dropped. Otherwise it goes into the
// working copy only, and the render updates the controls that depend on it, such as the rows shown
// for a transmit method.
void RadioTxControlPanel::_setValue(const QString &key, const QVariant &value) {
    if (!view().editable())
        return;
    _values.insert(key, value);
    _render();
}

void RadioTxControlPanel::_radioChanged() {
    // A lost interface ends the test with it.
    if (_testing && _radio && !_radio->connected()) {
        // Only the flags are cleared. Radio TX is not switched back on, in line with _stopTest,
        // which resumes it only while the radio is connected.
        _testing = false;
        _radioTxPausedForTest = false;
    }
    _render();
    _changed();
}

// For callers that run while the panel surely exists. The coroutines call onChanged through their
// own copy of the environment instead, as the panel may be gone by then.
void RadioTxControlPanel::_changed() {
    if (_environment.onChanged)
        _environment.onChanged();
}

// Redraws everything from the current state, so callers change fields first and render afterwards.
// It must not trigger the handlers that lead back here.
void RadioTxControlPanel::_render() {
    const PanelView shown = view();
    _title->setText(_section);
    _title->setAccessibleName(_section);
    {
        // Without the blocker, a section set from code would make the tab bar emit currentChanged,
        // which calls setSection and renders again inside this render.
        const QSignalBlocker blocker(_tabs);
        _tabs->setCurrentIndex(_section == kRxSection ? 1 : 0);
    }
    _sections->setCurrentWidget(_section == kRxSection ? static_cast<QWidget *>(_rx) : _tx);
    _busyBar->setVisible(_busy);
    const QString error = errorText();
    _errorLine->setMessage(error, false);
    _errorLine->setVisible(!error.isEmpty());
    _tx->render(shown);
    _rx->render(shown);
    Q_EMIT rendered();
}

// Runs one action from start to end: marks the panel busy, awaits the body, then shows the
// outcome. A call made while another action runs returns at once without running its body or
// reporting anything.
QCoro::Task<> RadioTxControlPanel::_action(std::function<QCoro::Task<>()> body) {
    if (_busy)
        co_return;
    QPointer<RadioTxControlPanel> self(this);
    // Set before the body starts, so a second request arriving during its first await already
    // finds the panel busy.
    _busy = true;
    _error.clear();
    _render();
    QString failure;
    try {
        QCoro::Task<> running = body();
        co_await running;
    } catch (const std::exception &error) {
        // Kept in a local, since the panel may have been deleted while the body ran. For example,
        // a PanelError from _applyTrigger is caught here, moves to _error below and appears
        // through errorText.
        failure = textOf(error);
    }
    if (!self)
        co_return;
    // Reached after success and failure alike, so an error cannot leave the panel busy. On success
    // failure is empty and the error line goes away.
    _busy = false;
    _error = failure;
    _render();
}

// Asks the radio for its ports again but keeps the working copy, so unsaved choices survive;
// _refreshAndCopy, used on opening, replaces them.
QCoro::Task<> RadioTxControlPanel::refreshPorts() {
    QCoro::Task<> running = _action([this] { return _refresh(); });
    co_await running;
}

QCoro::Task<> RadioTxControlPanel::_refresh() {
    QPointer<DesktopRadio> radio = _radio;
    if (!radio)
        co_return;
    QCoro::Task<QVariantList> refreshing = radio->refresh();
    co_await refreshing;
}

QCoro::Task<> RadioTxControlPanel::_refreshAndCopy() {
    if (!_radio)
        co_return;
    QPointer<RadioTxControlPanel> self(this);
    QPointer<DesktopRadio> radio = _radio;
    QCoro::Task<QVariantList> refreshing = radio->refresh();
    co_await refreshing;
    // With the panel gone there are no members to write; with the radio gone, _copySettings would
    // overwrite the values with the defaults.
    if (!self || !radio)
        co_return;
    _copySettings();
}

QCoro::Task<> RadioTxControlPanel::saveAndConnect() {
    QCoro::Task<> running = _action([this] { return _saveAndConnect(); });
    co_await running;
}

// Saves, connects, enables Radio TX and then applies the chosen trigger. The order matters:
// _applyTrigger refuses "cos" until the radio is connected.
QCoro::Task<> RadioTxControlPanel::_saveAndConnect() {
    QPointer<RadioTxControlPanel> self(this);
    QPointer<DesktopRadio> radio = _radio;
    QPointer<LiveGateway> gateway = _gateway;
    // Once asked for, the connection is completed even when the panel closes.
    const Environment environment = _environment;
    const QString trigger = _trigger;
    if (!radio)
        co_return;
    // The typed commands are merged into a local map, so _values changes only after the save has
    // succeeded.
    QVariantMap values = _values;
    values.insert(u"onCommand"_s, _onCommand);
    values.insert(u"offCommand"_s, _offCommand);
    QCoro::Task<> saving = radio->save(values);
    co_await saving;
    if (!radio)
        co_return;
    // Takes over the settings as the radio holds them after the save.
    if (self)
        _values = radio->settings();
    QCoro::Task<QVariantMap> connecting = radio->connect(std::nullopt);
    const QVariantMap state = co_await connecting;
    // A result without a connection raises nothing here: Radio TX and the trigger stay as they
    // are, and errorText falls back to the radio's own error.
    if (state.value(u"connected"_s).toBool()) {
        // The home learns of the connection first: its switch checks it.
        if (environment.onChanged)
            environment.onChanged();
        if (environment.setRadioTxEnabled) {
            QCoro::Task<> enabling = environment.setRadioTxEnabled(true);
            co_await enabling;
        }
        // Applies a choice that chooseTrigger had put off. If the user picked "cos" while
        // disconnected, trigger is "cos" and the gateway still has "manual", so they differ and it
        // is applied now; equal values skip the call.
        if (gateway && trigger != gateway->receiveTrigger().receiveTrigger()) {
            QCoro::Task<> applying = _applyTrigger(self, trigger, gateway, radio, environment);
            co_await applying;
        }
    }
    if (environment.onChanged)
        environment.onChanged();
}

QCoro::Task<> RadioTxControlPanel::disconnectRadio() {
    QCoro::Task<> running = _action([this] { return _disconnect(); });
    co_await running;
}

// Takes down in reverse what needs the connection: Radio TX first, then the COS trigger, and the
// port last. An exception in an earlier step skips the later ones, so the radio then stays
// connected and _action shows the error.
QCoro::Task<> RadioTxControlPanel::_disconnect() {
    QPointer<RadioTxControlPanel> self(this);
    QPointer<DesktopRadio> radio = _radio;
    QPointer<LiveGateway> gateway = _gateway;
    // Once asked for, the disconnection is completed even when the panel closes.
    const Environment environment = _environment;
    if (environment.setRadioTxEnabled) {
        QCoro::Task<> disabling = environment.setRadioTxEnabled(false);
        co_await disabling;
    }
    // COS reads its signal through the connection, so the gateway goes back to "manual", and the
    // stored trigger with it. Other triggers are left alone.
    if (gateway && gateway->receiveTrigger().receiveTrigger() == "cos"_L1) {
        const QString manual = u"manual"_s;
        QCoro::Task<bool> configuring = gateway->configurePttTrigger(manual);
        co_await configuring;
        if (environment.storeTrigger)
            environment.storeTrigger(manual);
        if (self)
            _trigger = manual;
    }
    if (radio) {
        QCoro::Task<QVariantMap> disconnecting = radio->disconnect();
        co_await disconnecting;
    }
    if (environment.onChanged)
        environment.onChanged();
}

QCoro::Task<> RadioTxControlPanel::chooseTrigger(QString trigger) {
    // Checked before _trigger changes, because _action would drop the request and leave a choice
    // recorded that was not applied.
    if (_busy)
        co_return;
    // The choice shows at once, before the gateway answers; if the gateway refuses it,
    // _applyTrigger puts back the one in force.
    _trigger = trigger;
    _render();
    // Taken by the next successful "Save and connect".
    if (trigger == "cos"_L1 && !(_radio && _radio->connected()))
        co_return;
    QCoro::Task<> running =
        _action([this, trigger] { return _applyTrigger(this, trigger, _gateway, _radio, _environment); });
    co_await running;
}

QCoro::Task<> RadioTxControlPanel::_applyTrigger(QPointer<RadioTxControlPanel> panel, QString trigger,
                                                 QPointer<LiveGateway> gateway, QPointer<DesktopRadio> radio,
                                                 Environment environment) {
    // Checked here as well as in chooseTrigger, since the radio can disconnect between the two.
    if (trigger == "cos"_L1 && !(radio && radio->connected()))
        throw PanelError(connectBeforeCosText());
    if (!gateway)
        throw PanelError(triggerFailedText());
    // Read before configuring, because afterwards the gateway reports the new trigger even if
    // setting it up failed.
    const QString previous = gateway->receiveTrigger().receiveTrigger();
    QCoro::Task<bool> configuring = gateway->configurePttTrigger(trigger);
    const bool configured = co_await configuring;
    // From here on the gateway, the home and the stored trigger are brought in
    // line even when the panel has closed meanwhile.
    if (!gateway)
        co_return;
    if (!configured) {
        // The gateway took the trigger all the same and keeps retrying it: left
        // there, it would key the channel later while the home shows the old one.
        QCoro::Task<bool> restoring = gateway->configurePttTrigger(previous);
        co_await restoring;
        // Reads the gateway again instead of using previous, so the panel shows what is in force
        // even if the restore did not succeed either.
        if (panel && gateway)
            panel->_trigger = gateway->receiveTrigger().receiveTrigger();
        throw PanelError(triggerFailedText());
    }
    // Stored only once the gateway has accepted the trigger, so a refused one is not remembered
    // for the next start.
    if (environment.storeTrigger)
        environment.storeTrigger(trigger);
    if (environment.onChanged)
        environment.onChanged();
}

QCoro::Task<> RadioTxControlPanel::toggleTest() {
    // A stop is taken before the _busy check, so a running action does not hold it back here. Only
    // a start needs an idle panel and a connected radio.
    if (_testing) {
        QCoro::Task<> stopping = _stopTest();
        co_await stopping;
        co_return;
    }
    if (_busy || !_radio || !_radio->connected())
        co_return;
    QCoro::Task<> starting = _startTest();
    co_await starting;
}

// Pauses Radio TX if the gateway has it enabled, then keys the radio. It returns once the radio is
// keyed; the test itself lasts until _stopTest, stopTestForClose or a lost connection ends it.
QCoro::Task<> RadioTxControlPanel::_startTest() {
    QPointer<RadioTxControlPanel> self(this);
    QPointer<DesktopRadio> radio = _radio;
    // A stop or a close meanwhile ends this run: it must not key the radio then.
    const int run = ++_testRun;
    _testing = true;
    _error.clear();
    _render();
    QString failure;
    try {
        if (_gateway && _gateway->radioGatewayEnabled() && _environment.setRadioTxEnabled) {
            // Set before the await, so a stop that arrives during the pause knows it has to give
            // Radio TX back.
            _radioTxPausedForTest = true;
            QCoro::Task<> pausing = _environment.setRadioTxEnabled(false);
            co_await pausing;
            if (!self)
                co_return;
        }
        // If this start is run 1 and the user stops during the pause, _stopTest makes the counter
        // 2; 1 no longer matches and the radio is not keyed.
        if (_testRun == run && radio) {
            QCoro::Task<QVariantMap> keying = radio->testPtt(true);
            co_await keying;
        }
    } catch (const std::exception &error) {
        failure = textOf(error);
    }
    if (!self)
        co_return;
    // Handled after the catch block because C++ allows no co_await inside one. A run already
    // replaced by a stop or a newer start leaves the cleanup to that one.
    if (!failure.isEmpty() && _testRun == run) {
        QCoro::Task<> ending = _stopTest();
        co_await ending;
        if (!self)
            co_return;
        // Set after _stopTest, so the cause of the failed start wins over an error from the
        // cleanup.
        _error = failure;
    }
    _render();
}

// Unkeys first and resumes Radio TX second, so the two do not hold the radio at once.
QCoro::Task<> RadioTxControlPanel::_stopTest() {
    QPointer<RadioTxControlPanel> self(this);
    QPointer<DesktopRadio> radio = _radio;
    const auto setRadioTx = _environment.setRadioTxEnabled;
    const int run = ++_testRun;
    // Takes the flag and clears it in one step, so only one of several overlapping stops gives
    // Radio TX back.
    const bool paused = std::exchange(_radioTxPausedForTest, false);
    _testing = false;
    _render();
    QString failure;
    try {
        if (radio) {
            QCoro::Task<QVariantMap> unkeying = radio->testPtt(false);
            co_await unkeying;
        }
        // If this stop is run 2 and a new start has made it 3, the pause passes to the new test.
        // That start may have found Radio TX already off and so not set the flag itself.
        if (self && _testRun != run) {
            // A test started again meanwhile: Radio TX stays paused for it.
            _radioTxPausedForTest = _radioTxPausedForTest || paused;
            co_return;
        }
        // Given back even when the panel has closed meanwhile.
        if (paused && radio && radio->connected() && setRadioTx) {
            QCoro::Task<> resuming = setRadioTx(true);
            co_await resuming;
        }
    } catch (const std::exception &error) {
        failure = textOf(error);
    }
    if (!self)
        co_return;
    // Without a failure an earlier error is kept.
    if (!failure.isEmpty())
        _error = failure;
    _render();
}

// Does its own part synchronously and without rendering, so the destructor can call it too.
// Raising the counter keeps a start that is still waiting from keying the radio.
void RadioTxControlPanel::stopTestForClose() {
    if (!_testing)
        return;
    ++_testRun;
    _testing = false;
    const bool paused = std::exchange(_radioTxPausedForTest, false);
    // The unkeying is handed over with copies only, since the panel may be deleted before it
    // finishes.
    runDetached(endTestAfterClose(_radio, _environment.setRadioTxEnabled, paused), "Ending the PTT test");
}

// Returns null when there is no context or the sheet could not be opened, so callers must check
// the result.
DesktopBottomSheet *openRadioTxControlPanel(QWidget *context, RadioTxControlPanel::Environment environment) {
    if (!context)
        return nullptr;
    DesktopBottomSheetOptions options;
    options.isScrollControlled = true;
    options.constraints = QSize(640, 820);
    // The builder keeps its own copy of the environment and ties the panel to both the sheet's end
    // and the owner's.
    DesktopBottomSheet *sheet = showDesktopModalBottomSheet(
        [environment](DesktopBottomSheet *sheet) -> QWidget * {
            auto *panel = new RadioTxControlPanel(environment);
            // Closing by any way (Back, Escape, the desktop back handler) ends a test.
            QObject::connect(sheet, &QDialog::finished, panel, &RadioTxControlPanel::stopTestForClose);
            // The panel of an ended session does not outlive its home.
            if (environment.owner)
                QObject::connect(environment.owner, &QObject::destroyed, sheet, &QDialog::reject);
            return panel;
        },
        context, options);
    if (!sheet)
        return nullptr;
    if (auto *back = sheet->findChild<DesktopModalBackButton *>())
        back->setToolTip(QObject::tr("Back"));
    return sheet;
}

QCoro::Task<> showRadioTxControlPanel(QWidget *context, RadioTxControlPanel::Environment environment) {
    DesktopBottomSheet *sheet = openRadioTxControlPanel(context, std::move(environment));
    if (!sheet)
        co_return;
    Latch closed;
    closed.releaseOn(sheet, &QDialog::finished);
    // A sheet deleted together with its parent may never emit finished; without this second signal
    // the wait below would not end.
    closed.releaseOn(sheet, &QObject::destroyed);
    co_await closed.wait();
}

} // namespace ostrel
