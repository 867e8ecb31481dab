/*
 * Checks the byte layouts of voice messages and the Opus codec on 20 ms frames of 48 kHz mono
 * 16-bit audio. Table rows hold hand-written messages that are parsed and built back byte for
 * byte, and a generated 1 kHz tone is sent through one transcoder and out of another, then
 * measured. Encoder and decoder are separate objects, so the tone crosses as packets alone.
 */
#include "gateway/opus_transcoder.h"
#include "gateway/voice_packet.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>

using ostrel::gateway::OpusTranscoder;
using ostrel::gateway::VoicePacket;

namespace {

// Frame number index continues the sine where the one before stopped: the time runs on from index
// * 960, so frame 1 starts at sample 960, or 20 ms, with no jump in phase.
QByteArray toneFrame(int index, double frequency) {
    QByteArray frame(1920, Qt::Uninitialized);
    for (int i = 0; i < 960; ++i) {
        const double t = double(index * 960 + i) / 48000.0;
        const auto sample = qint16(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * frequency * t)));
        qToLittleEndian(sample, frame.data() + 2 * i);
    }
    return frame;
}

// Goertzel recurrence: the squared magnitude of one frequency without a full transform. The value
// is not normalised and grows with the length, so compare results only over the same pcm. An odd
// last byte is skipped.
double goertzelPower(const QByteArray &pcm, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / 48000.0);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        const double current =
            qFromLittleEndian<qint16>(pcm.constData() + i) + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (const int value : values)
        result.append(char(value));
    return result;
}

} // namespace

// The binary voice layouts the gateway reads and writes, and its Opus codec state.
class TestGatewayVoicePacket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opusLayouts_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint32>("sequence");
        QTest::addColumn<bool>("streamStart");
        QTest::newRow("header only") << bytes({2, 0, 0, 0, 1, 0}) << false << 0u << false;
        // The sequence is big-endian: bytes 0, 0, 1, 2 read as 1 * 256 + 2 = 258.
        QTest::newRow("one byte packet") << bytes({2, 0, 0, 1, 2, 0, 0xf8}) << true << 258u << false;
        QTest::newRow("stream start")
            << bytes({2, 0xff, 0xff, 0xff, 0xfe, 1, 0xf8, 0xff}) << true << 0xfffffffeu << true;
        QTest::newRow("stream flag 2") << bytes({2, 0, 0, 0, 1, 2, 0xf8}) << false << 0u << false;
        QTest::newRow("pcm kind") << bytes({1, 0, 0, 0, 1, 0, 0xf8}) << false << 0u << false;
        // 1275 bytes is the largest Opus frame; the next row is one byte over.
        QTest::newRow("largest packet")
            << bytes({2, 0, 0, 0, 7, 0}) + QByteArray(1275, 'x') << true << 7u << false;
        QTest::newRow("packet too large")
            << bytes({2, 0, 0, 0, 7, 0}) + QByteArray(1276, 'x') << false << 0u << false;
        QTest::newRow("empty") << QByteArray() << false << 0u << false;
    }
    void opusLayouts() {
        QFETCH(QByteArray, message);
        QFETCH(bool, valid);
        const auto packet = VoicePacket::fromOpusMessage(message);
        // A refused message leaves the optional empty, so the early return must come before packet
        // is dereferenced.
        QCOMPARE(packet.has_value(), valid);
        if (!valid)
            return;
        QTEST(packet->sequence, "sequence");
        QTEST(packet->streamStart, "streamStart");
        QCOMPARE(packet->payload, message.mid(6));
        QCOMPARE(packet->toOpusMessage(), message);
    }

    void builtMessages() {
        const VoicePacket packet{0x01020304u, true, QByteArray("ab")};
        QCOMPARE(packet.toOpusMessage(), bytes({2, 1, 2, 3, 4, 1, 'a', 'b'}));
        QCOMPARE(packet.toPcmMessage(), bytes({1, 1, 2, 3, 4, 'a', 'b'}));
        QVERIFY(VoicePacket::isPcmFrame(QByteArray(1920, 0)));
        QVERIFY(!VoicePacket::isPcmFrame(QByteArray(1918, 0)));
        // 1925 is a 1920-byte frame with the five-byte PCM header still on it.
        QVERIFY(!VoicePacket::isPcmFrame(QByteArray(1925, 0)));
    }

    void transcoderRoundTrip() {
        OpusTranscoder encoder;
        OpusTranscoder decoder;
        QByteArray heard;
        for (int i = 0; i < 25; ++i) {
            const QByteArray packet = encoder.encode(toneFrame(i, 1000.0), 16000, i == 0);
            QVERIFY(!packet.isEmpty());
            QVERIFY(packet.size() <= 1275);
            QCOMPARE(OpusTranscoder::packetSamples(packet), 960);
            const QByteArray pcm = decoder.decode(packet, i == 0);
            QCOMPARE(pcm.size(), 1920);
            // The first five frames are left out while the codec settles, leaving 20 frames or 0.4
            // s. Over that length the compared frequencies complete whole cycles, 250 Hz for
            // instance 100 of them, so a steady tone leaks little into them.
            if (i >= 5)
                heard += pcm;
        }
        const double tone = goertzelPower(heard, 1000.0);
        for (const double other : {250.0, 500.0, 1500.0, 2000.0, 3000.0})
            QVERIFY2(tone > 20.0 * goertzelPower(heard, other), qPrintable(QString::number(other)));
    }

    void transcoderRefusesWhatIsNotOneFrame() {
        OpusTranscoder codec;
        QVERIFY(codec.encode(QByteArray(1000, 0), 16000, true).isEmpty());
        QVERIFY(OpusTranscoder::packetSamples(QByteArray()) < 0);
        // 60 ms of SILK in one packet.
        const QByteArray longPacket = bytes({0x18, 0x55, 0x55});
        // 2880 samples are three times the 960 of one frame; packetSamples reports them, while
        // decode answers with an empty array.
        QCOMPARE(OpusTranscoder::packetSamples(longPacket), 2880);
        QVERIFY(codec.decode(longPacket, true).isEmpty());
        QVERIFY(codec.decode(QByteArray(), false).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGatewayVoicePacket)
#include "tst_gateway_voice_packet.moc"
