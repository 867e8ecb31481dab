#include "app/live/live_playout_buffer.h"
#include "tests/support/fake_clock.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <map>

using namespace ostrel;

namespace {

constexpr int kFrameMs = LivePlayoutBuffer::kFrameMs;
constexpr int kTransitMs = 5;

QByteArray frameOf(qint16 value) {
    QByteArray pcm(1920, Qt::Uninitialized);
    for (int i = 0; i < 960; ++i)
        qToLittleEndian<qint16>(qint16(i % 2 ? value : -value), pcm.data() + 2 * i);
    return pcm;
}

// What left the buffer, on the fake clock.
struct Played {
    qint64 atMs = 0;
    int sequence = 0;
    bool concealed = false;
};

// Frames sent every 20 ms from time 0 and reaching the buffer at the given
// times (a missing frame was never sent); everything played is noted.
struct Run {
    FakeClock clock;
    qint64 startMs = clock.monotonicMs();
    QList<Played> played;
    std::map<qint64, int> dropsByTick;
    int maxDepthAfterTick = 0;
    LivePlayoutBuffer buffer{
        clock,
        [this](const LivePlayoutBuffer::Frame &frame) {
            played.append({clock.monotonicMs() - startMs, frame.sequence, frame.pcm == concealment});
        },
        [this](std::function<void(QByteArray)> done) { done(concealment); }};
    const QByteArray concealment = frameOf(1);

    // arrivals: sequence -> arrival time in ms; quiet: sequences that carry silence.
    void play(const std::map<int, qint64> &arrivals, const QSet<int> &quiet = {}) {
        std::multimap<qint64, int> byTime;
        for (const auto &[sequence, at] : arrivals)
            byTime.emplace(at, sequence);
        const qint64 endMs = byTime.rbegin()->first + 400;
        auto next = byTime.begin();
        for (qint64 t = 0; t <= endMs; ++t) {
            for (; next != byTime.end() && next->first == t; ++next)
                buffer.push({next->second, frameOf(quiet.contains(next->second) ? 0 : 8000), "K1ABC"});
            const qint64 dropped = buffer.droppedFrames();
            clock.advance(1);
            if (buffer.droppedFrames() > dropped)
                dropsByTick[t] = int(buffer.droppedFrames() - dropped);
            maxDepthAfterTick = std::max(maxDepthAfterTick, t > 1000 ? buffer.depth() : 0);
        }
    }

    // Mouth to ear of each real frame: played at less the time it was sent.
    qint64 latencyOf(int sequence) const {
        for (const Played &p : played)
            if (!p.concealed && p.sequence == sequence)
                return p.atMs - qint64(sequence) * kFrameMs;
        return -1;
    }
    int concealedBefore(qint64 ms) const {
        int count = 0;
        for (const Played &p : played)
            count += p.concealed && p.atMs < ms ? 1 : 0;
        return count;
    }
    bool inOrder() const {
        int last = -1;
        for (const Played &p : played) {
            if (!p.concealed && p.sequence <= last)
                return false;
            if (!p.concealed)
                last = p.sequence;
        }
        return true;
    }
};

std::map<int, qint64> steady(int from, int to, int transitMs = kTransitMs) {
    std::map<int, qint64> arrivals;
    for (int k = from; k < to; ++k)
        arrivals[k] = qint64(k) * kFrameMs + transitMs;
    return arrivals;
}

} // namespace

