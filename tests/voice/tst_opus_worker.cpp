/*
 * Runs an Opus codec worker on its real thread and checks its answers, while product time comes
 * from a fake clock. Requests go out as tasks or callbacks, and their answers land when the event
 * loop is pumped, so a test decides when a reply can arrive by choosing when to pump. Time-outs
 * are reached by advancing the clock, never by real waiting. Audio is judged by level and dominant
 * frequency, because a lossy codec does not return the same samples.
 */
#include "app/voice/opus_worker.h"
#include "tests/support/fake_clock.h"

#include <QDeadlineTimer>
#include <QLibrary>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <optional>

using namespace ostrel;

namespace {

constexpr int frameBytes = NativeOpus::frameBytes;

// Where a captured task leaves its result. done is set last, after either value or error, so it is
// the flag to wait on.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Turns a task's result or exception into plain data a test can inspect. QCoro tasks start at
// once, so a request refused on the spot has done set before this returns. out is held by
// reference and must live until the task ends.
template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T> &out) {
    try {
        out.value = co_await task;
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
}

// The worker is a real thread: give it real time to answer, but never advance
// product time-outs this way (the tests that need them use the FakeClock).
bool pumpUntil(const std::function<bool()> &condition, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Asked once more after the loop, so an answer that arrived in the last round before the
    // deadline still counts.
    return condition();
}

// Blocks a test on one task by pumping events. An error from the task is thrown again here, so a
// test that expects success fails with the worker's own exception.
template <typename T> T await(QCoro::Task<T> task) {
    Outcome<T> out;
    auto runner = capture(std::move(task), out);
    if (!pumpUntil([&] { return out.done; }))
        throw std::runtime_error("no answer from the Opus worker");
    if (out.error)
        std::rethrow_exception(out.error);
    return std::move(*out.value);
}

// error must hold an exception, since rethrowing a null pointer is undefined. Anything not derived
// from std::exception passes through to the caller.
QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// The match is by reference to E, so a subclass of E counts as well. As with errorText, error must
// not be null.
template <typename E> bool isError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Little-endian 16-bit mono sine. The phase runs on over the whole length, so cutting the result
// into 1920-byte frames gives a continuous signal with no click at the joins. The amplitude has to
// stay within the 16-bit range.
QByteArray tone(double hz, int frames, double amplitude) {
    const int samples = frames * NativeOpus::frameSamples;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * hz * i / NativeOpus::sampleRate);
        qToLittleEndian<qint16>(qint16(std::lround(v)), pcm.data() + 2 * i);
    }
    return pcm;
}

// Positions count samples, not bytes. Nothing checks the range, so fromSample + count must lie
// inside pcm.
QList<double> samplesOf(const QByteArray &pcm, int fromSample, int count) {
    QList<double> out;
    out.reserve(count);
    for (int i = fromSample; i < fromSample + count; ++i)
        out.append(qFromLittleEndian<qint16>(pcm.constData() + 2 * i));
    return out;
}

// For a sine this is the amplitude over the square root of two: 8000 gives about 5657. x must not
// be empty, or the division yields NaN.
double rms(const QList<double> &x) {
    double sum = 0;
    for (double v : x)
        sum += v * v;
    return std::sqrt(sum / x.size());
}

