/*
 * Checks an IdentificationController on a fake clock, with a fixture in place of the gateway and a
 * player whose clips last as long as their samples would. The controller reads the gateway through
 * callbacks onto plain fields, so a test changes the station's state by assigning a field and then
 * moving time. A play waits on that clock, so a test starts it, steps time with the event loop
 * running, and then collects the task. The results are read from the log of key requests, the
 * clips the player was given and the controller's own state.
 */
#include "app/radio/identification_audio.h"
#include "app/radio/identification_controller.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_wait.h"

#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Clock values and durations here are in milliseconds.
constexpr qint64 kMinute = 60'000;
const QString kStation = QStringLiteral("W1OST-L");

// Plays for as long as its audio lasts on the fake clock.
class TimedPlayer final : public IdentificationPlayer {
public:
    // Holds the clock by reference, so the clock has to outlive the player.
    explicit TimedPlayer(FakeClock &clock) : _clock(clock) {}

    QCoro::Task<> start(QByteArray pcm, int rate, double volume) override {
        // Two bytes make one sample, so 16000 bytes at a rate of 16000 are 8000 samples, or 500
        // ms. The division truncates to whole milliseconds.
        starts << pcm.size() / 2 * 1000 / rate;
        volumes << volume;
        _remaining = pcm.size() / 2 * 1000 / rate;
        _since = _clock.monotonicMs();
        _running = true;
        co_return;
    }
    QCoro::Task<> pause() override {
        // Takes off what has played since the last start or resume, so a later resume continues
        // with the rest: a 10000 ms clip paused after 800 ms keeps 9200 ms. The player counts as
        // silent from the next line on, even while the answer to the pause is still outstanding.
        _remaining -= _clock.monotonicMs() - _since;
        _running = false;
        // The host answers a pause after a while.
        if (pauseAnswerMs > 0)
            co_await delay(_clock, pauseAnswerMs);
    }
    QCoro::Task<> resume() override {
        // Restarts the measurement from now; without this the time spent paused would count as
        // played.
        _since = _clock.monotonicMs();
        _running = true;
        co_return;
    }
    QCoro::Task<> stop() override {
        _running = false;
        ++stops;
        co_return;
    }
    // The end of a clip is worked out from the clock and raises no signal, so it shows only to a
    // caller that asks again. At exactly the full length the clip is already over.
    bool playing() const override { return _running && _clock.monotonicMs() - _since < _remaining; }
    QString error() const override { return {}; }

    // The length of each started clip in milliseconds, not the moment it began. A resume adds no
    // entry.
    QList<qint64> starts;
    QList<double> volumes;
    int stops = 0;
    int pauseAnswerMs = 0;

private:
    FakeClock &_clock;
    // Playing time left as of _since; playing() compares it with the time elapsed from there.
    qint64 _remaining = 0;
    qint64 _since = 0;
    bool _running = false;
};

