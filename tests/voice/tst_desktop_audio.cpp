/*
 * Tests DesktopAudio over a real method channel against a scripted host that logs every call and
 * can delay its answers. Calls go from the bridge to FakeAudioHost, while frames and errors come
 * back as events tagged with a capture generation. Each test builds a Rig with its own settings
 * file, calls initialize(), which starts the restore, and waits where the order matters. The log
 * shows which calls were sent and in what order; Outcome objects show how a coroutine that is
 * still running in the background ended.
 */
#include "app/voice/desktop_audio.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ostrel;
using namespace ostrel::bridge;

namespace {

const QString kAudio = AudioChannel::name();

// "USB Headset" has id 1 in both lists, whereas id 0 names different devices on the two sides, so
// a swapped input and output shows up in the ids.
QVariantMap deviceMap() {
    auto entry = [](int id, const char *name) {
        return QVariantMap{{AudioKey::id(), id}, {AudioKey::name(), QString::fromUtf8(name)}};
    };
    return {{AudioKey::inputs(), QVariantList{entry(0, "Built-in Microphone"), entry(1, "USB Headset")}},
            {AudioKey::outputs(), QVariantList{entry(0, "Speakers"), entry(1, "USB Headset")}},
            {AudioKey::inputId(), -1},
            {AudioKey::outputId(), -1}};
}

// An id of -1 selects the system default on that side.
QVariantMap ids(int input, int output) {
    return {{AudioKey::inputId(), input}, {AudioKey::outputId(), output}};
}

// A scripted host side of "ostrel/audio": records every call, answers from a
// script (default: success), and can hold answers back to test interleavings.
struct FakeAudioHost {
    struct Call {
        QString method;
        QVariantMap args;
    };
    using Answer = std::function<MethodResult(const QVariantMap &)>;

    explicit FakeAudioHost(ChannelRegistry *registry) : channel(kAudio, ChannelSide::Host, registry) {
        channel.setMethodCallHandler([this](const QString &method, const QVariant &args, MethodReply reply) {
            // Logged before the hold is checked, so a held call counts as having reached the host.
            calls << Call{method, args.toMap()};
            // The arguments are kept with the reply because the answer is worked out at release
            // time; a script changed in the meantime applies to the held call too.
            if (held.contains(method)) {
                pending << std::make_pair(method, std::make_pair(args.toMap(), reply));
                return;
            }
            reply(answer(method, args.toMap()));
        });
    }

    MethodResult answer(const QString &method, const QVariantMap &args) {
        // A scripted answer wins over the defaults below, including the one that hands out capture
        // generations.
        if (answers.contains(method))
            return answers[method](args);
        if (method == AudioMethod::devices())
            return MethodResult::success(deviceMap());
        // The counter rises before it is sent, so a test that sets generation to 6 gets 7 for its
        // next capture.
        if (method == AudioMethod::startCapture())
            return MethodResult::success(
                QVariantMap{{AudioKey::started(), true}, {AudioKey::generation(), ++generation}});
        if (method == AudioMethod::hasInputDevice())
            return MethodResult::success(true);
        return MethodResult::success();
    }

    // Answers the oldest held call of `method`.
    void release(const QString &method) {
        // Answers a single call and leaves the hold in place; later calls of the same method wait
        // again unless the test removes it from held.
        for (qsizetype i = 0; i < pending.size(); ++i) {
            if (pending[i].first == method) {
                // Taken out of the list before replying, since the reply may lead to new held
                // calls.
                auto [args, reply] = pending.takeAt(i).second;
                reply(answer(method, args));
                return;
            }
        }
        // Records the failure and returns from this helper only; the calling test carries on to
        // its next check.
        QFAIL(qPrintable(QStringLiteral("no held %1").arg(method)));
    }

