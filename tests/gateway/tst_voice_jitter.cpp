/*
 * Tests the delaying of voice frames, first on VoiceJitter alone and then through a gateway with
 * two connected clients. In the direct tests send() takes a frame for a listener, and a callback
 * notes what goes out, either at once or while clock.advance() moves time past the moment it is
 * due. Seeding the random delays makes these runs repeatable. In the gateway test messages also
 * travel over sockets, so sync() has to come before each count of the frames heard.
 */
#include "tests/support/in_process_gateway.h"
#include "tests/support/live_test_client.h"

#include "gateway/gateway_clock.h"
#include "gateway/live_services.h"
#include "gateway/opus_transcoder.h"
#include "gateway/voice_jitter.h"
#include "gateway/voice_packet.h"
#include "gateway/voice_relay.h"

#include <QTest>
#include <QtEndian>

#include <memory>

using namespace ostrel::gateway;
using namespace ostrel::test;

namespace {

const QString worldwide = QStringLiteral("chn_worldwide");

// Signs a station in and brings it into the worldwide channel, waiting for the server's answer at
// each step so that the join is not sent before the channel list has come. Gives null as soon as a
// step fails, so callers must check the result.
std::unique_ptr<LiveTestClient> joined(InProcessGateway &gateway, const QString &station) {
    auto client = signedInStation(gateway.webSocketUrl(), gateway.sslConfiguration(), station);
    if (!client || client->waitFor("channel_list").isEmpty())
        return nullptr;
    client->send({{"type", "join_channel"}, {"channel_id", worldwide}});
    if (client->waitFor("channel_joined").isEmpty())
        return nullptr;
    return client;
}

// One delivery as the callback saw it. The listener pointer serves only for comparison, and the
// index is read back from the payload.
struct Sent {
    const QObject *listener;
    int index;
    qint64 atMs;
};

} // namespace

