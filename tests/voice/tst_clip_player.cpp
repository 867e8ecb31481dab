/*
 * Checks how DesktopClipPlayer cuts a clip into 20 ms frames, resamples and scales them, and paces
 * them to the host on a fake clock. Frames travel from the player through a real DesktopAudio and
 * method channel to ClipAudioHost, which records them and can hold its replies back. Time moves
 * only through advance(), and settle() then lets queued replies and coroutines finish, so a check
 * made without settling may come too early. Most clips are ramps, in which a sample's value is its
 * own index; reading one output sample shows which source sample it came from.
 */
#include "app/voice/desktop_audio.h"
#include "app/voice/desktop_clip_audio.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_wait.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>

using namespace ostrel;
using namespace ostrel::bridge;

namespace {

// The host side of "ostrel/audio" as far as clip playback uses it: records every
// call and every queued frame, reports a scripted playback queue, and can hold
// calls back to test what happens meanwhile.
struct ClipAudioHost {
    explicit ClipAudioHost(ChannelRegistry *registry)
        : channel(AudioChannel::name(), ChannelSide::Host, registry) {
        channel.setMethodCallHandler([this](const QString &method, const QVariant &args, MethodReply reply) {
            // Recorded before the hold is looked at, so a held call already shows up in methods
            // and, for PCM, in frames.
            methods << method;
            if (method == AudioMethod::queuePcm())
                frames << args.toMap().value(AudioKey::pcm()).toByteArray();
            if (held.contains(method)) {
                pending << std::make_pair(method, reply);
                return;
            }
            reply(answer(method));
        });
    }

    MethodResult answer(const QString &method) {
        if (method == AudioMethod::diagnostics()) {
            // One scripted number is used up per diagnostics call. Once the list is empty the
            // queue reports 0, which the player takes as drained.
            const int queued = queuedReports.isEmpty() ? 0 : queuedReports.takeFirst();
            return MethodResult::success(QVariantMap{{AudioDiagnosticsKey::queuedPlaybackFrames(), queued}});
        }
        if (method == AudioMethod::devices())
            return MethodResult::success(QVariantMap{});
        return MethodResult::success();
    }

    void releaseAll() {
        // The hold is lifted and the list emptied before any reply goes out, because a reply can
        // lead to new calls. Those must be answered directly and must not alter the list being
        // walked.
        held.clear();
        const auto waiting = std::exchange(pending, {});
        for (const auto &[method, reply] : waiting)
            reply(answer(method));
    }

    int count(const QString &method) const { return int(methods.count(method)); }