    QStringList methods() const {
        QStringList out;
        for (const Call &c : calls)
            out << c.method;
        return out;
    }
    QList<Call> callsOf(const QString &method) const {
        QList<Call> out;
        for (const Call &c : calls)
            if (c.method == method)
                out << c;
        return out;
    }
    // Takes plain variants so that tests can send payloads of the wrong type or size.
    void sendFrame(const QVariant &generation, const QVariant &pcm) {
        channel.invokeMethod(AudioEvent::microphoneFrame(),
                             QVariantMap{{AudioKey::generation(), generation}, {AudioKey::pcm(), pcm}});
    }
    void sendError(int gen, const QString &message) {
        channel.invokeMethod(AudioEvent::microphoneError(),
                             QVariantMap{{AudioKey::generation(), gen}, {AudioKey::message(), message}});
    }
    // Round trip through the channel: a frame of no capture, which the
    // application answers. Events and calls queued before it have been handled
    // on both sides by the time the answer is in.
    bool sync() {
        // Shared with the callback, so that an answer arriving after the wait has timed out still
        // writes to a living flag.
        auto answered = std::make_shared<bool>(false);
        channel.invokeMethod(
            QStringLiteral("microphoneFrame"),
            QVariantMap{{QStringLiteral("generation"), -1}, {QStringLiteral("pcm"), QByteArray()}},
            [answered](const MethodResult &) { *answered = true; });
        // False means that no answer came within the wait's time limit, which is why callers wrap
        // this in QVERIFY.
        return QTest::qWaitFor([answered] { return *answered; });
    }

    MethodChannel channel;
    QList<Call> calls;
    QHash<QString, Answer> answers;
    QSet<QString> held;
    QList<std::pair<QString, std::pair<QVariantMap, MethodReply>>> pending;
    int generation = 0;
};

// The order in which the restore calls the host. Capture and playback stop before the levels and
// devices are touched, and the list is read before a saved name can be turned into an id.
const QStringList kRestore{QStringLiteral("stopCapture"), QStringLiteral("stopPlayback"),
                           QStringLiteral("setLevels"), QStringLiteral("devices"),
                           QStringLiteral("selectDevices")};

// Runs an awaitable to completion in a detached coroutine, recording the outcome.
template <typename T> struct Outcome {
    // Kept apart from the value because false, or a null string, is also a valid result and would
    // not tell a finished task from a pending one.
    bool done = false;
    T value{};
};

// The task is taken by value and so lives in this coroutine's frame, and the outcome is shared.
// The caller can drop the returned task and still read the result later.
QCoro::Task<> track(QCoro::Task<bool> task, std::shared_ptr<Outcome<bool>> out) {
    out->value = co_await std::move(task);
    out->done = true;
}

// For tasks without a result: done is set and value stays false, so only done means anything here.
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<Outcome<bool>> out) {
    co_await std::move(task);
    out->done = true;
}

// selectDevices' failure message, or a null string when it succeeded.
QCoro::Task<> trackSelect(QCoro::Task<> task, std::shared_ptr<Outcome<QString>> out) {
    // Refusals are expected and turned into text. An exception of another type would leave done
    // false, and the waiting test would time out.
    try {
        co_await std::move(task);
    } catch (const DesktopAudioError &e) {
        out->value = e.message();
    }
    out->done = true;
}

} // namespace

class TestDesktopAudio : public QObject {
    Q_OBJECT

    struct Rig {
        // Members are initialised in the order of their declaration: the registry exists before
        // both channels, and the channel and settings before the audio bridge. Reordering the
        // fields would break this.
        explicit Rig(const QString &iniPath)
            : settings(iniPath, QSettings::IniFormat), host(&registry),
              app(kAudio, ChannelSide::Application, &registry), audio(&app, &settings) {}
        // Returns the binding number that dispose() later asks for. The callbacks capture this
        // Rig, so it must stay where it is while the bridge can call them.
        int initialize() {
            LivePlatformCallbacks callbacks;
            callbacks.microphoneFrame = [this](const QByteArray &pcm) { frames << pcm; };
            callbacks.captureStopped = [this] { ++captureStops; };
            return audio.initialize(std::move(callbacks));
        }
        // Waits until the restore has selected the devices.
        bool settle() {
            // Seeing selectDevices means only that the host got the call; the round trip after it
            // lets the bridge handle the answer. It serves the first restore only, because an
            // earlier selectDevices in the log satisfies the wait at once.
            return QTest::qWaitFor(
                       [this] { return !host.callsOf(QStringLiteral("selectDevices")).isEmpty(); }) &&
                   host.sync();
        }
        // Overload resolution picks the track() for Task<bool> or Task<>; other result types do
        // not compile.
        template <typename T> std::shared_ptr<Outcome<bool>> run(QCoro::Task<T> task) {
            auto out = std::make_shared<Outcome<bool>>();
            track(std::move(task), out);
            return out;
        }
        std::shared_ptr<Outcome<QString>> select(int in, int out, const QString &inName,
                                                 const QString &outName) {
            auto outcome = std::make_shared<Outcome<QString>>();
            trackSelect(audio.selectDevices(in, out, inName, outName), outcome);
            return outcome;
        }