// The gateway's jitter option on a manual clock: every frame waits at most the
// option's delay after the previous one for the same listener went, none
// overtakes another, and with 0 every frame goes out as it arrives.
class TestVoiceJitter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void delaysInOrder_data() {
        QTest::addColumn<int>("maxMs");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("frames");
        QTest::newRow("off") << 0 << 20 << 200;
        QTest::newRow("steady, 60 ms jitter") << 60 << 20 << 500;
        QTest::newRow("steady, 5 ms jitter") << 5 << 20 << 500;
        // An interval of 0 selects bursts instead of a steady stream.
        QTest::newRow("bursts, 60 ms jitter") << 60 << 0 << 200;
        // Delays of up to 300 ms with a frame every 20 ms mean that about 15 frames can be waiting
        // at once, which puts the ordering under the most strain.
        QTest::newRow("jitter above the frame rate") << 300 << 20 << 500;
    }
    void delaysInOrder() {
        QFETCH(int, maxMs);
        QFETCH(int, intervalMs);
        QFETCH(int, frames);
        ManualGatewayClock clock;
        QList<Sent> sent;
        VoiceJitter jitter(clock, maxMs, [&](QObject *listener, const QByteArray &message) {
            sent.append({listener, message.toInt(), clock.elapsedMs()});
        });
        // A fixed seed gives the same delays on every run, so the checks on how many frames were
        // delayed, and for how long, can't pass one time and fail the next.
        jitter.seed(14);
        QObject first;
        QObject second;
        const qint64 start = clock.elapsedMs();
        QHash<int, qint64> arrival;
        // In bursts the integer division puts frames 0 to 9 at 0 ms, 10 to 19 at 200 ms and so on.
        // That pause exceeds the 60 ms of jitter, so one burst has left before the next comes.
        for (int i = 0; i < frames; ++i) {
            // Bursts: ten frames at once, then a pause.
            const qint64 at = start + (intervalMs > 0 ? qint64(i) * intervalMs : qint64(i / 10) * 200);
            // Time only moves forward. Inside a burst the clock already stands at the right
            // moment, so the frames arrive together.
            if (at > clock.elapsedMs())
                clock.advance(at - clock.elapsedMs());
            arrival.insert(i, clock.elapsedMs());
            jitter.send(&first, QByteArray::number(i));
            jitter.send(&second, QByteArray::number(i));
        }
        // One millisecond past the longest wait of the last frame, so both queues must be empty
        // afterwards.
        clock.advance(maxMs + 1);
        QCOMPARE(jitter.pending(&first), 0);
        QCOMPARE(jitter.pending(&second), 0);

        // Each listener is checked separately, because order is promised per listener and the two
        // may interleave.
        for (const QObject *listener : {&first, &second}) {
            QList<Sent> mine;
            for (const Sent &s : std::as_const(sent)) {
                if (s.listener == listener)
                    mine.append(s);
            }
            QCOMPARE(mine.size(), frames);
            qint64 previous = 0;
            qint64 longest = 0;
            int delayed = 0;
            for (int i = 0; i < frames; ++i) {
                const qint64 arrived = arrival.value(i);
                QCOMPARE(mine[i].index, i);
                QVERIFY2(mine[i].atMs >= arrived, qPrintable(QStringLiteral("frame %1 early").arg(i)));
                // With 60 ms of jitter in a steady stream, frame 3 arrives 60 ms after the start
                // and must be out by 120 ms, or together with the frame ahead of it.
                QVERIFY2(
                    mine[i].atMs <= qMax(previous, arrived + maxMs),
                    qPrintable(QStringLiteral("frame %1 held %2 ms").arg(i).arg(mine[i].atMs - arrived)));
                QVERIFY(mine[i].atMs >= previous);
                previous = mine[i].atMs;
                longest = qMax(longest, mine[i].atMs - arrived);
                delayed += mine[i].atMs > arrived ? 1 : 0;
            }
            if (maxMs == 0) {
                QCOMPARE(delayed, 0);
            } else {
                // The delays spread over the range, not a fixed offset.
                QVERIFY2(delayed > frames / 2, qPrintable(QString::number(delayed)));
                // Integer division: at 60 ms some frame must have waited more than 30 ms, at 5 ms
                // more than 2 ms.
                QVERIFY2(longest > maxMs / 2, qPrintable(QString::number(longest)));
            }
        }
    }

    void offSendsAtOnce() {
        ManualGatewayClock clock;
        int sent = 0;
        // The clock is never advanced here, so with a delay of 0 send() has to call the callback
        // itself before it returns.
        VoiceJitter jitter(clock, 0, [&](QObject *, const QByteArray &) { ++sent; });
        QObject listener;
        jitter.send(&listener, "a");
        jitter.send(&listener, "b");
        QCOMPARE(sent, 2);
        QCOMPARE(jitter.pending(&listener), 0);
    }

    // Only the start of each stream is jittered: later frames go out as they
    // come (behind any still held), and a new stream after a pause starts over.
    void jitterForTheStartOfEachStream() {
        ManualGatewayClock clock;
        QList<qint64> sentAt;
        VoiceJitter jitter(clock, 60,
                           [&](QObject *, const QByteArray &) { sentAt.append(clock.elapsedMs()); });
        // Limits the jitter to the first 200 ms of a stream.
        jitter.setStreamJitterMs(200);
        jitter.seed(3);
        QObject listener;
        // Sends one frame every 20 ms, then waits 100 ms. That is longer than the 60 ms maximum,
        // so nothing is held when the arrival times are returned.
        const auto stream = [&](int frames) {
            QList<qint64> arrivals;
            for (int i = 0; i < frames; ++i) {
                arrivals.append(clock.elapsedMs());
                jitter.send(&listener, "f");
                clock.advance(20);
            }
            clock.advance(100);
            return arrivals;
        };
        // Pairs arrivals with departures by position, which works because there is one listener
        // and its frames leave in order. The second stream starts at index 30, after the first
        // one's frames.
        const auto delays = [&](const QList<qint64> &arrivals, qsizetype from) {
            QList<qint64> out;
            for (qsizetype i = 0; i < arrivals.size(); ++i)
                out.append(sentAt.at(from + i) - arrivals.at(i));
            return out;
        };
        const QList<qint64> first = stream(30);
        QCOMPARE(sentAt.size(), 30);
        const QList<qint64> firstDelays = delays(first, 0);
        // The first ten frames arrive between 0 and 180 ms, inside the jittered part. A frame held
        // at 200 ms may leave as late as 260 ms, so the loop below starts with frame 14, which
        // arrives at 280 ms.
        QVERIFY(std::any_of(firstDelays.begin(), firstDelays.begin() + 10, [](qint64 d) { return d > 0; }));
        // Past 200 ms plus the last held frame's wait, frames leave as they arrive.
        for (qsizetype i = 14; i < firstDelays.size(); ++i)
            QCOMPARE(firstDelays.at(i), 0);

        // Comes on top of the 100 ms already waited, so the silence is longer than the gap and the
        // next frame opens a new stream.
        clock.advance(VoiceJitter::kStreamGapMs);
        const QList<qint64> second = stream(10);
        const QList<qint64> secondDelays = delays(second, 30);
        QVERIFY(std::any_of(secondDelays.begin(), secondDelays.end(), [](qint64 d) { return d > 0; }));
    }

    void listenerGoneDropsItsFrames() {
        ManualGatewayClock clock;
        QList<QByteArray> sent;
        VoiceJitter jitter(clock, 60, [&](QObject *, const QByteArray &message) { sent.append(message); });
        jitter.seed(1);
        // Held by pointer so that this listener can be destroyed in the middle of the test, while
        // frames for it are still waiting.
        auto gone = std::make_unique<QObject>();
        QObject stays;
        for (int i = 0; i < 20; ++i) {
            jitter.send(gone.get(), "gone");
            jitter.send(&stays, "stays");
        }
        // Must happen before the clock moves: from here on, a held frame for this listener would
        // be delivered to an object that no longer exists.
        gone.reset();
        clock.advance(61);
        QCOMPARE(sent.count("gone") + sent.count("stays"), sent.size());
        QCOMPARE(sent.count("stays"), 20);
        // Frames that drew no delay may have left before the listener was destroyed, so fewer than
        // 20 is required, not none.
        QVERIFY(sent.count("gone") < 20);
        const qsizetype before = sent.size();
        // Another second of clock time shows that nothing for the destroyed listener is still
        // scheduled.
        clock.advance(1000);
        QCOMPARE(sent.size(), before);
    }

    // The relay of a real gateway holds frames on the gateway's clock: with the
    // option nothing much arrives until the clock moves, then all in order.
    void relayHoldsVoiceOnTheGatewayClock_data() {
        QTest::addColumn<int>("jitterMs");
        QTest::newRow("off") << 0;
        QTest::newRow("60 ms") << 60;
    }
    void relayHoldsVoiceOnTheGatewayClock() {
        QFETCH(int, jitterMs);
        InProcessGateway gateway;
        QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
        // Set before the clients join, so the option already applies to the first voice frame.
        gateway.server().live().voice().setJitterMs(jitterMs);
        QCOMPARE(gateway.server().live().voice().jitterMs(), jitterMs);
        auto talker = joined(gateway, "W1OST");
        auto listener = joined(gateway, "K2TALK");
        QVERIFY(talker && listener);
        QList<quint32> heard;
        QObject::connect(&listener->socket(), &QWebSocket::binaryMessageReceived, &listener->socket(),
                         [&](const QByteArray &message) {
                             // Skips the first byte and reads the next four as the big-endian
                             // frame number, which is the i given to VoicePacket below.
                             heard.append(qFromBigEndian<quint32>(message.constData() + 1));
                         });
        talker->send({{"type", "ptt_start"},
                      {"channel_id", worldwide},
                      {"ptt_lease", true},
                      {"ptt_request_id", "1:1"},
                      {"presence_status", "available"}});
        // No voice is sent before the gateway has acknowledged the start of the transmission.
        QVERIFY(!talker->waitFor("ptt_ack").isEmpty());
        OpusTranscoder encoder;
        // One frame of silence at two bytes per sample.
        const QByteArray silence(OpusTranscoder::frameSamples * 2, 0);
        constexpr int frames = 10;
        for (int i = 0; i < frames; ++i)
            talker->sendBinary(
                VoicePacket{quint32(i), i == 0, encoder.encode(silence, 24000, i == 0)}.toOpusMessage());
        // The talker goes first: its frames must have reached the gateway before a round trip by
        // the listener can show what was relayed.
        QVERIFY(talker->sync());
        QVERIFY(listener->sync());
        // With jitter the clock has not moved yet, but frames without a delay may already be
        // through, so the test asks for fewer than 10 instead of none.
        if (jitterMs == 0)
            QCOMPARE(heard.size(), frames);
        else
            QVERIFY2(heard.size() < frames, qPrintable(QString::number(heard.size())));
        // The frames all arrived at the same gateway time, so one step of the full jitter makes
        // even the longest wait run out. For the "off" row this step is 0.
        gateway.clock().advance(jitterMs);
        QVERIFY(listener->sync());
        QCOMPARE(heard.size(), frames);
        for (int i = 0; i < frames; ++i)
            QCOMPARE(heard[i], quint32(i));
    }
};

QTEST_GUILESS_MAIN(TestVoiceJitter)
#include "tst_voice_jitter.moc"
