/*
 * Follows captured voice frames through the transmit path to a real WebSocket, as plain PCM or as
 * Opus packets. The parts are first tested alone: the handoff that numbers frames, the sender that
 * builds messages, and the level meter. The later tests use a fixture in which a fake host
 * supplies the state and a fake codec finishes on a later turn of the event loop. That delay
 * leaves room for a new grant or a full backlog while frames are still being encoded.
 */
#include "app/live/live_transmit_path.h"
#include "app/voice/voice_frame.h"
#include "tests/support/fake_clock.h"

#include <QHostAddress>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

using namespace ostrel;

namespace {
QByteArray constantFrame(qint16 value) {
    // 960 samples of 2 bytes make 1920 bytes. The buffer starts uninitialized, so the loop has to
    // fill it completely.
    QByteArray frame(1920, Qt::Uninitialized);
    for (int i = 0; i < 960; ++i)
        qToLittleEndian<qint16>(value, frame.data() + 2 * i);
    return frame;
}

// Encodes on the next turn of the event loop: a packet is "op" and the frame's first two bytes.
class LoopCodec : public LiveOpusCodec {
public:
    int capacity = 64;
    int inFlight = 0;
    QList<std::pair<bool, int>> requests; // reset, bitrate
    bool isRunning() const override { return true; }
    bool encode(const QByteArray &pcm, bool reset, int bitrate, Completion done) override {
        // A refusal returns false and does not call done, so the caller must deal with the lost
        // frame itself.
        if (inFlight >= capacity)
            return false;
        ++inFlight;
        requests.append({reset, bitrate});
        // The timer is tied to _context, so callbacks still waiting are cancelled when the codec
        // is destroyed. The slot is freed before done runs, so done could hand in another frame.
        QTimer::singleShot(0, &_context, [this, pcm, done = std::move(done)] {
            --inFlight;
            done(QByteArray("op") + pcm.left(2), nullptr);
        });
        return true;
    }
    bool decode(const QByteArray &, bool, Completion) override { return false; }
    QCoro::Task<> close() override { co_return; }

private:
    QObject _context;
};

class TransmitHost : public LiveTransmitHost {
public:
    // The host starts out connected and transmitting, so frames pass from the first call; a test
    // that wants them stopped changes this snapshot.
    LiveSnapshot current = LiveSnapshot().copyWith(
        {.status = LiveStatus::connected, .channelId = QStringLiteral("chn_1"), .transmitting = true});
    QWebSocket *socket = nullptr;
    bool opus = false;
    LoopCodec codec;
    int bitrate = 12000;
    std::optional<QString> requestId = QStringLiteral("1:1");
    QList<QJsonObject> sent;
    int framesSent = 0;
    QStringList failures;

    const LiveSnapshot &snapshot() const override { return current; }
    void publish(LiveSnapshot next) override { current = std::move(next); }
    bool send(const LiveMessage &message) override {
        sent.append(message.toObject());
        return true;
    }
    QWebSocket *voiceSocket() const override { return socket; }
    int connectionGeneration() const override { return 1; }
    bool opusNegotiated() const override { return opus; }
    // The interface asks for a changeable codec from a const method, hence the cast; the host
    // object itself is not const.
    LiveOpusCodec *opusCodec() const override { return const_cast<LoopCodec *>(&codec); }
    int selectedBitrate() override { return bitrate; }
    std::optional<QString> pttRequestId() const override { return requestId; }
    void voiceFrameSent(const QByteArray &) override { ++framesSent; }
    void opusFailed(std::exception_ptr) override { failures.append("opus"); }
};

// A real WebSocket pair on the loopback, so what the sender writes can be read back.
struct Fixture {
    // The order of the members matters: the path refers to the host and the clock, so both must be
    // built before it and destroyed after it.
    FakeClock clock;
    TransmitHost host;
    LiveTransmitPath path{host, clock};
    QWebSocketServer server{QStringLiteral("voice"), QWebSocketServer::NonSecureMode};
    QWebSocket client;
    QList<QByteArray> received;

