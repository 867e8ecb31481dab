/*
 * Checks the notification sounds from synthesis to playback without a sound device. One group of
 * tests reads generated WAVs byte by byte and feeds hand-built ones to the scaler: chunk(),
 * fmtBody(), pcm() and riff() assemble the inputs, samplesOf() and peakOf() measure the results.
 * The other group drives DesktopNotificationAudio with a RecordingPlayer in place of the speakers
 * and, where timing or load counts matter, a HeldLoader that stays suspended until released. Both
 * hand out lambdas holding a raw `this`, so tests declare them before the audio object, which is
 * then destroyed first.
 */
#include "app/voice/alert_wav.h"
#include "app/voice/desktop_notification_audio.h"
#include "tests/support/task_wait.h"

#include <QFile>
#include <QTest>
#include <QtEndian>
#include <qcorosignal.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace ostrel;

namespace {

// The default start skips a plain 44-byte header: 12 bytes of RIFF and WAVE, 24 of "fmt " and 8 of
// the data chunk's id and size. Pass 0 for bare samples. An odd last byte is ignored.
QList<qint16> samplesOf(const QByteArray &wav, qsizetype from = 44) {
    QList<qint16> out;
    for (qsizetype at = from; at + 1 < wav.size(); at += 2)
        out << qFromLittleEndian<qint16>(wav.constData() + at);
    return out;
}

// Widening to int first matters for -32768, whose magnitude does not fit in a qint16.
int peakOf(const QList<qint16> &samples) {
    int peak = 0;
    for (qint16 s : samples)
        peak = std::max(peak, std::abs(int(s)));
    return peak;
}

// Reads without a range check of its own; four bytes must exist from `at` on.
quint32 u32At(const QByteArray &bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 u16At(const QByteArray &bytes, qsizetype at) {
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The size field counts the body without its padding: "odd" is stored with size 3 but takes 12
// bytes in all, 8 of header, 3 of body and 1 of padding. A reader has to step over that extra byte
// to find the next chunk.
QByteArray chunk(const QByteArray &id, const QByteArray &body, bool pad = true) {
    QByteArray out = id + le32(quint32(body.size())) + body;
    if (pad && body.size() % 2)
        out += '\0';
    return out;
}

// The defaults describe 16 kHz mono PCM16 in 16 bytes: format, channels, sample rate, bytes per
// second (16000 × 2), bytes per frame, bits. Changing `bits` or `format` leaves the other fields
// alone, so a test varies one thing at a time.
QByteArray fmtBody(quint16 format = 1, quint16 bits = 16) {
    return le16(format) + le16(1) + le32(16000) + le32(32000) + le16(2) + le16(bits);
}

// The cast keeps the two's complement bits: -1000 becomes 0xFC18 and is stored as the bytes 18 FC.
QByteArray pcm(const QList<qint16> &samples) {
    QByteArray out;
    for (qint16 s : samples)
        out += le16(quint16(s));
    return out;
}

// The RIFF size leaves out its own first 8 bytes but counts "WAVE", hence the 4: 72 bytes of
// chunks give 76 in a file of 84.
QByteArray riff(const QByteArray &chunks) {
    return "RIFF" + le32(quint32(chunks.size() + 4)) + "WAVE" + chunks;
}

// An empty result means that nothing was thrown. Other exceptions, such as a TaskWaitTimeout, pass
// through and are not mistaken for an audio failure.
QString failureOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const NotificationAudioError &e) {
        return e.message();
    }
    return QString();
}

// A player that records what it was given, or refuses.
struct RecordingPlayer {
    QList<QByteArray> played;
    bool refuse = false;
    DesktopNotificationAudio::Player function() {
        return [this](const QByteArray &wav) {
            // Thrown before the append, so a refused sound is not listed in `played`.
            if (refuse)
                throw NotificationAudioError(
                    QStringLiteral("The sound system could not play the notification sound."));
            played << wav;
        };
    }
};

// A chime loader the test answers by hand.
struct HeldLoader : QObject {
    Q_OBJECT
public:
    int calls = 0;
    QByteArray answer;
    bool fail = false;
    DesktopNotificationAudio::AssetLoader function() {
        // A lambda coroutine reads its captures through the lambda object, so the loader made here
        // must stay alive until the suspended load has ended.
        return [this]() -> QCoro::Task<QByteArray> {
            // Counted before the wait, so a test can see that a load has begun while it is still
            // held.
            ++calls;
            // The signal is not remembered: release() has an effect only on a load that is already
            // waiting here.
            co_await qCoro(this, &HeldLoader::released);
            if (fail)
                throw NotificationAudioError(QStringLiteral("The queue chime could not be loaded."));
            const QByteArray copy = answer; // GCC 12 would move out of the member
            co_return copy;
        };
    }
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

// Runs a play to its end in the background, keeping its failure text.
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<QString> failure, std::shared_ptr<bool> done) {
    // The shared pointers are held by the coroutine itself, so they stay valid when the caller
    // drops the task. An exception of another type skips the last line, leaves `done` false and
    // shows up as a time-out in the test.
    try {
        co_await std::move(task);
    } catch (const NotificationAudioError &e) {
        *failure = e.message();
    }
    *done = true;
}

} // namespace