        QSettings settings;
        ChannelRegistry registry;
        FakeAudioHost host;
        MethodChannel app;
        DesktopAudio audio;
        QList<QByteArray> frames;
        int captureStops = 0;
    };

    QTemporaryDir _dir;
    int _n = 0;
    // A new file for each Rig, so saved names and levels do not leak from one test or data row
    // into the next.
    QString ini() { return _dir.filePath(QStringLiteral("prefs%1.ini").arg(++_n)); }

private Q_SLOTS:
    void restoreSelectsSavedDevicesByName_data() {
        QTest::addColumn<QString>("inputName");
        QTest::addColumn<QString>("outputName");
        QTest::addColumn<QVariantMap>("expected");
        // The expected ids follow from deviceMap(): "USB Headset" is input 1 and "Speakers" output
        // 0. "Old Microphone" is not listed and becomes -1 without affecting the output.
        QTest::newRow("both found") << "USB Headset"
                                    << "Speakers" << ids(1, 0);
        QTest::newRow("input gone") << "Old Microphone"
                                    << "USB Headset" << ids(-1, 1);
        QTest::newRow("nothing saved") << QString() << QString() << ids(-1, -1);
    }

    void restoreSelectsSavedDevicesByName() {
        QFETCH(QString, inputName);
        QFETCH(QString, outputName);
        QFETCH(QVariantMap, expected);
        Rig rig(ini());
        rig.settings.setValue(DesktopAudio::kSpeakerKey, 0.4);
        rig.settings.setValue(DesktopAudio::kMicrophoneKey, 1.7);
        // The null string of the last row means that no name is stored at all, which differs from
        // storing an empty one.
        if (!inputName.isNull()) {
            rig.settings.setValue(DesktopAudio::kInputNameKey, inputName);
            rig.settings.setValue(DesktopAudio::kOutputNameKey, outputName);
        }
        QCOMPARE(rig.initialize(), 1);
        QVERIFY(rig.settle());
        QCOMPARE(rig.host.methods(), kRestore);
        // Index 2 is setLevels and index 4 selectDevices, as checked against kRestore just before.
        // The stored microphone level of 1.7 is clamped to 1.0 before it is sent.
        QCOMPARE(rig.host.calls[2].args,
                 (QVariantMap{{QStringLiteral("speaker"), 0.4}, {QStringLiteral("microphone"), 1.0}}));
        QCOMPARE(rig.host.calls[4].args, expected);
        // A name that is gone falls back silently.
        QVERIFY(rig.audio.statusMessage().isNull());
        const QVariantMap levels = QCoro::waitFor(rig.audio.getLevels());
        QCOMPARE(levels.value(QStringLiteral("speaker")).toDouble(), 0.4);
        QCOMPARE(levels.value(QStringLiteral("microphone")).toDouble(), 1.0);
    }

    void restoreFailureFallsBackToDefaults_data() {
        QTest::addColumn<QString>("failingMethod");
        QTest::addColumn<bool>("defaultsWork");
        QTest::addColumn<QStringList>("statuses");
        const QString setup = QStringLiteral("Sound system setup: ");
        const QString gone = QStringLiteral("The selected audio device is no longer available.");
        const QString restored = QStringLiteral(
            "Saved audio devices could not be restored. Using the system defaults; check Settings > Audio.");
        QTest::newRow("selection refused") << "selectDevices" << true << QStringList{setup + gone, restored};
        QTest::newRow("listing failed") << "devices" << true << QStringList{setup + gone, restored};
        QTest::newRow("defaults refused too")
            << "selectDevices" << false << QStringList{setup + gone, setup + QStringLiteral("Still broken.")};
    }