// Frequency with the most energy, scanned in 10 Hz steps up to 8 kHz (Goertzel).
double dominantFrequency(const QList<double> &x) {
    // Starting below zero lets the first step win even on silence, which therefore reports 50 Hz.
    double bestHz = 0, bestPower = -1;
    for (double hz = 50; hz <= 8000; hz += 10) {
        const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / NativeOpus::sampleRate);
        double s1 = 0, s2 = 0;
        // A two-value recurrence per trial frequency replaces a full transform; s1 and s2 start
        // from zero each time so that one frequency does not leak into the next.
        for (double v : x) {
            const double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        // Strictly greater, so on a tie the lower frequency stands.
        if (power > bestPower) {
            bestPower = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

} // namespace

// Each test starts its own worker, so codec state and pending requests do not carry over from one
// test to the next. The clock is the one thing they share.
class TestOpusWorker : public QObject {
    Q_OBJECT
private:
    // Stands still unless a test advances it, so slow real threads cannot cause a time-out. It
    // keeps its time from test to test, which is why tests count in steps from their own start.
    FakeClock _clock;

    // Waits in real time for the worker to come up; the start time-out cannot fire meanwhile,
    // because the fake clock is not moved.
    std::unique_ptr<OpusWorker> started() { return await(OpusWorker::start(_clock)); }

    // Requests sent at once, answered in order; the outcomes by position.
    QList<QByteArray> all(OpusWorker &worker, OpusWorker::Operation op, const QList<QByteArray> &inputs,
                          int bitrate = OpusWorker::defaultBitrate) {
        // Sized up front so that each callback can write to its own position. A failed request
        // leaves its entry empty, which callers detect by checking the entries.
        QList<QByteArray> results(inputs.size());
        QList<int> order;
        for (int i = 0; i < inputs.size(); ++i)
            worker.post(op, inputs[i], i == 0, bitrate, false,
                        [&results, &order, i](QByteArray bytes, std::exception_ptr error) {
                            if (!error)
                                results[i] = std::move(bytes);
                            order.append(i);
                        });
        // No answer in time and answers out of order both give an empty list, so a caller's size
        // check catches either.
        if (!pumpUntil([&] { return order.size() == inputs.size(); }))
            return {};
        for (int i = 0; i < order.size(); ++i)
            if (order[i] != i)
                return {};
        return results;
    }

private Q_SLOTS:
    void roundTripKeepsTone_data() {
        QTest::addColumn<int>("bitrate");
        // 6000 is left out: at that rate the codec itself misjudges a pure tone's level.
        for (int bitrate : {12000, 16000, 24000})
            QTest::addRow("%d", bitrate) << bitrate;
    }
    void roundTripKeepsTone() {
        QFETCH(int, bitrate);
        // Fifty frames of 20 ms make one second of sound. Encoding and decoding run as two
        // separate passes through the same worker.
        auto worker = started();
        const int frames = 50;
        const QByteArray pcm = tone(1000, frames, 8000);
        QList<QByteArray> inputs;
        for (int i = 0; i < frames; ++i)
            inputs.append(pcm.mid(i * frameBytes, frameBytes));
        const QList<QByteArray> packets = all(*worker, OpusWorker::Operation::Encode, inputs, bitrate);
        QCOMPARE(packets.size(), frames);
        for (const QByteArray &p : packets)
            QVERIFY(!p.isEmpty());
        const QList<QByteArray> decoded = all(*worker, OpusWorker::Operation::Decode, packets);
        QCOMPARE(decoded.size(), frames);
        QByteArray out;
        for (const QByteArray &f : decoded) {
            QCOMPARE(f.size(), frameBytes);
            out += f;
        }
        // Skip the codec's start-up; compare a steady second half.
        const int from = 20 * NativeOpus::frameSamples, count = 16384;
        // Sample 19200 to 35584 of 48000, so the window starts 0.4 s in and ends well before the
        // tone does. Its 16384 samples resolve about 3 Hz, finer than the 10 Hz scan.
        const QList<double> original = samplesOf(pcm, from, count);
        const QList<double> heard = samplesOf(out, from, count);
        // An exact comparison works because 1000 is itself one of the scanned steps.
        QCOMPARE(dominantFrequency(heard), 1000.0);
        const double ratio = rms(heard) / rms(original);
        // Roughly 2 dB either way. Levels are compared rather than samples because the codec
        // delays and alters the waveform.
        QVERIFY2(ratio > 0.8 && ratio < 1.25, qPrintable(QString::number(ratio)));
        QVERIFY(heard != original); // lossy: a real codec ran
    }

    // A packet that does not come in time is stood in for from the decoder's
    // state: silence before any packet, the continuing tone after some.
    void concealmentFollowsTheDecoder() {
        auto worker = started();
        const QByteArray before = await(worker->request(OpusWorker::Operation::Conceal, QByteArray(), false));
        QCOMPARE(before, QByteArray(frameBytes, '\0'));
        const QByteArray pcm = tone(1000, 20, 8000);
        QList<QByteArray> inputs;
        for (int i = 0; i < 20; ++i)
            inputs.append(pcm.mid(i * frameBytes, frameBytes));
        // Only the effect on the decoder matters here: twenty decoded frames leave it with a tone
        // to continue. The decoded audio itself is dropped.
        all(*worker, OpusWorker::Operation::Decode, all(*worker, OpusWorker::Operation::Encode, inputs));
        const QByteArray concealed =
            await(worker->request(OpusWorker::Operation::Conceal, QByteArray(), false));
        QCOMPARE(concealed.size(), frameBytes);
        const QList<double> heard = samplesOf(concealed, 0, NativeOpus::frameSamples);
        // The tone went in at about 5657, so the limit leaves room for concealment to fade while
        // still ruling out silence.
        QVERIFY2(rms(heard) > 1000, qPrintable(QString::number(rms(heard))));
    }

    void historyBatchesContinueTheStream() {
        auto worker = started();
        const int frames = 50, half = 25;
        const QByteArray pcm = tone(1000, frames, 8000);
        const int bytesHalf = half * frameBytes;
        // Two batches of one recording: only the first resets the codec.
        QByteArray packets = await(worker->encodeHistory(pcm.first(bytesHalf), 24000, true));
        packets += await(worker->encodeHistory(pcm.sliced(bytesHalf), 24000, false));
        // At 24000 bit/s a 20 ms frame takes 24000 * 0.02 / 8 = 60 bytes. The packets lie end to
        // end with no length in between, so the batch can be cut at multiples of 60.
        QCOMPARE(packets.size(), frames * 60);
        QByteArray out = await(worker->decodeHistory(packets.first(half * 60), 60, true));
        // The second half continues the decoder as well; resetting it here would make frame 25
        // start up afresh.
        out += await(worker->decodeHistory(packets.sliced(half * 60), 60, false));
        QCOMPARE(out.size(), pcm.size());
        // One frame holds exactly 20 periods of 1 kHz, so the first frame alone gives the true
        // level.
        const double level = rms(samplesOf(pcm, 0, NativeOpus::frameSamples));
        // Every frame after the start-up keeps the level: a reset inside the
        // stream would leave a gap.
        for (int f = 3; f < frames; ++f) {
            const double ratio =
                rms(samplesOf(out, f * NativeOpus::frameSamples, NativeOpus::frameSamples)) / level;
            QVERIFY2(ratio > 0.75 && ratio < 1.3,
                     qPrintable(QStringLiteral("frame %1: %2").arg(f).arg(ratio)));
        }
        QCOMPARE(dominantFrequency(samplesOf(out, 15 * NativeOpus::frameSamples, 16384)), 1000.0);
    }

    void backlogRefusesThe65thWithoutSending() {
        auto worker = started();
        const QByteArray silence(frameBytes, '\0');
        QList<int> completed;
        int lastId = 0;
        for (int i = 0; i < OpusWorker::maxPending; ++i)
            lastId = worker->post(
                OpusWorker::Operation::Encode, silence, i == 0, 24000, false,
                [&completed, i](QByteArray, std::exception_ptr error) { completed.append(error ? -1 : i); });
        // No events ran between the posts, so no reply could lower the count even if the worker
        // had already finished some.
        QCOMPARE(worker->pendingCount(), 64);
        // post() refuses by throwing to its caller, and the callback is never used.
        QVERIFY_THROWS_EXCEPTION(OpusBacklogException,
                                 worker->post(OpusWorker::Operation::Encode, silence, false, 24000, false,
                                              [](QByteArray, std::exception_ptr) { QFAIL("never sent"); }));
        Outcome<QByteArray> viaTask;
        auto runner = capture(worker->encode(silence, false), viaTask);
        // Through a task the same refusal is stored in the task, which is finished without any
        // pumping.
        QVERIFY(viaTask.done && isError<OpusBacklogException>(viaTask.error));

        // The written-out 64 also pins the value of maxPending. A failed request would show up as
        // -1 in the order check below.
        QVERIFY(pumpUntil([&] { return completed.size() == 64; }));
        for (int i = 0; i < 64; ++i)
            QCOMPARE(completed[i], i);
        QCOMPARE(worker->pendingCount(), 0);
        // The refused requests took no id.
        QCOMPARE(worker->post(OpusWorker::Operation::Encode, silence, false, 24000, false,
                              [](QByteArray, std::exception_ptr) {}),
                 lastId + 1);
    }

    void requestTimesOutOnTheClock() {
        auto worker = started();
        const QByteArray silence(frameBytes, '\0');
        // The first request is sent at 0 and the second at 1000, each with 2000 ms to live. The
        // steps reach 1999, where both wait, then 2000, where only the first fails, then 3000,
        // where the second does. No events are pumped meanwhile, so real replies cannot get in
        // first.
        Outcome<QByteArray> first, second;
        auto r1 = capture(worker->encode(silence, true), first);
        _clock.advance(1000);
        auto r2 = capture(worker->encode(silence, false), second);
        // A time sync setting the wall clock forward does not cut the wait short.
        _clock.stepWallClock(5000);
        _clock.advance(999);
        QVERIFY(!first.done);
        _clock.advance(1);
        QVERIFY(first.done);
        QVERIFY(isError<OpusTimeoutException>(first.error));
        QVERIFY(!second.done);
        _clock.advance(1000);
        QVERIFY(second.done && isError<OpusTimeoutException>(second.error));
        // Timed-out entries count until their late replies arrive.
        QCOMPARE(worker->pendingCount(), 2);
        QVERIFY(pumpUntil([&] { return worker->pendingCount() == 0; }));
        // The late replies free their entries but do not turn a reported time-out into a result.
        QVERIFY(!first.value && !second.value);
        QCOMPARE(await(worker->encode(silence, false)).isEmpty(), false);
    }

    void startTimesOutWithoutReady() {
        Outcome<std::unique_ptr<OpusWorker>> out;
        auto runner = capture(OpusWorker::start(_clock), out);
        // Nothing is pumped between start() and the time-out, so a worker that is ready in real
        // time still goes unheard.
        QVERIFY(!out.done);
        _clock.advance(OpusWorker::startTimeoutMs);
        QVERIFY(out.done);
        QVERIFY(isError<OpusTimeoutException>(out.error));
        QCOMPARE(errorText(out.error), QStringLiteral("Opus worker did not start in time"));
        // The time-out must also clean up its timer; one left on the shared clock would disturb
        // later tests.
        QCOMPARE(_clock.activeTimerCount(), 0);
        QTest::qWait(20); // a late ready announcement must find nobody
    }

    void closeFailsPendingAndLaterRequests() {
        auto worker = started();
        const QByteArray silence(frameBytes, '\0');
        Outcome<QByteArray> a, b;
        auto ra = capture(worker->encode(silence, true), a);
        auto rb = capture(worker->encode(silence, false), b);
        // close() empties the pending count at once, but the callers hear of it only when events
        // run. Code after close() can thus finish before any failure handler is entered.
        worker->close();
        QVERIFY(worker->isClosed());
        QCOMPARE(worker->pendingCount(), 0);
        QVERIFY(!a.done); // failures arrive through the event loop
        QVERIFY(pumpUntil([&] { return a.done && b.done; }));
        for (const auto *o : {&a, &b}) {
            QVERIFY(isError<OpusWorkerError>(o->error));
            QCOMPARE(errorText(o->error), QStringLiteral("Opus worker closed"));
        }
        Outcome<QByteArray> late;
        auto rl = capture(worker->decode(QByteArray(3, 'x'), false), late);
        // Unlike the requests caught by close(), one made afterwards fails on the spot.
        QVERIFY(late.done);
        QCOMPARE(errorText(late.error), QStringLiteral("Opus worker closed"));
        worker->close(); // idempotent
        // Gives a stray second answer the chance to arrive before the last check.
        QTest::qWait(20);
        QVERIFY(!late.value);
    }

    void destroyingFailsPending() {
        auto worker = started();
        Outcome<QByteArray> a;
        auto ra = capture(worker->encode(QByteArray(frameBytes, '\0'), true), a);
        // The failure still reaches the waiting task after the worker object is gone, so its
        // delivery must not depend on that object.
        worker.reset();
        QVERIFY(pumpUntil([&] { return a.done; }));
        QCOMPARE(errorText(a.error), QStringLiteral("Opus worker closed"));
    }

    void batchLimits_data() {
        QTest::addColumn<bool>("encodeBatch");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("bitrateOrPacket");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("resultBytes");
        const QString badPcm = QStringLiteral("Invalid recording PCM batch");
        const QString badExport = QStringLiteral("Invalid history export batch");
        // A packet is bitrate / 400 bytes: 30 at 12000, 40 at 16000, 60 at 24000. Here 122880
        // bytes are 64 frames of 1920, the most one encode batch takes. The null QString marks a
        // row that should succeed.
        QTest::newRow("64 frames at 12k") << true << 122880 << 12000 << QString() << 64 * 30;
        QTest::newRow("64 frames at 24k") << true << 122880 << 24000 << QString() << 64 * 60;
        QTest::newRow("1 frame at 16k") << true << 1920 << 16000 << QString() << 40;
        QTest::newRow("65 frames") << true << 124800 << 12000 << badPcm << 0;
        QTest::newRow("empty pcm") << true << 0 << 12000 << badPcm << 0;
        QTest::newRow("partial frame") << true << 1921 << 12000 << badPcm << 0;
        // 6000 is a valid rate for single live frames, as bitrateIsFixedUntilReset shows, but not
        // for recordings.
        QTest::newRow("6k not for recording") << true << 1920 << 6000 << badPcm << 0;
        QTest::newRow("50 packets of 30") << false << 1500 << 30 << QString() << 50 * 1920;
        QTest::newRow("50 packets of 60") << false << 3000 << 60 << QString() << 50 * 1920;
        // Decoding stops at 50 packets, below the 64 frames allowed for encoding; 1530 bytes are
        // 51 packets of 30.
        QTest::newRow("51 packets") << false << 1530 << 30 << badExport << 0;
        // 200 bytes are ten whole packets of 20, so only the packet size can be the reason for
        // refusal.
        QTest::newRow("packet size 20") << false << 200 << 20 << badExport << 0;
        QTest::newRow("not whole packets") << false << 31 << 30 << badExport << 0;
        QTest::newRow("empty packets") << false << 0 << 30 << badExport << 0;
    }
    void batchLimits() {
        QFETCH(bool, encodeBatch);
        QFETCH(int, bytes);
        QFETCH(int, bitrateOrPacket);
        QFETCH(QString, error);
        QFETCH(int, resultBytes);
        auto worker = started();
        QByteArray input(bytes, '\0');
        if (!encodeBatch && error.isNull()) {
            // Real packets: encode the same number of frames at the matching bitrate.
            const int packets = bytes / bitrateOrPacket;
            // Multiplying by 400 undoes the packet size rule: 30 bytes come from 12000 bit/s and
            // 60 from 24000. Rows that expect an error keep the zero bytes, since they are refused
            // for their size.
            input = await(worker->encodeHistory(tone(440, packets, 6000), bitrateOrPacket * 400, true));
            QCOMPARE(input.size(), bytes);
        }
        Outcome<QByteArray> out;
        auto runner = capture(encodeBatch ? worker->encodeHistory(input, bitrateOrPacket, true)
                                          : worker->decodeHistory(input, bitrateOrPacket, true),
                              out);
        QVERIFY(pumpUntil([&] { return out.done; }));
        if (error.isNull()) {
            // The text is built only when there is an error, because errorText cannot take a null
            // pointer.
            QVERIFY2(!out.error, out.error ? qPrintable(errorText(out.error)) : "");
            QCOMPARE(out.value->size(), resultBytes);
        } else {
            QVERIFY(isError<OpusWorkerError>(out.error));
            QCOMPARE(errorText(out.error), error);
        }
    }

    void batchStopsAtABadPacket() {
        auto worker = started();
        // TOC byte 0 announces a 10 ms frame.
        Outcome<QByteArray> out;
        // The sizes are valid, two packets of 30, so the batch passes the limits and fails in
        // decoding. 10 ms at 48 kHz are the 480 samples named in the error.
        auto runner = capture(worker->decodeHistory(QByteArray(60, '\0'), 30, true), out);
        QVERIFY(pumpUntil([&] { return out.done; }));
        QCOMPARE(errorText(out.error), QStringLiteral("Expected 20 ms decoded audio: 480"));
    }

    void invalidInputIsAnsweredAndTheWorkerGoesOn_data() {
        QTest::addColumn<bool>("encoding");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QString>("error");
        const QString badFrame = QStringLiteral("Invalid 20 ms audio frame");
        // One sample short, and in the next row one sample over, so the length must match 1920
        // exactly rather than just be even.
        QTest::newRow("encode 1918") << true << 1918 << 24000 << badFrame;
        QTest::newRow("encode 1922") << true << 1922 << 24000 << badFrame;
        QTest::newRow("encode empty") << true << 0 << 24000 << badFrame;
        QTest::newRow("decode empty") << false << 0 << 24000 << badFrame;
        // One byte more than the largest Opus frame of 1275.
        QTest::newRow("decode 1276") << false << 1276 << 24000 << badFrame;
        QTest::newRow("encode at 8000")
            << true << 1920 << 8000 << QStringLiteral("Invalid Opus transmit bitrate");
        QTest::newRow("encode at 32000")
            << true << 1920 << 32000 << QStringLiteral("Invalid Opus transmit bitrate");
    }
    void invalidInputIsAnsweredAndTheWorkerGoesOn() {
        QFETCH(bool, encoding);
        QFETCH(int, bytes);
        QFETCH(int, bitrate);
        QFETCH(QString, error);
        auto worker = started();
        Outcome<QByteArray> out;
        auto runner = capture(encoding ? worker->encode(QByteArray(bytes, '\0'), true, bitrate)
                                       : worker->decode(QByteArray(bytes, '\0'), true),
                              out);
        QVERIFY(pumpUntil([&] { return out.done; }));
        QVERIFY(isError<OpusWorkerError>(out.error));
        QCOMPARE(errorText(out.error), error);
        // The same worker must still encode and decode after the refusal, so bad input costs one
        // answer and not the thread.
        const QByteArray packet = await(worker->encode(tone(1000, 1, 4000), true));
        QCOMPARE(await(worker->decode(packet, true)).size(), frameBytes);
    }

    void bitrateIsFixedUntilReset() {
        auto worker = started();
        const QByteArray pcm = tone(700, 3, 8000);
        auto frame = [&](int i) { return pcm.mid(i * frameBytes, frameBytes); };
        // 6000 * 0.02 / 8 = 15 bytes. The second frame asks for 24000 without a reset and still
        // comes out at 15; only the reset on the third lets the new rate take effect.
        QCOMPARE(await(worker->encode(frame(0), true, 6000)).size(), 15);
        QCOMPARE(await(worker->encode(frame(1), false, 24000)).size(), 15);
        QVERIFY(await(worker->encode(frame(2), true, 24000)).size() > 15);
    }

    void missingLibraryFailsStart() {
        Outcome<std::unique_ptr<OpusWorker>> out;
        auto runner = capture(OpusWorker::start(_clock, QStringLiteral("ostrel-no-such-opus")), out);
        // The library is looked up before start() first waits, so the failure is there without
        // pumping and no start timer is left behind.
        QVERIFY(out.done);
        QVERIFY(isError<OpusLibraryError>(out.error));
        QCOMPARE(errorText(out.error), QStringLiteral("Opus library unavailable"));
        QCOMPARE(_clock.activeTimerCount(), 0);
    }

    void libraryWithoutOpusFailsStart() {
        // Any other shared library: loads, but binds nothing.
        QLibrary other(QStringLiteral("z"), 1);
        if (!other.load())
            QSKIP("no libz to load");
        Outcome<std::unique_ptr<OpusWorker>> out;
        // The loaded library's own file name is passed on, so the worker opens exactly the file
        // that was just shown to load.
        auto runner = capture(OpusWorker::start(_clock, other.fileName()), out);
        QVERIFY(out.done);
        QCOMPARE(errorText(out.error), QStringLiteral("Opus library is missing opus_encoder_create"));
    }
};

// The guiless main creates a QCoreApplication, which the pumping helpers need for their event
// loop.
QTEST_GUILESS_MAIN(TestOpusWorker)
#include "tst_opus_worker.moc"
