/*
 * Checks the conversion of 16-bit PCM between sample rates and channel counts, the frame count
 * that goes with it, and the gain. The tests are tables: a _data slot lists inputs with results
 * worked out by hand, and the slot of the same name runs once per row. Small helpers build byte
 * arrays from sample values and turn them back, so that a failed comparison shows numbers instead
 * of raw bytes.
 */
#include "host/audio_conversion.h"

#include <QTest>

using namespace ostrel::host;

namespace {

// Samples are written in the byte order of the machine, as the converter's qint16 access expects.
// Values must lie within -32768 to 32767, or the cast changes them.
QByteArray pcm(std::initializer_list<int> samples) {
    QByteArray bytes;
    for (int s : samples) {
        const qint16 v = qint16(s);
        bytes.append(reinterpret_cast<const char *>(&v), 2);
    }
    return bytes;
}

QByteArray repeated(std::initializer_list<int> frame, int frames) {
    QByteArray bytes;
    const QByteArray one = pcm(frame);
    for (int i = 0; i < frames; ++i)
        bytes.append(one);
    return bytes;
}

// The division drops a trailing odd byte, so this view alone cannot show that one is there.
QList<int> samples(const QByteArray &bytes) {
    QList<int> out;
    const auto *s = reinterpret_cast<const qint16 *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size() / 2; ++i)
        out << s[i];
    return out;
}

} // namespace