    void restoreFailureFallsBackToDefaults() {
        QFETCH(QString, failingMethod);
        QFETCH(bool, defaultsWork);
        QFETCH(QStringList, statuses);
        Rig rig(ini());
        int failures = 0;
        rig.host.answers.insert(failingMethod, [&](const QVariantMap &args) {
            const bool defaults = args == ids(-1, -1);
            // Only the first call of the chosen method is refused. The fallback then succeeds,
            // except in the last row, where selecting the defaults fails as well.
            if (failures++ == 0)
                return MethodResult::error(
                    QStringLiteral("invalid_device"),
                    QStringLiteral("The selected audio device is no longer available."));
            if (defaults && !defaultsWork)
                return MethodResult::error(QStringLiteral("invalid_device"), QStringLiteral("Still broken."));
            return failingMethod == QLatin1String("devices") ? MethodResult::success(deviceMap())
                                                             : MethodResult::success();
        });
        // With a saved input name the first selection asks for ids(1, -1) and not for the
        // defaults, so the refused attempt and the fallback can be told apart.
        if (failingMethod == QLatin1String("selectDevices"))
            rig.settings.setValue(DesktopAudio::kInputNameKey, QStringLiteral("USB Headset"));
        QSignalSpy spy(&rig.audio, &DesktopAudio::statusMessageChanged);
        rig.initialize();
        // Two messages arrive in order: first the reason the restore failed, then either the
        // fallback notice or the fallback's own error. The second is the one that stays.
        QTRY_COMPARE(spy.size(), 2);
        QCOMPARE(spy[0][0].toString(), statuses[0]);
        QCOMPARE(spy[1][0].toString(), statuses[1]);
        QCOMPARE(rig.audio.statusMessage(), statuses[1]);
        const QList<FakeAudioHost::Call> selections = rig.host.callsOf(QStringLiteral("selectDevices"));
        QCOMPARE(selections.last().args, ids(-1, -1));
        // The fallback repeats the stops and the levels before selecting the defaults.
        const QStringList tail = rig.host.methods().mid(rig.host.methods().size() - 4);
        // There is no devices call among the four: selecting -1 on both sides needs no lookup,
        // which lets the fallback work even when listing is what failed.
        QCOMPARE(tail, (QStringList{QStringLiteral("stopCapture"), QStringLiteral("stopPlayback"),
                                    QStringLiteral("setLevels"), QStringLiteral("selectDevices")}));
    }

    void errorWithoutMessageShowsItsCode() {
        Rig rig(ini());
        rig.host.answers.insert(QStringLiteral("stopPlayback"), [](const QVariantMap &) {
            // An error without text must still tell the user something, so its code takes the
            // place of the message.
            return MethodResult::error(QStringLiteral("busy"), {});
        });
        QSignalSpy spy(&rig.audio, &DesktopAudio::statusMessageChanged);
        rig.initialize();
        QTRY_VERIFY(spy.size() >= 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("Sound system setup: busy"));
    }

    void missingHostHandlerIsReported() {
        Rig rig(ini());
        // Removed before initialize(), so the first restore call already finds nobody to answer
        // it.
        rig.host.channel.setMethodCallHandler({});
        rig.initialize();
        const QString text = QStringLiteral(
            "The desktop audio bridge is unavailable. The native desktop runner needs rebuilding.");
        QTRY_COMPARE(rig.audio.statusMessage(), text);
        // startCapture() reports the failure as false instead of throwing, and the message about
        // the bridge stays in place.
        QCOMPARE(QCoro::waitFor(rig.audio.startCapture()), false);
        QCOMPARE(rig.audio.statusMessage(), text);
    }

