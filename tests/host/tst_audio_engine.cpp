/*
 * Drives the audio engine through its method channel, as the application side would, and checks
 * the replies, the pushed microphone frames and the diagnostics. A test builds its own rig, so
 * generations, counters and levels start fresh. Tests that need sound run on real PulseAudio test
 * devices and skip without them, while bad arguments, unknown methods and file dialogs are tested
 * on any machine. Where timing decides the outcome, a fake clock is advanced by hand while the
 * audio devices keep running in real time. Some tests also replace the engine's format check or
 * its output device to force a failure or a partial write.
 */
#include "host/audio_engine.h"
#include "tests/support/event_barrier.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pulse_test_devices.h"

#include <QApplication>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ostrel;
using namespace ostrel::bridge;
using ostrel::host::AudioEngine;
using ostrel::test::callAndWait;

namespace {

const QString kAudio = QStringLiteral("ostrel/audio");

// The engine on a registry, with the application side recording host events.
struct EngineRig {
    // The clock is taken by reference, so a test with a fake clock declares it before the rig and
    // thus destroys it after the rig.
    explicit EngineRig(Clock &clock = Clock::system())
        : engine(&registry, clock), app(kAudio, ChannelSide::Application, &registry) {
        // The handler captures this, so a rig must stay where it was built and not be copied or
        // moved. It answers success to every method, including ones it does not record.
        app.setMethodCallHandler([this](const QString &method, const QVariant &args, MethodReply reply) {
            if (method == QLatin1String("microphoneFrame")) {
                frames << args.toMap();
                // Arrival is stamped from the system clock even when the engine runs on a fake
                // one. The entry at index i belongs to frames[i], so both lists must grow
                // together.
                frameTimesMs << Clock::system().monotonicMs();
            } else if (method == QLatin1String("microphoneError"))
                errors << args.toMap();
            reply(MethodResult::success());
        });
    }
    // Blocks until the reply comes. Microphone events are handled during the wait, so frames can
    // grow across any call while capture runs.
    MethodResult call(const QString &method, const QVariant &args = {}) {
        return callAndWait(app, method, args);
    }
    QVariantMap diagnostics() { return call(QStringLiteral("diagnostics")).value().toMap(); }
    // Joins the samples of all frames from the given index on; an index past the end gives an
    // empty array. Callers pass a start index to leave out frames from before the state they
    // measure has settled.
    QByteArray framesPcm(qsizetype from = 0) const {
        QByteArray pcm;
        for (qsizetype i = from; i < frames.size(); ++i)
            pcm += frames[i].value(QStringLiteral("pcm")).toByteArray();
        return pcm;
    }

    // Declared first because the engine and the channel both take its address. Members are
    // destroyed in reverse order, so the registry outlives them.
    ChannelRegistry registry;
    AudioEngine engine;
    MethodChannel app;
    QList<QVariantMap> frames;
    QList<qint64> frameTimesMs;
    QList<QVariantMap> errors;
};

// An empty array is still stored under the key, which lets a test tell empty audio from a missing
// argument.
QVariantMap pcmArgs(const QByteArray &pcm) {
    return {{QStringLiteral("pcm"), pcm}};
}

// An invalid variant leaves its key out, which is how a test builds a call with one id missing.
// Other values keep their type, so 0.0 stays a double and "0" stays text.
QVariantMap ids(const QVariant &input, const QVariant &output) {
    QVariantMap map;
    if (input.isValid())
        map.insert(QStringLiteral("inputId"), input);
    if (output.isValid())
        map.insert(QStringLiteral("outputId"), output);
    return map;
}

// A failed check returns from this helper only. The test is marked as failed, but its remaining
// statements still run.
void expectError(const MethodResult &result, const char *code, const QString &message) {
    QVERIFY2(result.isError(), qPrintable(result.code()));
    QCOMPARE(result.code(), QString::fromLatin1(code));
    QCOMPARE(result.message(), message);
}

// Queues one frame per call at real-time pace, as the receive path sends them.
bool playPaced(EngineRig &rig, double frequency, double amplitude, int frames) {
    // Frame i waits until i * 20 ms after the common start, as 960 samples at 48 kHz last 20 ms.
    // Frame 10 is due at 200 ms however long the earlier calls took, so delays do not add up.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < frames; ++i) {
        // Waiting through qWait keeps the event loop turning, so the engine can go on working
        // between frames.
        while (clock.elapsed() < qint64(i) * 20)
            QTest::qWait(1);
        // The last argument is the position of the frame's first sample in the whole tone. Without
        // it each frame would begin at the same phase, and the joins could click and disturb the
        // level measured later.
        const QByteArray pcm = test::sineWave(frequency, amplitude, 960, qint64(i) * 960);
        if (!rig.call(QStringLiteral("queuePcm"), pcmArgs(pcm)).isSuccess())
            return false;
    }
    return true;
}

