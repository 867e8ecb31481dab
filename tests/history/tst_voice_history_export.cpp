/*
 * Exercises the voice history export with real encoded recordings: each one is written to a
 * temporary file, described by a map, and handed to the exporter together with the codec. The
 * exporter passes PCM to a callback, which logs the size of each chunk and joins the bytes, so
 * tests can check both the chunking and the sound. Failures arrive as exceptions and are turned
 * into their reason text. One codec worker, started before the first test and closed after the
 * last, does both the encoding and the export.
 */
#include "app/history/voice_history_export.h"
#include "tests/history/history_rig.h"
#include "tests/support/pulse_test_devices.h"

#include <QFileInfo>

using namespace ostrel;
using namespace ostrel::test;

namespace {

struct Written {
    QList<int> chunkFrames;
    QByteArray pcm;
};

// Takes the PCM by value so the coroutine owns its bytes. The target is a plain pointer and must
// outlive the export, which holds here because the caller waits for it. One frame is 1920 bytes.
QCoro::Task<> keep(Written *written, QByteArray pcm) {
    written->chunkFrames << int(pcm.size() / 1920);
    written->pcm += pcm;
    co_return;
}

// Encodes `pcm` as one recording file and gives its export map.
QVariantMap recordingMap(OpusWorker &codec, const QString &dir, const QString &id, qint64 ms,
                         const QByteArray &pcm, int bitrate) {
    const int frames = int(pcm.size() / 1920);
    QByteArray packets;
    // 6000 bit/s is read but no longer recorded: its packets come from the live encoder, also constant-rate.
    for (int f = 0; f < frames && bitrate == 6000; ++f)
        packets += waitTask(codec.encode(pcm.mid(qsizetype(f) * 1920, 1920), f == 0, 6000));
    // At most one of the two loops runs, depending on the bitrate. This one encodes batches of up
    // to 64 frames, so 120 frames go as 64 and 56, and only the first batch carries the true flag.
    for (int f = 0; f < frames && bitrate != 6000; f += 64)
        packets += waitTask(codec.encodeHistory(
            pcm.mid(qsizetype(f) * 1920, qsizetype(std::min(64, frames - f)) * 1920), bitrate, f == 0));
    // A 20 ms frame is a fiftieth of a second, so its packet has bitrate / 50 / 8 bytes: 40 at
    // 16000 bit/s, 60 at 24000 and 15 at 6000. The file stores no packet lengths, so a varying
    // size would make it impossible to split.
    if (packets.size() != qsizetype(frames) * (bitrate / 400))
        qFatal("not constant-rate packets");
    VoiceHistoryEntry entry = makeEntry(id, ms, frames, bitrate);
    QFile file(dir + QLatin1Char('/') + entry.fileName());
    file.open(QIODevice::WriteOnly);
    file.write(VoiceHistoryEntry::magicFor(bitrate) + packets);
    QVariantMap map = entry.toJson().toVariantMap();
    map.insert(QStringLiteral("path"), file.fileName());
    return map;
}

// An empty result means the export finished. Chunks delivered before a failure stay in the target,
// which lets a caller check that there were none.
QString failure(std::function<bool()> cancelled, QVariantList maps, OpusWorker &codec, Written *written) {
    try {
        waitTask(
            buildVoiceHistoryExport(std::move(cancelled), std::move(maps), codec,
                                    [written](QByteArray pcm) { return keep(written, std::move(pcm)); }));
    } catch (const VoiceHistoryExportError &e) {
        return e.reason();
    }
    return QString();
}

} // namespace

class TestVoiceHistoryExport : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<OpusWorker> _codec;