    void framesOfTheCurrentGenerationReachTheGateway() {
        Rig rig(ini());
        // The next capture gets 7, which lets the test use 7 before that capture exists and 6 as
        // an outdated number.
        rig.host.generation = 6;
        rig.initialize();
        QVERIFY(rig.settle());
        const QByteArray frame(1920, '\x11');
        // Before capture runs, nothing is delivered.
        rig.host.sendFrame(7, frame);
        QVERIFY(rig.host.sync());
        QVERIFY(rig.frames.isEmpty());

        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        QCOMPARE(rig.audio.captureGeneration(), std::optional<int>(7));
        rig.host.sendFrame(7, frame);
        // Three frames that must be dropped: one byte short of 1920, from generation 6, and text
        // in place of bytes. The good frame after them shows that they do not stop the stream.
        rig.host.sendFrame(7, QByteArray(1919, '\0'));
        rig.host.sendFrame(6, frame);
        rig.host.sendFrame(7, QString(1920, QLatin1Char('x')));
        rig.host.sendFrame(7, QByteArray(1920, '\x22'));
        QTRY_COMPARE(rig.frames.size(), 2);
        // Gives an unwanted extra frame time to arrive before the exact comparison.
        QVERIFY(rig.host.sync());
        QCOMPARE(rig.frames, (QList<QByteArray>{frame, QByteArray(1920, '\x22')}));

        // A frame already on its way when capture stops is dropped.
        auto stopped = rig.run(rig.audio.stopCapture());
        // The stop has been requested but the host may not have handled it yet; the bridge has to
        // refuse the frame on its own side.
        rig.host.sendFrame(7, frame);
        QTRY_VERIFY(stopped->done);
        QVERIFY(rig.host.sync());
        QCOMPARE(rig.frames.size(), 2);
        QVERIFY(!rig.audio.isCapturing());
    }

    void microphoneErrorEndsCapture() {
        Rig rig(ini());
        rig.initialize();
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        const int generation = *rig.audio.captureGeneration();
        // An error from an earlier capture must not end the present one; the generation decides,
        // not the text.
        rig.host.sendError(generation - 1, QStringLiteral("old"));
        QVERIFY(rig.host.sync());
        QVERIFY(rig.audio.isCapturing());
        QCOMPARE(rig.captureStops, 0);
        const QString text =
            QStringLiteral("Microphone stopped delivering audio. Check the system input device.");
        rig.host.sendError(generation, text);
        // captureStopped runs once for the error that ends the capture. Repeating the same error
        // later leaves the count at 1.
        QTRY_COMPARE(rig.captureStops, 1);
        QVERIFY(!rig.audio.isCapturing());
        QVERIFY(!rig.audio.captureGeneration());
        QCOMPARE(rig.audio.statusMessage(), text);
        // The same error again finds no capture to stop.
        rig.host.sendError(generation, text);
        QVERIFY(rig.host.sync());
        QCOMPARE(rig.captureStops, 1);
        // A successful start clears the message.
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        QVERIFY(rig.audio.statusMessage().isNull());
    }

    void captureFailureSetsTheStatus() {
        Rig rig(ini());
        rig.host.answers.insert(QStringLiteral("startCapture"), [](const QVariantMap &) {
            return MethodResult::error(QStringLiteral("capture_failed"),
                                       QStringLiteral("Microphone: The audio device could not be opened."));
        });
        rig.initialize();
        // The host's refusal comes back as false and its text goes to the status message, so
        // callers need no exception handling here.
        QCOMPARE(QCoro::waitFor(rig.audio.startCapture()), false);
        QCOMPARE(rig.audio.statusMessage(),
                 QStringLiteral("Microphone: The audio device could not be opened."));
    }

    void startSupersededByStopGivesUp() {
        Rig rig(ini());
        rig.initialize();
        QVERIFY(rig.settle());
        // Set after the restore has settled, so the held startCapture is the one made by this
        // test.
        rig.host.held.insert(QStringLiteral("startCapture"));
        auto started = rig.run(rig.audio.startCapture());
        QTRY_COMPARE(rig.host.callsOf(QStringLiteral("startCapture")).size(), 1);
        auto stopped = rig.run(rig.audio.stopCapture());
        // The host answers with success and a valid generation, but the stop came in the meantime.
        // The start must give up and return false, or capture would run against the last request.
        rig.host.release(QStringLiteral("startCapture"));
        QTRY_VERIFY(started->done && stopped->done);
        QCOMPARE(started->value, false);
        QVERIFY(!rig.audio.isCapturing());
    }