// The live gateway as identification sees it, with a radio whose key
// changes are logged on the clock.
struct Rig {
    // Opens the settings inside the temporary directory, so each rig starts with an empty store
    // and nothing is left behind.
    Rig() : settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat) {}

    // Stored settings are written before the controller exists, under the station name held at
    // this moment, so a test that wants another station or other starting values must assign them
    // before calling this. With no argument nothing is stored and the controller runs on its
    // defaults.
    void start(const QJsonObject &stored = {}) {
        if (!stored.isEmpty())
            settings.setValue(QStringLiteral("ostrel.identification.") + station,
                              QString::fromUtf8(QJsonDocument(stored).toJson()));
        IdentificationController::Environment environment;
        environment.clock = &clock;
        environment.store = &settings;
        auto made = std::make_unique<TimedPlayer>(clock);
        // Keeps a plain pointer before ownership moves into the environment; it is valid only as
        // long as the controller keeps the player.
        player = made.get();
        environment.player = std::move(made);
        controller = std::make_unique<IdentificationController>(std::move(environment));
        controller->setBusyListener([this](bool busy) {
            // Drops repeated reports, so the list holds changes only and a test can compare it
            // with an exact sequence.
            if (busyReports.isEmpty() || busyReports.last() != busy)
                busyReports << busy;
        });
        LiveIdentificationContext context;
        // The callbacks read the rig's fields at the time of the call, so an assignment in a test
        // counts from the controller's next look. They capture the rig's address, so the rig must
        // stay where it is.
        context.activeStation = [this] { return station; };
        context.stationBusy = [this] { return busy; };
        context.channelTraffic = [this] { return traffic; };
        context.radioSignal = [this] { return signal; };
        context.radioTxEnabled = [this] { return radioTx; };
        context.setRadioPtt = [this](bool active) { return key(active); };
        context.antiTripMs = [this] { return antiTripMs; };
        context.sessionToken = [] { return QStringLiteral("tok"); };
        controller->attach(std::move(context));
    }
    QCoro::Task<QVariantMap> key(bool active) {
        // Logs the moment of the request, while keyed changes only once the answer lands. With a
        // delay of 100 ms the two differ by that much, and this is the gap the cancel tests work
        // in.
        keys << qMakePair(clock.monotonicMs(), active);
        if (keyDelayMs > 0)
            co_await delay(clock, keyDelayMs);
        keyed = active;
        // A lost interface is reported only through this value. keyed has followed the request all
        // the same, so a test can see whether a release came after the failure.
        co_return QVariantMap{{QStringLiteral("connected"), connected}};
    }
    // Moves time in 10 ms steps, letting the event loop resume what waited.
    void run(qint64 ms) {
        // Lengths round up to whole steps, so run(15) moves 20 ms. The small steps let a coroutine
        // that waits several times in a row go through each wait at its proper time, where one big
        // jump would run them together.
        for (qint64 moved = 0; moved < ms; moved += 10) {
            // Time moves first, so that whatever this step made due is resumed in the same round.
            clock.advance(10);
            QCoreApplication::processEvents();
        }
    }
    // The clock time at which the next automatic ID falls due.
    qint64 dueIn() const { return controller->nextDue() - clock.monotonicMs(); }

    // Declared before the settings because their file path is built from it, and members are
    // initialised in this order.
    QTemporaryDir dir;
    QSettings settings;
    // The player and the controller both point to this clock. The controller is declared last and
    // so destroyed first, while the clock and the fields behind its callbacks still exist.
    FakeClock clock;
    QString station = kStation;
    bool busy = false;
    bool traffic = false;
    bool signal = false;
    bool radioTx = true;
    bool connected = true;
    int antiTripMs = 0;
    // How long the serial interface takes to answer a key change.
    int keyDelayMs = 0;
    bool keyed = false;
    // Time and requested state of each key request, in order; a complete play on the air leaves
    // two entries.
    QList<QPair<qint64, bool>> keys;
    QList<bool> busyReports;
    TimedPlayer *player = nullptr;
    std::unique_ptr<IdentificationController> controller;
};

qint64 cwIdMs(const QString &text, int speed, int tone) {
    // The DE and the callsign are separate clips, so each is rounded down on its own, just as the
    // player rounds them. Two bytes a sample at 16000 samples a second.
    return (idDePreamble().size() / 2) * 1000 / 16000 +
           (cwIdPcm(text, speed, tone).size() / 2) * 1000 / 16000;
}

} // namespace

