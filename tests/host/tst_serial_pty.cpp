/*
 * Drives the serial radio engine through its channel against a real pseudo-terminal, so that the
 * bytes it writes pass through the operating system. A socat process links two terminal ends: the
 * engine opens one and the test reads the other. Time is split in two: the engine's polling
 * follows a fake clock which the tests advance, whereas bytes arrive in real time and are awaited
 * with real time limits. The pair, engine and channel are built anew for each test, and a
 * command's bytes should be read before the next command is checked.
 */
#include "bridge/serial_channel.h"
#include "host/qt_radio_serial_io.h"
#include "host/serial_radio_engine.h"
#include "tests/support/event_barrier.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pulse_test_devices.h"

#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::bridge;
using ostrel::host::QtRadioSerialIo;
using ostrel::host::RadioSerialPort;
using ostrel::host::SerialRadioEngine;
using ostrel::test::callAndWait;
using ostrel::test::flushQueued;

namespace {

// A pseudo-terminal pair: the engine opens "ttyV0", the test reads what
// arrives at "ttyV1".
class PtyPair {
public:
    // Returns false when socat is not installed, the temporary folder is invalid, or the links do
    // not appear within five seconds; init() turns that into a failure with a hint.
    bool start() {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty() || !_dir.isValid())
            return false;
        // Raw mode without echo matters: bytes such as 0x00 or a carriage return pass unchanged,
        // and nothing written to one end comes back to its sender.
        _process.start(socat, {QStringLiteral("pty,raw,echo=0,link=%1").arg(path("ttyV0")),
                               QStringLiteral("pty,raw,echo=0,link=%1").arg(path("ttyV1"))});
        if (!_process.waitForStarted(5000))
            return false;
        // A started process has not necessarily made its links yet, so both names are awaited
        // before a port is opened.
        return QTest::qWaitFor(
            [this] { return QFileInfo::exists(path("ttyV0")) && QFileInfo::exists(path("ttyV1")); }, 5000);
    }
    ~PtyPair() {
        // Stops socat while the folder still exists. The folder is declared before the process and
        // therefore is removed after it.
        _process.terminate();
        _process.waitForFinished(3000);
    }
    QString folder() const { return _dir.path(); }
    QString path(const char *name) const { return _dir.filePath(QString::fromLatin1(name)); }

private:
    QTemporaryDir _dir;
    QProcess _process;
};

} // namespace

class SerialPtyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Builds from the bottom up: the terminals must exist before the engine can open one, and the
    // far end is opened last.
    void init() {
        _pty = std::make_unique<PtyPair>();
        QVERIFY2(_pty->start(), "socat makes the pseudo-terminal pair (./ostrel.sh test installs it)");
        _engine = std::make_unique<SerialRadioEngine>(
            &_registry,
            std::make_unique<QtRadioSerialIo>(_pty->folder(),
                                              [] {
                                                  // A fixed list in place of the machine's real ports.
                                                  // The first entry has no device behind it and is out
                                                  // of order, which serves both the sorting test and
                                                  // missingPortDoesNotOpen().
                                                  return QList<RadioSerialPort>{
                                                      {QStringLiteral("ttyV9"), QStringLiteral("Gone")},
                                                      {QStringLiteral("ttyV0"), QStringLiteral("Pseudo")}};
                                              }),
            _clock);
        _app = std::make_unique<MethodChannel>(SerialChannel::name(), ChannelSide::Application, &_registry);
        _app->setMethodCallHandler([this](const QString &method, const QVariant &args, MethodReply reply) {
            // Records the reason texts; other events are just acknowledged.
            if (method == SerialEvent::disconnected())
                _disconnected << args.toString();
            reply(MethodResult::success());
        });
        _far.setPortName(_pty->path("ttyV1"));
        QVERIFY2(_far.open(QIODevice::ReadOnly), qPrintable(_far.errorString()));
    }
    // Takes things down in the opposite order, so the engine is gone before the terminals under
    // it. The clock and the registry stay and are shared by all tests of the class.
    void cleanup() {
        _far.close();
        _app.reset();
        _engine.reset();
        _pty.reset();
        _disconnected.clear();
    }

    void listsPortsInOrder() {
        const QVariantList ports = callAndWait(*_app, SerialMethod::ports()).value().toList();
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports[0].toMap().value("name").toString(), QStringLiteral("ttyV0"));
        QCOMPARE(ports[1].toMap().value("name").toString(), QStringLiteral("ttyV9"));
    }

    void serialBytesKeyingWritesTheCommands() {
        // The two notations are deliberate: "0x7E, 0x01" becomes 7E 01 and "FE\x00" becomes FE 00,
        // including a zero byte that would end a C string.
        configure({{"port", "ttyV0"},
                   {"method", "Serial Bytes"},
                   {"onCommand", "0x7E, 0x01"},
                   {"offCommand", "FE\\x00"}});
        QVariantMap state = call(SerialMethod::connect());
        QVERIFY2(state.value("connected").toBool(), qPrintable(state.value("error").toString()));
        QCOMPARE(readFar(2), QByteArray::fromHex("fe00")); // released at connect
        call(SerialMethod::setPtt(), QVariantMap{{"active", true}});
        QCOMPARE(readFar(2), QByteArray::fromHex("7e01"));
        state = call(SerialMethod::setPtt(), QVariantMap{{"active", false}});
        QCOMPARE(readFar(2), QByteArray::fromHex("fe00"));
        QCOMPARE(state.value("pttActive").toBool(), false);

        // ASCII commands go out as typed.
        call(SerialMethod::disconnect());
        // Takes the release bytes that may follow the disconnect, so they are not mistaken for the
        // start of "TX0;".
        readFar(2);
        // Port and method are left out on purpose: keys missing from the map keep their earlier
        // values. The disconnect above is needed because settings are refused while connected.
        configure({{"format", "ASCII"}, {"onCommand", "TX1;"}, {"offCommand", "TX0;"}});
        call(SerialMethod::connect());
        QCOMPARE(readFar(4), QByteArray("TX0;"));
        call(SerialMethod::testPtt(), true);
        QCOMPARE(readFar(4), QByteArray("TX1;"));
    }

    // A pseudo-terminal has no modem lines: its status read fails as an
    // unplugged adapter's does.
    void failingStatusReadIsAnUnpluggedAdapter() {
        configure({{"port", "ttyV0"}, {"method", "Serial Bytes"}, {"onCommand", "AA"}, {"offCommand", "55"}});
        call(SerialMethod::connect());
        QCOMPARE(readFar(1), QByteArray::fromHex("55"));
        call(SerialMethod::setPtt(), QVariantMap{{"active", true}});
        QCOMPARE(readFar(1), QByteArray::fromHex("aa"));
        // One poll interval is enough: the first status read fails and ends the connection.
        _clock.advance(SerialRadioEngine::kPollIntervalMs);
        flushQueued();
        QCOMPARE(_disconnected, QStringList({"Serial adapter disconnected or stopped responding."}));
        // The off command still goes out on the way down, so a keyed radio is released although
        // the status read has failed.
        QCOMPARE(readFar(1), QByteArray::fromHex("55"));
        const QVariantMap state = call(SerialMethod::state());
        QCOMPARE(state.value("connected").toBool(), false);
        QCOMPARE(state.value("pttActive").toBool(), false);
    }

    void controlLinesCannotBeAssertedOnAPty() {
        // Connecting only needs RTS low, which succeeds here; raising it is the step that needs
        // real modem lines, so the failure comes with the first keying.
        configure({{"port", "ttyV0"}, {"method", "RTS"}});
        QVariantMap state = call(SerialMethod::connect());
        QVERIFY2(state.value("connected").toBool(), "a line without a device is already low");
        state = call(SerialMethod::setPtt(), QVariantMap{{"active", true}});
        QCOMPARE(state.value("connected").toBool(), false);
        QCOMPARE(_disconnected,
                 QStringList({"Serial PTT command failed. The radio interface was disconnected."}));
    }

    // The engine never reads its ports: what a talkative device sends is dropped
    // rather than kept for as long as the port is open, and keying commands
    // still go out while it talks.
    void unreadInputIsDropped() {
        // Uses the port layer directly, without the engine, which has not opened anything in this
        // test.
        QtRadioSerialIo io(_pty->folder(), {});
        const QtRadioSerialIo::Handle handle = io.open(QStringLiteral("ttyV0"), 9600);
        QVERIFY(handle);
        // init() opened the far end for reading only; here it must also send.
        _far.close();
        QVERIFY2(_far.open(QIODevice::ReadWrite), qPrintable(_far.errorString()));
        // 4 MiB, far more than the terminal buffers hold. The writes can finish only if something
        // keeps draining ttyV0.
        const qint64 sent = 4 << 20;
        QCOMPARE(_far.write(QByteArray(sent, 'x')), sent);
        QTRY_VERIFY_WITH_TIMEOUT(_far.bytesToWrite() == 0, 10000);
        // Gives the last bytes time to travel through socat before the pending input is measured.
        QTest::qWait(200);
        QCOMPARE(io.pendingInput(handle), 0);

        // Another 64 KiB keeps the line busy while the keying bytes go the other way.
        _far.write(QByteArray(64 * 1024, 'y'));
        _far.waitForBytesWritten(1000);
        QVERIFY(io.write(handle, QByteArray::fromHex("7e01")));
        QCOMPARE(readFar(2), QByteArray::fromHex("7e01"));
        io.close(handle);
    }

    void missingPortDoesNotOpen() {
        // This name passes the detected-port check, since it is in the list, and fails at the open
        // itself. No port was open, so no disconnected event follows.
        configure({{"port", "ttyV9"}});
        const QVariantMap state = call(SerialMethod::connect());
        QCOMPARE(state.value("connected").toBool(), false);
        QCOMPARE(state.value("error").toString(),
                 QStringLiteral("Cannot open ttyV9. Check the adapter or close other apps using this port."));
        QVERIFY(_disconnected.isEmpty());
    }