    bool open() {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            QWebSocket *peer = server.nextPendingConnection();
            QObject::connect(peer, &QWebSocket::binaryMessageReceived, peer,
                             [this](const QByteArray &message) { received.append(message); });
        });
        // No port was given to listen(), so the system picked a free one and it is read back here.
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
        if (!QTest::qWaitFor([this] { return client.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        // The host gets the socket only once it is connected; until then voiceSocket() returns
        // null.
        host.socket = &client;
        return true;
    }
};
} // namespace

class TestLiveTransmitPath : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handoffNumbersFramesAndFixesTheBitratePerTransmission() {
        VoiceEncoderHandoff handoff;
        const auto ticket = [&](const QString &request, int selected) {
            const VoiceEncoderHandoff::Ticket t = handoff.take(request, selected);
            // The text reads sequence/stream start/bitrate, so one comparison covers the whole
            // ticket.
            return QStringLiteral("%1/%2/%3").arg(t.sequence).arg(t.streamStart).arg(t.bitrate);
        };
        QCOMPARE(ticket("1:1", 12000), QStringLiteral("0/1/12000"));
        // A change while talking applies to the next transmission.
        QCOMPARE(ticket("1:1", 24000), QStringLiteral("1/0/12000"));
        handoff.endStream();
        // Ending the stream sets the start mark again, but the press is still "1:1", so its
        // bitrate stays at 12000. The new press "1:2" is what brings in 24000.
        QCOMPARE(ticket("1:1", 24000), QStringLiteral("2/1/12000"));
        QCOMPARE(ticket("1:2", 24000), QStringLiteral("3/1/24000"));
        handoff.dropped();
        QCOMPARE(handoff.backpressureDrops(), 1);
        // A drop breaks the stream, so the next ticket is marked as a start; the press is the same
        // and keeps 24000 although 16000 is now selected.
        QCOMPARE(ticket("1:2", 16000), QStringLiteral("4/1/24000"));
        // A new session takes the bitrate anew, even for the same press.
        handoff.restart();
        QCOMPARE(ticket("1:2", 16000), QStringLiteral("5/1/16000"));
        // Neither a new press nor a restart sets the numbering back to 0.
        QCOMPARE(handoff.nextSequence(), 6u);
    }

    void senderBuildsOpusMessagesInOneBuffer() {
        VoiceFrameSender sender;
        const QByteArray &first = sender.opusMessage(0x01020304, true, QByteArray("abc"));
        // The layout is the kind 02, four sequence bytes with the highest first, the start flag
        // 01, then the packet. The literal is split because "\x01abc" would read a, b and c as
        // further hex digits.
        QCOMPARE(first, QByteArray::fromHex("0201020304") + QByteArray("\x01"
                                                                       "abc",
                                                                       4));
        const char *buffer = first.constData();
        const QByteArray &second = sender.opusMessage(5, false, QByteArray(1275, 'x'));
        QCOMPARE(second.size(), VoiceFrame::opusHeaderBytes + 1275);
        QCOMPARE(second.at(5), '\0');
        // The packet grew from 3 to 1275 bytes at the same address, so the buffer had room from
        // the start. A message is therefore overwritten by the next call.
        QCOMPARE(second.constData(), buffer);
    }

    void meterMeasuresAtMostEverySixtyMilliseconds_data() {
        QTest::addColumn<qint16>("sample");
        QTest::addColumn<double>("rms");
        QTest::newRow("silence") << qint16(0) << 0.0;
        // A level of 6000 gives 0.5, so 12000 is already full scale; -32768 would go beyond that
        // and is held at 1.0.
        QTest::newRow("half") << qint16(6000) << 0.5;
        QTest::newRow("full scale clamps") << qint16(-32768) << 1.0;
    }
    void meterMeasuresAtMostEverySixtyMilliseconds() {
        QFETCH(qint16, sample);
        QFETCH(double, rms);
        FakeClock clock;
        int silences = 0;
        AudioLevelMeter meter(clock, [&silences] { ++silences; });
        QCOMPARE(AudioLevelMeter::frameRms(constantFrame(sample)), rms);
        // The new level mixes 48 % of the previous one with 52 % of the measured one; for the half
        // row that is 0.24 + 0.26 = 0.5.
        QCOMPARE(meter.measure(constantFrame(sample), 0.5).value_or(-1), 0.5 * 0.48 + rms * 0.52);
        meter.armDecay();
        clock.advance(59);
        // At 59 ms the frame is skipped and gives no value; one millisecond later it is measured
        // again.
        QVERIFY(!meter.measure(constantFrame(sample), 0.0));
        clock.advance(1);
        QVERIFY(meter.measure(constantFrame(sample), 0.0).has_value());
        QVERIFY(!meter.measure(QByteArray(1, '\0'), 0.0));
        clock.advance(120);
        // The decay was armed once, 180 ms ago, and must have reported silence once without
        // repeating.
        QCOMPARE(silences, 1);
    }