// An output device with a small buffer: a write takes only what fits in its
// free room (as Qt's Windows output does) and the test frees room as if played.
class RoomyDevice : public QIODevice {
public:
    // Bytes the device will still accept. Writes use it up and only the test refills it, so zero
    // means full.
    qint64 room = 0;
    bool broken = false;
    QByteArray taken;

    // Opened at construction because QIODevice refuses writes while it is closed.
    RoomyDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Returns 0 when full and -1 when broken, and the engine has to treat the two differently: the
    // first means try again later, the second ends playback. With room for 1000 bytes, a write of
    // 5760 takes 1000 and leaves no room.
    qint64 writeData(const char *data, qint64 size) override {
        if (broken)
            return -1;
        const qint64 n = qMin(size, room);
        taken.append(data, n);
        room -= n;
        return n;
    }
};

// Types a path into the dialog's name box and presses its accept button.
void typeFileName(QFileDialog *dialog, const QString &path) {
    // This is the object name of the name box in Qt's own widget dialog.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
    // QFileDialog declares accept() protected while QDialog has it public. The cast gets past
    // that, and the virtual call still runs the file dialog's own checks on the typed name.
    static_cast<QDialog *>(dialog)->accept();
}

// Has to be a macro, because QSKIP returns from the function it is written in. Placed first in a
// test, it leaves before any device is used.
#define REQUIRE_DEVICES()                                                                                    \
    if (!test::pulseTestDevicesAvailable())                                                                  \
    QSKIP("needs the test PulseAudio (run through ./ostrel.sh test)")

} // namespace

// The devices lock is a member so that it spans all the tests of the run instead of a single
// function.
class TestAudioEngine : public QObject {
    Q_OBJECT
    test::PulseDevicesLock _devices;

private Q_SLOTS:
    // If the lock cannot be taken this function fails, and Qt Test then runs none of the tests.
    // Without the test devices no lock is needed, since the tests that use them skip.
    void initTestCase() {
        if (test::pulseTestDevicesAvailable())
            QVERIFY(_devices.acquire());
    }

    void devicesAreListedByPositionAndName() {
        REQUIRE_DEVICES();
        EngineRig rig;
        const QVariantMap devices = rig.call(QStringLiteral("devices")).value().toMap();
        const QVariantList inputs = devices.value(QStringLiteral("inputs")).toList();
        const QVariantList outputs = devices.value(QStringLiteral("outputs")).toList();
        QCOMPARE(inputs.size(), QMediaDevices::audioInputs().size());
        QCOMPARE(outputs.size(), QMediaDevices::audioOutputs().size());
        // Whole maps are compared, so an extra key in a device entry fails as well. Only position
        // 0 is checked by name; further devices are merely counted.
        const QVariantMap mic{{QStringLiteral("id"), 0},
                              {QStringLiteral("name"), QStringLiteral("Ostrel_Test_Microphone")}};
        const QVariantMap speakers{{QStringLiteral("id"), 0},
                                   {QStringLiteral("name"), QStringLiteral("Ostrel_Test_Speakers")}};
        QCOMPARE(inputs.value(0).toMap(), mic);
        QCOMPARE(outputs.value(0).toMap(), speakers);
        // Nothing has been selected yet, so both ids read -1, the value that selectDevices accepts
        // for the defaults.
        QCOMPARE(devices.value(QStringLiteral("inputId")), QVariant(-1));
        QCOMPARE(devices.value(QStringLiteral("outputId")), QVariant(-1));
        QCOMPARE(rig.call(QStringLiteral("hasInputDevice")).value(), QVariant(true));
    }

    void selectDevicesValidatesIds_data() {
        QTest::addColumn<QVariantMap>("args");
        QTest::addColumn<bool>("accepted");
        // The limits come from the machine's real device counts. With one input, -1 and 0 are
        // valid and 1 is the first id refused; the rows test both ends of that range.
        const int inputs = int(QMediaDevices::audioInputs().size());
        const int outputs = int(QMediaDevices::audioOutputs().size());
        QTest::newRow("defaults") << ids(-1, -1) << true;
        QTest::newRow("first devices") << ids(0, 0) << true;
        QTest::newRow("input id = count") << ids(inputs, 0) << false;
        QTest::newRow("output id = count") << ids(0, outputs) << false;
        QTest::newRow("below -1") << ids(-2, 0) << false;
        QTest::newRow("input missing") << ids({}, 0) << false;
        QTest::newRow("output missing") << ids(0, {}) << false;
        // Equal in value to a valid id but of the wrong type, so an engine that merely converted
        // the number would let it through.
        QTest::newRow("not an integer") << ids(0.0, 0) << false;
        QTest::newRow("text") << ids(QStringLiteral("0"), 0) << false;
    }

