/*
 * Runs the application's audio client against the real host engine over one registry, using
 * PulseAudio test devices. Microphone frames return through the callbacks set in Rig::initialize()
 * and collect in the rig, where tests count and measure them. Audio flows in real time while the
 * engine's watchdog follows a fake clock, so tests combine Qt waits with manual clock steps.
 * Stored settings must be written before initialize(), and capture started after it. Without the
 * test devices, the tests are skipped.
 */
#include "app/voice/desktop_audio.h"
#include "host/audio_engine.h"
#include "tests/support/event_barrier.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pulse_test_devices.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::bridge;

namespace {

const QString kAudio = AudioChannel::name();

// The application's client and the host's engine on one registry, as in the program.
struct Rig {
    explicit Rig(const QString &ini)
        : settings(ini, QSettings::IniFormat), engine(&registry, clock),
          app(kAudio, ChannelSide::Application, &registry), audio(&app, &settings) {}
    // Kept apart from the constructor so a test can store device names first; the restore started
    // here reads them.
    void initialize() {
        LivePlatformCallbacks callbacks;
        callbacks.microphoneFrame = [this](const QByteArray &pcm) { frames << pcm; };
        callbacks.captureStopped = [this] { ++captureStops; };
        audio.initialize(std::move(callbacks));
        QCoro::waitFor(audio.getLevels()); // the restore is over
    }
    // Asks the engine over the channel, bypassing DesktopAudio, so the answer is the host's own
    // selection and not the client's idea of it.
    QVariantMap hostDevices() { return test::callAndWait(app, QStringLiteral("devices")).value().toMap(); }

    QSettings settings;
    FakeClock clock; // drives the engine's watchdog
    ChannelRegistry registry;
    host::AudioEngine engine;
    MethodChannel app;
    DesktopAudio audio;
    QList<QByteArray> frames;
    int captureStops = 0;
};

// Turns the exception into a value that QCOMPARE can check: a null string for success, otherwise
// the error's message. The coroutine holds audio by reference, so callers wait for it while the
// rig is alive.
QCoro::Task<QString> selectionError(DesktopAudio &audio, int input, int output) {
    try {
        co_await audio.selectDevices(input, output, QString(), QString());
    } catch (const DesktopAudioError &e) {
        co_return e.message();
    }
    co_return QString();
}

} // namespace

class TestDesktopAudioEngine : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    int _n = 0;
    // Each call names a new file, prefs1.ini, then prefs2.ini and so on, so no test or data row
    // sees settings stored by another.
    QString ini() { return _dir.filePath(QStringLiteral("prefs%1.ini").arg(++_n)); }
    test::PulseDevicesLock _devices;

