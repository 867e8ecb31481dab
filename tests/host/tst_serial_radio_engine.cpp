/*
 * Tests the engine that keys a radio through a serial port and watches an input line for COS, with
 * a scripted adapter and a fake clock in place of hardware and time. Commands go in over the
 * channel as the application would send them; results are read from the reply, from the recorded
 * events, or from the lines and actions kept by the scripted adapter. The engine does its timing
 * on 50 ms ticks, so nothing happens between a command and the next clock advance except what the
 * command does at once. Several expected values depend on which tick first sees a change.
 */
#include "bridge/serial_channel.h"
#include "host/serial_command.h"
#include "host/serial_radio_engine.h"
#include "tests/support/event_barrier.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pulse_test_devices.h"
#include "tests/support/scripted_radio_serial_io.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::bridge;
using ostrel::host::ModemStatus;
using ostrel::host::SerialRadioEngine;
using ostrel::test::callAndWait;
using ostrel::test::flushQueued;
using ostrel::test::ScriptedSerialLine;
using Action = ScriptedSerialLine::Action;

namespace {

// The default port for keying; the other one serves as the separate COS input.
const QString kPort = QStringLiteral("ttyUSB0");
const QString kCosPort = QStringLiteral("ttyUSB1");

// The engine on a scripted adapter and a fake clock, with the application side
// recording every event.
struct Rig {
    // The scripted line is shared with the port layer inside the engine. The test can therefore
    // change it while the engine runs and still read it after the engine is destroyed.
    Rig() : line(std::make_shared<ScriptedSerialLine>()) {
        // Listed with the COS port first, so nothing may depend on the keying port being the first
        // entry.
        line->ports = {{kCosPort, QStringLiteral("Second adapter")}, {kPort, QStringLiteral("USB Serial")}};
        engine = std::make_unique<SerialRadioEngine>(
            &registry, std::make_unique<test::ScriptedRadioSerialIo>(line), clock);
        // Sorts the events into three lists in order of arrival, so tests can compare whole
        // sequences and notice duplicates.
        app.setMethodCallHandler([this](const QString &method, const QVariant &args, MethodReply reply) {
            if (method == SerialEvent::cos())
                cos << args.toBool();
            else if (method == SerialEvent::state())
                states << args.toMap();
            else if (method == SerialEvent::disconnected())
                disconnected << args.toString();
            reply(MethodResult::success());
        });
    }
    // Flushing after the reply delivers the events that the call caused, so the lists are complete
    // on return.
    MethodResult call(const QString &method, const QVariant &args = {}) {
        MethodResult result = callAndWait(app, method, args);
        flushQueued();
        return result;
    }
    // An error reply yields an empty map, in which every flag reads as false. The warning tells
    // such a result from a real state.
    QVariantMap callState(const QString &method, const QVariant &args = {}) {
        const MethodResult result = call(method, args);
        if (!result.isSuccess())
            qWarning() << "call failed" << method << result.code() << result.message();
        return result.value().toMap();
    }
    QVariantMap configure(const QVariantMap &settings) {
        return callState(SerialMethod::configure(), settings);
    }
    QVariantMap connect(QVariantMap settings = {}) {
        // Fills in the default port unless the caller named one. configure() must come first, as
        // settings are refused once connected; the pair leaves two state events behind.
        settings.insert(SerialKey::port(), settings.value(SerialKey::port(), kPort));
        configure(settings);
        return callState(SerialMethod::connect());
    }
    QVariantMap setPtt(bool active) {
        return callState(SerialMethod::setPtt(), QVariantMap{{SerialKey::active(), active}});
    }
    // Moves the clock and lets the events through.
    void advance(qint64 ms) {
        // The clock moves first, since the ticks that run then are what queue the events.
        clock.advance(ms);
        flushQueued();
    }
    // Lets a test judge only what happens after its setup.
    void clearEvents() {
        cos.clear();
        states.clear();
        disconnected.clear();
    }
    // Reports the electrical level, not the keyed state: with invert set, true means idle.
    bool rts() const { return line->rts.value(kPort); }

    // The clock and the registry come before the engine, and so outlive it on destruction.
    FakeClock clock;
    ChannelRegistry registry;
    std::shared_ptr<ScriptedSerialLine> line;
    std::unique_ptr<SerialRadioEngine> engine;
    // Built by its initializer, hence before the constructor body creates the engine; the
    // application side is already registered when the engine starts.
    MethodChannel app{SerialChannel::name(), ChannelSide::Application, &registry};
    QList<bool> cos;
    QList<QVariantMap> states;
    QStringList disconnected;
};

QVariantMap settingsWith(const QString &key, const QVariant &value) {
    return {{key, value}};
}

} // namespace

class SerialRadioEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandParsing_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        // Prefixes and separators are dropped before the digits are paired, so both spellings give
        // the same two bytes.
        QTest::newRow("hex with 0x and comma") << "HEX"
                                               << "0x7E, 0x01" << true << QByteArray::fromHex("7e01");
        QTest::newRow("hex with \\x") << "HEX"
                                      << "\\x7e\\x01" << true << QByteArray::fromHex("7e01");
        // An odd number of digits is padded with a zero in front: "abc" is read as 0a bc, not as
        // ab 0c.
        QTest::newRow("odd digit count") << "HEX"
                                         << "abc" << true << QByteArray::fromHex("0abc");
        QTest::newRow("spaces and tabs")
            << "HEX"
            << "FE FE\tA2 E0 1C 00 01 FD" << true << QByteArray::fromHex("fefea2e01c0001fd");
        // Only the lower-case prefix is removed. The X of the upper-case form remains as a
        // character that is not a hex digit, and the whole command is refused.
        QTest::newRow("upper-case 0X stays") << "HEX"
                                             << "0X01" << false << QByteArray();
        QTest::newRow("upper-case \\X stays") << "HEX"
                                              << "\\X01" << false << QByteArray();
        QTest::newRow("empty hex") << "HEX"
                                   << "" << false << QByteArray();
        // Nothing is left once the separators and the prefix are gone, and that counts as empty,
        // hence invalid.
        QTest::newRow("only separators") << "HEX"
                                         << " , 0x " << false << QByteArray();
        QTest::newRow("not hex") << "HEX"
                                 << "0g" << false << QByteArray();
        // 512 digits make 256 bytes, the longest command accepted. ASCII commands have the same
        // limit of 256 bytes, tested below.
        QTest::newRow("512 digits") << "HEX" << QString(512, u'f') << true << QByteArray(256, '\xff');
        QTest::newRow("513 digits") << "HEX" << QString(513, u'f') << false << QByteArray();
        // ASCII text is taken literally: the space and the final carriage return are sent too.
        QTest::newRow("ascii as given") << "ASCII"
                                        << "TX 1\r" << true << QByteArray("TX 1\r");
        QTest::newRow("ascii 256") << "ASCII" << QString(256, u'a') << true << QByteArray(256, 'a');
        QTest::newRow("ascii 257") << "ASCII" << QString(257, u'a') << false << QByteArray();
        QTest::newRow("ascii empty") << "ASCII"
                                     << "" << false << QByteArray();
        QTest::newRow("unknown format") << "BIN"
                                        << "01" << false << QByteArray();
    }
    void commandParsing() {
        QFETCH(QString, format);
        QFETCH(QString, command);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> parsed = host::parseSerialCommand(format, command);
        QCOMPARE(parsed.has_value(), valid);
        // The bytes column means something only for valid rows, and dereferencing an empty
        // optional is undefined.
        if (valid)
            QCOMPARE(*parsed, bytes);
    }

    void portNamesAndOrder() {
        for (const char *good : {"COM3", "ttyUSB0", "ttyACM12", "a"})
            QVERIFY2(host::isValidSerialPortName(QString::fromLatin1(good)), good);
        // Refuses a leading digit, slashes, spaces inside or at the end, and dots, so a name
        // cannot point outside the device folder.
        for (const char *bad : {"", "3COM", "tty/USB0", "tty USB0", "../etc", "ttyUSB0 "})
            QVERIFY2(!host::isValidSerialPortName(QString::fromLatin1(bad)), bad);
        // The length limit is 32 characters; both sides of it are tested.
        QVERIFY(!host::isValidSerialPortName(QString(33, u'a')));
        QVERIFY(host::isValidSerialPortName(QString(32, u'a')));

        Rig rig;
        // Numbers in the names are compared by value: COM2 comes before COM10, which a plain text
        // sort would turn round.
        rig.line->ports = {{"COM10", "ten"}, {"COM2", "two"}, {"COM1", "one"}, {"ttyS0", ""}};
        const QVariantList ports = rig.call(SerialMethod::ports()).value().toList();
        QStringList names;
        for (const QVariant &port : ports)
            names << port.toMap().value(SerialKey::name()).toString();
        QCOMPARE(names, QStringList({"COM1", "COM2", "COM10", "ttyS0"}));
        QCOMPARE(ports.first().toMap().value(SerialKey::description()).toString(), QStringLiteral("one"));
        QVERIFY2(rig.states.isEmpty(), "\"ports\" sends no state event");
    }

    void configureRefusals_data() {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<bool>("accepted");
        // An empty map is a valid request that changes nothing, and it still sends a state event.
        QTest::newRow("defaults") << QVariantMap() << true;
        QTest::newRow("port name") << settingsWith("port", "ttyUSB0") << true;
        QTest::newRow("bad port") << settingsWith("port", "/dev/ttyUSB0") << false;
        QTest::newRow("bad cos port") << settingsWith("cosPort", "1tty") << false;
        QTest::newRow("baud 115200") << settingsWith("baud", 115200) << true;
        // The rate must be one of the supported ones; being near to 9600 does not help.
        QTest::newRow("baud 9601") << settingsWith("baud", 9601) << false;
        QTest::newRow("method DTR") << settingsWith("method", "DTR") << true;
        // Names of methods are compared exactly, so lower case is refused.
        QTest::newRow("method rts") << settingsWith("method", "rts") << false;
        QTest::newRow("format ASCII") << settingsWith("format", "ASCII") << true;
        QTest::newRow("format BIN") << settingsWith("format", "BIN") << false;
        QTest::newRow("cos DCD") << settingsWith("cosSignal", "DCD") << true;
        QTest::newRow("cos RI") << settingsWith("cosSignal", "RI") << false;
        // The transmit timeout accepts 600 but neither 0 nor 601, so it cannot be turned off with
        // a zero.
        QTest::newRow("timeout 0") << settingsWith("timeoutSeconds", 0) << false;
        QTest::newRow("timeout 600") << settingsWith("timeoutSeconds", 600) << true;
        QTest::newRow("timeout 601") << settingsWith("timeoutSeconds", 601) << false;
        QTest::newRow("hang 5001") << settingsWith("hangMs", 5001) << false;
        QTest::newRow("attack 1001") << settingsWith("attackMs", 1001) << false;
        QTest::newRow("release 5001") << settingsWith("releaseMs", 5001) << false;
        QTest::newRow("anti-trip -1") << settingsWith("antiTripMs", -1) << false;
        QTest::newRow("anti-trip 1001") << settingsWith("antiTripMs", 1001) << false;
        // Commands are checked even when the current method is the default, which keys RTS and
        // does not send them.
        QTest::newRow("bad on command") << settingsWith("onCommand", "0X01") << false;
        QTest::newRow("empty off command") << settingsWith("offCommand", "") << false;
        // A value of the wrong type keeps the current one, so these pass.
        QTest::newRow("64-bit timeout ignored") << settingsWith("timeoutSeconds", qint64(0)) << true;
        // As a number 9601 would be refused, as in the row above; as text it is not looked at.
        QTest::newRow("text baud ignored") << settingsWith("baud", "9601") << true;
    }
    void configureRefusals() {
        QFETCH(QVariantMap, settings);
        QFETCH(bool, accepted);
        Rig rig;
        const MethodResult result = rig.call(SerialMethod::configure(), settings);
        QCOMPARE(result.isSuccess(), accepted);
        if (accepted) {
            // Exactly one state event per accepted call, so the application does not get
            // duplicates.
            QCOMPARE(rig.states.size(), 1);
            return;
        }
        QCOMPARE(result.code(), QStringLiteral("invalid_config"));
        QCOMPARE(result.message(),
                 QStringLiteral("Check the COM ports, baud rate, timing, and HEX/ASCII commands. Disconnect "
                                "before changing serial settings."));
        QVERIFY2(rig.states.isEmpty(), "a refusal sends no state event");
    }

    void configureKeepsEverythingOnRefusalAndWhileConnected() {
        Rig rig;
        // Five seconds is the marker value: the two refused calls below try 7 and 9, and the
        // remaining time read at the end tells which one was stored.
        rig.configure({{"timeoutSeconds", 5}, {"port", kPort}});
        // One bad key refuses the whole map: the good ones are not taken either.
        QVERIFY(
            rig.call(SerialMethod::configure(), QVariantMap{{"timeoutSeconds", 7}, {"baud", 1}}).isError());
        rig.callState(SerialMethod::connect());
        QVERIFY(rig.engine->connected());
        QVERIFY(rig.call(SerialMethod::configure(), QVariantMap{{"timeoutSeconds", 9}}).isError());
        rig.setPtt(true);
        // The remaining time starts from the stored timeout when keying begins, which makes the
        // setting visible without reading it directly.
        QCOMPARE(rig.engine->state().value("txRemainingSeconds").toInt(), 5);
    }

    void connectFailures_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("cosPort");
        QTest::addColumn<bool>("refuseOpen");
        QTest::addColumn<QString>("error");
        QTest::newRow("no port") << ""
                                 << "" << false << "Select a detected COM port first.";
        // Asking for a port missing from the detected list gives its own text and stops before any
        // open is tried.
        QTest::newRow("not listed")
            << "ttyUSB7"
            << "" << false << "The selected serial port is no longer detected. Refresh the port list.";
        QTest::newRow("cos port not listed")
            << "ttyUSB0"
            << "ttyUSB7" << false << "The selected serial port is no longer detected. Refresh the port list.";
        QTest::newRow("busy")
            << "ttyUSB0"
            << "" << true << "Cannot open ttyUSB0. Check the adapter or close other apps using this port.";
    }
    void connectFailures() {
        QFETCH(QString, port);
        QFETCH(QString, cosPort);
        QFETCH(bool, refuseOpen);
        QFETCH(QString, error);
        Rig rig;
        // The port stays in the list but its open fails, as when another program holds it.
        if (refuseOpen)
            rig.line->refuseOpen.insert(port);
        rig.configure({{"port", port}, {"cosPort", cosPort}});
        const QVariantMap state = rig.callState(SerialMethod::connect());
        QCOMPARE(state.value("connected").toBool(), false);
        QCOMPARE(state.value("error").toString(), error);
        QVERIFY2(rig.disconnected.isEmpty(), "failures before the port is open send no \"disconnected\"");
        // The poll timer must not run without a connection.
        QCOMPARE(rig.clock.activeTimerCount(), 0);
    }

    // The expected lists hold port, action, level and bytes in strict order, so an added, missing
    // or moved step fails the row.
    void connectPutsLinesAtIdle_data() {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QList<Action>>("actions");
        const QString rts = "rts", dtr = "dtr", open = "open", write = "write";
        // Both lines are set to their idle level right after the open, then the chosen method
        // releases once more. That is why RTS appears twice.
        QTest::newRow("RTS") << QVariantMap{{"method", "RTS"}}
                             << QList<Action>{{kPort, open},
                                              {kPort, rts, false},
                                              {kPort, dtr, false},
                                              {kPort, rts, false}};
        // With invert, idle is high, and only for the keying line: DTR stays low here.
        QTest::newRow("RTS inverted")
            << QVariantMap{{"method", "RTS"}, {"invert", true}}
            << QList<Action>{{kPort, open}, {kPort, rts, true}, {kPort, dtr, false}, {kPort, rts, true}};
        QTest::newRow("DTR inverted")
            << QVariantMap{{"method", "DTR"}, {"invert", true}}
            << QList<Action>{{kPort, open}, {kPort, rts, false}, {kPort, dtr, true}, {kPort, dtr, true}};
        // Neither line is used for keying, so both go low and the final release is the off
        // command, not a line change.
        QTest::newRow("Serial Bytes") << QVariantMap{{"method", "Serial Bytes"}, {"offCommand", "FE 00"}}
                                      << QList<Action>{{kPort, open},
                                                       {kPort, rts, false},
                                                       {kPort, dtr, false},
                                                       {kPort, write, false, QByteArray::fromHex("fe00")}};
        // The second port is opened only after the keying port is at idle, and its two output
        // lines are driven low as well.
        QTest::newRow("dedicated COS port")
            << QVariantMap{{"cosPort", kCosPort}}
            << QList<Action>{{kPort, open},         {kPort, rts, false}, {kPort, dtr, false},
                             {kPort, rts, false},   {kCosPort, open},    {kCosPort, rts, false},
                             {kCosPort, dtr, false}};
    }
    void connectPutsLinesAtIdle() {
        QFETCH(QVariantMap, settings);
        QFETCH(QList<Action>, actions);
        Rig rig;
        const QVariantMap state = rig.connect(settings);
        QCOMPARE(state.value("connected").toBool(), true);
        QCOMPARE(state.value("name").toString(), kPort);
        QCOMPARE(rig.line->actions, actions);
        // QVariantMap keeps its keys sorted, so this list must be in alphabetical order. A new key
        // in the state has to be added here.
        QCOMPARE(state.keys(),
                 QStringList({"connected", "cosActive", "cosArmed", "cosTimedOut", "cts", "dcd", "dsr",
                              "error", "name", "pttActive", "txRemainingSeconds", "txTimedOut"}));
        QCOMPARE(rig.states.size(), 2); // configure, connect
    }

    void failingIdleLevelDisconnects() {
        Rig rig;
        // The port opens, but setting a line fails. As idle cannot be assured, the engine closes
        // the port again, and because it had been open, a disconnected event is sent.
        rig.line->failLines = true;
        const QVariantMap state = rig.connect();
        QCOMPARE(state.value("connected").toBool(), false);
        QCOMPARE(state.value("error").toString(), QStringLiteral("Cannot initialize PTT OFF on ttyUSB0."));
        QCOMPARE(rig.disconnected, QStringList({"Cannot initialize PTT OFF on ttyUSB0."}));
        QVERIFY(!rig.line->open.contains(kPort));

        Rig cos;
        // Here the keying port is already open when the COS port refuses; it must not be left open
        // by itself.
        cos.line->refuseOpen.insert(kCosPort);
        const QVariantMap failed = cos.connect({{"cosPort", kCosPort}});
        QCOMPARE(failed.value("connected").toBool(), false);
        QCOMPARE(cos.disconnected,
                 QStringList({"Cannot open the dedicated COS port. Close other apps using it."}));
        QVERIFY(!cos.line->open.contains(kPort));
    }

    // Inversion swaps the line levels only; pttActive keeps its meaning, true while keyed.
    void keyingHonoursInvert() {
        Rig rig;
        rig.connect({{"invert", true}});
        QCOMPARE(rig.rts(), true); // idle is high when inverted
        rig.setPtt(true);
        QCOMPARE(rig.rts(), false);
        QCOMPARE(rig.engine->state().value("pttActive").toBool(), true);
        rig.setPtt(false);
        QCOMPARE(rig.rts(), true);
    }

    // Hang time: the release waits for the first tick at or after the deadline.
    void hangTime() {
        // The clock is a multiple of 50 ms from connect here, so the 500 ms deadline falls exactly
        // on a tick.
        Rig rig;
        rig.connect({{"hangMs", 500}});
        rig.setPtt(true);
        QVERIFY(rig.rts());
        rig.setPtt(false);
        QVERIFY2(rig.rts(), "still keyed inside the hang time");
        // The last tick before the deadline: 450 of 500 ms have passed.
        rig.advance(450);
        QVERIFY(rig.rts());
        rig.clearEvents();
        rig.advance(50);
        QVERIFY2(!rig.rts(), "released at the tick that reaches the deadline");
        QVERIFY(!rig.states.isEmpty());
        QCOMPARE(rig.states.last().value("pttActive").toBool(), false);

        // A new press inside the window cancels the release and keys nothing new.
        rig.setPtt(true);
        rig.setPtt(false);
        rig.advance(200);
        // The line is still high from the first press, so pressing again must add no action at
        // all.
        const qsizetype actions = rig.line->actions.size();
        rig.setPtt(true);
        QCOMPARE(rig.line->actions.size(), actions);
        // Well beyond the 500 ms of the cancelled release, so a deadline left behind would have
        // fired.
        rig.advance(1000);
        QVERIFY2(rig.rts(), "the cancelled release never happens");
        // testPtt false releases at once, without hang time.
        rig.callState(SerialMethod::testPtt(), false);
        QVERIFY(!rig.rts());
    }

    void transmitTimeout() {
        Rig rig;
        rig.connect({{"timeoutSeconds", 2}});
        QVariantMap state = rig.setPtt(true);
        QCOMPARE(state.value("txRemainingSeconds").toInt(), 2);
        rig.clearEvents();
        // The countdown is sent as a state event: after one of two seconds the value 1 arrives
        // without any call.
        rig.advance(1000);
        QCOMPARE(rig.states.last().value("txRemainingSeconds").toInt(), 1);
        rig.advance(1000);
        QVERIFY2(!rig.rts(), "the engine unkeys by itself");
        state = rig.engine->state();
        QCOMPARE(state.value("txTimedOut").toBool(), true);
        QCOMPARE(state.value("pttActive").toBool(), false);
        // A timeout is not a fault of the adapter: the key is released, but the port stays open
        // and no disconnected event is sent.
        QCOMPARE(state.value("connected").toBool(), true);
        QCOMPARE(state.value("error").toString(),
                 QStringLiteral("Radio TX timeout reached. Wait for receive to end before retrying."));
        QVERIFY(rig.disconnected.isEmpty());

        // The timeout latches. A sender which keeps repeating its press cannot key again until it
        // has sent a release.
        rig.setPtt(true);
        QVERIFY2(!rig.rts(), "keying is refused after a time-out");
        rig.callState(SerialMethod::testPtt(), true);
        QVERIFY2(!rig.rts(), "also for a test");
        // The release finds nothing keyed, but it clears the latch and the error text, and the
        // next press works.
        state = rig.setPtt(false);
        QCOMPARE(state.value("txTimedOut").toBool(), false);
        QCOMPARE(state.value("error").toString(), QString());
        rig.setPtt(true);
        QVERIFY(rig.rts());
    }

    void cosAttackAndRelease() {
        Rig rig;
        // Attack is how long the signal must last before it is reported, release how long it must
        // be gone before the end is reported. Both are measured from the tick that first sees the
        // change.
        rig.connect({{"attackMs", 300}, {"releaseMs", 200}});
        rig.callState(SerialMethod::setCosMonitoring(), true);
        rig.clearEvents();
        // Seen at the 50 ms tick and still there at 200, so 150 ms of the required 300 have been
        // counted when it drops.
        rig.line->raise(kPort, ModemStatus::cts);
        rig.advance(200);
        rig.line->lower(kPort, ModemStatus::cts);
        rig.advance(500);
        QVERIFY2(rig.cos.isEmpty(), "a 200 ms flicker is shorter than the attack");
        QVERIFY2(!rig.states.isEmpty() && !rig.states.last().value("cts").toBool(), "input lines are shown");

        // First seen at the next tick; reported 300 ms after that.
        rig.line->raise(kPort, ModemStatus::cts);
        rig.advance(300);
        QVERIFY(rig.cos.isEmpty());
        // Seen at 50 ms, the signal has lasted 250 ms at the 300 ms mark and reaches the full 300
        // at 350.
        rig.advance(50);
        QCOMPARE(rig.cos, QList<bool>({true}));
        QCOMPARE(rig.engine->state().value("cosActive").toBool(), true);
        rig.line->lower(kPort, ModemStatus::cts);
        // The same offset applies to the release: seen at 50 ms, it counts 150 here and 200 one
        // tick later.
        rig.advance(200);
        QCOMPARE(rig.cos, QList<bool>({true}));
        rig.advance(50);
        QCOMPARE(rig.cos, QList<bool>({true, false}));
    }

    void cosSignalsAndPolarity_data() {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<bool>("activeHigh");
        QTest::addColumn<quint32>("present");
        QTest::newRow("CTS high") << "CTS" << true << ModemStatus::cts;
        QTest::newRow("DSR high") << "DSR" << true << ModemStatus::dsr;
        QTest::newRow("DCD high") << "DCD" << true << ModemStatus::dcd;
        QTest::newRow("CTS low") << "CTS" << false << quint32(0);
        // The other two inputs are high while DCD is low, so the row passes only if the chosen
        // signal alone decides.
        QTest::newRow("DCD low") << "DCD" << false << quint32(ModemStatus::cts | ModemStatus::dsr);
    }
    void cosSignalsAndPolarity() {
        QFETCH(QString, signal);
        QFETCH(bool, activeHigh);
        QFETCH(quint32, present);
        // The quiet state depends on the polarity: no input high for an active-high signal, all
        // three high for an active-low one.
        const quint32 absent = activeHigh ? 0u : ModemStatus::cts | ModemStatus::dsr | ModemStatus::dcd;
        Rig rig;
        // Set before connecting, so that the first poll does not find an active signal in the
        // active-low rows.
        rig.line->setStatus(kPort, absent);
        rig.connect({{"cosSignal", signal}, {"cosActiveHigh", activeHigh}});
        rig.callState(SerialMethod::setCosMonitoring(), true);
        rig.advance(200);
        QVERIFY(rig.cos.isEmpty());
        rig.line->setStatus(kPort, present);
        // No attack or release time is configured, so one tick is enough for either change.
        rig.advance(50);
        QCOMPARE(rig.cos, QList<bool>({true}));
        rig.line->setStatus(kPort, absent);
        rig.advance(50);
        QCOMPARE(rig.cos, QList<bool>({true, false}));
    }

    void cosIgnoredWhileKeyedAndDuringAntiTrip() {
        Rig rig;
        rig.connect({{"antiTripMs", 400}, {"attackMs", 100}});
        rig.callState(SerialMethod::setCosMonitoring(), true);
        rig.setPtt(true);
        rig.line->raise(kPort, ModemStatus::cts);
        // Ten times the attack time, so it is the keying that keeps the signal from being
        // reported, not the delay.
        rig.advance(1000);
        QVERIFY2(rig.cos.isEmpty(), "COS is never reported while keyed");
        rig.setPtt(false);
        // At 400 ms the anti-trip time ends and the attack starts to count; at 450 it has reached
        // 50 of 100 ms.
        rig.advance(450);
        QVERIFY(rig.cos.isEmpty());
        rig.advance(50); // anti-trip ends 400 ms after the release, then 100 ms of attack
        QCOMPARE(rig.cos, QList<bool>({true}));

        // Keying ends a reported COS at once.
        rig.setPtt(true);
        // No clock advance is needed, as the end is reported by the keying call itself.
        QCOMPARE(rig.cos, QList<bool>({true, false}));
    }

    void cosMonitoringOffReportsNothing() {
        Rig rig;
        rig.connect();
        // The line is active for ten polls, but without setCosMonitoring it is not treated as COS.
        rig.line->raise(kPort, ModemStatus::cts);
        rig.advance(500);
        QVERIFY(rig.cos.isEmpty());
        QCOMPARE(rig.engine->state().value("cosArmed").toBool(), false);
    }

    void cosTimeout() {
        Rig rig;
        // The same setting limits both directions: a COS that stays active too long is cut off
        // like a transmission.
        rig.connect({{"timeoutSeconds", 1}});
        rig.callState(SerialMethod::setCosMonitoring(), true);
        rig.line->raise(kPort, ModemStatus::cts);
        rig.advance(50);
        QCOMPARE(rig.cos, QList<bool>({true}));
        // The end is reported one second after the start, although the input is still high.
        rig.advance(1000);
        QCOMPARE(rig.cos, QList<bool>({true, false}));
        QVariantMap state = rig.engine->state();
        QCOMPARE(state.value("cosTimedOut").toBool(), true);
        QCOMPARE(state.value("error").toString(),
                 QStringLiteral("COS timeout reached. Waiting for the signal to clear."));
        // A signal that is still stuck must not be reported again after its timeout.
        rig.advance(3000);
        QCOMPARE(rig.cos, QList<bool>({true, false}));
        // Absent for one poll clears the time-out.
        rig.line->lower(kPort, ModemStatus::cts);
        rig.advance(50);
        QCOMPARE(rig.engine->state().value("cosTimedOut").toBool(), false);
        rig.line->raise(kPort, ModemStatus::cts);
        rig.advance(50);
        QCOMPARE(rig.cos, QList<bool>({true, false, true}));
    }

    void dedicatedCosPortIsRead() {
        Rig rig;
        rig.connect({{"cosPort", kCosPort}});
        rig.callState(SerialMethod::setCosMonitoring(), true);
        // Activity on the keying port's own input must be ignored as soon as a separate COS port
        // is configured.
        rig.line->raise(kPort, ModemStatus::cts);
        rig.advance(100);
        QVERIFY2(rig.cos.isEmpty(), "the PTT port's input is not the COS input");
        rig.line->raise(kCosPort, ModemStatus::cts);
        rig.advance(50);
        QCOMPARE(rig.cos, QList<bool>({true}));
        // Losing the COS port alone ends the whole connection, and the keying port is closed too.
        rig.line->unplugged.insert(kCosPort);
        rig.advance(50);
        QCOMPARE(rig.disconnected, QStringList({"Serial adapter disconnected or stopped responding."}));
        QVERIFY(rig.line->open.isEmpty());
    }

    void idleConnectionIsQuiet() {
        Rig rig;
        // An input that is already high may cause a state event at the first poll. That tick runs
        // before the events are cleared, so the quiet period starts from a known state.
        rig.line->setStatus(kPort, ModemStatus::dsr);
        rig.connect();
        rig.advance(50);
        rig.clearEvents();
        rig.advance(5000);
        QVERIFY2(rig.states.isEmpty(), "no traffic while nothing changes");
        // One read in the first 50 ms and 5000 / 50 = 100 afterwards, so the connect call itself
        // makes none and no tick reads twice.
        QCOMPARE(rig.line->statusReads, 101);
    }

    void unpluggedAdapterDisconnectsWithinOneTick() {
        Rig rig;
        rig.connect();
        rig.callState(SerialMethod::setCosMonitoring(), true);
        rig.line->raise(kPort, ModemStatus::cts);
        rig.advance(50);
        // Keyed at the moment of the loss, the state sent afterwards must show pttActive as false.
        rig.setPtt(true);
        rig.clearEvents();
        rig.line->unplugged.insert(kPort);
        rig.advance(50);
        QCOMPARE(rig.disconnected, QStringList({"Serial adapter disconnected or stopped responding."}));
        const QVariantMap state = rig.states.last();
        QCOMPARE(state.value("connected").toBool(), false);
        QCOMPARE(state.value("pttActive").toBool(), false);
        QCOMPARE(state.value("error").toString(),
                 QStringLiteral("Serial adapter disconnected or stopped responding."));
        QVERIFY(!rig.line->open.contains(kPort));
        // The poll timer stops together with the connection, and the next lines confirm that the
        // lost port is no longer read.
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        const int reads = rig.line->statusReads;
        rig.advance(1000);
        QCOMPARE(rig.line->statusReads, reads);
    }

    void failedKeyingDisconnects_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("text");
        QTest::newRow("setPtt") << "setPtt"
                                << "Serial PTT command failed. The radio interface was disconnected.";
        QTest::newRow("testPtt") << "testPtt"
                                 << "Radio PTT test failed. Check the serial adapter.";
    }
    void failedKeyingDisconnects() {
        QFETCH(QString, method);
        QFETCH(QString, text);
        Rig rig;
        rig.connect({{"method", "Serial Bytes"}});
        // Set after connecting, because the connect itself has to write the off command
        // successfully.
        rig.line->failWrites = true;
        // The two methods take different arguments: setPtt a map with "active", testPtt a bare
        // bool.
        const QVariant argument =
            method == "setPtt" ? QVariant(QVariantMap{{"active", true}}) : QVariant(true);
        const QVariantMap state = rig.callState(method, argument);
        QCOMPARE(state.value("connected").toBool(), false);
        QCOMPARE(rig.disconnected, QStringList({text}));
    }

    void transmitTimeoutReleaseFailureDisconnects() {
        Rig rig;
        rig.connect({{"timeoutSeconds", 1}, {"hangMs", 100}});
        rig.setPtt(true);
        // The line fails only after keying, so the first thing to hit the error is the release by
        // the timeout at 1000 ms.
        rig.line->failLines = true;
        rig.advance(1000);
        QCOMPARE(rig.disconnected, QStringList({"Could not release PTT after TX timeout."}));

        Rig hang;
        hang.connect({{"hangMs", 100}});
        hang.setPtt(true);
        hang.setPtt(false);
        // The release call came earlier and changed no line because of the hang time. The failure
        // therefore appears at the tick that ends it, with a text of its own.
        hang.line->failLines = true;
        hang.advance(100);
        QCOMPARE(hang.disconnected, QStringList({"Could not release PTT after hang time."}));
    }

    void argumentsOfTheWrongKindCountAsOff() {
        Rig rig;
        rig.connect();
        rig.callState(SerialMethod::setPtt(), QVariantMap{{"active", true}});
        QVERIFY(rig.rts());
        rig.callState(SerialMethod::setPtt(), true); // not a map: nothing changes
        QVERIFY(rig.rts());
        // An int is not accepted as a bool, so 1 counts as off and releases the key. A wrong type
        // can end a transmission but not begin one.
        rig.callState(SerialMethod::setPtt(), QVariantMap{{"active", 1}});
        QVERIFY(!rig.rts());
        rig.callState(SerialMethod::testPtt(), "yes");
        QVERIFY(!rig.rts());
        // An unknown method gets the "not implemented" answer, which is distinct from an error.
        QVERIFY(rig.call(QStringLiteral("reboot")).isNotImplemented());
    }

    void disposeUnkeysAndKeepsCosArmed() {
        Rig rig;
        rig.connect();
        rig.callState(SerialMethod::setCosMonitoring(), true);
        // Disposing while keyed has to release the line before the port is closed.
        rig.setPtt(true);
        const QVariantMap state = rig.callState(SerialMethod::dispose());
        QVERIFY(!rig.rts());
        QCOMPARE(state.value("connected").toBool(), false);
        // The request to monitor COS belongs to the engine, not to the connection, and survives
        // it.
        QCOMPARE(state.value("cosArmed").toBool(), true);
        QVERIFY(rig.disconnected.isEmpty());
    }

    void audioFailureReleases() {
        Rig rig;
        // Called directly on the engine and not through the channel, so the events have to be
        // flushed by hand.
        rig.engine->audioFailed();
        flushQueued();
        QVERIFY2(rig.disconnected.isEmpty(), "nothing to release without a port");
        rig.connect();
        rig.setPtt(true);
        rig.engine->audioFailed();
        flushQueued();
        QVERIFY(!rig.rts());
        // The release alone is not enough: the application is also told, through a single
        // disconnected event with the reason.
        QCOMPARE(rig.disconnected, QStringList({"Audio device failed. Serial PTT was released."}));
    }

    void destructionUnkeys() {
        Rig rig;
        rig.connect({{"method", "DTR"}});
        rig.setPtt(true);
        QVERIFY(rig.line->dtr.value(kPort));
        // No channel call comes first: the destructor itself must drop DTR and close the port. The
        // levels can be read afterwards because the rig still holds the scripted line.
        rig.engine.reset();
        QVERIFY(!rig.line->dtr.value(kPort));
        QVERIFY(rig.line->open.isEmpty());
    }
};

// Runs on a QCoreApplication, since these tests use the event queue but no windows.
QTEST_GUILESS_MAIN(SerialRadioEngineTest)
#include "tst_serial_radio_engine.moc"