    void selectDevicesValidatesIds() {
        REQUIRE_DEVICES();
        QFETCH(QVariantMap, args);
        QFETCH(bool, accepted);
        EngineRig rig;
        const MethodResult result = rig.call(QStringLiteral("selectDevices"), args);
        if (accepted) {
            QVERIFY(result.isSuccess());
            // A success reply alone would not show that the choice was stored, so the ids are read
            // back from the device list.
            const QVariantMap devices = rig.call(QStringLiteral("devices")).value().toMap();
            QCOMPARE(devices.value(QStringLiteral("inputId")), args.value(QStringLiteral("inputId")));
            QCOMPARE(devices.value(QStringLiteral("outputId")), args.value(QStringLiteral("outputId")));
        } else {
            expectError(result, "invalid_device",
                        QStringLiteral("The selected audio device is no longer available."));
        }
    }

    void toneArrivesAsFramesOfTheCurrentGeneration() {
        REQUIRE_DEVICES();
        test::MicrophoneFeeder feeder;
        // The tone is running before capture starts, so frames carry signal early on.
        QVERIFY(feeder.start(1000, 8000));
        EngineRig rig;
        const MethodResult started = rig.call(QStringLiteral("startCapture"));
        QVERIFY(started.isSuccess());
        const QVariantMap reply = started.value().toMap();
        QCOMPARE(reply.value(QStringLiteral("started")), QVariant(true));
        // Every frame carries the number of the capture it belongs to, which lets the receiver
        // tell a late frame of an old capture from a current one.
        const int generation = reply.value(QStringLiteral("generation")).toInt();
        // Starting again while capturing answers at once with the same generation.
        QCOMPARE(rig.call(QStringLiteral("startCapture"))
                     .value()
                     .toMap()
                     .value(QStringLiteral("generation"))
                     .toInt(),
                 generation);
        // Capture alone makes the devices busy, even when the request names the defaults already
        // in use.
        expectError(
            rig.call(QStringLiteral("selectDevices"), ids(-1, -1)), "audio_busy",
            QStringLiteral("Stop PTT and wait for received audio to finish before changing devices."));

        QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() >= 25, 5000);
        for (const QVariantMap &frame : std::as_const(rig.frames)) {
            QCOMPARE(frame.value(QStringLiteral("generation")).toInt(), generation);
            // 1920 bytes are 960 samples of two bytes, or 20 ms of mono audio at 48 kHz.
            QCOMPARE(frame.value(QStringLiteral("pcm")).toByteArray().size(), 1920);
        }
        // Skips the first five frames, 100 ms, so that the start of the stream does not pull the
        // measured level down.
        const QByteArray tone = rig.framesPcm(5);
        QVERIFY2(qAbs(test::toneAmplitude(tone, 1000) - 8000) < 800,
                 qPrintable(QString::number(test::toneAmplitude(tone, 1000))));
        // Another frequency must be almost silent, at most 5% of the tone. Noise or broken joins
        // between frames would put energy here even if the level at 1000 Hz looked right.
        QVERIFY(test::toneAmplitude(tone, 1500) < 400);