private Q_SLOTS:
    void initTestCase() {
        // Locks only when the devices exist; otherwise init() skips each test instead of this step
        // failing the run.
        if (test::pulseTestDevicesAvailable())
            QVERIFY(_devices.acquire());
    }

    void init() {
        if (!test::pulseTestDevicesAvailable())
            QSKIP("needs the test PulseAudio (run through ./ostrel.sh test)");
    }

    void storedDevicesAreRestoredByName_data() {
        QTest::addColumn<QString>("inputName");
        QTest::addColumn<QString>("outputName");
        QTest::addColumn<int>("inputId");
        QTest::addColumn<int>("outputId");
        QTest::newRow("both present") << "Ostrel_Test_Microphone"
                                      << "Ostrel_Test_Speakers" << 0 << 0;
        // Each direction is resolved on its own: the unknown input falls back to -1 while the
        // output is still found as 0.
        QTest::newRow("input unplugged") << "Unplugged USB Microphone"
                                         << "Ostrel_Test_Speakers" << -1 << 0;
        QTest::newRow("both unplugged") << "Gone"
                                        << "Gone too" << -1 << -1;
    }

    void storedDevicesAreRestoredByName() {
        QFETCH(QString, inputName);
        QFETCH(QString, outputName);
        QFETCH(int, inputId);
        QFETCH(int, outputId);
        Rig rig(ini());
        rig.settings.setValue(DesktopAudio::kInputNameKey, inputName);
        rig.settings.setValue(DesktopAudio::kOutputNameKey, outputName);
        rig.initialize();
        const QVariantMap devices = rig.hostDevices();
        QCOMPARE(devices.value(QStringLiteral("inputId")).toInt(), inputId);
        QCOMPARE(devices.value(QStringLiteral("outputId")).toInt(), outputId);
        QVERIFY(rig.audio.statusMessage().isNull()); // a missing device falls back silently
    }

    void captureSurvivesADeviceChange() {
        test::MicrophoneFeeder feeder;
        QVERIFY(feeder.start(1000, 6000));
        Rig rig(ini());
        rig.initialize();
        QVERIFY(QCoro::waitFor(rig.audio.requestPermission()));
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        const int generation = *rig.audio.captureGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() >= 10, 5000);
        for (const QByteArray &frame : std::as_const(rig.frames))
            QCOMPARE(frame.size(), 1920);
        // Leaves out the first three frames, so the start of capture does not affect the measured
        // tone; at least seven of the ten or more remain.
        QVERIFY(test::toneAmplitude(rig.frames.mid(3).join(), 1000) > 5000);

        // Selecting while capturing stops, switches and restarts capture.
        QCOMPARE(QCoro::waitFor(selectionError(rig.audio, 0, 0)), QString());
        QVERIFY(rig.audio.isCapturing());
        // One stop and restart moves the generation on by two, for example from 1 to 3.
        QCOMPARE(*rig.audio.captureGeneration(), generation + 2);
        QCOMPARE(rig.hostDevices().value(QStringLiteral("inputId")).toInt(), 0);
        // Counted after the switch, so the wait below is met only by frames that arrive from here
        // on, not by those already collected.
        const qsizetype before = rig.frames.size();
        QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() >= before + 5, 5000);

        // A device that is not there is refused; capture carries on.
        const int inputs = rig.hostDevices().value(QStringLiteral("inputs")).toList().size();
        // Ids count from 0, so the number of inputs is the first id not in use: with one input, id
        // 1 does not exist.
        QCOMPARE(QCoro::waitFor(selectionError(rig.audio, inputs, -1)),
                 QStringLiteral("The selected audio device is no longer available."));
        QVERIFY(rig.audio.isCapturing());

        QCoro::waitFor(rig.audio.stopCapture());
        // The count is taken once the stop has completed; any frame delivered during the following
        // 200 ms would show up as a difference.
        const qsizetype stopped = rig.frames.size();
        QTest::qWait(200);
        QCOMPARE(rig.frames.size(), stopped);
        // The captureStopped callback stays silent for a stop the client asked for, and for the
        // restart during the device change.
        QCOMPARE(rig.captureStops, 0);
    }

    void deadMicrophoneReachesTheGatewayCallback() {
        // No writer on the FIFO: the engine's watchdog reports it on its third tick.
        Rig rig(ini());
        rig.initialize();
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        QTest::qWait(100);
        // Two of the three ticks: the report is due at 3000 ms, so 2000 must not trigger it and
        // the further 1000 must.
        rig.clock.advance(2000);
        // Delivers anything already queued, so a report sent too early would be counted before the
        // check for zero.
        test::flushQueued();
        QCOMPARE(rig.captureStops, 0);
        rig.clock.advance(1000);
        QTRY_COMPARE(rig.captureStops, 1);
        QCOMPARE(rig.audio.statusMessage(),
                 QStringLiteral("Microphone stopped delivering audio. Check the system input device."));
        QVERIFY(!rig.audio.isCapturing());
    }

    void disposeStopsTheEngine() {
        test::MicrophoneFeeder feeder;
        QVERIFY(feeder.start(500, 3000));
        Rig rig(ini());
        rig.initialize();
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        QCoro::waitFor(rig.audio.dispose(rig.audio.binding()));
        // Sent through the rig's own channel, since audio has just been disposed while the engine
        // is still there to answer.
        const QVariantMap diagnostics =
            test::callAndWait(rig.app, QStringLiteral("diagnostics")).value().toMap();
        // Compared as a QVariant, so a missing key, which yields an invalid value, does not pass
        // for false as it would with toBool().
        QCOMPARE(diagnostics.value(QStringLiteral("captureActive")), QVariant(false));
    }
};

QTEST_MAIN(TestDesktopAudioEngine)
#include "tst_desktop_audio_engine.moc"
