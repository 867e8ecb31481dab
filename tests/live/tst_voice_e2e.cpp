/*
 * Sends a tone from one station to another through a real gateway process and measures what the
 * listener's speaker queue received. Microphone frames enter by the talker's platform callback and
 * come out in the listener's platform->queued. The stations live on fake clocks that RealTime
 * moves in step with real time during the tone; after it the test moves the listener's clock by
 * hand to end the reception. A new server is started for each data row before the stations are
 * built.
 */
#include "app/core/clock.h"
#include "app/voice/live_opus_codec.h"
#include "tests/live/voice_gateway_session.h"
#include "tests/support/demo_station.h"
#include "tests/support/gateway_process.h"
#include "tests/support/task_wait.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace ostrel;
using namespace ostrel::test;

namespace {
constexpr int kWaitMs = 10000;
constexpr int kToneHz = 1000;
constexpr double kToneAmplitude = 12000;
constexpr int kFrames = 50;

// Frame `index` of a continuous 1 kHz sine.
QByteArray toneFrame(int index) {
    // At 1 kHz a frame holds exactly 20 cycles, so a frame that is lost or repeated on the way
    // leaves no phase break in the tone heard.
    QByteArray pcm(1920, Qt::Uninitialized);
    for (int i = 0; i < 960; ++i) {
        const double t = double(index * 960 + i) / 48000.0;
        qToLittleEndian<qint16>(
            qint16(std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t))),
            pcm.data() + 2 * i);
    }
    return pcm;
}

// Amplitude of the `hz` component of 48 kHz samples (Goertzel).
double amplitudeAt(const QList<qint16> &samples, double hz) {
    // The recurrence keeps only the last two states, so one pass over the samples measures one
    // frequency.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / 48000.0);
    double s1 = 0, s2 = 0;
    for (qint16 sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can push a power near zero below it, hence the clamp before the root. A sine of
    // amplitude A over N samples yields A * N / 2, so 2 / N restores A: 12000 over 43200 samples
    // gives 259200000, then 12000. An empty list gives NaN, which fails the comparisons made with
    // it.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

// Keeps the stations' fake clocks on real time, so the listener's playout
// follows frames that cross a real network at the talker's real pace.
class RealTime {
public:
    // Keeps bare pointers, so the stations must outlive this object. Real time counts from here,
    // and the first follow() passes on whatever has gone by since.
    explicit RealTime(QList<FakeClock *> clocks) : _clocks(std::move(clocks)) { _elapsed.start(); }
    // Runs the event loop until `ms` of real time have passed since the start.
    void until(qint64 ms) {
        // Each pass handles events for about 1 ms and then moves the clocks, so timers on the fake
        // clocks fire in small steps between network events. The last follow() also covers the
        // case where the time had already passed.
        while (_elapsed.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            follow();
        }
        follow();
    }
    bool waitFor(const std::function<bool()> &done, int timeoutMs) {
        const qint64 end = _elapsed.elapsed() + timeoutMs;
        // Advances in 2 ms steps and asks done() once more at the end, so a condition met in the
        // last step still counts.
        while (!done() && _elapsed.elapsed() < end)
            until(_elapsed.elapsed() + 2);
        return done();
    }

private:
    void follow() {
        // Only the time since the previous call is added. At 12 ms elapsed with 10 followed, each
        // clock moves by 2.
        const qint64 now = _elapsed.elapsed();
        for (FakeClock *clock : _clocks)
            clock->advance(now - _followed);
        _followed = now;
    }
    QList<FakeClock *> _clocks;
    QElapsedTimer _elapsed;
    qint64 _followed = 0;
};

QCoro::Task<std::unique_ptr<LiveOpusCodec>> realCodec() {
    return LiveOpusWorkerCodec::start(Clock::system());
}

// One signed-in demo station with a scripted microphone and speaker.
struct Station {
    Station(const ServiceHost &host, const QString &callsign, bool opus) : callsign(callsign) {
        LiveGatewayServices services;
        // The gateway ends up owning the platform through the services. The bare pointer is taken
        // before the move and is good only while the gateway lives.
        auto made = std::make_unique<VoicePlatform>(journal);
        platform = made.get();
        services.platform = std::move(made);
        if (opus)
            services.opusWorker = realCodec;
        gateway = std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{}, host,
                                                std::move(services), clock);
        gateway->configureNotifications({"rx_end", "ptt_start", "ptt_queue", "error"});
    }
    ~Station() {
        // Waits for the disconnect to finish while the clock and journal still exist.
        if (gateway)
            waitTask(gateway->disconnect());
    }

    bool signIn() { return signInDemoStation(*gateway, callsign, kWaitMs); }
    bool join(const QString &channelId) { return joinAndWait(*gateway, channelId, kWaitMs); }
    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    QList<qint16> heard(int skipFrames) const {
        QList<qint16> samples;
        // Skips whole queued frames; with too few queued the result is empty. The i + 1 bound
        // leaves out an odd last byte.
        for (qsizetype f = skipFrames; f < platform->queued.size(); ++f) {
            const QByteArray &pcm = platform->queued.at(f).second;
            for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
                samples.append(qFromLittleEndian<qint16>(pcm.constData() + i));
        }
        return samples;
    }

    QString callsign;
    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    VoicePlatform *platform = nullptr;
    // Declared last so that it is destroyed first, before the clock and journal it was built with.
    std::unique_ptr<LiveGateway> gateway;
};
} // namespace