    MethodChannel channel;
    QStringList methods;
    QList<QByteArray> frames;
    QList<int> queuedReports;
    QSet<QString> held;
    QList<std::pair<QString, MethodReply>> pending;
};

// Mono PCM16 whose sample i holds i (a ramp), so every output sample names its source.
QByteArray ramp(int samples, int offset = 0) {
    QByteArray out(samples * 2, '\0');
    // Values wrap at 32768 to stay within qint16: in ramp(48000), sample 40000 holds 7232. Tests
    // that compare indexes directly stay below that limit.
    for (int i = 0; i < samples; ++i)
        qToLittleEndian(qint16((i + offset) % 32768), out.data() + 2 * i);
    return out;
}

// The index counts samples, two bytes each, and is not checked, so it must lie inside the frame: 0
// to 959 for a full one.
qint16 sampleAt(const QByteArray &frame, int i) {
    return qFromLittleEndian<qint16>(frame.constData() + 2 * i);
}

// Lets queued channel replies and resumed coroutines run.
void settle() {
    // Several passes, because handling one event can queue the next. The fake clock stands still
    // meanwhile, so no later frame falls due here.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

DesktopClipPlayer::Source pcmSource(const QByteArray &pcm, int rate = 48000, double speed = 1.0,
                                    double volume = 1.0, int positionMs = 0) {
    DesktopClipPlayer::Source source;
    source.pcm = pcm;
    source.rate = rate;
    source.speed = speed;
    source.volume = volume;
    source.positionMs = positionMs;
    return source;
}

// Returns a null string when the start succeeded. Exceptions other than ClipPlayerError pass
// through and fail the test.
QString startFailure(DesktopClipPlayer &player, DesktopClipPlayer::Source source) {
    try {
        test::waitTask(player.start(std::move(source)));
    } catch (const ClipPlayerError &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestClipPlayer : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<ChannelRegistry> _registry;
    std::unique_ptr<ClipAudioHost> _host;
    std::unique_ptr<MethodChannel> _appChannel;
    std::unique_ptr<DesktopAudio> _audio;
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<DesktopClipPlayer> _player;

    // Starts and lets the first frame reach the host.
    void start(DesktopClipPlayer::Source source) {
        test::waitTask(_player->start(std::move(source)));
        settle();
    }
    // Moves the clock and lets what fell due reach the host.
    void advance(int ms) {
        // One call is one jump of the clock. advance(500) makes a step run late, whereas many
        // small calls would let each step run on time.
        _clock->advance(ms);
        settle();
    }

private Q_SLOTS:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        _settings =
            std::make_unique<QSettings>(_dir->filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        _registry = std::make_unique<ChannelRegistry>();
        _host = std::make_unique<ClipAudioHost>(_registry.get());
        _appChannel =
            std::make_unique<MethodChannel>(AudioChannel::name(), ChannelSide::Application, _registry.get());
        _audio = std::make_unique<DesktopAudio>(_appChannel.get(), _settings.get());
        _audio->initialize({});
        test::waitTask(_audio->getLevels()); // the restore has run
        _clock = std::make_unique<FakeClock>();
        _player = std::make_unique<DesktopClipPlayer>(_audio.get(), *_clock);
        // The restore sends calls of its own, stopPlayback among them. Clearing them here lets the
        // tests count the player's calls from zero.
        _host->methods.clear();
    }
    // Users go before what they use: the player needs the audio bridge, the bridge needs its
    // channel, and the channels need the registry.
    void cleanup() {
        _player.reset();
        _audio.reset();
        _appChannel.reset();
        _host.reset();
        _registry.reset();
    }

    void oneFramePerTwentyMilliseconds() {
        // 960 samples at 48 kHz last 20 ms, so this clip is exactly three frames. The first goes
        // out on start, without any clock movement.
        start(pcmSource(ramp(960 * 3)));
        QCOMPARE(_host->frames.size(), 1);
        QVERIFY(_player->playing());
        advance(19);
        QCOMPARE(_host->frames.size(), 1);
        // The pace follows the time that passes; a time sync setting the wall clock back changes nothing.
        _clock->stepWallClock(-60'000);
        advance(1);
        QCOMPARE(_host->frames.size(), 2);
        // The position counts what has been handed to the host, not the time passed: two frames
        // make 40 ms although the clock shows 20.
        QCOMPARE(_player->positionMs(), 40);
        advance(20);
        QCOMPARE(_host->frames.size(), 3);
        for (int f = 0; f < 3; ++f) {
            QCOMPARE(_host->frames[f].size(), 1920);
            QCOMPARE(sampleAt(_host->frames[f], 0), qint16(960 * f));
            QCOMPARE(sampleAt(_host->frames[f], 959), qint16(960 * f + 959));
        }
    }

    void completesOnceTheHostQueueHasDrained() {
        // The polls after the last frame read 3, then 1, then 0 from the exhausted script, so
        // completion comes with the third poll. Frames leave at 0 and 20 ms, polls follow at 40,
        // 60 and 80 ms.
        _host->queuedReports = {3, 1};
        start(pcmSource(ramp(1000)));
        QCOMPARE(_host->frames.size(), 1);
        advance(20);
        // 1000 samples make two frames, the second padded with silence.
        QCOMPARE(_host->frames.size(), 2);
        // The second frame carries samples 960 to 999, which is 40 samples; index 39 is the last
        // real one.
        QCOMPARE(sampleAt(_host->frames[1], 39), qint16(999));
        QCOMPARE(sampleAt(_host->frames[1], 40), qint16(0));
        QCOMPARE(sampleAt(_host->frames[1], 959), qint16(0));
        advance(20);
        QCOMPARE(_host->count(QStringLiteral("diagnostics")), 1);
        QVERIFY(_player->playing());
        advance(20);
        QCOMPARE(_host->count(QStringLiteral("diagnostics")), 2);
        QVERIFY(_player->playing());
        advance(20);
        QCOMPARE(_host->count(QStringLiteral("diagnostics")), 3);
        QVERIFY(!_player->playing());
        QVERIFY(_player->completed());
        // 1000 / 48 is 20.83 ms, rounded to 21. The padding is not counted, or the position would
        // be 40.
        QCOMPARE(_player->positionMs(), 21); // 1000 samples at 48 kHz
        QCOMPARE(_host->frames.size(), 2);
        advance(200);
        QCOMPARE(_host->frames.size(), 2);
    }

    // Output sample i comes from source index floor(i * rate / 48000 * speed). At speed 0.75 the
    // products 0, 0.75, 1.5, 2.25, 3, 3.75 give 0, 0, 1, 2, 3, 3, and the second frame starts at
    // 960 * 0.75 = 720.
    void speedAndRateStepping_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QList<int>>("firstSources");
        QTest::addColumn<int>("secondFrameStart");
        QTest::newRow("48 kHz at 1") << 48000 << 1.0 << QList<int>{0, 1, 2, 3, 4, 5} << 960;
        QTest::newRow("48 kHz at 2 takes every second sample")
            << 48000 << 2.0 << QList<int>{0, 2, 4, 6, 8, 10} << 1920;
        QTest::newRow("48 kHz at 0.75 repeats some") << 48000 << 0.75 << QList<int>{0, 0, 1, 2, 3, 3} << 720;
        QTest::newRow("48 kHz at 1.25") << 48000 << 1.25 << QList<int>{0, 1, 2, 3, 5, 6} << 1200;
        QTest::newRow("16 kHz at 1 holds each sample three times")
            << 16000 << 1.0 << QList<int>{0, 0, 0, 1, 1, 1} << 320;
        QTest::newRow("16 kHz at 1.5") << 16000 << 1.5 << QList<int>{0, 0, 1, 1, 2, 2} << 480;
    }
    void speedAndRateStepping() {
        QFETCH(int, rate);
        QFETCH(double, speed);
        QFETCH(QList<int>, firstSources);
        // Long enough for two frames at the largest step, 2 * 960 * 2 = 3840 samples, and short
        // enough that the ramp does not wrap.
        start(pcmSource(ramp(20000), rate, speed));
        advance(20);
        QCOMPARE(_host->frames.size(), 2);
        for (int i = 0; i < firstSources.size(); ++i)
            QCOMPARE(int(sampleAt(_host->frames[0], i)), firstSources[i]);
        // Compares with the data column of that name, which shows that the source position carries
        // over from one frame to the next.
        QTEST(int(sampleAt(_host->frames[1], 0)), "secondFrameStart");
    }

    void speedChangesWhilePlaying() {
        start(pcmSource(ramp(20000)));
        _player->setSpeed(2.0);
        advance(20);
        // The second frame begins where the first ended, at 960, and then steps by 2. A speed
        // change affects the step and does not move the position.
        QCOMPARE(sampleAt(_host->frames[1], 0), qint16(960));
        QCOMPARE(sampleAt(_host->frames[1], 1), qint16(962));
        QCOMPARE(_player->speed(), 2.0);
        // NaN fails every ordinary comparison, so a check written as "speed <= 0" would let it
        // through. A refused value must leave the old speed in force.
        for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
            QVERIFY_THROWS_EXCEPTION(ClipPlayerError, _player->setSpeed(bad));
        }
        QCOMPARE(_player->speed(), 2.0);
    }

    void volumeScalesRoundsAndClamps() {
        QByteArray pcm(8, '\0');
        const qint16 values[] = {3, -3, 20000, -20000};
        for (int i = 0; i < 4; ++i)
            qToLittleEndian(values[i], pcm.data() + 2 * i);
        start(pcmSource(pcm, 48000, 1.0, 0.5));
        // 3 * 0.5 is 1.5 and gives 2, while -1.5 gives -2: halves round away from zero, alike for
        // both signs.
        QCOMPARE(sampleAt(_host->frames[0], 0), qint16(2));
        QCOMPARE(sampleAt(_host->frames[0], 1), qint16(-2));
        QCOMPARE(sampleAt(_host->frames[0], 2), qint16(10000));
        test::waitTask(_player->stop());
        _host->frames.clear();
        start(pcmSource(pcm, 48000, 1.0, 2.0));
        // 20000 * 2 would be 40000, beyond the qint16 range; the result stops at the limit instead
        // of wrapping to the opposite sign.
        QCOMPARE(sampleAt(_host->frames[0], 2), qint16(32767));
        QCOMPARE(sampleAt(_host->frames[0], 3), qint16(-32768));
    }

    void startsAtAPosition() {
        start(pcmSource(ramp(20000), 16000, 1.0, 1.0, 100));
        // 100 ms at 16 kHz is source sample 1600. The position is then 120 because one frame of 20
        // ms has been sent.
        QCOMPARE(sampleAt(_host->frames[0], 0), qint16(1600));
        QCOMPARE(_player->positionMs(), 120);
        test::waitTask(_player->stop());
        // Past the end clamps to the end: nothing left to play but the drain.
        start(pcmSource(ramp(480), 48000, 1.0, 1.0, 5000));
        // 480 samples at 48 kHz last 10 ms, so 5000 clamps to 10. The host reports an empty queue
        // at the first poll, so the clip completes without the clock moving.
        QCOMPARE(_player->positionMs(), 10);
        QVERIFY(!_player->playing());
        QVERIFY(_player->completed());
    }

    void fallingFarBehindRestartsTheSchedule() {
        start(pcmSource(ramp(48000)));
        // Frame 2 was due at 20 ms and runs at 500. Frame 3 follows at 501, frame 4 at 520 and
        // frame 5 at 540, so the new schedule counts from 500 and not from the frame sent at 501.
        advance(500);
        // The overdue step runs once; no burst to catch up 24 frames.
        QCOMPARE(_host->frames.size(), 2);
        advance(1);
        QCOMPARE(_host->frames.size(), 3);
        advance(18);
        QCOMPARE(_host->frames.size(), 3);
        advance(1);
        QCOMPARE(_host->frames.size(), 4);
        advance(20);
        QCOMPARE(_host->frames.size(), 5);
    }

    void aShortLagIsMadeUp() {
        start(pcmSource(ramp(48000)));
        // Held only after the first frame has been answered; from here on the player waits for the
        // reply to frame 2 and sends nothing more.
        _host->held << QStringLiteral("queuePcm");
        advance(20); // the second frame waits for the host
        QCOMPARE(_host->frames.size(), 2);
        advance(60);
        // The clock shows 80 ms here. Frames 3, 4 and 5 were due at 40, 60 and 80 and now leave at
        // 81, 82 and 83.
        _host->releaseAll();
        settle();
        // 60 ms behind: the missing frames follow 1 ms apart until the schedule is met.
        QCOMPARE(_host->frames.size(), 2);
        for (int expected : {3, 4, 5}) {
            advance(1);
            QCOMPARE(_host->frames.size(), expected);
        }
        // Back on the schedule (frame 6 due at 100 ms): 20 ms apart again.
        advance(16);
        QCOMPARE(_host->frames.size(), 5);
        advance(1);
        QCOMPARE(_host->frames.size(), 6);
        advance(20);
        QCOMPARE(_host->frames.size(), 7);
    }

    void pauseAndResume() {
        start(pcmSource(ramp(48000)));
        advance(20);
        QCOMPARE(_host->frames.size(), 2);
        test::waitTask(_player->pause());
        QVERIFY(!_player->playing());
        QVERIFY(_player->hasSource());
        QCOMPARE(_host->count(QStringLiteral("stopPlayback")), 1);
        // Pausing stops playback at the host but keeps the position after the two frames already
        // sent.
        QCOMPARE(_player->positionMs(), 40);
        advance(200);
        QCOMPARE(_host->frames.size(), 2);
        test::waitTask(_player->resume());
        settle();
        QVERIFY(_player->playing());
        // Resuming sends a frame at once, without waiting out a 20 ms step, and it starts at
        // sample 1920, right after frame 2.
        QCOMPARE(_host->frames.size(), 3);
        QCOMPARE(sampleAt(_host->frames[2], 0), qint16(1920));
    }

    void seekWhilePausedStaysPaused() {
        start(pcmSource(ramp(48000)));
        test::waitTask(_player->pause());
        test::waitTask(_player->seek(500));
        settle();
        QVERIFY(!_player->playing());
        QCOMPARE(_player->positionMs(), 500);
        advance(100);
        // The single frame is the one from the start; neither the seek nor the passing time adds
        // another while paused.
        QCOMPARE(_host->frames.size(), 1);
        // Targets outside the clip clamp to its ends: -20 becomes 0, and 10 seconds becomes 1000
        // ms, the length of 48000 samples at 48 kHz.
        test::waitTask(_player->seek(-20));
        QCOMPARE(_player->positionMs(), 0);
        test::waitTask(_player->seek(10'000));
        QCOMPARE(_player->positionMs(), 1000);
    }

    void seekWhilePlayingContinuesThere() {
        start(pcmSource(ramp(48000)));
        test::waitTask(_player->seek(250));
        settle();
        QVERIFY(_player->playing());
        // The frame for the new position goes out without a clock step. 250 ms at 48 kHz is sample
        // 12000, and the host's playback is stopped once on the way.
        QCOMPARE(_host->frames.size(), 2);
        QCOMPARE(sampleAt(_host->frames[1], 0), qint16(12000));
        QCOMPARE(_host->count(QStringLiteral("stopPlayback")), 1);
    }

    void stopDropsTheSource() {
        start(pcmSource(ramp(48000)));
        test::waitTask(_player->stop());
        QVERIFY(!_player->playing());
        QVERIFY(!_player->hasSource());
        QCOMPARE(_player->positionMs(), 0);
        QCOMPARE(_host->count(QStringLiteral("stopPlayback")), 1);
        advance(100);
        QCOMPARE(_host->frames.size(), 1);
        // Nothing to resume, and stopping an idle player leaves the host alone.
        test::waitTask(_player->resume());
        QVERIFY(!_player->playing());
        test::waitTask(_player->stop());
        QCOMPARE(_host->count(QStringLiteral("stopPlayback")), 1);
    }

    void restartReplacesTheClip() {
        start(pcmSource(ramp(48000)));
        // The offset of 5000 tells the clips apart. A first start has nothing to stop, so the one
        // stopPlayback belongs to the replacement.
        start(pcmSource(ramp(48000, 5000)));
        QCOMPARE(_host->count(QStringLiteral("stopPlayback")), 1);
        QCOMPARE(_host->frames.size(), 2);
        QCOMPARE(sampleAt(_host->frames[1], 0), qint16(5000));
        advance(20);
        // Three frames and not four: the first clip's schedule has ended and adds nothing beside
        // the second's.
        QCOMPARE(_host->frames.size(), 3);
        QCOMPARE(sampleAt(_host->frames[2], 0), qint16(5960));
    }

    void frameWaitingForTheHostIsDroppedAfterStop() {
        // A device change holds queued PCM back; a stop meanwhile must discard it.
        _host->held << QStringLiteral("selectDevices");
        auto change = _audio->selectDevices(-1, -1, QString(), QString());
        settle();
        // start() finishes although its frame is still waiting behind the device change, so a
        // finished start does not mean the host has the audio.
        start(pcmSource(ramp(48000)));
        QCOMPARE(_host->frames.size(), 0);
        // The stop has to take effect while the change is still held; only then does releasing it
        // show whether the waiting frame was discarded.
        test::waitTask(_player->stop());
        _host->releaseAll();
        test::waitTask(std::move(change));
        settle();
        QCOMPARE(_host->frames.size(), 0);
    }

    void playsAWavFileFromItsHeader() {
        const QString path = _dir->filePath(QStringLiteral("clip.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The 44 leading bytes are filler and not a valid header, so the test rests on the data
        // starting at byte 44 and on the rate given in the source.
        file.write(QByteArray(44, 'h') + ramp(16000));
        file.close();
        DesktopClipPlayer::Source source;
        source.path = path;
        source.rate = 16000;
        source.positionMs = 250;
        start(source);
        QCOMPARE(_player->totalSamples(), 16000);
        // 250 ms at 16 kHz is sample 4000. Each source sample fills three output samples, so index
        // 3 shows 4001, and a frame uses 320 samples, which puts the next one at 4320.
        QCOMPARE(sampleAt(_host->frames[0], 0), qint16(4000));
        QCOMPARE(sampleAt(_host->frames[0], 3), qint16(4001));
        advance(20);
        QCOMPARE(sampleAt(_host->frames[1], 0), qint16(4320));
    }

    void rejectsWhatCannotPlay() {
        DesktopClipPlayer::Source missing;
        missing.path = _dir->filePath(QStringLiteral("missing.wav"));
        QCOMPARE(startFailure(*_player, missing), DesktopClipPlayer::openFailedText());
        // The failure is reported twice: thrown from start() and kept in error() until a start
        // succeeds.
        QCOMPARE(_player->error(), DesktopClipPlayer::openFailedText());
        QVERIFY(!_player->playing());
        QCOMPARE(startFailure(*_player, pcmSource(ramp(100), 0)), DesktopClipPlayer::invalidRateText());
        QCOMPARE(startFailure(*_player, pcmSource(ramp(100), 48000, 0.0)),
                 DesktopClipPlayer::invalidSpeedText());
        QCOMPARE(startFailure(*_player, pcmSource(ramp(100), 48000, std::numeric_limits<double>::infinity())),
                 DesktopClipPlayer::invalidSpeedText());
        QCOMPARE(_host->frames.size(), 0);
        // A good start clears the old error.
        start(pcmSource(ramp(100)));
        QVERIFY(_player->error().isNull());
        QCOMPARE(_host->frames.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestClipPlayer)
#include "tst_clip_player.moc"