class TestIdentificationController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sends the standard paths to test locations, away from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // With the defaults an ID goes only after traffic in the last interval;
    // with "idle", every interval.
    void due_data() {
        QTest::addColumn<bool>("idle");
        // -1 means that no traffic arrives at all.
        QTest::addColumn<int>("trafficAtMinute");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("identifies");
        QTest::newRow("quiet channel, defaults") << false << -1 << 10 << false;
        QTest::newRow("traffic in the interval") << false << 3 << 10 << true;
        QTest::newRow("idle on, quiet channel") << true << -1 << 10 << true;
        QTest::newRow("15 minutes, traffic at 12") << false << 12 << 15 << true;
    }
    void due() {
        QFETCH(bool, idle);
        QFETCH(int, trafficAtMinute);
        QFETCH(int, interval);
        QFETCH(bool, identifies);
        Rig rig;
        rig.start({{"idle", idle}, {"interval", interval}});
        // The first ID is due a full interval after the start, not at once.
        QCOMPARE(rig.dueIn(), interval * kMinute);
        if (trafficAtMinute >= 0) {
            // A plain jump runs no event loop, so the controller notices nothing until the run()
            // below gives it time to see the traffic.
            rig.clock.advance(trafficAtMinute * kMinute);
            rig.traffic = true;
            rig.run(500);
            rig.traffic = false;
        }
        // Stops 300 ms short of the due time. With traffic at minute 3 of 10 the clock stands at
        // 180500 ms, 419500 ms remain and the jump is 419200 ms.
        rig.clock.advance(rig.dueIn() - 300);
        QVERIFY2(rig.player->starts.isEmpty(), "nothing before it is due");
        // Goes 300 ms past the due time, enough for the 200 ms of key-up before the player gets
        // its first clip but too short for the ID to end, so the radio must still be keyed below.
        rig.run(600);
        QCOMPARE(!rig.player->starts.isEmpty(), identifies);
        QCOMPARE(rig.keyed, identifies);
    }

    // The radio is keyed 200 ms before the DE and the ID and released when they end;
    // the station stays off the channel during the ID and for the hold-off after it.
    void identifiesOnTheAirForItsLength_data() {
        // The hold-off expected is the longer of the anti-trip time and 2000 ms: 500 gives 2000,
        // 2600 gives 2600.
        QTest::addColumn<int>("antiTripMs");
        QTest::addColumn<int>("holdOffMs");
        QTest::newRow("hold-off at least 2 s") << 500 << 2000;
        QTest::newRow("anti-trip longer") << 2600 << 2600;
    }
    void identifiesOnTheAirForItsLength() {
        QFETCH(int, antiTripMs);
        QFETCH(int, holdOffMs);
        Rig rig;
        rig.antiTripMs = antiTripMs;
        rig.start({{"idle", true}, {"speed", 20}, {"tone", 800}, {"volume", 50}});
        rig.clock.advance(rig.dueIn());
        // Lands inside the DE, after the key-up, so playing, blocked and on air must all hold
        // together with a single key request.
        rig.run(250);
        QVERIFY(rig.controller->isPlaying());
        QVERIFY(rig.controller->blocked());
        QVERIFY(rig.controller->isOnAir());
        QCOMPARE(rig.keys.size(), 1);
        const qint64 audioMs = cwIdMs(QStringLiteral("W1OST-L"), 20, 800);
        // Together with the 250 ms above this passes the expected release by about 450 ms, which
        // is still well inside the hold-off.
        rig.run(audioMs + 400);
        QCOMPARE(rig.keys.size(), 2);
        QCOMPARE(rig.keys[1].second, false);
        const qint64 keyedMs = rig.keys[1].first - rig.keys[0].first;
        // Allows two poll intervals, since two clips end without a signal, and a few milliseconds
        // on top.
        QVERIFY2(qAbs(keyedMs - (200 + audioMs)) <= 2 * IdentificationController::kPollMs + 5,
                 qPrintable(QStringLiteral("keyed %1 ms for %2 ms of audio").arg(keyedMs).arg(audioMs)));
        QCOMPARE(rig.player->starts.size(), 2); // the DE, then the ID
        QCOMPARE(rig.player->volumes, QList<double>({0.5, 0.5}));
        // The first false was reported before the ID; the other two entries are its start and its
        // end.
        QCOMPARE(rig.busyReports, QList<bool>({false, true, false}));
        QVERIFY(!rig.controller->isPlaying());
        // The hold-off counts from the release of the radio.
        QCOMPARE(rig.controller->blockedUntil() - rig.keys[1].first, qint64(holdOffMs));
        // One millisecond before the deadline the station is still blocked, and at the deadline
        // itself it is free.
        rig.clock.advance(rig.controller->blockedUntil() - rig.clock.monotonicMs() - 1);
        QVERIFY(rig.controller->blocked());
        rig.clock.advance(1);
        QVERIFY(!rig.controller->blocked());
        // The next interval also counts from the release, not from the end of the hold-off: with a
        // hold-off of 2000 ms, 598000 ms are left here.
        QCOMPARE(rig.dueIn(), 10 * kMinute - (rig.clock.monotonicMs() - rig.keys[1].first));
    }

    // Busy stations and (with "wait") an open squelch hold the ID back until they clear.
    void waitsForAQuietRadio_data() {
        QTest::addColumn<bool>("wait");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("signal");
        QTest::addColumn<bool>("heldBack");
        QTest::newRow("station busy") << true << true << false << true;
        QTest::newRow("signal, wait on") << true << false << true << true;
        QTest::newRow("signal, wait off") << false << false << true << false;
        QTest::newRow("busy, wait off") << false << true << false << true;
    }
    void waitsForAQuietRadio() {
        QFETCH(bool, wait);
        QFETCH(bool, busy);
        QFETCH(bool, signal);
        QFETCH(bool, heldBack);
        Rig rig;
        rig.start({{"idle", true}, {"wait", wait}});
        rig.busy = busy;
        rig.signal = signal;
        rig.clock.advance(rig.dueIn());
        // Two seconds past the due time are ample for an ID that is not held back to start.
        rig.run(2000);
        QCOMPARE(rig.player->starts.isEmpty(), heldBack);
        rig.busy = rig.signal = false;
        // One tick to notice the quiet, the key-up before the audio, and 50 ms to spare. The
        // missed ID must go out now and not wait for another interval.
        rig.run(IdentificationController::kTickMs + IdentificationController::kKeyUpMs + 50);
        QVERIFY(!rig.player->starts.isEmpty());
    }

    // The voice test's controls: pause releases the radio, resume keys it again
    // first, cancel ends the play silently and holds the station off.
    void pauseResumeAndCancel() {
        Rig rig;
        rig.start();
        // 10 seconds of silence at two bytes a sample. The task is kept, as the play ends only
        // after the cancel and is collected there.
        QCoro::Task<> testing = rig.controller->playTest(QByteArray(10 * 16000 * 2, '\0'));
        rig.run(1000);
        QVERIFY(rig.controller->isAudioActive());
        QVERIFY(rig.keyed);

        // Can be awaited without moving the clock because neither the player nor the key has a
        // delay in this rig.
        waitTask(rig.controller->pause());
        QVERIFY(rig.controller->isPlaybackPaused());
        QVERIFY2(!rig.keyed, "a paused ID releases the radio");
        QCOMPARE(rig.controller->status(), QStringLiteral("Identification paused."));
        // The play must outlast the pause, however far the clock moves meanwhile.
        rig.run(5000);
        QVERIFY(rig.controller->isPlaying());

        // pause() works as a toggle, so this call asks for a resume. Over an open squelch it is
        // refused with an error and the play stays paused.
        rig.signal = true;
        try {
            waitTask(rig.controller->pause());
            QFAIL("resumed over a signal");
        } catch (const IdentificationError &error) {
            QCOMPARE(error.message(), IdentificationController::waitText());
        }
        rig.signal = false;
        // A resume waits for the key-up before the audio goes on, so time has to move before the
        // task can be awaited.
        QCoro::Task<> resuming = rig.controller->pause();
        rig.run(300);
        waitTask(std::move(resuming));
        QVERIFY(rig.keyed);
        QVERIFY(!rig.controller->isPlaybackPaused());
        QCOMPARE(rig.controller->status(), QStringLiteral("Identification resumed."));

        rig.run(200);
        // Takes effect within the call: the checks below run before the clock moves again.
        rig.controller->cancel();
        QVERIFY(!rig.controller->isPlaying());
        QVERIFY(!rig.keyed);
        QVERIFY(rig.controller->blocked());
        QCOMPARE(rig.controller->blockedUntil() - rig.clock.monotonicMs(), qint64(2000));
        // The cancelled play is still suspended here. Running on for 10 seconds gives it every
        // chance to wake up, and it must neither key nor release the radio again.
        const int keyChanges = rig.keys.size();
        rig.run(10000);
        waitTask(std::move(testing));
        QCOMPARE(rig.keys.size(), keyChanges);
        // The resume continued the first clip instead of starting it anew.
        QCOMPARE(rig.player->starts.size(), 1);
        QVERIFY(!rig.controller->isPlaying());
    }

    // A second press while the first is still pausing does not resume the audio
    // into the radio the first press is releasing.
    void aSecondPressWhilePausingIsIgnored() {
        Rig rig;
        rig.start();
        QCoro::Task<> testing = rig.controller->playTest(QByteArray(10 * 16000 * 2, '\0'));
        rig.run(1000);
        QVERIFY(rig.keyed);
        // Keeps the first press suspended for 50 ms, so the second one arrives in the middle of
        // it.
        rig.player->pauseAnswerMs = 50;
        QCoro::Task<> first = rig.controller->pause();
        QCoro::Task<> second = rig.controller->pause();
        rig.run(500);
        waitTask(std::move(first));
        waitTask(std::move(second));
        QVERIFY(rig.controller->isPlaybackPaused());
        QVERIFY(!rig.player->playing());
        QVERIFY(!rig.keyed);
        QCOMPARE(rig.controller->status(), QStringLiteral("Identification paused."));
        // A paused play would never end by itself, so it is cancelled to let its task finish.
        rig.controller->cancel();
        rig.run(100);
        waitTask(std::move(testing));
    }

    // Switching Radio TX off, or the channel becoming busy, ends the ID at the next tick.
    void cancelledAtTheNextTick_data() {
        QTest::addColumn<bool>("radioTxOff");
        QTest::addColumn<bool>("keyedAfter");
        QTest::newRow("Radio TX off") << true << false;
        QTest::newRow("channel audio arrives") << false << true;
    }
    void cancelledAtTheNextTick() {
        QFETCH(bool, radioTxOff);
        QFETCH(bool, keyedAfter);
        Rig rig;
        rig.start({{"idle", true}});
        rig.clock.advance(rig.dueIn());
        rig.run(800);
        QVERIFY(rig.controller->isPlaying());
        if (radioTxOff)
            rig.radioTx = false;
        else
            rig.busy = true;
        // Long enough for one tick to see the change, and far shorter than the rest of the ID, so
        // an ordinary end cannot pass for a cancel.
        rig.run(250);
        QVERIFY(!rig.controller->isPlaying());
        QVERIFY(!rig.controller->isOnAir());
        // Reception keeps the radio keyed; the gateway's own keying rule releases it.
        QCOMPARE(rig.keyed, keyedAfter);
    }

    void failurePostponesByThirtySeconds() {
        Rig rig;
        rig.start({{"idle", true}, {"callsign", "X"}});
        rig.clock.advance(rig.dueIn());
        rig.run(250);
        QCOMPARE(rig.controller->status(), IdentificationController::invalidCallsignText());
        // The callsign is refused before the radio is touched.
        QVERIFY(rig.keys.isEmpty());
        // The 30 seconds count from the failure, and up to 250 ms have gone by since.
        QVERIFY(qAbs(rig.dueIn() - 30'000) <= 250);
        QVERIFY(!rig.controller->isPlaying());
    }

    void interfaceLostWhileKeying() {
        Rig rig;
        // The rig keys even while it reports the loss, so the radio ends up released only if the
        // controller lets go of it after the failed answer.
        rig.connected = false;
        rig.start({{"idle", true}});
        rig.clock.advance(rig.dueIn());
        rig.run(250);
        QCOMPARE(rig.controller->status(), IdentificationController::radioInterfaceDisconnectedText());
        QVERIFY(!rig.keyed);
        QVERIFY(rig.player->starts.isEmpty());
    }

    // Without -L/-R nothing is automatic, and a test plays on the local speaker only.
    void personalStation() {
        Rig rig;
        rig.station = QStringLiteral("W1OST");
        rig.start({{"idle", true}});
        QVERIFY(!rig.controller->available());
        rig.run(11 * kMinute / 10);
        rig.clock.advance(11 * kMinute);
        QVERIFY(rig.player->starts.isEmpty());
        // 16000 bytes play for 500 ms, so 1000 ms are enough for the task to finish.
        QCoro::Task<> testing = rig.controller->playTest(QByteArray(16000, '\0'));
        rig.run(1000);
        waitTask(std::move(testing));
        QCOMPARE(rig.player->starts, QList<qint64>({500}));
        QCOMPARE(rig.player->volumes, QList<double>({1.0}));
        QVERIFY(rig.keys.isEmpty());
        QCOMPARE(rig.controller->status(), QStringLiteral("Playing audio test"));
    }

    void testOnAGatewayNeedsRadioTx() {
        Rig rig;
        rig.radioTx = false;
        rig.start();
        // Where the audio goes is read anew at each call, so switching Radio TX on below changes
        // it without attaching again.
        QCOMPARE(rig.controller->output(), QStringLiteral("Local speaker"));
        try {
            // The refusal comes at once, so the task can be awaited without moving the clock.
            waitTask(rig.controller->playTest(QByteArray(1600, '\0')));
            QFAIL("played");
        } catch (const IdentificationError &error) {
            QCOMPARE(error.message(), IdentificationController::connectRadioText());
        }
        rig.radioTx = true;
        QCOMPARE(rig.controller->output(), QStringLiteral("Radio gateway"));
        QCoro::Task<> testing = rig.controller->playTest(QByteArray(1600, '\0'));
        rig.run(500);
        waitTask(std::move(testing));
        // One key and one release, both from the second attempt; the refused one left no request.
        QCOMPARE(rig.keys.size(), 2);
    }

    // A preview never keys the radio and leaves the schedule alone.
    void previewPlaysLocally() {
        Rig rig;
        rig.start();
        const qint64 due = rig.controller->nextDue();
        QCoro::Task<> previewing = rig.controller->play(true);
        rig.run(200);
        QCOMPARE(rig.controller->status(), QStringLiteral("Previewing locally…"));
        // 18 and 700 are the speed and tone used when nothing is stored. A wrong length here would
        // leave the task unfinished when it is awaited.
        rig.run(cwIdMs(QStringLiteral("W1OST-L"), 18, 700) + 200);
        waitTask(std::move(previewing));
        QVERIFY(rig.keys.isEmpty());
        QCOMPARE(rig.player->starts.size(), 2);
        QCOMPARE(rig.controller->nextDue(), due);
    }

    void saveAndSwitchStations() {
        Rig rig;
        rig.start();
        try {
            rig.controller->save({{"callsign", "W"}});
            QFAIL("saved a one-letter callsign");
        } catch (const IdentificationError &error) {
            QCOMPARE(error.message(), IdentificationController::invalidCallsignText());
        }
        try {
            // The data is valid base64 but holds only the four letters that open a WAV file, so it
            // must fail as a recording and not as an encoding.
            rig.controller->save({{"callsign", "W1OST"},
                                  {"method", "voice"},
                                  {"source", "recording"},
                                  {"recording", QString::fromLatin1(QByteArray("RIFF").toBase64())}});
            QFAIL("saved a broken recording");
        } catch (const IdentificationError &error) {
            QCOMPARE(error.message(), QStringLiteral("Choose a 16-bit PCM WAV recording."));
        }
        QJsonObject settings = rig.controller->settings();
        // 22 is not kept as it is: it is stored as 20, and saving restarts the wait with that
        // interval.
        settings.insert(QStringLiteral("interval"), 22);
        rig.controller->save(settings);
        QCOMPARE(rig.controller->status(), QStringLiteral("Identification settings saved."));
        QCOMPARE(rig.controller->settings().value(QStringLiteral("interval")).toInt(), 20);
        QCOMPARE(rig.dueIn(), 20 * kMinute);

        // The controller notices the other station by itself at a tick. Settings belong to a
        // station, so this one starts with the default of 10, and going back brings the saved 20
        // again.
        rig.station = QStringLiteral("W1OST-R");
        rig.run(250);
        QCOMPARE(rig.controller->stationKey(), QStringLiteral("W1OST-R"));
        QCOMPARE(rig.controller->settings().value(QStringLiteral("interval")).toInt(), 10);
        rig.station = kStation;
        rig.run(250);
        QCOMPARE(rig.controller->settings().value(QStringLiteral("interval")).toInt(), 20);
    }

    // A play cancelled while its key was on the way releases the radio once the
    // key lands, even when a local preview has started meanwhile.
    void aKeyLandingAfterCancelIsReleased() {
        Rig rig;
        rig.keyDelayMs = 100;
        rig.start();
        QCoro::Task<> testing = rig.controller->playTest(QByteArray(16000, '\0'));
        // Stops half way through the 100 ms the key needs, so the cancel comes while the radio is
        // about to be keyed.
        rig.run(50);
        rig.controller->cancel();
        QCoro::Task<> previewing = rig.controller->play(true);
        QVERIFY(rig.controller->isPlaying());
        // The key lands during the preview, which does not use the radio, so the release has to
        // come from the cancelled play.
        rig.run(cwIdMs(QStringLiteral("W1OST-L"), 18, 700) + 500);
        waitTask(std::move(testing));
        waitTask(std::move(previewing));
        QVERIFY(!rig.controller->isPlaying());
        QVERIFY2(!rig.keyed, "the radio stayed keyed");
    }

    // A play cancelled while it releases the radio leaves the play that
    // started after the cancel alone.
    void aCancelledReleaseLeavesTheNextPlayAlone() {
        Rig rig;
        rig.keyDelayMs = 100;
        rig.start();
        QCoro::Task<> testing = rig.controller->playTest(QByteArray(3200, '\0'));
        // Steps until the release has been requested and stops there, with its 100 ms answer still
        // on the way. The limit of 200 steps, or 2 seconds, turns a missing release into a failure
        // instead of an endless loop.
        for (int step = 0; step < 200 && rig.keys.size() < 2; ++step)
            rig.run(10);
        QCOMPARE(rig.keys.size(), 2);
        QVERIFY(rig.controller->isPlaying());
        rig.controller->cancel();
        QCoro::Task<> previewing = rig.controller->play(true);
        // Lets the release land and the old play run to its end, while the preview is still
        // sounding.
        rig.run(200);
        waitTask(std::move(testing));
        QVERIFY2(rig.controller->isPlaying(), "the preview was marked as ended");
        QVERIFY(rig.controller->blocked());
        rig.run(cwIdMs(QStringLiteral("W1OST-L"), 18, 700) + 500);
        waitTask(std::move(previewing));
        QVERIFY(!rig.controller->isPlaying());
        QVERIFY(!rig.keyed);
    }

    void disposeStopsEverything() {
        Rig rig;
        rig.start({{"idle", true}});
        rig.clock.advance(rig.dueIn());
        rig.run(500);
        QVERIFY(rig.keyed);
        rig.controller->dispose();
        QVERIFY(!rig.keyed);
        QVERIFY(!rig.controller->isPlaying());
        rig.clock.advance(30 * kMinute);
        // The key and the release by dispose(), with nothing added though three intervals have
        // passed.
        QCOMPARE(rig.keys.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestIdentificationController)
#include "tst_identification_controller.moc"