private:
    void configure(const QVariantMap &settings) {
        const MethodResult result = callAndWait(*_app, SerialMethod::configure(), settings);
        QVERIFY2(result.isSuccess(), qPrintable(result.message()));
    }
    // The queued events are flushed after the reply, so _disconnected is up to date when this
    // returns.
    QVariantMap call(const QString &method, const QVariant &args = {}) {
        const QVariantMap state = callAndWait(*_app, method, args).value().toMap();
        flushQueued();
        return state;
    }
    // Collects up to count bytes and gives up after about three real seconds, returning what it
    // has, so a missing command fails the comparison and does not hang the test. It asks for no
    // more than is still wanted, which leaves later bytes for the next call.
    QByteArray readFar(qsizetype count) {
        QByteArray bytes;
        QElapsedTimer waited;
        waited.start();
        while (bytes.size() < count && waited.elapsed() < 3000) {
            // Waits only with nothing buffered; otherwise it would wait for new data while the
            // wanted bytes are already there.
            if (_far.bytesAvailable() == 0)
                _far.waitForReadyRead(100);
            bytes += _far.read(count - bytes.size());
        }
        return bytes;
    }

    // The clock and the registry are declared before the engine that uses them, so they are
    // destroyed after it.
    FakeClock _clock;
    ChannelRegistry _registry;
    std::unique_ptr<PtyPair> _pty;
    std::unique_ptr<SerialRadioEngine> _engine;
    std::unique_ptr<MethodChannel> _app;
    QSerialPort _far;
    QStringList _disconnected;
};

QTEST_GUILESS_MAIN(SerialPtyTest)
#include "tst_serial_pty.moc"
