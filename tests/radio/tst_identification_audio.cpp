/*
 * Checks the station identification audio and the rules around it: Morse generation, WAV decoding,
 * playback rate, callsign texts and stored settings. Expected results come from outside the code
 * under test where possible: an external decoder, a sine formula, or WAV files put together byte
 * by byte by the helpers. Audio passes between the functions as raw 16-bit little-endian mono at
 * 16000 samples a second, so one second is 32000 bytes. The helpers nest, with chunk bodies going
 * into chunks and chunks into a RIFF container, which lets a test spoil a single field and leave
 * the rest valid.
 */
#include "app/radio/identification_audio.h"
#include "app/radio/identification_settings.h"
#include "app/voice/wav_header.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>

using namespace ostrel;

namespace {

// Reads byte by byte in a fixed order, so the result does not depend on the machine. An odd last
// byte would be dropped by the division.
QList<qint16> samplesOf(const QByteArray &pcm) {
    QList<qint16> out(pcm.size() / 2);
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    return out;
}

QByteArray pcmOf(const QList<qint16> &samples) {
    // The buffer may start uninitialized because the loop overwrites each of its bytes.
    QByteArray out(samples.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples[i], out.data() + 2 * i);
    return out;
}

QByteArray le32(quint32 v) {
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le16(quint16 v) {
    QByteArray b(2, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

// RIFF chunks start at even offsets, so an odd body gets a zero byte that the size field does not
// count. A body of 7 bytes is stored with size 7 but takes 8 + 7 + 1 = 16 bytes.
QByteArray chunk(const QByteArray &id, const QByteArray &body) {
    QByteArray out = id + le32(quint32(body.size())) + body;
    if (body.size() % 2)
        out += '\0';
    return out;
}

// The defaults give plain 16-bit PCM; tag 3 stands for floating point. Byte rate and frame size
// follow from the arguments: 44100 Hz stereo gives 176400 and 4. A size below 16 cuts fields off
// the end, so 14 loses the bits per sample, and a larger one adds zeros.
QByteArray fmtChunk(int channels, int rate, int bits = 16, int tag = 1, int size = 16) {
    QByteArray body = le16(quint16(tag)) + le16(quint16(channels)) + le32(quint32(rate)) +
                      le32(quint32(rate * channels * bits / 8)) + le16(quint16(channels * bits / 8)) +
                      le16(quint16(bits));
    return chunk("fmt ", body.left(size) + QByteArray(qMax(0, size - 16), '\0'));
}

// The size field leaves out the first 8 bytes but counts the 4 of "WAVE".
QByteArray riff(const QByteArray &chunks) {
    return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// The expected sample of a tone element, straight from the definition.
qint16 toneSample(int i, int n, int tone) {
    // The gain rises over the first 80 samples and falls over the last 80. With n = 960 it is 0 at
    // i = 0, 0.5 at 40, 1 from 80 to 879 and 0 again at 959.
    const double gain = std::min({1.0, i / 80.0, (n - 1 - i) / 80.0});
    return qint16(std::lround(21000 * std::sin(2 * std::numbers::pi * tone * i / 16000.0) * gain));
}

} // namespace

// Slots ending in _data fill the table for the test of the same name, which then runs once per
// row.
class TestIdentificationAudio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What goes on the air decodes back to the callsign with an independent CW decoder.
    void cwDecodesBackToTheText() {
        const QString multimon = QStandardPaths::findExecutable(QStringLiteral("multimon-ng"));
        // A missing decoder fails the test rather than skipping it, so the check cannot drop out
        // unnoticed.
        QVERIFY2(!multimon.isEmpty(), "multimon-ng is installed by ./ostrel.sh");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("id.wav"));
        // A second of silence after the last letter lets the decoder close it.
        const QByteArray pcm = cwIdPcm(QStringLiteral("W1OST-L"), 20, 800) + QByteArray(32000, '\0');
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pcm16WavHeader(pcm.size(), kIdSampleRate) + pcm);
        // Closing flushes the file, which the decoder reads from its own process.
        file.close();
        QProcess decoder;
        decoder.start(multimon, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("wav"),
                                 QStringLiteral("-a"), QStringLiteral("MORSE_CW"), path});
        QVERIFY(decoder.waitForFinished(30000));
        // simplified() removes the line end and surplus blanks, leaving just the decoded text to
        // compare.
        const QString heard = QString::fromLatin1(decoder.readAllStandardOutput()).simplified();
        QCOMPARE(heard, QStringLiteral("W1OST-L"));
    }