class TestLivePlayoutBuffer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each pattern: how frames arrive, then what the listener gets. `settledFrom`
    // is the first frame whose delay must be back at the clean figure.
    void arrivalPatterns_data() {
        QTest::addColumn<int>("pattern");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("maxConcealed");
        QTest::addColumn<int>("minDropped");
        QTest::addColumn<int>("maxDropped");
        QTest::addColumn<int>("settledFrom");
        QTest::addColumn<int>("settledLatencyMs");
        // On time: the transit and the least margin. After a catch-up by whole
        // voiced frames, within half a frame of that.
        const int clean = kTransitMs + LivePlayoutBuffer::kMinMarginMs;
        const int caughtUp = clean + LivePlayoutBuffer::kBehindMs;
        QTest::newRow("steady") << 0 << 200 << 0 << 0 << 0 << 0 << clean;
        // Pairs arrive together: the margin takes the 20 ms spread and nothing is concealed.
        QTest::newRow("bursty pairs")
            << 1 << 200 << 0 << 0 << 0 << 0 << 25 + LivePlayoutBuffer::kMinMarginMs + 1;
        // The talker sent nothing for 100 ms: five stand-ins, nothing to drop.
        QTest::newRow("gap") << 2 << 200 << 5 << 0 << 0 << 56 << clean;
        // The network held five frames back and delivered them at once: the
        // backlog is dropped again, one frame per tick, within two seconds.
        QTest::newRow("burst after a gap") << 3 << 250 << 5 << 5 << 5 << 155 << caughtUp;
        // 0-60 ms of random delay for three seconds, then none.
        QTest::newRow("jitter that stops") << 4 << 300 << 12 << 1 << 10 << 250 << caughtUp;
    }
    void arrivalPatterns() {
        QFETCH(int, pattern);
        QFETCH(int, frames);
        QFETCH(int, maxConcealed);
        QFETCH(int, minDropped);
        QFETCH(int, maxDropped);
        QFETCH(int, settledFrom);
        QFETCH(int, settledLatencyMs);

        std::map<int, qint64> arrivals;
        switch (pattern) {
        case 0:
            arrivals = steady(0, frames);
            break;
        case 1:
            for (int k = 0; k < frames; ++k)
                arrivals[k] = qint64(k / 2) * 2 * kFrameMs + 25;
            break;
        case 2:
            arrivals = steady(0, frames);
            for (int k = 50; k < 55; ++k)
                arrivals.erase(k);
            break;
        case 3:
            arrivals = steady(0, frames);
            for (int k = 50; k < 55; ++k)
                arrivals[k] = arrivals[55];
            break;
        case 4: {
            QRandomGenerator random(14);
            qint64 previous = 0;
            for (int k = 0; k < frames; ++k) {
                const qint64 sent = qint64(k) * kFrameMs + kTransitMs;
                const qint64 at = k < 150 ? sent + random.bounded(61) : sent;
                previous = std::max(previous, at); // the network keeps the order
                arrivals[k] = previous;
            }
            break;
        }
        }
        Run run;
        run.play(arrivals);

        QVERIFY(run.inOrder());
        const qint64 lastArrival = arrivals.rbegin()->second;
        QVERIFY2(run.concealedBefore(lastArrival) <= maxConcealed,
                 qPrintable(QString::number(run.concealedBefore(lastArrival))));
        QVERIFY2(run.buffer.droppedFrames() >= minDropped && run.buffer.droppedFrames() <= maxDropped,
                 qPrintable(QString::number(run.buffer.droppedFrames())));
        for (const auto &[tick, drops] : run.dropsByTick)
            QVERIFY2(drops == 1, "never more than one frame per tick");
        // Every frame that was sent and not dropped is played once.
        QCOMPARE(run.buffer.playedFrames() + run.buffer.droppedFrames(), qint64(arrivals.size()));
        for (int k = settledFrom; k < frames; ++k) {
            if (!arrivals.contains(k))
                continue;
            const qint64 latency = run.latencyOf(k);
            QVERIFY2(
                latency >= 0 && latency <= settledLatencyMs,
                qPrintable(QStringLiteral("frame %1 played %2 ms after it was sent").arg(k).arg(latency)));
        }
        // The talker stopped: a few stand-ins, then the buffer waits.
        QVERIFY(!run.buffer.isPlaying());
        QCOMPARE(run.played.size() - run.concealedBefore(lastArrival + 1),
                 qsizetype(run.buffer.playedFrames() + LivePlayoutBuffer::kMaxConcealedFrames));
    }

    // Quiet frames go first when the buffer is behind; voiced ones only after a while.
    void catchUpPrefersQuietFrames() {
        std::map<int, qint64> arrivals = steady(0, 120);
        for (int k = 20; k < 30; ++k)
            arrivals[k] = arrivals[30];
        QSet<int> quiet;
        for (int k = 80; k < 90; ++k)
            quiet.insert(k);
        Run voiced;
        voiced.play(arrivals);
        Run withPauses;
        withPauses.play(arrivals, quiet);
        // The jitter window forgets the burst after a second (frame ~80); the
        // pause is dropped at once, the voiced run waits for the forced catch-up.
        const qint64 pauseLatency = withPauses.latencyOf(95);
        const qint64 voicedLatency = voiced.latencyOf(95);
        QVERIFY2(pauseLatency <=
                     kTransitMs + LivePlayoutBuffer::kMinMarginMs + LivePlayoutBuffer::kShortenFromMs,
                 qPrintable(QString::number(pauseLatency)));
        QVERIFY2(voicedLatency > pauseLatency, qPrintable(QString::number(voicedLatency)));
        for (int k = 80; k < 90; ++k)
            if (withPauses.latencyOf(k) < 0)
                QVERIFY(quiet.contains(k));
    }

    // A reset drops what is queued; a stand-in that arrives after the next real
    // frame, or after a reset, is not played.
    void resetAndLateConcealments() {
        FakeClock clock;
        QList<int> played;
        std::function<void(QByteArray)> pending;
        LivePlayoutBuffer buffer(
            clock, [&](const LivePlayoutBuffer::Frame &frame) { played.append(frame.sequence); },
            [&](std::function<void(QByteArray)> done) { pending = std::move(done); });
        buffer.push({1, frameOf(8000), "K1ABC"});
        clock.advance(LivePlayoutBuffer::kMinMarginMs);
        QCOMPARE(played, QList<int>({1}));
        clock.advance(kFrameMs); // nothing arrived: a stand-in is asked for
        QVERIFY(pending);
        buffer.push({2, frameOf(8000), "K1ABC"});
        clock.advance(kFrameMs);
        QCOMPARE(played, QList<int>({1, 2}));
        pending(frameOf(1)); // too late: frame 2 already played
        QCOMPARE(played, QList<int>({1, 2}));

        buffer.push({3, frameOf(8000), "K1ABC"});
        buffer.push({4, frameOf(8000), "K1ABC"});
        buffer.reset();
        QCOMPARE(buffer.depth(), 0);
        QVERIFY(!buffer.isPlaying());
        clock.advance(200);
        QCOMPARE(played, QList<int>({1, 2}));
        QCOMPARE(clock.activeTimerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLivePlayoutBuffer)
#include "tst_live_playout_buffer.moc"