        // The microphone level scales the samples.
        rig.call(QStringLiteral("setLevels"), QVariantMap{{QStringLiteral("microphone"), 0.25}});
        // Two more frames are left out, as they may hold samples taken before the level changed.
        // After that 8000 * 0.25 should measure about 2000.
        const qsizetype mark = rig.frames.size() + 2;
        QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() >= mark + 10, 5000);
        const double quiet = test::toneAmplitude(rig.framesPcm(mark), 1000);
        QVERIFY2(qAbs(quiet - 2000) < 250, qPrintable(QString::number(quiet)));

        // Counted before the call: waiting for its reply also takes frames captured after it.
        const qsizetype received = rig.frames.size();
        const QVariantMap diag = rig.diagnostics();
        QCOMPARE(diag.value(QStringLiteral("captureActive")), QVariant(true));
        QCOMPARE(diag.value(QStringLiteral("inputSampleRate")).toInt(), 48000);
        QCOMPARE(diag.value(QStringLiteral("inputChannels")).toInt(), 1);
        QVERIFY(diag.value(QStringLiteral("capturedFrames")).toLongLong() >= received);

        // After the stop is answered, no frame of the old generation arrives.
        QVERIFY(rig.call(QStringLiteral("stopCapture")).isSuccess());
        // Counted after the reply, because frames may still arrive while the stop is being
        // answered. The 300 ms that follow would bring about 15 more frames if capture went on.
        const qsizetype afterStop = rig.frames.size();
        QTest::qWait(300);
        QCOMPARE(rig.frames.size(), afterStop);
        QCOMPARE(rig.diagnostics().value(QStringLiteral("captureActive")), QVariant(false));

        const MethodResult restarted = rig.call(QStringLiteral("startCapture"));
        // Both the stop and the new start take a number, so a capture with generation 1 is
        // followed by one with generation 3.
        QCOMPARE(restarted.value().toMap().value(QStringLiteral("generation")).toInt(), generation + 2);
        QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() > afterStop, 5000);
        QCOMPARE(rig.frames.last().value(QStringLiteral("generation")).toInt(), generation + 2);
        QVERIFY(rig.errors.isEmpty());
        rig.call(QStringLiteral("dispose"));
        QCOMPARE(rig.diagnostics().value(QStringLiteral("captureActive")), QVariant(false));
    }

    // Audio the source held before the start is not sent, and frames leave one
    // at a time as they complete rather than in bursts.
    void captureStartsFreshAndDeliversFramesAsTheyComplete() {
        REQUIRE_DEVICES();
        test::MicrophoneFeeder feeder;
        QVERIFY(feeder.start(1000, 8000));
        QTest::qWait(500); // the source has audio from before the start
        EngineRig rig;
        // Read before the call, so the time spent opening the device counts as elapsed and the
        // bound below stays fair on a slow start.
        const qint64 startMs = Clock::system().monotonicMs();
        QVERIFY(rig.call(QStringLiteral("startCapture")).isSuccess());
        QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() >= 50, 5000);
        for (qsizetype i = 0; i < rig.frameTimesMs.size(); ++i) {
            const qint64 elapsed = rig.frameTimesMs[i] - startMs;
            // Bounds how many frames may have arrived by a given time, with three to spare: after
            // 100 ms at most eight. The half second of audio held before the start would add about
            // 25 frames at once and break this.
            QVERIFY2(i + 1 <= elapsed / 20 + 3,
                     qPrintable(QStringLiteral("frame %1 after %2 ms").arg(i + 1).arg(elapsed)));
        }
        // Looks at 39 gaps after the first frames have settled and counts those under 3 ms. Frames
        // delivered in groups of four would give about 29 such gaps; up to 11 are tolerated as
        // scheduling jitter.
        int backToBack = 0;
        for (qsizetype i = 11; i < 50; ++i)
            backToBack += rig.frameTimesMs[i] - rig.frameTimesMs[i - 1] < 3 ? 1 : 0;
        QVERIFY2(backToBack < 12, qPrintable(QString::number(backToBack)));
        rig.call(QStringLiteral("dispose"));
    }

    // A microphone that only opens at 44.1 kHz stereo still yields 48 kHz mono frames.
    void laterFormatCandidateStillDeliversApplicationFrames() {
        REQUIRE_DEVICES();
        test::MicrophoneFeeder feeder;
        QVERIFY(feeder.start(1000, 8000));
        EngineRig rig;
        QList<QAudioFormat> tried;
        rig.engine.setFormatCheck([&tried](const QAudioDevice &, const QAudioFormat &format) {
            tried << format;
            // Only this combination is accepted, which forces the engine through its earlier
            // choices.
            return format.sampleRate() == 44100 && format.channelCount() == 2;
        });
        QVERIFY(rig.call(QStringLiteral("startCapture")).isSuccess());
        // The check runs once per candidate and the search ends at the first one accepted: 48 kHz,
        // then stereo, then 44.1 kHz, then 44.1 kHz stereo.
        QCOMPARE(tried.size(), 4);
        QCOMPARE(tried[0].sampleRate(), 48000);
        QCOMPARE(tried[1].channelCount(), 2);
        QCOMPARE(tried[2].sampleRate(), 44100);
        QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() >= 20, 5000);
        for (const QVariantMap &frame : std::as_const(rig.frames))
            QCOMPARE(frame.value(QStringLiteral("pcm")).toByteArray().size(), 1920);
        const double amplitude = test::toneAmplitude(rig.framesPcm(5), 1000);
        QVERIFY2(qAbs(amplitude - 8000) < 1000, qPrintable(QString::number(amplitude)));
        const QVariantMap diag = rig.diagnostics();
        // The input values describe what the device was opened with, while sampleRate and
        // frameBytes describe what the application receives, so the two differ after conversion.
        QCOMPARE(diag.value(QStringLiteral("inputSampleRate")).toInt(), 44100);
        QCOMPARE(diag.value(QStringLiteral("inputChannels")).toInt(), 2);
        QCOMPARE(diag.value(QStringLiteral("sampleRate")).toInt(), 48000);
        QCOMPARE(diag.value(QStringLiteral("frameBytes")).toInt(), 1920);
    }

    void captureFailureIsReportedWithANewGeneration() {
        REQUIRE_DEVICES();
        EngineRig rig;
        // Refusing every format makes the start fail although the device itself works.
        rig.engine.setFormatCheck([](const QAudioDevice &, const QAudioFormat &) { return false; });
        const MethodResult first = rig.call(QStringLiteral("startCapture"));
        QVERIFY(first.isError());
        QCOMPARE(first.code(), QStringLiteral("capture_failed"));
        QVERIFY(first.message().startsWith(QStringLiteral("Microphone: ")));
        QCOMPARE(rig.diagnostics().value(QStringLiteral("lastError")).toString(), first.message());
        // Puts the device's own answer back, so the next start can succeed on the same engine.
        rig.engine.setFormatCheck(
            [](const QAudioDevice &d, const QAudioFormat &f) { return d.isFormatSupported(f); });
        test::MicrophoneFeeder feeder;
        QVERIFY(feeder.start(440, 4000));
        const MethodResult second = rig.call(QStringLiteral("startCapture"));
        // Failed start (1) then this start (2).
        QCOMPARE(second.value().toMap().value(QStringLiteral("generation")).toInt(), 2);
        // A successful start clears the error left by the failed one.
        QCOMPARE(rig.diagnostics().value(QStringLiteral("lastError")).toString(), QString());
    }

    void watchdogReportsAMicrophoneThatStopsDelivering() {
        REQUIRE_DEVICES();
        FakeClock clock;
        EngineRig rig(clock);
        test::MicrophoneFeeder feeder;
        QVERIFY(feeder.start(1000, 8000));
        const int generation = rig.call(QStringLiteral("startCapture"))
                                   .value()
                                   .toMap()
                                   .value(QStringLiteral("generation"))
                                   .toInt();
        // While audio flows, every tick finds a recent buffer, whatever a time sync does to the wall clock.
        for (int tick = 0; tick < 4; ++tick) {
            const qsizetype before = rig.frames.size();
            // Waits in real time for a new frame before moving the fake clock, so the engine has a
            // buffer stamped with the current fake time. Each one-second step then finds at most
            // about a second of silence.
            QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() > before, 3000);
            if (tick == 1)
                clock.stepWallClock(10'000);
            clock.advance(1000);
        }
        QVERIFY(rig.errors.isEmpty());
        // One buffer stamped after the last tick, or a late reader makes the silence a tick longer.
        const qsizetype stamped = rig.frames.size();
        QTRY_VERIFY_WITH_TIMEOUT(rig.frames.size() > stamped, 3000);

        // No writer on the FIFO: the pipe source goes quiet.
        feeder.stop();
        // Lets audio already in the pipe run out. The second wait then proves that delivery has
        // ended, as ten more frames would fit into it.
        QTest::qWait(200);
        const qsizetype quietFrom = rig.frames.size();
        QTest::qWait(200);
        QCOMPARE(rig.frames.size(), quietFrom);
        // Measured on the wall clock, the silence would now be negative and the error would not
        // come within the next three seconds.
        clock.stepWallClock(-60'000);
        clock.advance(1000);
        clock.advance(1000);
        // Delivers pending events first; otherwise the list could be empty just because an error
        // was still on its way.
        test::flushQueued();
        QVERIFY(rig.errors.isEmpty()); // 2.0 s silent
        clock.advance(1000);           // 3.0 s > 2.5 s
        QTRY_COMPARE(rig.errors.size(), 1);
        const QString text =
            QStringLiteral("Microphone stopped delivering audio. Check the system input device.");
        QCOMPARE(rig.errors[0].value(QStringLiteral("generation")).toInt(), generation);
        QCOMPARE(rig.errors[0].value(QStringLiteral("message")).toString(), text);
        const QVariantMap diag = rig.diagnostics();
        QCOMPARE(diag.value(QStringLiteral("captureActive")), QVariant(false));
        QCOMPARE(diag.value(QStringLiteral("lastError")).toString(), text);
        // No timer is left after the report, so the watchdog stopped together with the capture.
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void queuedPcmComesOutOfTheSpeakers() {
        REQUIRE_DEVICES();
        EngineRig rig;
        test::SpeakerRecorder recorder;
        QVERIFY(recorder.start());
        auto play = [&rig](double frequency, int frames) { return playPaced(rig, frequency, 10000, frames); };
        QVERIFY(play(1000, 30));
        // Gives the audio still buffered in the output time to reach the recorder.
        QTest::qWait(300);
        const QByteArray rec = recorder.stop();
        const QByteArray loud = test::loudestWindow(rec, 400);
        const double amplitude = test::heardToneLevel(rec, 1000);
        QVERIFY2(qAbs(amplitude - 10000) < 1000, qPrintable(QString::number(amplitude)));
        QVERIFY(test::toneAmplitude(loud, 700) < 500);

        const QVariantMap diag = rig.diagnostics();
        QCOMPARE(diag.value(QStringLiteral("playbackFrames")).toLongLong(), 30);
        QCOMPARE(diag.value(QStringLiteral("droppedPlaybackFrames")).toLongLong(), 0);
        // Polled, because the queue empties only as the last frames are played in real time.
        QTRY_COMPARE(rig.diagnostics().value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 0);

        // Half the speaker level gives half the amplitude.
        rig.call(QStringLiteral("setLevels"), QVariantMap{{QStringLiteral("speaker"), 0.5}});
        QVERIFY(recorder.start());
        QVERIFY(play(1000, 30));
        QTest::qWait(300);
        const double half = test::heardToneLevel(recorder.stop(), 1000);
        QVERIFY2(qAbs(half - 5000) < 600, qPrintable(QString::number(half)));
    }

    void elevenFramesBackToBackFlushTheFirstTen() {
        REQUIRE_DEVICES();
        // The device's play position runs on the engine's clock: frozen here, so
        // nothing drains while the frames arrive.
        FakeClock clock;
        EngineRig rig(clock);
        QList<MethodResult> results;
        // The calls are sent without waiting for replies, so the frames arrive back to back.
        for (int i = 0; i < 11; ++i)
            rig.app.invokeMethod(QStringLiteral("queuePcm"), pcmArgs(test::sineWave(500, 3000, 960)),
                                 [&results](MethodResult r) { results << r; });
        QTRY_COMPARE(results.size(), 11);
        for (const MethodResult &r : std::as_const(results))
            QVERIFY(r.isSuccess());
        QVariantMap diag = rig.diagnostics();
        QCOMPARE(diag.value(QStringLiteral("playbackFrames")).toLongLong(), 11);
        // Ten frames hold 200 ms and the eleventh would make 220, so the ten waiting are discarded
        // and the newest is kept. Discarded frames still count as accepted, hence 11 above.
        QCOMPARE(diag.value(QStringLiteral("droppedPlaybackFrames")).toLongLong(), 10);
        QCOMPARE(diag.value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 1);
        expectError(
            rig.call(QStringLiteral("selectDevices"), ids(-1, 0)), "audio_busy",
            QStringLiteral("Stop PTT and wait for received audio to finish before changing devices."));

        // Ten frames exactly fill the 200 ms bound without a flush.
        for (int i = 0; i < 9; ++i)
            QVERIFY(
                rig.call(QStringLiteral("queuePcm"), pcmArgs(test::sineWave(500, 3000, 960))).isSuccess());
        diag = rig.diagnostics();
        QCOMPARE(diag.value(QStringLiteral("droppedPlaybackFrames")).toLongLong(), 10);
        QCOMPARE(diag.value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 10);

        // Once played, the buffers leave the queue and devices may change. The
        // play position follows the time that passes, not the wall clock.
        clock.stepWallClock(10'000);
        // Ten frames end at 20, 40 and so on up to 200 ms. At 199 ms nine are over and one is
        // still playing; the next 20 ms pass its end.
        clock.advance(199);
        QCOMPARE(rig.diagnostics().value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 1);
        clock.stepWallClock(-60'000);
        clock.advance(20);
        QCOMPARE(rig.diagnostics().value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 0);
        // An empty queue leaves no timer running.
        QCOMPARE(clock.activeTimerCount(), 0);
        QVERIFY(rig.call(QStringLiteral("selectDevices"), ids(-1, 0)).isSuccess());
    }

    void shortWritesStayQueuedUntilTheDeviceTakesThem() {
        REQUIRE_DEVICES();
        FakeClock clock;
        EngineRig rig(clock);
        // Pins the output to the application's own format, so the bytes written are the bytes
        // queued and can be compared directly.
        rig.engine.setFormatCheck([](const QAudioDevice &, const QAudioFormat &format) {
            return format.sampleRate() == 48000 && format.channelCount() == 1;
        });
        RoomyDevice device;
        // The real sink is started, but the engine is handed the test's device to write to, which
        // puts the free room under the test's control.
        rig.engine.setOutputStarter([&device](QAudioSink &sink) {
            sink.start();
            return &device;
        });
        // 5760 bytes, or 60 ms; the second payload is 1920 bytes, or 20 ms. Together they stay
        // well under the 200 ms bound, so nothing is flushed.
        const QByteArray first = test::sineWave(500, 3000, 2880);
        const QByteArray second = test::sineWave(700, 3000, 960);
        device.room = 1000;
        QVERIFY(rig.call(QStringLiteral("queuePcm"), pcmArgs(first)).isSuccess());
        // The first 1000 bytes go out during the call itself and 4760 stay pending.
        QCOMPARE(device.taken, first.left(1000));
        device.room = 0;
        QVERIFY(rig.call(QStringLiteral("queuePcm"), pcmArgs(second)).isSuccess());
        QVariantMap diag = rig.diagnostics();
        // Counted per call and not per 20 ms: the first payload is three frames long but adds one.
        // A full device is not an error, so lastError stays empty.
        QCOMPARE(diag.value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 2);
        QCOMPARE(diag.value(QStringLiteral("playbackFrames")).toLongLong(), 2);
        QVERIFY(diag.value(QStringLiteral("lastError")).toString().isEmpty());

        // As the device frees room, the rest goes out in order, nothing twice.
        device.room = 3000;
        clock.advance(10);
        // 1000 + 3000 bytes, all from the first payload. Its last 1760 bytes must go out before
        // any of the second.
        QCOMPARE(device.taken, first.left(4000));
        device.room = 100'000;
        clock.advance(10);
        QCOMPARE(device.taken, first + second);
        clock.advance(200);
        QCOMPARE(rig.diagnostics().value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 0);
        QCOMPARE(rig.diagnostics().value(QStringLiteral("droppedPlaybackFrames")).toLongLong(), 0);
        QCOMPARE(clock.activeTimerCount(), 0);

        // A device that fails (rather than being full) still ends playback with its error.
        device.room = 0;
        // Succeeds because the device is only full at this point. The failure comes with the next
        // timed write, so it shows up in the diagnostics and not in this reply.
        QVERIFY(rig.call(QStringLiteral("queuePcm"), pcmArgs(second)).isSuccess());
        device.broken = true;
        clock.advance(10);
        diag = rig.diagnostics();
        QCOMPARE(diag.value(QStringLiteral("lastError")).toString(),
                 QStringLiteral("Speakers: The audio device stopped transferring data."));
        QCOMPARE(diag.value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 0);
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void selectDevicesWhilePlaybackIsQueuedIsBusy() {
        REQUIRE_DEVICES();
        EngineRig rig;
        // 9600 samples are 200 ms, the longest payload accepted, which leaves the most time to see
        // the queue busy on the real clock.
        const QByteArray tenFrames = test::sineWave(500, 3000, 9600);
        QVERIFY(rig.call(QStringLiteral("queuePcm"), pcmArgs(tenFrames)).isSuccess());
        expectError(
            rig.call(QStringLiteral("selectDevices"), ids(-1, -1)), "audio_busy",
            QStringLiteral("Stop PTT and wait for received audio to finish before changing devices."));
        QVERIFY(rig.call(QStringLiteral("resetPlayback")).isSuccess());
        QCOMPARE(rig.diagnostics().value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 0);
        QVERIFY(rig.call(QStringLiteral("selectDevices"), ids(-1, -1)).isSuccess());
        QVERIFY(rig.call(QStringLiteral("queuePcm"), pcmArgs(tenFrames)).isSuccess());
        QVERIFY(rig.call(QStringLiteral("stopPlayback")).isSuccess());
        QCOMPARE(rig.diagnostics().value(QStringLiteral("queuedPlaybackFrames")).toLongLong(), 0);
        // Audio discarded by resetPlayback or stopPlayback was given up on request and is not
        // counted as dropped.
        QCOMPARE(rig.diagnostics().value(QStringLiteral("droppedPlaybackFrames")).toLongLong(), 0);
    }

    void queuePcmArgumentErrors_data() {
        QTest::addColumn<QVariant>("args");
        QTest::addColumn<QString>("message");
        const QString missing = QStringLiteral("Expected PCM audio.");
        const QString shape = QStringLiteral("Expected mono PCM16 audio at 48 kHz.");
        QTest::newRow("no pcm") << QVariant(QVariantMap{}) << missing;
        QTest::newRow("no arguments") << QVariant() << missing;
        QTest::newRow("pcm as text") << QVariant(QVariantMap{{QStringLiteral("pcm"), QStringLiteral("abcd")}})
                                     << missing;
        QTest::newRow("empty") << QVariant(pcmArgs(QByteArray())) << shape;
        QTest::newRow("3 bytes") << QVariant(pcmArgs(QByteArray(3, '\0'))) << shape;
        QTest::newRow("19201 bytes") << QVariant(pcmArgs(QByteArray(19201, '\0'))) << shape;
        // An even size, so it is refused for its length alone; 19201 is both odd and too long, and
        // 3 is merely odd.
        QTest::newRow("19202 bytes") << QVariant(pcmArgs(QByteArray(19202, '\0'))) << shape;
    }

    // Needs no audio devices, because bad arguments are refused before an output is opened.
    void queuePcmArgumentErrors() {
        QFETCH(QVariant, args);
        QFETCH(QString, message);
        EngineRig rig;
        expectError(rig.call(QStringLiteral("queuePcm"), args), "invalid_pcm", message);
        QCOMPARE(rig.diagnostics().value(QStringLiteral("playbackFrames")).toLongLong(), 0);
    }

    void largestPayloadAndSequenceAreAccepted() {
        REQUIRE_DEVICES();
        EngineRig rig;
        QVariantMap args = pcmArgs(QByteArray(19200, '\0'));
        // An extra key beside the audio must not make the call fail.
        args.insert(QStringLiteral("sequence"), 12);
        QVERIFY(rig.call(QStringLiteral("queuePcm"), args).isSuccess());
        QVERIFY(rig.call(QStringLiteral("queuePcm"), pcmArgs(QByteArray(2, '\0'))).isSuccess());
        // 200 ms plus one sample is over the bound.
        QCOMPARE(rig.diagnostics().value(QStringLiteral("droppedPlaybackFrames")).toLongLong(), 1);
    }

    void playbackFailureIsReported() {
        REQUIRE_DEVICES();
        EngineRig rig;
        // With no usable format the output cannot open, so the failure is in the reply itself and
        // the frame is not counted as played.
        rig.engine.setFormatCheck([](const QAudioDevice &, const QAudioFormat &) { return false; });
        const MethodResult result = rig.call(QStringLiteral("queuePcm"), pcmArgs(QByteArray(1920, '\0')));
        QCOMPARE(result.code(), QStringLiteral("playback_failed"));
        QVERIFY(result.message().startsWith(QStringLiteral("Speakers: ")));
        QCOMPARE(rig.diagnostics().value(QStringLiteral("lastError")).toString(), result.message());
        QCOMPARE(rig.diagnostics().value(QStringLiteral("playbackFrames")).toLongLong(), 0);
    }

    void levelsAreClampedAndOptional() {
        REQUIRE_DEVICES();
        EngineRig rig;
        test::SpeakerRecorder recorder;
        // 3.0 clamps to 1.0; an absent microphone level leaves it alone.
        QVERIFY(
            rig.call(QStringLiteral("setLevels"), QVariantMap{{QStringLiteral("speaker"), 3.0}}).isSuccess());
        QVERIFY(rig.call(QStringLiteral("setLevels"), QVariantMap{}).isSuccess());
        QVERIFY(recorder.start());
        QVERIFY(playPaced(rig, 800, 6000, 20));
        QTest::qWait(250);
        const double amplitude = test::heardToneLevel(recorder.stop(), 800);
        QVERIFY2(qAbs(amplitude - 6000) < 600, qPrintable(QString::number(amplitude)));
    }

    void unknownMethodIsNotImplemented() {
        EngineRig rig;
        // An unknown name gets its own kind of reply, distinct from an error.
        QVERIFY(rig.call(QStringLiteral("playSound")).isNotImplemented());
    }

    void fileDialogs() {
        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("take.wav"));
        // The file has to exist, because a dialog in ExistingFile mode does not accept a missing
        // path. Its content does not matter here.
        QFile file(wav);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
        file.close();
        const QString cwd = QDir::currentPath();
        EngineRig rig;

        // Answers the named dialog once it shows.
        auto answerDialog = [](const char *name, std::function<void(QFileDialog *)> act) {
            // The call that opens the dialog blocks the test until it is answered, so this timer
            // must be armed beforehand and acts from inside the event loop.
            auto *poll = new QTimer;
            poll->setInterval(10);
            QObject::connect(poll, &QTimer::timeout, [poll, name, act] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    auto *d = qobject_cast<QFileDialog *>(w);
                    if (d && d->objectName() == QLatin1String(name) && d->isVisible()) {
                        // Stopped before acting, so a further tick cannot answer the dialog twice.
                        // Deletion is deferred because this code runs inside the timer's own
                        // signal.
                        poll->stop();
                        poll->deleteLater();
                        act(d);
                        return;
                    }
                }
            });
            poll->start();
        };

        answerDialog("chooseAudioFileDialog", [&](QFileDialog *d) {
            QCOMPARE(d->nameFilters(), QStringList{QStringLiteral("WAV audio (*.wav)")});
            QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
            typeFileName(d, wav);
        });
        const MethodResult chosen = rig.call(QStringLiteral("chooseAudioFile"));
        QVERIFY2(chosen.isSuccess(), qPrintable(chosen.code() + chosen.message()));
        QCOMPARE(chosen.value().toString(), wav);

        answerDialog("chooseAudioFileDialog", [](QFileDialog *d) { d->reject(); });
        // Cancelling is a normal outcome: success with a null value instead of a path.
        const MethodResult cancelled = rig.call(QStringLiteral("chooseAudioFile"));
        QVERIFY(cancelled.isSuccess());
        QVERIFY(cancelled.value().isNull());

        // The suggested name pre-fills the dialog; only its last component is used.
        answerDialog("saveAudioFileDialog", [&](QFileDialog *d) {
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
            QCOMPARE(d->defaultSuffix(), QStringLiteral("wav"));
            QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text(),
                     QStringLiteral("Worldwide 100000"));
            // Typed without an extension; the dialog's default suffix adds the .wav expected in
            // the reply.
            typeFileName(d, dir.filePath(QStringLiteral("Worldwide 100000")));
        });
        const MethodResult saved =
            rig.call(QStringLiteral("saveAudioFile"),
                     QVariantMap{{QStringLiteral("name"), QStringLiteral("../../Worldwide 100000")}});
        QVERIFY(saved.isSuccess());
        QCOMPARE(saved.value().toString(), dir.filePath(QStringLiteral("Worldwide 100000.wav")));
        // Browsing and saving must leave the process's working directory as it was.
        QCOMPARE(QDir::currentPath(), cwd);
    }
};

// The dialogs are widgets, so this test needs the main function that creates a full QApplication.
QTEST_MAIN(TestAudioEngine)
#include "tst_audio_engine.moc"