// Two clients through the reference gateway over TLS: one talks, the other hears.
class TestVoiceE2e : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _server;

    ServiceHost host() const { return _server->trustedHost(); }

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false")); }
    void init() {
        // A random 0-60 ms delay on every relayed frame where the row asks for it.
        GatewayProcess::Options options;
        // The row's name switches the delay on, so renaming a row can change what it tests.
        if (QByteArray(QTest::currentDataTag()).contains("jitter"))
            options.extraArguments = {QStringLiteral("--voice-jitter-ms"), QStringLiteral("60")};
        _server = std::make_unique<GatewayProcess>(options);
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    void cleanup() { _server.reset(); }

    void toneIsHeardAndTheWaitingPressFollows_data() {
        QTest::addColumn<bool>("talkerOpus");
        QTest::addColumn<bool>("listenerOpus");
        QTest::newRow("PCM to PCM") << false << false;
        QTest::newRow("Opus to PCM") << true << false;
        QTest::newRow("Opus to Opus") << true << true;
        QTest::newRow("PCM to PCM, jitter") << false << false;
        QTest::newRow("Opus to Opus, jitter") << true << true;
    }
    void toneIsHeardAndTheWaitingPressFollows() {
        QFETCH(bool, talkerOpus);
        QFETCH(bool, listenerOpus);
        Station a(host(), QStringLiteral("W1OST"), talkerOpus);
        Station b(host(), QStringLiteral("K2TALK"), listenerOpus);
        QVERIFY(a.signIn());
        QVERIFY(b.signIn());
        // In the mixed row the two ends settle on different codecs, so the audio has to change
        // form on its way between them.
        QCOMPARE(a.gateway->audioCodec(), QString(talkerOpus ? "opus" : "pcm"));
        QCOMPARE(b.gateway->audioCodec(), QString(listenerOpus ? "opus" : "pcm"));
        QVERIFY(a.join(QStringLiteral("chn_worldwide")));
        QVERIFY(b.join(QStringLiteral("chn_worldwide")));

        a.gateway->startPtt();
        QTRY_VERIFY_WITH_TIMEOUT(a.snapshot().transmitting(), kWaitMs);
        // The frames below are pushed straight into the callback, so the test first waits until
        // the gateway has asked for capture.
        QTRY_VERIFY_WITH_TIMEOUT(a.platform->captureStartsRequested == 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.snapshot().receiving(), kWaitMs);
        QCOMPARE(b.snapshot().receivingStation(), QStringLiteral("W1OST"));

        // A second press while the channel is busy waits in the queue.
        b.gateway->startPtt();
        QTRY_VERIFY_WITH_TIMEOUT(b.snapshot().queued(), kWaitMs);
        QVERIFY(!b.snapshot().transmitting());

        // One second of tone at a microphone's pace; the listener plays what
        // arrives through its playout buffer.
        RealTime realTime({&a.clock, &b.clock});
        for (int f = 0; f < kFrames; ++f) {
            // A microphone can deliver a frame only once its 20 ms are over: frame 0 comes at 20
            // ms, frame 49 at 1000 ms.
            realTime.until(20 * (f + 1));
            a.platform->callbacks.microphoneFrame(toneFrame(f));
        }
        QVERIFY(realTime.waitFor(
            [&] {
                // Dropped frames count too. With jitter a late frame may be discarded, and the
                // played count alone might never reach 50.
                return b.gateway->receivePath().playout().playedFrames() +
                           b.gateway->receivePath().playout().droppedFrames() >=
                       kFrames;
            },
            kWaitMs));
        QVERIFY(a.snapshot().transmitting());

        // The codec needs a few frames to settle; the rest is the tone.
        const QList<qint16> heard = b.heard(5);
        const double tone = amplitudeAt(heard, kToneHz);
        // These are multiples of 250 Hz, which fit whole cycles into 20 ms. Over whole frames a
        // clean 1 kHz tone therefore adds next to nothing to them, and a high reading means
        // distortion or gaps.
        for (double other : {250.0, 500.0, 750.0, 1250.0, 1500.0, 2000.0, 3000.0})
            QVERIFY2(amplitudeAt(heard, other) < tone / 10, qPrintable(QStringLiteral("%1 Hz: %2 against %3")
                                                                           .arg(other)
                                                                           .arg(amplitudeAt(heard, other))
                                                                           .arg(tone)));
        // About 3 dB either way: 8400 to 16920 for an amplitude of 12000.
        QVERIFY2(tone > kToneAmplitude * 0.7 && tone < kToneAmplitude * 1.41,
                 qPrintable(QStringLiteral("1 kHz amplitude %1").arg(tone)));
        QVERIFY(b.snapshot().rxLevel() > 0);
        // In order; a stand-in for a late frame repeats the sequence before it.
        for (qsizetype i = 1; i < b.platform->queued.size(); ++i)
            QVERIFY(b.platform->queued.at(i).first >= b.platform->queued.at(i - 1).first);

        // Silence ends the reception 900 ms after the last frame.
        b.clock.advance(LiveReceivePath::kReceiveEndMs - LivePlayoutBuffer::kMaxMarginMs - 1);
        QVERIFY(b.snapshot().receiving());
        b.clock.advance(LivePlayoutBuffer::kMaxMarginMs + 1);
        QVERIFY(!b.snapshot().receiving());
        QCOMPARE(b.journal->count(QStringLiteral("alert:rx_end:quiet")), 1);

        // The release hands the floor to the waiting press.
        a.gateway->stopPtt();
        // b has not pressed again; its queued press alone must be granted.
        QTRY_VERIFY_WITH_TIMEOUT(b.snapshot().transmitting(), kWaitMs);
        QVERIFY(!b.snapshot().queued());
        QTRY_VERIFY_WITH_TIMEOUT(b.platform->captureStartsRequested == 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(a.snapshot().receiving(), kWaitMs);
        QCOMPARE(a.snapshot().receivingStation(), QStringLiteral("K2TALK"));
        b.gateway->stopPtt();
        // a's clock stands still here, so its silence timer cannot be what ends this reception.
        // The end has to come from the server.
        QTRY_VERIFY_WITH_TIMEOUT(!a.snapshot().receiving(), kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestVoiceE2e)
#include "tst_voice_e2e.moc"
