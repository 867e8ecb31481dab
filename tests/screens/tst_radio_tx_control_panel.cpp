// The Radio TX Control panel over the real serial engine and channel registry,
// a scripted adapter on the radio side and the home's real radio controls.
#include "app/screens/desktop_modals.h"
#include "app/screens/home_radio_controls.h"
#include "app/screens/radio_choice_box.h"
#include "app/screens/radio_panel_presentation.h"
#include "app/screens/radio_tx_control_panel.h"
#include "tests/radio/radio_stations.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;

namespace {

// Both parameter and result are held by value, so the text lives in the coroutine frame and does
// not depend on the caller's string staying alive.
QCoro::Task<QString> answerWith(QString answer) {
    co_return answer;
}

// Adds one to the counter only after the wrapped task has finished, which lets a test see how many
// overlapping calls are still running. The frame owns the task but merely points at the counter,
// so the test must wait for the last answer before its counter goes out of scope.
QCoro::Task<> counted(QCoro::Task<> task, int *answered) {
    co_await task;
    ++*answered;
}

// The whole text is compared, so a refused save has to show this wording in the panel's error box
// and not just some error.
const QString kInvalidConfig = u"Check the COM ports, baud rate, timing, and HEX/ASCII commands. Disconnect "
                               u"before changing serial settings."_s;

// One link station's radio with the home's controls, and the panel in a sheet.
struct PanelRig {
    // Wires the home's controls to the station by address: gateway, settings and radio all belong
    // to the station member, which therefore has to be built before the controls and outlive them.
    PanelRig() {
        HomeRadioControls::Environment environment;
        environment.gateway = station.gateway.get();
        environment.preferences = &station.settings;
        environment.radio = &station.radio;
        environment.isGatewayIdentity = [] { return true; };
        // Stands in for the port chooser by taking the id of the first port in the list. An empty
        // list gives no choice, as if the user had cancelled.
        environment.choosePort = [](QVariantList ports) -> QCoro::Task<std::optional<int>> {
            co_return ports.isEmpty() ? std::nullopt
                                      : std::optional<int>(ports.first().toMap().value("id").toInt());
        };
        controls = std::make_unique<HomeRadioControls>(environment);
        window.resize(640, 900);
        window.show();
        // The radio finishes its own start here, so a test that reads or saves settings straight
        // after building the rig does not race with it.
        waitTask(station.radio.ready());
    }
    // The sheet goes first, while the controls that made its environment still exist. The pointer
    // is already null when a test has closed the sheet, so nothing is deleted twice. The
    // disconnect is then waited for, because the station's members are destroyed right after this
    // body.
    ~PanelRig() {
        if (sheet)
            delete sheet.data();
        if (station.radio.connected())
            waitTask(station.radio.disconnect());
    }