private Q_SLOTS:
    void initTestCase() { _codec = waitTask(OpusWorker::start(Clock::system())); }
    void cleanupTestCase() { _codec->close(); }

    void recordingsFollowOldestFirstInOneSecondChunks() {
        // Given newest first: the 440 Hz one is the oldest, the 1 kHz one in the middle.
        const QVariantList maps{
            recordingMap(*_codec, _dir.path(), QStringLiteral("3_3"), 3000, toneFrames(20, 1500), 24000),
            recordingMap(*_codec, _dir.path(), QStringLiteral("2_2"), 2000, toneFrames(30, 1000), 6000),
            recordingMap(*_codec, _dir.path(), QStringLiteral("1_1"), 1000, toneFrames(120, 440), 16000)};
        Written written;
        QCOMPARE(failure({}, maps, *_codec, &written), QString());
        // In time order the recordings have 120, 30 and 20 frames. The first splits into 50, 50
        // and 20, and the next one starts a new chunk instead of filling up the 20, so a chunk
        // never mixes recordings.
        QCOMPARE(written.chunkFrames, (QList<int>{50, 50, 20, 30, 20}));
        QCOMPARE(written.pcm.size(), 170 * 1920);
        // Each recording's tone sits in its own stretch, past the codec's first frames.
        const auto stretch = [&](int from, int frames) {
            return written.pcm.mid(qsizetype(from) * 1920, qsizetype(frames) * 1920);
        };
        QVERIFY(toneAmplitude(stretch(10, 100), 440) > 5000);
        // The second recording covers frames 120 to 149 and the third 150 to 169. Each stretch
        // starts some frames in, and stops before the next recording.
        QVERIFY(toneAmplitude(stretch(125, 20), 1000) > 3000);
        QVERIFY(toneAmplitude(stretch(155, 12), 1500) > 5000);
        QVERIFY(toneAmplitude(stretch(10, 100), 1500) < 500);
    }

    void badInputFailsWithItsReason_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty list") << "empty"
                                    << "No recordings selected";
        QTest::newRow("cancelled") << "cancel"
                                   << "Export cancelled";
        QTest::newRow("bitrate") << "bitrate"
                                 << "Invalid recording bitrate";
        QTest::newRow("frames") << "frames"
                                << "Damaged voice recording";
        QTest::newRow("magic") << "magic"
                               << "Damaged voice recording";
        QTest::newRow("one byte short") << "short"
                                        << "Damaged voice recording";
        QTest::newRow("no file") << "missing"
                                 << "Damaged voice recording";
    }
    void badInputFailsWithItsReason() {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        // The row's name becomes part of the id, with spaces replaced, so rows sharing the
        // directory do not reuse a file. The recording is valid at first: 60 frames, or 2400 bytes
        // of packets. One thing is then damaged; a claim of 61 frames, for instance, would need
        // 2440.
        QVariantMap map = recordingMap(*_codec, _dir.path(),
                                       QStringLiteral("9_%1").arg(QTest::currentDataTag()).replace(' ', '_'),
                                       1000, toneFrames(60, 440), 16000);
        const QString path = map.value(QStringLiteral("path")).toString();
        bool cancel = false;
        if (damage == u"cancel")
            cancel = true;
        else if (damage == u"bitrate")
            map.insert(QStringLiteral("bitrate"), 8000);
        else if (damage == u"frames")
            map.insert(QStringLiteral("frames"), 61);
        else if (damage == u"magic") {
            QFile file(path);
            // ReadWrite does not truncate, so only the first four bytes change and the file keeps
            // its length.
            file.open(QIODevice::ReadWrite);
            file.write("OSV1");
        } else if (damage == u"short") {
            QFile::resize(path, QFileInfo(path).size() - 1);
        } else if (damage == u"missing") {
            QFile::remove(path);
        }
        Written written;
        const QVariantList maps = damage == u"empty" ? QVariantList{} : QVariantList{map};
        QCOMPARE(failure([&] { return cancel; }, maps, *_codec, &written), reason);
        // Sixty frames would be enough for a full chunk of 50, so empty output shows that the
        // failure came before any audio was handed over.
        QVERIFY(written.pcm.isEmpty());
    }

    void fileNameFollowsTheCallsign() {
        const QVariantMap one{{QStringLiteral("callsign"), QStringLiteral("W1/OST-L é")}};
        // The slash, the space and the accented letter each turn into an underscore while the
        // hyphen stays. The third underscore before the number is the separator.
        QCOMPARE(voiceHistoryExportFileName({one}, 1234), QStringLiteral("W1_OST-L___1234.wav"));
        // With two recordings the general name is used, even though both carry the same callsign.
        QCOMPARE(voiceHistoryExportFileName({one, one}, 99), QStringLiteral("Ostrel_voice_99.wav"));
    }
};

QTEST_GUILESS_MAIN(TestVoiceHistoryExport)
#include "tst_voice_history_export.moc"