    // "A" at 20 wpm: 150 ms lead-in, dot, element gap, dash, letter gap; each
    // element a sine from phase 0 with 80-sample ramps at both ends.
    void cwElementsAndRamps() {
        const QList<qint16> s = samplesOf(cwIdPcm(QStringLiteral("a"), 20, 800));
        // At 20 wpm a dot lasts 1200 / 20 = 60 ms, or 960 samples; the dash and the letter gap are
        // three dots, 2880 each. With the 2400 of lead-in the total is 10080, and the dash begins
        // at 2400 + 960 + 960 = 4320.
        QCOMPARE(s.size(), 2400 + 960 + 960 + 2880 + 2880);
        const auto silent = [&](int from, int count) {
            for (int i = from; i < from + count; ++i)
                if (s[i] != 0)
                    return false;
            return true;
        };
        // The index starts at 0 for each element, so a tone whose phase ran on from the element
        // before would not match.
        const auto tone = [&](int from, int count) {
            for (int i = 0; i < count; ++i)
                if (s[from + i] != toneSample(i, count, 800))
                    return false;
            return true;
        };
        QVERIFY(silent(0, 2400));
        QVERIFY(tone(2400, 960));
        QVERIFY(silent(3360, 960));
        QVERIFY(tone(4320, 2880));
        QVERIFY(silent(7200, 2880));
        // The ramps: silent at both ends, full level from the 80th sample.
        QCOMPARE(s[2400], qint16(0));
        QCOMPARE(s[2400 + 959], qint16(0));
        // Sample 39 has a gain of 39/80, so nothing in this stretch can exceed about 10237, below
        // the limit of 10500.
        qint16 peak = 0;
        for (int i = 2400; i < 2400 + 40; ++i)
            peak = qMax(peak, qAbs(s[i]));
        QVERIFY2(peak < 21000 / 2, "half-way up the ramp stays below half the level");
        // Samples 80 to 2799 of the dash have full gain. At 800 Hz a cycle is 20 samples, so the
        // crest falls exactly on a sample and reaches 21000. The value left over from the ramp is
        // lower and does no harm.
        for (int i = 4320 + 80; i < 4320 + 2800; ++i)
            peak = qMax(peak, qAbs(s[i]));
        QVERIFY(peak >= 20900 && peak <= 21000);
    }