    void queuedPcmBeforeAResetIsNotSent() {
        Rig rig(ini());
        rig.host.held.insert(QStringLiteral("stopCapture")); // setup waits on the first restore step
        rig.initialize();
        // All three calls wait behind the unfinished setup. The reset cancels PCM queued before it
        // and leaves PCM queued after it alone.
        auto queued = rig.run(rig.audio.queuePcm(3, QByteArray(1920, '\0')));
        auto kept = rig.run(rig.audio.resetPlayback());
        auto later = rig.run(rig.audio.queuePcm(4, QByteArray(960, '\x01')));
        QVERIFY(rig.host.sync());
        QCOMPARE(rig.host.methods(), QStringList{QStringLiteral("stopCapture")});
        // Lifted before the answer, so that any further stopCapture goes straight through.
        rig.host.held.clear();
        rig.host.release(QStringLiteral("stopCapture"));
        QTRY_VERIFY(queued->done && kept->done && later->done);
        const QList<FakeAudioHost::Call> sent = rig.host.callsOf(QStringLiteral("queuePcm"));
        // Sequence 3 was dropped by the reset and 4 survived. The dropped call still completes, so
        // its caller is not left waiting.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].args.value(QStringLiteral("sequence")).toInt(), 4);
        QCOMPARE(sent[0].args.value(QStringLiteral("pcm")).toByteArray(), QByteArray(960, '\x01'));
        QCOMPARE(rig.host.callsOf(QStringLiteral("resetPlayback")).size(), 1);
    }

    void playbackErrorSetsTheStatus() {
        Rig rig(ini());
        rig.host.answers.insert(QStringLiteral("queuePcm"), [](const QVariantMap &) {
            return MethodResult::error(QStringLiteral("invalid_pcm"),
                                       QStringLiteral("Expected mono PCM16 audio at 48 kHz."));
        });
        rig.initialize();
        // Three bytes cannot hold whole 16-bit samples, but the refusal here comes from the
        // script. queuePcm() does not throw; the host's text ends up in the status message.
        QCoro::waitFor(rig.audio.queuePcm(1, QByteArray(3, '\0')));
        QCOMPARE(rig.audio.statusMessage(), QStringLiteral("Expected mono PCM16 audio at 48 kHz."));
    }

    void localPcmHonoursItsTest() {
        Rig rig(ini());
        rig.initialize();
        bool wanted = false;
        // The predicate decides whether the PCM is still wanted. When it says no, nothing is sent
        // and the call simply finishes.
        QCoro::waitFor(rig.audio.queueLocalPcm(QByteArray(1920, '\0'), [&] { return wanted; }));
        QCOMPARE(rig.host.callsOf(QStringLiteral("queuePcm")).size(), 0);
        wanted = true;
        QCoro::waitFor(rig.audio.queueLocalPcm(QByteArray(1920, '\x05'), [&] { return wanted; }));
        const QList<FakeAudioHost::Call> sent = rig.host.callsOf(QStringLiteral("queuePcm"));
        QCOMPARE(sent.size(), 1);
        // Local audio carries no sequence number, unlike the frames sent with queuePcm().
        QCOMPARE(sent[0].args.keys(), QStringList{QStringLiteral("pcm")});
    }

    void selectingWhileCapturingRestartsCapture() {
        Rig rig(ini());
        rig.initialize();
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        // Marks the current end of the log, so the comparison below covers the device change
        // alone.
        const int before = rig.host.calls.size();
        auto result = rig.select(1, 0, QStringLiteral("USB Headset"), QStringLiteral("Speakers"));
        QTRY_VERIFY(result->done);
        QVERIFY(result->value.isNull());
        // Both streams stop before the devices change, and capture comes back last, on the new
        // input.
        QCOMPARE(rig.host.methods().mid(before),
                 (QStringList{QStringLiteral("stopCapture"), QStringLiteral("stopPlayback"),
                              QStringLiteral("selectDevices"), QStringLiteral("startCapture")}));
        QCOMPARE(rig.host.callsOf(QStringLiteral("selectDevices")).last().args, ids(1, 0));
        QVERIFY(rig.audio.isCapturing());
        // Names are stored and not ids, because the restore looks devices up by name in the
        // current list.
        QCOMPARE(rig.settings.value(DesktopAudio::kInputNameKey).toString(), QStringLiteral("USB Headset"));
        QCOMPARE(rig.settings.value(DesktopAudio::kOutputNameKey).toString(), QStringLiteral("Speakers"));
    }