class TestAudioConversion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void convert_data() {
        QTest::addColumn<int>("fromRate");
        QTest::addColumn<int>("fromChannels");
        QTest::addColumn<int>("toRate");
        QTest::addColumn<int>("toChannels");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("identical copied unchanged")
            << 48000 << 1 << 48000 << 1 << pcm({1, -2, 32767, -32768}) << pcm({1, -2, 32767, -32768});
        // Equal layouts return the input byte for byte, even half a sample. The last row shows the
        // contrast: once a real conversion takes place, the stray byte is dropped.
        QTest::newRow("identical keeps a stray byte")
            << 48000 << 1 << 48000 << 1 << QByteArray("\x01\x02\x03", 3) << QByteArray("\x01\x02\x03", 3);
        QTest::newRow("empty") << 44100 << 2 << 48000 << 1 << QByteArray() << QByteArray();
        // Three output samples per input sample, interpolated in steps of 100. The last input has
        // no successor to move towards, so 600 is repeated.
        QTest::newRow("16k up, last frame held") << 16000 << 1 << 48000 << 1 << pcm({0, 300, 600})
                                                 << pcm({0, 100, 200, 300, 400, 500, 600, 600, 600});
        QTest::newRow("single frame") << 16000 << 1 << 48000 << 1 << pcm({-7}) << pcm({-7, -7, -7});
        // Two frames become 2.18, rounded to 2. The second output lies at 44100 / 48000 = 0.91875
        // of the way from 0 to 1000, and 918.75 rounds to 919.
        QTest::newRow("44.1k interpolation rounds")
            << 44100 << 1 << 48000 << 1 << pcm({0, 1000}) << pcm({0, 919});
        // The averages are 1.5, -1.5 and 0. Halves move away from zero on both sides, giving 2 and
        // -2.
        QTest::newRow("stereo average rounds half away")
            << 48000 << 2 << 48000 << 1 << pcm({1, 2, -1, -2, 100, -100}) << pcm({2, -2, 0});
        // The two samples add up to 65534, so the sum needs more than 16 bits before it is halved.
        QTest::newRow("extremes average")
            << 48000 << 2 << 48000 << 1 << pcm({32767, 32767, -32768, -32768}) << pcm({32767, -32768});
        QTest::newRow("mono to stereo duplicates")
            << 48000 << 1 << 48000 << 2 << pcm({5, -6}) << pcm({5, 5, -6, -6});
        // Going down takes every third sample as it is. Averaging groups of three would give 1, 4,
        // 7 instead.
        QTest::newRow("down 48k to 16k")
            << 48000 << 1 << 16000 << 1 << pcm({0, 1, 2, 3, 4, 5, 6, 7, 8}) << pcm({0, 3, 6});
        QTest::newRow("odd trailing byte ignored")
            << 48000 << 2 << 48000 << 1 << (pcm({10, 20}) + QByteArray("\x05", 1)) << pcm({15});
    }

    void convert() {
        QFETCH(int, fromRate);
        QFETCH(int, fromChannels);
        QFETCH(int, toRate);
        QFETCH(int, toChannels);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        const QByteArray out = convertPcm(input, {fromRate, fromChannels}, {toRate, toChannels});
        // The comparison by sample comes first for its readable message and needs whole samples on
        // both sides. The byte comparison after it covers the odd lengths.
        if (out.size() % 2 == 0 && expected.size() % 2 == 0)
            QCOMPARE(samples(out), samples(expected));
        QCOMPARE(out, expected);
    }

    // Every candidate layout turns one 20 ms period into exactly one 1920-byte frame and back.
    void periodsBecomeOneFrame_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("periodBytes");
        QTest::newRow("48k mono") << 48000 << 1 << 1920;
        QTest::newRow("48k stereo") << 48000 << 2 << 3840;
        QTest::newRow("44.1k mono") << 44100 << 1 << 1764;
        // 20 ms at 44100 Hz is 882 frames, and two channels of two bytes make 3528 bytes.
        QTest::newRow("44.1k stereo (882 frames)") << 44100 << 2 << 3528;
        QTest::newRow("16k mono") << 16000 << 1 << 640;
        QTest::newRow("32k mono") << 32000 << 1 << 1280;
    }

    void periodsBecomeOneFrame() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, periodBytes);
        const PcmLayout layout{rate, channels};
        QCOMPARE(layout.periodBytes(), periodBytes);
        // The channels differ by 2, so a correct average is 1235, a value found in neither
        // channel. A stereo frame has 4 bytes, hence the division.
        const QByteArray period = repeated({1234, channels == 2 ? 1236 : 1234}, periodBytes / 4);
        const QByteArray in = channels == 2 ? period : repeated({1234}, periodBytes / 2);
        const QByteArray frame = convertPcm(in, layout, kApplicationLayout);
        QCOMPARE(frame.size(), kApplicationFrameBytes);
        // A constant signal stays constant under interpolation, so all 960 samples must carry the
        // same value.
        QVERIFY(samples(frame).count(channels == 2 ? 1235 : 1234) == 960);
        const QByteArray back = convertPcm(frame, kApplicationLayout, layout);
        QCOMPARE(back.size(), periodBytes);
    }

    void frameCounts_data() {
        QTest::addColumn<int>("inFrames");
        QTest::addColumn<int>("fromRate");
        QTest::addColumn<int>("toRate");
        QTest::addColumn<int>("expected");
        QTest::newRow("882 at 44.1k") << 882 << 44100 << 48000 << 960;
        QTest::newRow("960 to 44.1k") << 960 << 48000 << 44100 << 882;
        // 1 × 48000 / 32000 = 1.5.
        QTest::newRow("half rounds up") << 1 << 32000 << 48000 << 2; // 1.5 -> 2
        QTest::newRow("zero") << 0 << 16000 << 48000 << 0;
    }

    void frameCounts() {
        QFETCH(int, inFrames);
        QFETCH(int, fromRate);
        QFETCH(int, toRate);
        QFETCH(int, expected);
        QCOMPARE(convertedFrameCount(inFrames, {fromRate, 1}, {toRate, 1}), qsizetype(expected));
    }

    void gain_data() {
        QTest::addColumn<double>("gain");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("unity") << 1.0 << pcm({32767, -32768, 3}) << pcm({32767, -32768, 3});
        // The products 1.5, -1.5 and 0.5 round away from zero to 2, -2 and 1.
        QTest::newRow("half rounds to nearest") << 0.5 << pcm({3, -3, 10, 1}) << pcm({2, -2, 5, 1});
        QTest::newRow("silence") << 0.0 << pcm({32767, -32768}) << pcm({0, 0});
        // 40000 does not fit into 16 bits. Without the clamp it would wrap to -25536 and turn a
        // loud sample into one of the opposite sign.
        QTest::newRow("clamped") << 2.0 << pcm({20000, -20000}) << pcm({32767, -32768});
    }

    void gain() {
        QFETCH(double, gain);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // The gain works in place and takes a number of samples, not bytes. The non-const data()
        // detaches the array first, so the stored table row stays as it was.
        applyGain(reinterpret_cast<qint16 *>(input.data()), input.size() / 2, gain);
        QCOMPARE(samples(input), samples(expected));
    }
};

QTEST_GUILESS_MAIN(TestAudioConversion)
#include "tst_audio_conversion.moc"