    // Each row names a second text and speed that must give the very same bytes, which checks the
    // clamping and the skipping without spelling out lengths.
    void cwLengths_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("sameAsText");
        QTest::addColumn<int>("sameAsSpeed");
        QTest::newRow("too slow counts as 5") << "E" << 3 << "E" << 5;
        QTest::newRow("too fast counts as 30") << "E" << 40 << "E" << 30;
        QTest::newRow("unknown characters leave no gap") << "E?E" << 20 << "EE" << 20;
        QTest::newRow("lower case") << "w1ost/r" << 20 << "W1OST/R" << 20;
    }
    void cwLengths() {
        QFETCH(QString, text);
        QFETCH(int, speed);
        QFETCH(QString, sameAsText);
        QFETCH(int, sameAsSpeed);
        QCOMPARE(cwIdPcm(text, speed, 700), cwIdPcm(sameAsText, sameAsSpeed, 700));
        // This fixed case ties the comparisons to a real length: lead-in, one dot and a letter gap
        // make 6240 samples.
        QCOMPARE(cwIdPcm(QStringLiteral("E"), 20, 700).size() / 2, 2400 + 960 + 2880);
    }

    void decodeErrors_data() {
        QTest::addColumn<QByteArray>("wav");
        QTest::addColumn<QString>("error");
        // Valid parts that the rows below combine or spoil, so that each row fails for the reason
        // it names.
        const QByteArray mono = fmtChunk(1, 16000);
        const QByteArray data = chunk("data", QByteArray(3200, '\1'));
        // One byte short of the 44 that a minimal WAV header takes.
        QTest::newRow("shorter than a header") << QByteArray(43, 'R') << "Choose a 16-bit PCM WAV recording.";
        QTest::newRow("not RIFF") << ("RIFX" + riff(mono + data).mid(4)) << "Choose a PCM WAV recording.";
        QTest::newRow("not WAVE") << riff(mono + data).replace(8, 4, "AVI ") << "Choose a PCM WAV recording.";
        // The data chunk still claims 3200 bytes, but only 3190 are left.
        QTest::newRow("chunk past the end") << riff(mono + data).chopped(10) << "Incomplete WAV recording.";
        QTest::newRow("8-bit") << riff(fmtChunk(1, 16000, 8) + data) << "Use 16-bit PCM WAV audio.";
        QTest::newRow("float") << riff(fmtChunk(1, 16000, 16, 3) + data) << "Use 16-bit PCM WAV audio.";
        QTest::newRow("short fmt") << riff(fmtChunk(1, 16000, 16, 1, 14) + data)
                                   << "Use 16-bit PCM WAV audio.";
        // One message covers channel count, sample rate, length, and missing, empty or uneven
        // data.
        const QString shape = QStringLiteral("Use mono/stereo PCM WAV, up to 60 seconds.");
        // 3600 bytes are 600 whole frames of three channels, so only the channel count can be at
        // fault; 3200 would not divide by 6.
        QTest::newRow("three channels")
            << riff(fmtChunk(3, 16000) + chunk("data", QByteArray(3600, '\1'))) << shape;
        QTest::newRow("7 kHz") << riff(fmtChunk(1, 7000) + data) << shape;
        QTest::newRow("97 kHz") << riff(fmtChunk(1, 97000) + data) << shape;
        QTest::newRow("no data") << riff(mono + chunk("LIST", QByteArray(10, 'x'))) << shape;
        // This file is 12 + 24 + 8 = 44 bytes, just long enough to get past the length check.
        QTest::newRow("empty data") << riff(mono + chunk("data", {})) << shape;
        // A stereo frame is 4 bytes, so 6 bytes are one and a half frames.
        QTest::newRow("half a stereo frame")
            << riff(fmtChunk(2, 16000) + chunk("data", QByteArray(6, '\1'))) << shape;
        // At 8000 Hz, 16-bit mono takes 16000 bytes a second, which makes this exactly 61 seconds.
        QTest::newRow("61 seconds") << riff(fmtChunk(1, 8000) + chunk("data", QByteArray(61 * 16000, '\0')))
                                    << shape;
        QTest::newRow("no fmt") << riff(data) << shape;
    }
    void decodeErrors() {
        QFETCH(QByteArray, wav);
        QFETCH(QString, error);
        try {
            decodeIdWav(wav);
            QFAIL("accepted");
        } catch (const IdentificationError &e) {
            QCOMPARE(e.message(), error);
        }
    }

    // 1 s of 44.1 kHz stereo becomes 16000 samples, each the truncated
    // average of both channels of the nearest lower frame.
    void decodeStereoResamples() {
        // The left channel follows the frame number and the right one alternates, so a wrong frame
        // or a lost channel changes the result.
        QList<qint16> frames;
        for (int i = 0; i < 44100; ++i)
            frames << qint16(i % 100) << qint16(i % 2 ? -3 : 3000);
        const QByteArray wav = riff(fmtChunk(2, 44100) + chunk("data", pcmOf(frames)));
        const QList<qint16> out = samplesOf(decodeIdWav(wav));
        QCOMPARE(out.size(), 16000);
        for (int i : {0, 1, 7, 15999}) {
            // Output sample 1 maps to 2.75 and takes frame 2, giving (2 + 3000) / 2 = 1501; sample
            // 7 takes frame 19, giving (19 - 3) / 2 = 8. These sums are all even, so rounding gets
            // a case of its own below.
            const int frame = int(qint64(i) * 44100 / 16000);
            QCOMPARE(out[i], qint16((frame % 100 + (frame % 2 ? -3 : 3000)) / 2));
        }
        // -3 and 0 average to -1 (truncated toward zero, not -2).
        const QByteArray negative = riff(fmtChunk(2, 16000) + chunk("data", pcmOf({-3, 0, -3, 0})));
        QCOMPARE(samplesOf(decodeIdWav(negative)), QList<qint16>({-1, -1}));
        // Exactly 60 s is still accepted.
        QCOMPARE(decodeIdWav(riff(fmtChunk(1, 8000) + chunk("data", QByteArray(60 * 16000, '\0')))).size(),
                 60 * 16000 * 2);
    }

    void decodeSkipsThePadByteOfAnOddChunk() {
        // A decoder that moved on by 7 bytes instead of 8 would take the pad byte as the start of
        // the next id and miss the data chunk.
        const QByteArray wav =
            riff(fmtChunk(1, 16000) + chunk("LIST", QByteArray(7, 'x')) + chunk("data", pcmOf({1, 2, 3})));
        QCOMPARE(samplesOf(decodeIdWav(wav)), QList<qint16>({1, 2, 3}));
    }

    void rate() {
        const QByteArray pcm = pcmOf({10, 11, 12, 13, 14});
        // Rate 2.0 keeps every second sample and rounds the length down: 5 / 2 = 2, so the 14 is
        // left out. Rate 0.5 plays each sample twice. A rate of 0 returns the audio unchanged.
        QCOMPARE(samplesOf(applyIdRate(pcm, 2.0)), QList<qint16>({10, 12}));
        QCOMPARE(samplesOf(applyIdRate(pcm, 0.5)), QList<qint16>({10, 10, 11, 11, 12, 12, 13, 13, 14, 14}));
        QCOMPARE(applyIdRate(pcm, 1.0), pcm);
        QCOMPARE(applyIdRate(pcm, 0.0), pcm);
    }

    void callsigns_data() {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("full");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("words");
        QTest::newRow("repeater") << " ab1cd "
                                  << "AB1CD-R"
                                  << "AB1CD"
                                  << "AB1CD-R" << true << "Alfa Bravo One Charlie Delta repeater";
        // A -L or -R at the end of the callsign is taken off first, so the full form does not end
        // in -L-L.
        QTest::newRow("link, suffix removed") << "w1ost-l"
                                              << "W1OST-L"
                                              << "W1OST"
                                              << "W1OST-L" << true << "Whiskey One Oscar Sierra Tango link";
        // Base and words come from the callsign; the station only decides between link and
        // repeater.
        QTest::newRow("portable") << "VE3/W1JX"
                                  << "W1OST-L"
                                  << "VE3/W1JX"
                                  << "VE3/W1JX-L" << true
                                  << "Victor Echo Three slash Whiskey One Juliett X-ray link";
        QTest::newRow("one character") << "K"
                                       << "K-L"
                                       << "K"
                                       << "K-L" << false << "Kilo link";
        QTest::newRow("slash first") << "/K1"
                                     << "K1-R"
                                     << "/K1"
                                     << "/K1-R" << false << "slash Kilo One repeater";
        // Sixteen characters is the longest valid callsign; the next row, with seventeen, is
        // refused.
        QTest::newRow("sixteen characters")
            << "ABCDEFGHIJKLMNOP"
            << "X-L"
            << "ABCDEFGHIJKLMNOP"
            << "ABCDEFGHIJKLMNOP-L" << true
            << "Alfa Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juliett "
               "Kilo Lima Mike November Oscar Papa link";
        QTest::newRow("seventeen characters")
            << "ABCDEFGHIJKLMNOPQ"
            << "X-L"
            << "ABCDEFGHIJKLMNOPQ"
            << "ABCDEFGHIJKLMNOPQ-L" << false
            << "Alfa Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juliett "
               "Kilo Lima Mike November Oscar Papa Quebec link";
        // Only the station suffixes are removed, so this hyphen stays, makes the callsign invalid
        // and is spoken as it is. A station that does not end in -R counts as a link.
        QTest::newRow("hyphen kept") << "AB-1"
                                     << "AB-1"
                                     << "AB-1"
                                     << "AB-1-L" << false << "Alfa Bravo - One link";
    }
    void callsigns() {
        QFETCH(QString, callsign);
        QFETCH(QString, station);
        QFETCH(QString, base);
        QFETCH(QString, full);
        QFETCH(bool, valid);
        QFETCH(QString, words);
        // The callsign goes in raw, so trimming and upper case are the job of the functions
        // themselves.
        QCOMPARE(idBase(callsign), base);
        QCOMPARE(idFull(callsign, station), full);
        QCOMPARE(validId(callsign), valid);
        QCOMPARE(idVoiceWords(callsign, station), words);
    }

    // The shipped preamble is our generator's "DE", followed by 120 ms of silence.
    void preambleIsOurOwnDe() {
        // 120 ms at 16000 samples a second are 1920 samples of two bytes each.
        const QByteArray expected = cwIdPcm(QStringLiteral("DE"), 18, 700) + QByteArray(1920 * 2, '\0');
        QCOMPARE(idDePreamble(), expected);
        // A second call must give the same bytes, so the first may not use up or change the
        // preamble.
        QCOMPARE(idDePreamble(), expected);
    }

    void settingsLoad_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("nothing stored: callsign from the station") << ""
                                                                   << "callsign" << QJsonValue("AB1CD");
        QTest::newRow("broken JSON keeps defaults") << "{nope"
                                                    << "interval" << QJsonValue(10);
        // Intervals go to the nearest multiple of 5 and then up to at least 10, so 7 becomes 5 and
        // ends as 10.
        QTest::newRow("7 rounds to 5, then 10") << R"({"interval":7})"
                                                << "interval" << QJsonValue(10);
        QTest::newRow("13 rounds to 15") << R"({"interval":13})"
                                         << "interval" << QJsonValue(15);
        QTest::newRow("62 rounds to 60") << R"({"interval":62})"
                                         << "interval" << QJsonValue(60);
        // The match is case-sensitive: with a capital R the value is unknown and falls back to
        // natural.
        QTest::newRow("source other than recording") << R"({"source":"Recording"})"
                                                     << "source" << QJsonValue("natural");
        QTest::newRow("source recording") << R"({"source":"recording"})"
                                          << "source" << QJsonValue("recording");
        QTest::newRow("voice john") << R"({"voice":"john"})"
                                    << "voice" << QJsonValue("john");
        QTest::newRow("voice other") << R"({"voice":"bob"})"
                                     << "voice" << QJsonValue("jane");
        // A value of the wrong type is replaced by the default for its key instead of being
        // converted.
        QTest::newRow("mistyped speed keeps the default") << R"({"speed":"fast"})"
                                                          << "speed" << QJsonValue(18);
        QTest::newRow("stored value wins") << R"({"tone":900,"idle":true})"
                                           << "tone" << QJsonValue(900);
    }
    void settingsLoad() {
        QFETCH(QString, stored);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        const QJsonObject settings = identificationSettings::load(QStringLiteral("AB1CD-R"), stored);
        QCOMPARE(settings.value(key), value);
        // The loaded object has as many keys as the defaults, even when the stored text holds just
        // one of them.
        QCOMPARE(settings.size(), identificationSettings::defaults(QStringLiteral("AB1CD-R")).size());
    }
};

QTEST_GUILESS_MAIN(TestIdentificationAudio)
#include "tst_identification_audio.moc"