    void refusedSelectionRestartsCaptureThenFails() {
        Rig rig(ini());
        rig.initialize();
        QVERIFY(rig.settle());
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        // Scripted after the restore has settled; otherwise the restore's own selection would be
        // refused and set its fallback going.
        rig.host.answers.insert(QStringLiteral("selectDevices"), [](const QVariantMap &) {
            return MethodResult::error(QStringLiteral("invalid_device"),
                                       QStringLiteral("The selected audio device is no longer available."));
        });
        auto result = rig.select(5, 0, QStringLiteral("Gone"), QStringLiteral("Speakers"));
        QTRY_VERIFY(result->done);
        QCOMPARE(result->value, QStringLiteral("The selected audio device is no longer available."));
        // Capture comes back even though the selection failed, so a refused change does not
        // silence a running microphone. The error is raised after that, and no name is saved.
        QCOMPARE(rig.host.methods().last(), QStringLiteral("startCapture"));
        QVERIFY(rig.audio.isCapturing());
        QVERIFY(!rig.settings.contains(DesktopAudio::kInputNameKey));
    }

    void microphoneThatWillNotRestartFailsTheSelection() {
        Rig rig(ini());
        rig.initialize();
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        // Scripted only after the first start has worked, so that the restart after the device
        // change is what fails.
        rig.host.answers.insert(QStringLiteral("startCapture"), [](const QVariantMap &) {
            return MethodResult::error(QStringLiteral("capture_failed"), QStringLiteral("Microphone: gone."));
        });
        auto result = rig.select(0, 0, QStringLiteral("Built-in Microphone"), QStringLiteral("Speakers"));
        QTRY_VERIFY(result->done);
        // The caller gets a fixed text about the selected microphone and not the host's
        // "Microphone: gone.", although the host accepted the selection itself.
        QCOMPARE(result->value,
                 QStringLiteral("The selected microphone could not be started. Check Audio settings."));
        QVERIFY(!rig.audio.isCapturing());
    }

    void deviceChangesAreSerialisedAndHoldBackPcm() {
        Rig rig(ini());
        rig.initialize();
        QVERIFY(rig.settle());
        rig.host.held.insert(QStringLiteral("selectDevices"));
        const int before = rig.host.calls.size();
        auto first = rig.select(0, 0, QStringLiteral("Built-in Microphone"), QStringLiteral("Speakers"));
        QTRY_COMPARE(rig.host.callsOf(QStringLiteral("selectDevices")).size(), 2); // restore + this one
        // Queued while the first change is held and before the second is requested; that position
        // decides where it appears in the final order.
        auto pcm = rig.run(rig.audio.queuePcm(9, QByteArray(1920, '\0')));
        auto second = rig.select(1, 1, QStringLiteral("USB Headset"), QStringLiteral("USB Headset"));
        // Lets a call that wrongly overtakes the change reach the log before it is checked.
        QVERIFY(rig.host.sync());
        // Neither the PCM nor the second change reaches the host while the first runs.
        QCOMPARE(rig.host.methods().mid(before),
                 (QStringList{QStringLiteral("stopPlayback"), QStringLiteral("selectDevices")}));
        // The hold stays in force, so the second change stops at the same call and needs a release
        // of its own.
        rig.host.release(QStringLiteral("selectDevices"));
        QTRY_VERIFY(first->done);
        QTRY_COMPARE(rig.host.callsOf(QStringLiteral("selectDevices")).size(), 3);
        rig.host.release(QStringLiteral("selectDevices"));
        QTRY_VERIFY(second->done && pcm->done);
        QVERIFY(first->value.isNull() && second->value.isNull());
        // The PCM goes out between the two changes, never during one.
        QCOMPARE(rig.host.methods().mid(before),
                 (QStringList{QStringLiteral("stopPlayback"), QStringLiteral("selectDevices"),
                              QStringLiteral("queuePcm"), QStringLiteral("stopPlayback"),
                              QStringLiteral("selectDevices")}));
        // The changes ran in the order they were asked for, so the second one's name is the one
        // stored.
        QCOMPARE(rig.settings.value(DesktopAudio::kInputNameKey).toString(), QStringLiteral("USB Headset"));
    }