// Qt Test runs each slot that has a `_data` partner once per table row; QTEST compares a value
// with the named column of the current row.
class TestAlerts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sample 5 probes the fade-in and sample 100 the tone after it. For rx_end at 800 Hz, sample 5
    // is a quarter cycle in (800 × 5 / 16000), the crest of the wave, and 750 is 12000 × 5 / 80,
    // which fits a linear ramp over 80 samples. For chat at 880 Hz, sample 100 is 5.5 cycles in, a
    // zero crossing, hence 0. The sum can catch changes that the three probes miss.
    void synthesisedAlerts_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("sample1");
        QTest::addColumn<int>("sample5");
        QTest::addColumn<int>("sample100");
        QTest::addColumn<qint64>("sumOfMagnitudes");
        // Sample values and the sum over the whole tone, worked out independently of the code.
        QTest::newRow("chat") << "chat" << 5804 << 51 << 741 << 0 << qint64(18318443);
        QTest::newRow("ptt_start") << "ptt_start" << 5804 << 63 << 624 << -8485 << qint64(21379880);
        QTest::newRow("error") << "error" << 9004 << 19 << 453 << 4592 << qint64(27483930);
        QTest::newRow("ptt_failure") << "ptt_failure" << 28844 << 19 << 453 << 4592 << qint64(85536100);
        QTest::newRow("rx_end") << "rx_end" << 5804 << 46 << 750 << 0 << qint64(21206352);
    }
    void synthesisedAlerts() {
        QFETCH(QString, kind);
        QFETCH(int, bytes);
        const QByteArray wav = desktopNotificationWav(kind, 1.0);
        QCOMPARE(wav.size(), bytes);
        QVERIFY(wav.startsWith("RIFF"));
        // Both size fields follow from the file length: chat has 5804 bytes, so RIFF holds 5796
        // and the data chunk 5760, which is 2880 samples.
        QCOMPARE(u32At(wav, 4), quint32(bytes - 8));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(u32At(wav, 16), 16u);
        QCOMPARE(u16At(wav, 20), quint16(1));
        QCOMPARE(u16At(wav, 22), quint16(1));
        QCOMPARE(u32At(wav, 24), 16000u);
        QCOMPARE(u32At(wav, 28), 32000u);
        QCOMPARE(u16At(wav, 32), quint16(2));
        QCOMPARE(u16At(wav, 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(u32At(wav, 40), quint32(bytes - 44));

        const QList<qint16> samples = samplesOf(wav);
        // A tone that began or ended away from zero would be heard as a click.
        QCOMPARE(samples.first(), qint16(0));
        QCOMPARE(samples.last(), qint16(0));
        QTEST(int(samples[1]), "sample1");
        QTEST(int(samples[5]), "sample5");
        QTEST(int(samples[100]), "sample100");
        qint64 sum = 0;
        for (qint16 s : samples)
            sum += std::abs(int(s));
        QTEST(sum, "sumOfMagnitudes");
        QCOMPARE(peakOf(samples), 12000);
    }

    void silenceBetweenTones() {
        // "chat": 1280 samples of 880 Hz, 320 of silence, 1280 of 1180 Hz.
        const QList<qint16> samples = samplesOf(desktopNotificationWav(QStringLiteral("chat"), 1.0));
        QCOMPARE(samples.size(), 2880);
        // Exact zeros are required, so a fade that ran past the end of a tone would fail here.
        for (int i = 1280; i < 1600; ++i)
            QCOMPARE(samples[i], qint16(0));
        // Sample 1200 would be a poor probe: 880 × 1200 / 16000 is 66 whole cycles, a zero
        // crossing. Sample 1201 lies just beside it, and 1650 is 50 samples into the second tone.
        QVERIFY(samples[1201] != 0);
        QVERIFY(samples[1650] != 0);
    }

    // Finite levels are clamped to 0..1, but infinity counts as invalid and gives silence, not
    // full level. The peaks are 12000 times the level, so 0.7 gives 8400.
    void endReceiveAtLevels_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("peak");
        QTest::newRow("full") << 1.0 << 12000;
        QTest::newRow("half") << 0.5 << 6000;
        QTest::newRow("default notification level") << 0.7 << 8400;
        QTest::newRow("above one is clamped") << 2.5 << 12000;
        QTest::newRow("negative is silent") << -1.0 << 0;
        QTest::newRow("NaN is silent") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("infinity is silent") << std::numeric_limits<double>::infinity() << 0;
    }
    void endReceiveAtLevels() {
        QFETCH(double, level);
        const QByteArray wav = endReceiveWav(level);
        // Silence has the full length too: level 0 gives a WAV of zero samples, not an empty one.
        QCOMPARE(wav.size(), 5804);
        QTEST(peakOf(samplesOf(wav)), "peak");
    }

    // "ptt_queue" is a valid kind for play(), which takes it from the bundled chime, but the
    // synthesiser has no tones for it.
    void unknownKindFails() {
        QCOMPARE(failureOf([] { desktopNotificationWav(QStringLiteral("ptt_queue"), 1.0); }),
                 QStringLiteral("Unknown notification"));
        QCOMPARE(failureOf([] { desktopNotificationWav(QStringLiteral("bell"), 1.0); }),
                 QStringLiteral("Unknown notification"));
    }

    void scaleValidWav() {
        const QByteArray wav =
            riff(chunk("fmt ", fmtBody()) + chunk("data", pcm({1000, -1000, 3, -3, 32767, -32768})));
        const QByteArray before = wav;
        const QByteArray scaled = scaleNotificationWav(wav, 0.5);
        QCOMPARE(wav, before);
        QCOMPARE(scaled.size(), wav.size());
        QCOMPARE(scaled.left(44), wav.left(44));
        // Rounded half away from zero.
        QCOMPARE(samplesOf(scaled), (QList<qint16>{500, -500, 2, -2, 16384, -16384}));
        // Half of 3 is 1.5 and becomes 2, half of -3 becomes -2, and half of 32767 is 16383.5 and
        // becomes 16384. Level 0 keeps the samples but sets them to zero.
        QCOMPARE(samplesOf(scaleNotificationWav(wav, 0.0)), (QList<qint16>{0, 0, 0, 0, 0, 0}));
    }

    // Both data chunks have to be scaled, and the chunk between them and the format has to come
    // through unchanged.
    void scaleSkipsOtherChunksAndPadding() {
        // An odd-sized chunk before the audio is padded to an even size.
        const QByteArray wav = riff(chunk("fmt ", fmtBody()) + chunk("LIST", "odd") +
                                    chunk("data", pcm({100, 200})) + chunk("data", pcm({-400})));
        const QByteArray scaled = scaleNotificationWav(wav, 0.5);
        QCOMPARE(scaled.size(), wav.size());
        // The 8 steps over the chunk's id and size to its first sample.
        const qsizetype firstData = wav.indexOf("data") + 8;
        QCOMPARE(qFromLittleEndian<qint16>(scaled.constData() + firstData), qint16(50));
        QCOMPARE(qFromLittleEndian<qint16>(scaled.constData() + firstData + 2), qint16(100));
        QCOMPARE(qFromLittleEndian<qint16>(scaled.constData() + scaled.size() - 2), qint16(-200));
        // 11 bytes are the chunk's header and its 3-byte body, without the padding.
        QCOMPARE(scaled.mid(wav.indexOf("LIST"), 11), wav.mid(wav.indexOf("LIST"), 11));
    }

    void scaleRejects_data() {
        QTest::addColumn<QByteArray>("wav");
        QTest::addColumn<QString>("message");
        // 40 bytes of audio make a plain file of 84 bytes, well above the 12 of the "too short"
        // row, so the other rows fail for the reason they name.
        const QByteArray audio = pcm(QList<qint16>(20, 1000));
        QTest::newRow("too short") << QByteArray("RIFF\0\0\0\0WAVE", 12) << "Invalid notification WAV";
        QTest::newRow("not RIFF") << ("RIFX" + riff(chunk("fmt ", fmtBody()) + chunk("data", audio)).mid(4))
                                  << "Invalid notification WAV";
        QTest::newRow("not WAVE")
            << riff(chunk("fmt ", fmtBody()) + chunk("data", audio)).replace(8, 4, "AVI ")
            << "Invalid notification WAV";
        // The data chunk still announces 40 bytes, but 38 are left.
        QTest::newRow("chunk past the end")
            << riff(chunk("fmt ", fmtBody()) + chunk("data", audio)).chopped(2)
            << "Incomplete notification WAV";
        // The format has to be known before audio is accepted, so the order of the chunks matters.
        QTest::newRow("data before fmt")
            << riff(chunk("data", audio) + chunk("fmt ", fmtBody())) << "Expected PCM16 notification WAV";
        QTest::newRow("8-bit") << riff(chunk("fmt ", fmtBody(1, 8)) + chunk("data", audio))
                               << "Expected PCM16 notification WAV";
        QTest::newRow("float") << riff(chunk("fmt ", fmtBody(3, 16)) + chunk("data", audio))
                               << "Expected PCM16 notification WAV";
        // The chunk announces 41 bytes and is padded to 42, so it is complete; half a sample at
        // its end is what gets it refused.
        QTest::newRow("odd data") << riff(chunk("fmt ", fmtBody()) + chunk("data", audio + "x"))
                                  << "Expected PCM16 notification WAV";
        QTest::newRow("short fmt") << riff(chunk("fmt ", fmtBody().left(14)) + chunk("data", audio))
                                   << "Expected PCM16 notification WAV";
        QTest::newRow("no data") << riff(chunk("fmt ", fmtBody()) + chunk("LIST", QByteArray(40, 'x')))
                                 << "Notification WAV has no audio";
    }
    void scaleRejects() {
        QFETCH(QByteArray, wav);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { scaleNotificationWav(wav, 1.0); }), message);
    }

    void bundledQueueChime() {
        QFile file{QString(DesktopNotificationAudio::kQueueChimeAsset)};
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        const std::optional<Pcm16Wav> audio = readPcm16Wav(wav);
        QVERIFY(audio);
        QCOMPARE(audio->sampleRate, 16000);
        QCOMPARE(audio->channels, 1);
        // Short, and as loud as the synthesised alerts at full level.
        QVERIFY(audio->samples.size() / 2 > 4000 && audio->samples.size() / 2 < 16000);
        // readPcm16Wav() gives the samples without a header, so reading starts at 0; the size is
        // in bytes, hence the halving above.
        QCOMPARE(peakOf(samplesOf(audio->samples, 0)), 12000);
        const QByteArray quiet = scaleNotificationWav(wav, 0.25);
        QCOMPARE(peakOf(samplesOf(readPcm16Wav(quiet)->samples, 0)), 3000);

        // The first call returns the loader and the second runs it. It must deliver the file's
        // bytes unchanged, because scaling happens at play time.
        const QByteArray loaded = test::waitTask(DesktopNotificationAudio::bundledQueueChime()());
        QCOMPARE(loaded, wav);
    }

    void playSynthesisesAtLevel() {
        RecordingPlayer player;
        DesktopNotificationAudio audio(DesktopNotificationAudio::bundledQueueChime(), player.function());
        // A synthesised kind is made at the requested level, while the chime below is loaded whole
        // and then scaled.
        test::waitTask(audio.play(QStringLiteral("rx_end"), true, 0.5));
        QCOMPARE(player.played.size(), 1);
        QCOMPARE(player.played[0], endReceiveWav(0.5));
        test::waitTask(audio.play(QStringLiteral("ptt_queue"), true, 0.5));
        QCOMPARE(player.played.size(), 2);
        QFile file{QString(DesktopNotificationAudio::kQueueChimeAsset)};
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(player.played[1], scaleNotificationWav(file.readAll(), 0.5));
    }

    // A level that is not finite and above zero must end the request before anything is loaded or
    // played.
    void nothingWithoutSoundOrLevel_data() {
        QTest::addColumn<bool>("sound");
        QTest::addColumn<double>("level");
        QTest::newRow("level 0") << true << 0.0;
        QTest::newRow("negative level") << true << -0.5;
        QTest::newRow("NaN level") << true << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite level") << true << std::numeric_limits<double>::infinity();
        QTest::newRow("no sound") << false << 1.0;
    }
    void nothingWithoutSoundOrLevel() {
        QFETCH(bool, sound);
        QFETCH(double, level);
        RecordingPlayer player;
        player.refuse = true; // any attempt to play would fail the call
        HeldLoader loader;
        DesktopNotificationAudio audio(loader.function(), player.function());
        // "no_such_kind" would fail if it were audible; here it passes, so silence has to be
        // decided before the kind is looked up.
        for (const char *kind : {"rx_end", "ptt_queue", "no_such_kind"})
            test::waitTask(audio.play(QString::fromLatin1(kind), sound, level));
        QCOMPARE(loader.calls, 0);
        // Requests that make no sound are counted as well.
        QCOMPARE(audio.requestCount(), 3);
    }

    void failuresReachTheCaller() {
        RecordingPlayer player;
        DesktopNotificationAudio audio(DesktopNotificationAudio::bundledQueueChime(), player.function());
        // Runs one play to its end and gives its failure text, or "" when it went through.
        auto playing = [&](const char *kind) {
            return failureOf([&] { test::waitTask(audio.play(QString::fromLatin1(kind), true, 1.0)); });
        };
        QCOMPARE(playing("bell"), QStringLiteral("Unknown notification"));
        player.refuse = true;
        QCOMPARE(playing("chat"), QStringLiteral("The sound system could not play the notification sound."));
        QVERIFY(player.played.isEmpty());
    }

    // The chime request is held in its loader while a chat alert is requested and played to its
    // end. When the loader then answers, the older request has to notice that it was overtaken and
    // finish quietly: no sound and no error.
    void laterRequestSupersedesChimeBeingLoaded() {
        RecordingPlayer player;
        HeldLoader loader;
        loader.answer = desktopNotificationWav(QStringLiteral("error"), 1.0);
        DesktopNotificationAudio audio(loader.function(), player.function());
        auto failure = std::make_shared<QString>();
        auto done = std::make_shared<bool>(false);
        // A QCoro task starts at once and runs on when its Task object is dropped. That is why the
        // load count is already 1 on the next line and the result can be ignored.
        track(audio.play(QStringLiteral("ptt_queue"), true, 1.0), failure, done);
        QCOMPARE(loader.calls, 1);
        test::waitTask(audio.play(QStringLiteral("chat"), true, 1.0));
        loader.release();
        QTRY_VERIFY(*done);
        QVERIFY(failure->isEmpty());
        // Only the later alert is heard.
        QCOMPARE(player.played, QList<QByteArray>{desktopNotificationWav(QStringLiteral("chat"), 1.0)});
    }

    void chimeCachedOnlyAfterASuccessfulLoad() {
        RecordingPlayer player;
        HeldLoader loader;
        loader.answer = desktopNotificationWav(QStringLiteral("error"), 1.0);
        loader.fail = true;
        DesktopNotificationAudio audio(loader.function(), player.function());

        auto playQueue = [&] {
            auto failure = std::make_shared<QString>();
            auto done = std::make_shared<bool>(false);
            track(audio.play(QStringLiteral("ptt_queue"), true, 1.0), failure, done);
            // track() has run up to the loader's wait by now, so the signal finds a listener. This
            // works only while the chime is not cached; later plays go through waitTask().
            loader.release();
            // QTRY_VERIFY leaves with a plain `return;`, which a lambda returning a QString cannot
            // contain, so it gets a void lambda of its own. After a time-out the outer lambda
            // still goes on to its return.
            [&] { QTRY_VERIFY(*done); }();
            return *failure;
        };
        QCOMPARE(playQueue(), QStringLiteral("The queue chime could not be loaded."));
        QCOMPARE(loader.calls, 1);
        loader.fail = false;
        QCOMPARE(playQueue(), QString());
        // A second load proves that the failed one left nothing in the cache.
        QCOMPARE(loader.calls, 2);
        // From now on the cached copy: no load, no waiting.
        test::waitTask(audio.play(QStringLiteral("ptt_queue"), true, 0.5));
        QCOMPARE(loader.calls, 2);
        // The failed request played nothing, so entry 0 is the first successful play and entry 1
        // the cached one at half level.
        QCOMPARE(player.played.size(), 2);
        QCOMPARE(player.played[1], scaleNotificationWav(loader.answer, 0.5));
        // The cache keeps its copy across plays.
        test::waitTask(audio.play(QStringLiteral("ptt_queue"), true, 1.0));
        QCOMPARE(loader.calls, 2);
        // Full level must give the loaded bytes back. Had the play at 0.5 scaled the cached copy
        // itself, this one would be at half strength.
        QCOMPARE(player.played[2], loader.answer);
    }
};

// Runs with a core application: the coroutines and timers need an event loop, but no test needs a
// display.
QTEST_GUILESS_MAIN(TestAlerts)
#include "tst_alerts.moc"