    // Opens the sheet with the environment the controls build for the section, then waits for the
    // panel to become idle. Null means that no sheet or panel appeared, or that the panel was
    // still busy after kRadioWaitMs, so wrapping the call in QVERIFY stops a test before it
    // touches a half-loaded panel.
    RadioTxControlPanel *open(const QString &section = QString(radio_panel::kTxSection)) {
        sheet = openRadioTxControlPanel(&window, controls->_radioPanelEnvironment(section));
        panel = sheet ? sheet->findChild<RadioTxControlPanel *>() : nullptr;
        if (panel && !QTest::qWaitFor([this] { return !panel->busy(); }, kRadioWaitMs))
            return nullptr;
        return panel;
    }
    // Picks an entry of a dropdown as the user would.
    bool choose(const QString &key, const QString &label) {
        // Boxes are found by object name, "radio_" plus the settings key, such as "radio_port".
        // The label must match an entry exactly; a missing box, an unknown label and a disabled
        // box all give false instead of changing anything.
        auto *box = panel->findChild<RadioChoiceBox *>(u"radio_"_s + key);
        const int index = box ? box->findText(label) : -1;
        if (index < 0 || !box->isEnabled())
            return false;
        box->setCurrentIndex(index);
        // QComboBox emits activated only for a user's choice and not for setCurrentIndex(), so the
        // signal is sent by hand after the index is in place.
        Q_EMIT box->activated(index);
        return true;
    }
    // Sends real key presses instead of calling setText(), so that limits on typing, such as the
    // maximum length, apply. The first key replaces the selected old text; an empty text sends no
    // key and leaves the field as it was.
    void type(const char *field, const QString &text) {
        auto *edit = panel->findChild<QLineEdit *>(QString::fromLatin1(field));
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Visibility is judged relative to the panel, so the answer does not depend on whether the
    // window itself is on screen. A hidden box reads as an empty string even if it still holds an
    // old message.
    QString error() const {
        auto *box = panel->findChild<MessageBox *>("radioPanelError");
        return box && box->isVisibleTo(panel) ? box->text() : QString();
    }
    // A missing label, a hidden one and an empty one all read as an empty string. A test that
    // expects no text therefore cannot tell these three apart.
    QString shown(const char *name) const {
        auto *label = panel->findChild<QLabel *>(QString::fromLatin1(name));
        return label && label->isVisibleTo(panel) ? label->text() : QString();
    }
    // Chooses the detected port, saves, connects and reports whether the radio is connected. It
    // leaves the method alone, so the DTR and serial byte rows use it too after choosing theirs.
    // The comma operator drops the result of the wait and keeps the order: if the port cannot be
    // chosen, nothing is saved, and the connection is looked at only once the save has ended.
    bool connectRts() {
        return choose(u"port"_s, u"USB Serial Port (ttyUSB0)"_s) &&
               (waitTask(panel->saveAndConnect()), true) && station.radio.connected();
    }
    // Reads what would survive a restart, as opposed to gatewayTrigger(), which reads the trigger
    // in use. It is empty until a trigger has been stored for the first time.
    QString storedTrigger() const {
        return station.settings.value(HomeRadioControls::kTriggerKey).toString();
    }
    QString gatewayTrigger() const { return station.gateway->receiveTrigger().receiveTrigger(); }

    // Members are built in this order and destroyed in reverse: the station needs the directory
    // for its settings file, and the controls point into the station.
    QTemporaryDir dir;
    RadioStation station{ServiceHost::parse(u"https://127.0.0.1:9"_s), dir.filePath(u"prefs.ini"_s)};
    std::unique_ptr<HomeRadioControls> controls;
    QWidget window;
    // Turns null by itself when the sheet is deleted, which is how the tests see that it has
    // closed. The plain panel pointer below does not, so after closing the checks go to the
    // station or the controls instead.
    QPointer<DesktopBottomSheet> sheet;
    RadioTxControlPanel *panel = nullptr;
};

} // namespace

// Each test that drives the panel builds its own PanelRig, so no settings, connection or keyed
// line carries over from one to the next.
class TestRadioTxControlPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The texts are computed while the rows are being added, so presentation() has just two
    // strings to compare and no panel is needed.
    void presentation_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        using namespace radio_panel;
        // Gives the label of the entry that withCurrent() marks as current. A value outside the
        // offers is still shown, as an entry of its own: 240 becomes "240 (not detected)".
        const auto label = [](const Choices &offered, const QVariant &value) {
            const ShownChoices shown = withCurrent(offered, value);
            return shown.entries.at(shown.current).label;
        };
        // The value is a double while the label shows a whole number: 9600.0 has to find "9600
        // baud" and must not become an undetected entry.
        QTest::newRow("stored double matches an offer") << label(baudChoices(), 9600.0) << "9600 baud";
        QTest::newRow("hang 0") << label(hangChoices(), 0) << "Immediate";
        QTest::newRow("timeout not offered") << label(timeoutChoices(), 240) << "240 (not detected)";
        QTest::newRow("port gone") << label(portChoices({{"ttyUSB1", "FT232R (ttyUSB1)"}}), "ttyUSB0")
                                   << "ttyUSB0 (not detected)";
        // An empty port means that none was chosen, so it selects the prompt and is not marked as
        // undetected. For the COS port the same empty value has its own meaning, sharing the TX
        // port, as the next row shows.
        QTest::newRow("no port") << label(portChoices({}), "") << "Select a COM port";
        QTest::newRow("cos port") << label(cosPortChoices({}), "") << "Use Radio TX port";
        QTest::newRow("active low") << label(cosActiveChoices(), false) << "Low";
        // Both arguments are true here and the TOT text wins: a timeout hides the keyed state.
        // With the second alone true, the next row reads "ON".
        QTest::newRow("TOT") << radioStatus(true, true) << "Radio PTT: OFF \u2014 Disabled \u00b7 TOT";
        QTest::newRow("keyed") << radioStatus(false, true) << "Radio PTT: ON";
        QTest::newRow("test keyed") << testLabel(true, true) << "PTT Test: ON \u2014 Stop";
        // The running label needs both arguments true. A test that has started but not yet keyed
        // the radio keeps the plain label.
        QTest::newRow("test not yet keyed") << testLabel(true, false) << "PTT Test";
        QTest::newRow("inputs") << inputLines({{"cts", true}, {"dsr", false}, {"dcd", true}})
                                << "CTS: High   DSR: Low   DCD: High";
        // The unarmed state comes first: an active input is not reported while monitoring is off.
        QTest::newRow("cos off") << cosLine({{"cosArmed", false}, {"cosActive", true}})
                                 << "COS monitoring: Off";
        QTest::newRow("cos active") << cosLine({{"cosArmed", true}, {"cosActive", true}}) << "COS: Active";
        QTest::newRow("ascii hint") << commandHint("ASCII")
                                    << "Text is sent exactly as entered, encoded as UTF-8.";
    }
    void presentation() {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(shown, expected);
    }

    // A refused save has to leave four things alone: the radio's settings, the stored copy, the
    // connection and the serial port. Only the panel's working copy keeps the changes.
    void invalidHexCommandShowsTheEngineTextAndStoresNothing() {
        PanelRig rig;
        QVERIFY(rig.open());
        // Both copies are taken after opening, so anything that opening itself does to the
        // settings is not blamed on the failed save.
        const QVariantMap before = rig.station.radio.settings();
        const QVariant storedBefore = rig.station.settings.value(DesktopRadio::kSettingsKey);
        QVERIFY(rig.choose(u"method"_s, u"Serial bytes - Arduino / Custom"_s));
        // The port is a detected one, so the refusal comes from the command and not from a missing
        // port.
        QVERIFY(rig.choose(u"port"_s, u"USB Serial Port (ttyUSB0)"_s));
        // Only a lower-case x is taken for "0x".
        rig.type("radioOnCommand", u"0X01"_s);
        waitTask(rig.panel->saveAndConnect());
        QCOMPARE(rig.error(), kInvalidConfig);
        QCOMPARE(rig.station.radio.settings(), before);
        QCOMPARE(rig.station.settings.value(DesktopRadio::kSettingsKey), storedBefore);
        QVERIFY(!rig.station.radio.connected());
        // The port must not even have been opened: the settings are refused before the serial line
        // is touched.
        QVERIFY(rig.station.line->open.isEmpty());
        // The working copy stays for the user to correct.
        QCOMPARE(rig.panel->values().value("method").toString(), u"Serial Bytes"_s);
    }

    void commandFieldsTakeAtMost512Characters() {
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.choose(u"method"_s, u"Serial bytes - Arduino / Custom"_s));
        // The 600 characters arrive as single key presses, so the field itself has to stop taking
        // them: the first 512 stay and the last 88 are dropped.
        rig.type("radioOffCommand", QString(600, u'A'));
        QCOMPARE(rig.panel->findChild<QLineEdit *>("radioOffCommand")->text().size(), 512);
    }

    // An empty format marks the rows that key a control line; for them the command fields are
    // skipped and the byte columns go unused. The other rows write bytes, and their kind is
    // "write".
    void testPttKeysTheLineAndStoppingUnkeysIt_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("onCommand");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("onBytes");
        QTest::addColumn<QByteArray>("offBytes");
        QTest::newRow("RTS") << "RTS - Ready To Send"
                             << ""
                             << ""
                             << "rts" << QByteArray() << QByteArray();
        QTest::newRow("DTR") << "DTR - Data Terminal Ready"
                             << ""
                             << ""
                             << "dtr" << QByteArray() << QByteArray();
        // "FE 0x1c" mixes a bare pair with a prefixed one and gives the two bytes FE and 1C. The
        // OFF field is not typed into, so its "00" is read as hex and gives a single zero byte.
        QTest::newRow("HEX bytes") << "Serial bytes - Arduino / Custom"
                                   << "HEX - raw bytes"
                                   << "FE 0x1c"
                                   << "write" << QByteArray("\xfe\x1c", 2) << QByteArray(1, 0);
        // The OFF command stays "00", now two characters of text.
        QTest::newRow("ASCII text") << "Serial bytes - Arduino / Custom"
                                    << "ASCII - text commands"
                                    << "TX1"
                                    << "write" << QByteArray("TX1") << QByteArray("00");
    }
    // Runs one start and one stop of the test per method and checks each at four places: the
    // panel's flag, the radio's PTT state, the texts shown and the actions recorded on the
    // scripted line.
    void testPttKeysTheLineAndStoppingUnkeysIt() {
        QFETCH(QString, method);
        QFETCH(QString, format);
        QFETCH(QString, onCommand);
        QFETCH(QString, kind);
        QFETCH(QByteArray, onBytes);
        QFETCH(QByteArray, offBytes);
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.choose(u"method"_s, method));
        if (!format.isEmpty()) {
            QVERIFY(rig.choose(u"format"_s, format));
            rig.type("radioOnCommand", onCommand);
        }
        QVERIFY(rig.connectRts());
        // The method in the working copy has become the radio's saved method, which proves that
        // the rows really run with different methods.
        QCOMPARE(rig.station.radio.settings().value("method").toString(),
                 rig.panel->values().value("method").toString());
        auto *test = rig.panel->findChild<QPushButton *>("radioPttTest");
        QVERIFY(test->isEnabled());
        // Drops what connecting recorded, so that a match below can come only from starting the
        // test.
        rig.station.line->actions.clear();
        waitTask(rig.panel->toggleTest());
        QVERIFY(rig.panel->testing());
        QVERIFY(rig.station.radio.pttActive());
        QCOMPARE(test->text(), u"PTT Test: ON \u2014 Stop"_s);
        QCOMPARE(rig.shown("radioPttStatus"), u"Radio PTT: ON"_s);
        // Looks for an action of the row's kind with the right content: for RTS an "rts" action at
        // the given level, for the hex row a "write" of FE 1C when keying and of one zero byte
        // when releasing. One match is enough; further actions before or after it do not matter.
        const auto keyed = [&](bool level) {
            for (const auto &action : std::as_const(rig.station.line->actions)) {
                if (action.kind == kind && (kind == "write"_L1 ? action.bytes == (level ? onBytes : offBytes)
                                                               : action.level == level))
                    return true;
            }
            return false;
        };
        QVERIFY(keyed(true));
        // Cleared again, since a release recorded before or during keying would otherwise pass for
        // the one that stopping has to send.
        rig.station.line->actions.clear();
        waitTask(rig.panel->toggleTest());
        QVERIFY(!rig.panel->testing());
        QVERIFY(!rig.station.radio.pttActive());
        QVERIFY(keyed(false));
        QCOMPARE(test->text(), u"PTT Test"_s);
        QCOMPARE(rig.shown("radioPttStatus"), u"Radio PTT: OFF"_s);
    }

    // The test and Radio TX must not use the transmitter together, so starting the test switches
    // Radio TX off and stopping it switches it on again. The gateway and the home's controls are
    // both asked, as the switch the home shows has to follow.
    void testingPausesRadioTxAndGivesItBack() {
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.connectRts());
        // Save and connect turned Radio TX on through the home's switch.
        QVERIFY(rig.station.gateway->radioGatewayEnabled());
        QVERIFY(rig.controls->radioTxEnabled());
        QVERIFY(rig.controls->usbConnected());
        waitTask(rig.panel->toggleTest());
        QVERIFY(rig.station.keyed());
        QVERIFY(!rig.station.gateway->radioGatewayEnabled());
        QVERIFY(!rig.controls->radioTxEnabled());
        waitTask(rig.panel->toggleTest());
        QVERIFY(!rig.station.keyed());
        QVERIFY(rig.station.gateway->radioGatewayEnabled());
        QVERIFY(rig.controls->radioTxEnabled());
    }

    void connectedDisablesEverySettingControl() {
        PanelRig rig;
        QVERIFY(rig.open());
        // Checked before connecting as well, so the hint is known to appear because of the
        // connection.
        QCOMPARE(rig.shown("radioConnectedHint"), QString());
        QCOMPARE(rig.shown("radioConnectionStatus"), u"Not connected"_s);
        QVERIFY(rig.connectRts());
        QCOMPARE(rig.shown("radioConnectedHint"), u"Disconnect before editing the saved serial settings."_s);
        QCOMPARE(rig.shown("radioConnectionStatus"), u"Connected: USB Serial Port (ttyUSB0)"_s);
        // These are the settings keys, which are also the ends of the boxes' object names.
        const QStringList settings{"method",         "port",     "baud",      "format",
                                   "timeoutSeconds", "hangMs",   "cosSignal", "cosPort",
                                   "cosActiveHigh",  "attackMs", "releaseMs", "antiTripMs"};
        for (const QString &key : settings) {
            auto *box = rig.panel->findChild<RadioChoiceBox *>(u"radio_"_s + key);
            // A box that is missing fails as well, so a renamed setting cannot slip through. The
            // key in the message tells which one it was.
            QVERIFY2(box && !box->isEnabled(), qPrintable(key));
        }
        QVERIFY(!rig.panel->findChild<QCheckBox *>("radioInvert")->isEnabled());
        QVERIFY(!rig.panel->findChild<QLineEdit *>("radioOnCommand")->isEnabled());
        QVERIFY(!rig.panel->findChild<QLineEdit *>("radioOffCommand")->isEnabled());
        // While connected the save button is gone, not just disabled, and disconnecting is what
        // remains.
        QVERIFY(!rig.panel->findChild<QPushButton *>("radioSaveAndConnect")->isVisible());
        QVERIFY(rig.panel->findChild<QPushButton *>("radioDisconnect")->isEnabled());
        // The receive trigger is no serial setting: it stays open to change.
        QVERIFY(rig.panel->findChild<RadioChoiceBox *>("radio_trigger")->isEnabled());
    }

    void savedPortNoLongerDetectedIsMarked() {
        PanelRig rig;
        // Starts from the full settings and changes one value, so saving does not drop the others.
        // This has to happen before the panel opens, because the panel must meet the port as one
        // saved earlier.
        QVariantMap settings = rig.station.radio.settings();
        settings.insert("port", "ttyUSB7");
        waitTask(rig.station.radio.save(settings));
        QVERIFY(rig.open());
        auto *port = rig.panel->findChild<RadioChoiceBox *>("radio_port");
        QCOMPARE(port->currentText(), u"ttyUSB7 (not detected)"_s);
        // The prompt and the detected port keep places 0 and 1, so the entry for the vanished port
        // does not push in front of them.
        QCOMPARE(port->findText(u"USB Serial Port (ttyUSB0)"_s), 1);
        QCOMPARE(port->itemText(0), u"Select a COM port"_s);
    }

    void noPortsShowsTheHintAndNothingToConnect() {
        PanelRig rig;
        // The ports are removed before opening, so the panel's first look at the list already
        // finds none.
        rig.station.line->ports.clear();
        QVERIFY(rig.open());
        QCOMPARE(rig.shown("radioNoPortsHint"),
                 u"No COM ports detected. Connect a USB serial adapter and refresh."_s);
        QVERIFY(!rig.panel->findChild<QPushButton *>("radioSaveAndConnect")->isEnabled());
    }

    // COS needs an open serial interface, so without a connection the choice stays in the panel's
    // working copy. The test follows it from there through save and connect into the gateway, the
    // stored preference and the home's controls, and then back to manual on disconnecting.
    void cosChosenWhileDisconnectedWaitsForSaveAndConnect() {
        PanelRig rig;
        QVERIFY(rig.open(QString(radio_panel::kRxSection)));
        QCOMPARE(rig.panel->section(), QString(radio_panel::kRxSection));
        QCOMPARE(rig.shown("radioRxNote"),
                 u"Configure COS here, then save and connect in Radio TX control to enable it."_s);
        const auto visible = [&](const char *name) {
            return rig.panel->findChild<RadioChoiceBox *>(QString::fromLatin1(name))->isVisibleTo(rig.panel);
        };
        // The input signal box is tied to the COS trigger and is hidden until that is chosen. The
        // other COS boxes can be seen and set before.
        QVERIFY(!visible("radio_cosSignal"));
        for (const char *name : {"radio_cosPort", "radio_cosActiveHigh", "radio_attackMs", "radio_releaseMs",
                                 "radio_antiTripMs"})
            QVERIFY2(visible(name), name);
        QVERIFY(rig.choose(u"trigger"_s, u"Serial COS - squelch input"_s));
        QVERIFY(visible("radio_cosSignal"));
        QCOMPARE(rig.panel->trigger(), u"cos"_s);
        // No task was started by the choice, so the values below can be compared at once without
        // waiting.
        QVERIFY(!rig.panel->busy());
        QCOMPARE(rig.gatewayTrigger(), u"manual"_s);
        // Empty and not "manual": nothing has been written, as the change exists in the panel
        // alone.
        QCOMPARE(rig.storedTrigger(), QString());
        QCOMPARE(rig.error(), QString());
        QVERIFY(rig.choose(u"cosSignal"_s, u"DCD"_s));
        // Moving to the other section keeps the working copy. The DCD choice made under RX is part
        // of what gets saved here.
        rig.panel->setSection(QString(radio_panel::kTxSection));
        QVERIFY(rig.connectRts());
        QCOMPARE(rig.gatewayTrigger(), u"cos"_s);
        QCOMPARE(rig.storedTrigger(), u"cos"_s);
        QCOMPARE(rig.controls->trigger(), u"cos"_s);
        QCOMPARE(rig.station.radio.settings().value("cosSignal").toString(), u"DCD"_s);
        // Monitoring may be armed a little after the connection is reported, so this one is waited
        // for. The line below depends on it: unarmed, it would read as off.
        QTRY_VERIFY(rig.station.radio.state().value("cosArmed").toBool());
        rig.panel->setSection(QString(radio_panel::kRxSection));
        QCOMPARE(rig.shown("radioCosLine"), u"COS: Idle"_s);

        // Disconnect: "cos" cannot stay without the interface.
        waitTask(rig.panel->disconnectRadio());
        QVERIFY(!rig.station.radio.connected());
        QCOMPARE(rig.gatewayTrigger(), u"manual"_s);
        // The fallback is written out as "manual", unlike the empty value at the beginning, so a
        // later start does not ask for COS again.
        QCOMPARE(rig.storedTrigger(), u"manual"_s);
        QCOMPARE(rig.panel->trigger(), u"manual"_s);
        QCOMPARE(rig.controls->trigger(), u"manual"_s);
        QVERIFY(!rig.station.gateway->radioGatewayEnabled());
        QVERIFY(!rig.controls->usbConnected());
    }

    // With the interface open a trigger needs no further save. Choosing it starts a task that
    // changes the gateway and stores the preference, hence the waiting.
    void triggerChangesWhileConnectedApplyAtOnce() {
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.connectRts());
        rig.panel->setSection(QString(radio_panel::kRxSection));
        QVERIFY(rig.choose(u"trigger"_s, u"Serial COS - squelch input"_s));
        QTRY_COMPARE(rig.gatewayTrigger(), u"cos"_s);
        // Once the panel is idle the task is over, so the stored value and the controls can be
        // compared directly.
        QTRY_VERIFY(!rig.panel->busy());
        QCOMPARE(rig.storedTrigger(), u"cos"_s);
        QCOMPARE(rig.controls->trigger(), u"cos"_s);
        QCOMPARE(rig.shown("radioRxNote"),
                 u"COS shares the TX port or uses the selected dedicated adapter."_s);
        QVERIFY(rig.choose(u"trigger"_s, u"Manual"_s));
        QTRY_COMPARE(rig.gatewayTrigger(), u"manual"_s);
        QTRY_COMPARE(rig.storedTrigger(), u"manual"_s);
    }

    // Closing is a way to stop the test: the line is released and Radio TX comes back. The serial
    // connection is not part of the test and stays open.
    void escapeWhileTestingStopsTheTestAndCloses() {
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.connectRts());
        waitTask(rig.panel->toggleTest());
        QVERIFY(rig.station.keyed());
        QVERIFY(!rig.station.gateway->radioGatewayEnabled());
        QTest::keyClick(rig.sheet.data(), Qt::Key_Escape);
        // The sheet is deleted from the event loop some time after the key. From here on the panel
        // pointer is stale, so the rest asks the station.
        QTRY_VERIFY(rig.sheet.isNull());
        QTRY_VERIFY(!rig.station.keyed());
        QTRY_VERIFY(rig.station.gateway->radioGatewayEnabled());
        QVERIFY(rig.station.radio.connected());
    }

    void endedSessionClosesThePanelAndUnkeys() {
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.connectRts());
        waitTask(rig.panel->toggleTest());
        QVERIFY(rig.station.keyed());
        // The home of an ended session goes with its radio controls.
        rig.controls.reset();
        QTRY_VERIFY(rig.sheet.isNull());
        QTRY_VERIFY(!rig.station.keyed());
    }

    void closingWhileTheTriggerIsAppliedStillStoresIt() {
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.connectRts());
        rig.panel->setSection(QString(radio_panel::kRxSection));
        QVERIFY(rig.choose(u"trigger"_s, u"Serial COS - squelch input"_s));
        // Guards the test itself: if the change had already ended, deleting the sheet below would
        // prove nothing about closing in the middle of it.
        QVERIFY(rig.panel->busy());
        // Deleted directly, with no turn of the event loop since the choice, so the panel is gone
        // while the change is under way. The gateway, the stored value and the home's controls
        // must still all arrive at "cos".
        delete rig.sheet.data();
        QTRY_COMPARE(rig.gatewayTrigger(), u"cos"_s);
        QTRY_COMPARE(rig.storedTrigger(), u"cos"_s);
        QTRY_COMPARE(rig.controls->trigger(), u"cos"_s);
    }

    void closingWhileTheTestStopsGivesRadioTxBack() {
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.connectRts());
        waitTask(rig.panel->toggleTest());
        QVERIFY(!rig.station.gateway->radioGatewayEnabled());
        // Started without waiting for its end. The panel stops calling itself testing at once,
        // while releasing the line and giving Radio TX back may still be ahead when the sheet is
        // deleted.
        runDetached(rig.panel->toggleTest(), "stopping the test");
        QVERIFY(!rig.panel->testing());
        delete rig.sheet.data();
        QTRY_VERIFY(!rig.station.keyed());
        QTRY_VERIFY(rig.station.gateway->radioGatewayEnabled());
        QVERIFY(rig.controls->radioTxEnabled());
    }

    // The stop in the middle ends while a newer test is already wanted. It must not switch Radio
    // TX back on under that newer test.
    void testRestartedBeforeTheStopEndsKeepsRadioTxPaused() {
        PanelRig rig;
        QVERIFY(rig.open());
        QVERIFY(rig.connectRts());
        // Three quick clicks: start, stop, start, each before the last has answered.
        int answered = 0;
        for (int click = 0; click < 3; ++click)
            runDetached(counted(rig.panel->toggleTest(), &answered), "PTT test click");
        // At least one click is still unanswered, so the three really did overlap.
        QVERIFY(answered < 3);
        // Waiting for all three also keeps the counter alive for as long as the tasks write to it.
        QTRY_COMPARE(answered, 3);
        QVERIFY(rig.panel->testing());
        QVERIFY(rig.station.keyed());
        QVERIFY(!rig.station.gateway->radioGatewayEnabled());
        // One more click ends the test that is left, and now Radio TX does return. The pause was
        // kept and not forgotten.
        waitTask(rig.panel->toggleTest());
        QTRY_VERIFY(!rig.station.keyed());
        QTRY_VERIFY(rig.station.gateway->radioGatewayEnabled());
    }

    // Uses its own controls next to the rig's, because the rig's environment sets neither the
    // callback that shows the panel nor the one that asks for a trigger.
    void homeOpensThePanelAtTheAskedSection() {
        PanelRig rig;
        HomeRadioControls::Environment environment;
        environment.gateway = rig.station.gateway.get();
        environment.radio = &rig.station.radio;
        environment.preferences = &rig.station.settings;
        environment.isGatewayIdentity = [] { return true; };
        QStringList sections;
        environment.showRadioPanel = [&](RadioTxControlPanel::Environment panel) -> QCoro::Task<> {
            // The section is noted before the environment is moved on into the real panel.
            sections << panel.initialSection;
            return showRadioTxControlPanel(&rig.window, std::move(panel));
        };
        // The two answers of the scripted chooser: first the request to edit COS, then an empty
        // one that ends the choosing. What is left in the list shows how often it has been asked.
        QStringList answers{"edit:cos", ""};
        environment.chooseTrigger = [&](QStringList, QString) -> QCoro::Task<QString> {
            return answerWith(answers.takeFirst());
        };
        HomeRadioControls controls(environment);
        // No radio is connected, so the switch cannot simply turn on and opens the panel at the TX
        // section instead.
        controls._toggleRadioGateway();
        auto *sheet = openModal<DesktopBottomSheet>();
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<RadioTxControlPanel *>()->section(), QString(radio_panel::kTxSection));
        sheet->reject();
        // The first sheet has to be gone before the second opens, as openModal() would otherwise
        // find the old one.
        QTRY_VERIFY(!openModal<DesktopBottomSheet>());

        // "Edit" on COS opens the panel at its own section, then the chooser again.
        QPointer<HomeRadioControls> guard(&controls);
        runDetached(controls._selectPttTrigger(), "choosing");
        QTRY_VERIFY(openModal<DesktopBottomSheet>());
        QCOMPARE(openModal<DesktopBottomSheet>()->findChild<RadioTxControlPanel *>()->section(),
                 QString(radio_panel::kRxSection));
        // One answer is still unused: the chooser does not return while the panel is open, only
        // after it closes below.
        QCOMPARE(answers, QStringList({""}));
        openModal<DesktopBottomSheet>()->reject();
        QTRY_VERIFY(answers.isEmpty());
        // Exactly two openings in this order, so coming back to the chooser did not open the panel
        // a third time.
        QCOMPARE(sections, QStringList({"Radio TX Control", "Radio RX / COS"}));
    }
};

QTEST_MAIN(TestRadioTxControlPanel)
#include "tst_radio_tx_control_panel.moc"