    void levelsAreClampedStoredAndSent() {
        Rig rig(ini());
        rig.initialize();
        // The microphone level comes first, then the speaker: 1.5 is cut to 1.0 and -0.2 raised to
        // 0.0. The clamped values are what is stored, sent and returned.
        QCoro::waitFor(rig.audio.setLevels(1.5, -0.2));
        QCOMPARE(rig.host.callsOf(QStringLiteral("setLevels")).last().args,
                 (QVariantMap{{QStringLiteral("speaker"), 0.0}, {QStringLiteral("microphone"), 1.0}}));
        QCOMPARE(rig.settings.value(DesktopAudio::kSpeakerKey).toDouble(), 0.0);
        QCOMPARE(rig.settings.value(DesktopAudio::kMicrophoneKey).toDouble(), 1.0);
        const QVariantMap levels = QCoro::waitFor(rig.audio.getLevels());
        QCOMPARE(levels.value(QStringLiteral("speaker")).toDouble(), 0.0);
        QCOMPARE(levels.value(QStringLiteral("microphone")).toDouble(), 1.0);
    }

    void permissionDevicesAndDiagnostics() {
        Rig rig(ini());
        rig.initialize();
        QVERIFY(QCoro::waitFor(rig.audio.requestPermission()));
        // The host reports success without a value. That must not pass for a present input device.
        rig.host.answers.insert(QStringLiteral("hasInputDevice"),
                                [](const QVariantMap &) { return MethodResult::success(); });
        QVERIFY(!QCoro::waitFor(rig.audio.requestPermission())); // null counts as false
        QCOMPARE(QCoro::waitFor(rig.audio.devices()), deviceMap());
        rig.host.answers.insert(QStringLiteral("diagnostics"), [](const QVariantMap &) {
            return MethodResult::error(QStringLiteral("audio"), QStringLiteral("No diagnostics."));
        });
        // A failed query gives an empty map, so a caller cannot tell it from an empty answer
        // except by the status message.
        QCOMPARE(QCoro::waitFor(rig.audio.diagnostics()), QVariantMap());
        QCOMPARE(rig.audio.statusMessage(), QStringLiteral("No diagnostics."));
    }

    void disposeOnlyForTheCurrentBinding() {
        Rig rig(ini());
        const int first = rig.initialize();
        // A second initialize() takes over from the first, and the first number is stale from then
        // on.
        const int second = rig.initialize();
        QCOMPARE(second, first + 1);
        QVERIFY(rig.settle());
        // Disposing a stale binding must do nothing: the host hears nothing and the channel
        // handler stays, or a late clean-up would cut off the new owner.
        QCoro::waitFor(rig.audio.dispose(first));
        QCOMPARE(rig.host.callsOf(QStringLiteral("dispose")).size(), 0);
        QVERIFY(rig.registry.hasHandler(kAudio, ChannelSide::Application));

        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        QCoro::waitFor(rig.audio.dispose(second));
        QCOMPARE(rig.host.callsOf(QStringLiteral("dispose")).size(), 1);
        QVERIFY(!rig.audio.isCapturing());
        // The current binding's dispose also ends capture and takes the handler off the channel.
        QVERIFY(!rig.registry.hasHandler(kAudio, ChannelSide::Application));
    }

    void aNewBindingDropsTheOldCapture() {
        Rig rig(ini());
        rig.initialize();
        QVERIFY(QCoro::waitFor(rig.audio.startCapture()));
        const int generation = *rig.audio.captureGeneration();
        rig.initialize();
        // Checked right after initialize() returns: the old capture is dropped at once, without
        // waiting for the new restore.
        QVERIFY(!rig.audio.isCapturing());
        // A frame with the old capture's number, still on its way when the binding changed, must
        // not reach the new callbacks.
        rig.host.sendFrame(generation, QByteArray(1920, '\0'));
        QVERIFY(rig.host.sync());
        QVERIFY(rig.frames.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDesktopAudio)
#include "tst_desktop_audio.moc"