    void pcmFramesGoOutAsCaptured() {
        Fixture f;
        QVERIFY(f.open());
        f.path.transmit(constantFrame(6000));
        QTRY_COMPARE(f.received.size(), 1);
        QCOMPARE(f.received.first(), constantFrame(6000));
        QCOMPARE(f.host.framesSent, 1);
        // The level was 0 before, so 0 x 0.48 + 0.5 x 0.52 = 0.26.
        QCOMPARE(f.host.current.txLevel(), 0.26);
        // With no further frames the armed decay brings the level back to 0, so the meter does not
        // stay up after the last frame.
        f.clock.advance(AudioLevelMeter::kLevelDecayMs);
        QCOMPARE(f.host.current.txLevel(), 0.0);

        f.host.current = f.host.current.copyWith({.transmitting = false});
        f.path.transmit(constantFrame(6000));
        // The short wait gives a wrongly sent frame time to arrive before the count is compared.
        QTest::qWait(20);
        QCOMPARE(f.received.size(), 1);
    }

    void opusStreamStartsWithItsQualityAndCountsOn() {
        Fixture f;
        QVERIFY(f.open());
        f.host.opus = true;
        f.host.bitrate = 16000;
        // The three frames are handed over before the event loop turns, so they are all in the
        // codec at once, within its capacity of 64.
        for (qint16 value : {1, 2, 3})
            f.path.transmit(constantFrame(value));
        QTRY_COMPARE(f.received.size(), 3);
        // The quality is announced once for the stream, not once per frame.
        QCOMPARE(f.host.sent, QList<QJsonObject>({{{"type", "transmit_audio_quality"}, {"bitrate", 16000}}}));
        QList<int> flags;
        QList<quint32> sequences;
        for (const QByteArray &message : f.received) {
            QCOMPARE(message.at(0), VoiceFrame::opusKind);
            sequences.append(qFromBigEndian<quint32>(message.constData() + 1));
            flags.append(message.at(5));
        }
        QCOMPARE(flags, QList<int>({1, 0, 0}));
        QCOMPARE(sequences, QList<quint32>({0, 1, 2}));
        // The first frame of a stream also resets the encoder, so that it carries nothing over
        // from the stream before.
        QCOMPARE(f.host.codec.requests.first(), std::make_pair(true, 16000));
    }

    void framesEncodedBeforeAReGrantAreNotSent() {
        Fixture f;
        QVERIFY(f.open());
        f.host.opus = true;
        f.path.transmit(constantFrame(1));
        // Frame 1 is still in the codec at this point. Its packet comes back after the new grant
        // and must be thrown away.
        f.path.granted();
        f.path.transmit(constantFrame(2));
        QTRY_COMPARE(f.received.size(), 1);
        QTest::qWait(20);
        QCOMPARE(f.received.size(), 1);
        // The frame after the grant opened a new stream.
        QCOMPARE(f.received.first().at(5), '\x01');
        // The discarded frame had already taken number 0, so the first message to arrive carries
        // 1.
        QCOMPARE(qFromBigEndian<quint32>(f.received.first().constData() + 1), 1u);
    }

    void fullBacklogDropsTheFrameAndRestartsTheStream() {
        Fixture f;
        QVERIFY(f.open());
        f.host.opus = true;
        f.host.codec.capacity = 1;
        f.path.transmit(constantFrame(1));
        // The event loop has not turned since the first frame, so the only slot is still taken and
        // this frame is refused.
        f.path.transmit(constantFrame(2));
        QCOMPARE(f.path.encoder().backpressureDrops(), 1);
        QTRY_COMPARE(f.received.size(), 1);
        // The arrival of the first packet shows that the slot is free again, so this frame is
        // accepted. It opens a new stream because the one before it was lost.
        f.path.transmit(constantFrame(3));
        QTRY_COMPARE(f.received.size(), 2);
        QCOMPARE(f.received.last().at(5), '\x01');
        // A full backlog counts as a drop, not as a codec failure, so the host is not told that
        // Opus failed.
        QVERIFY(f.host.failures.isEmpty());
    }
};

QTEST_MAIN(TestLiveTransmitPath)
#include "tst_live_transmit_path.moc"
