// What keeping a voice history costs, each against the bare work it cannot avoid:
// recording against raw constant-bitrate opus_encode of the same frames, export
// against raw opus_decode of the same packets, and an index rewrite against
// writing the same bytes with one QSaveFile. Printed as ratios from one run.

#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history.h"
#include "app/voice/native_opus.h"
#include "speech_frames.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtEndian>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <numbers>
#include <random>

using namespace ostrel;

namespace {

// At the 48000 Hz used below this is 20 ms of mono audio. As 16-bit samples it is 1920 bytes, the
// figure the WAV size check in exportSpeed relies on.
constexpr int kFrameSamples = 960;
constexpr int kBitrate = 16000;
// A frame lasts a fiftieth of a second and a byte holds eight bits, so the divisor is 50 * 8 =
// 400. At 16000 bit/s a packet is 40 bytes.
constexpr int kPacketBytes = kBitrate / 400;

QTextStream &out() {
    static QTextStream stream(stdout);
    return stream;
}

// Process CPU time (all threads) and wall time, in seconds.
struct Stamp {
    double wall = 0, cpu = 0;
    // Only the difference of two stamps means anything, because the steady clock counts from an
    // arbitrary point.
    static Stamp now() {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                double(cpu.tv_sec) + cpu.tv_nsec / 1e9};
    }
    Stamp operator-(const Stamp &o) const { return {wall - o.wall, cpu - o.cpu}; }
};

// With variable bitrate off, each packet fills its whole budget, which lets rawEncode place
// packets at fixed offsets. The caller must destroy the encoder.
OpusEncoder *cbrEncoder() {
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kBitrate));
    opus_encoder_ctl(encoder, OPUS_SET_VBR(0));
    return encoder;
}

// The frames as one constant-bitrate stream.
QByteArray rawEncode(const QList<QByteArray> &frames, Stamp *spent) {
    OpusEncoder *encoder = cbrEncoder();
    // The buffer can start uninitialized because a packet that does not fill its 40-byte slot
    // aborts the run. Packet f begins at f * 40, so packet 3 covers bytes 120 to 159.
    QByteArray packets(frames.size() * kPacketBytes, Qt::Uninitialized);
    // The clock starts after the encoder and the buffer exist, so the raw figure holds little
    // beyond the encode calls.
    const Stamp begin = Stamp::now();
    for (qsizetype f = 0; f < frames.size(); ++f) {
        const int n =
            opus_encode(encoder, reinterpret_cast<const opus_int16 *>(frames[f].constData()), kFrameSamples,
                        reinterpret_cast<unsigned char *>(packets.data()) + f * kPacketBytes, kPacketBytes);
        if (n != kPacketBytes)
            qFatal("raw encode gave %d bytes", n);
    }
    // exportSpeed passes null because it wants only the packets.
    if (spent)
        *spent = Stamp::now() - begin;
    opus_encoder_destroy(encoder);
    return packets;
}

// When the save dialog was asked for: the WAV is complete by then.
Stamp dialogStamp;

// Takes the place of the save dialog. It answers without suspending, so no waiting for a user
// enters the export time. The path is read through the pointer at the moment of the call, so the
// pointed-to value must still exist then.
QCoro::Task<std::optional<QString>> fixedPath(std::optional<QString> *path) {
    dialogStamp = Stamp::now();
    const std::optional<QString> chosen = *path;
    co_return chosen;
}

// Waits for the store to be ready, so callers can check entries() straight away. The store's
// environment keeps pointers to the clock and the save path, so both must outlive the store; the
// callers declare them first, which destroys them after it.
std::unique_ptr<VoiceHistory> openStore(const QString &base, FakeClock &clock,
                                        std::optional<QString> *savePath) {
    DesktopHistoryChannel::Environment channel;
    channel.clock = &clock;
    // The base path is captured by value because the callback outlives this call's reference.
    channel.baseDirectory = [base] { return std::optional<QString>(base); };
    channel.chooseSavePath = [savePath](QString) { return fixedPath(savePath); };
    VoiceHistory::Environment environment;
    environment.accountId = QStringLiteral("bench");
    environment.clock = &clock;
    environment.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
    auto store = std::make_unique<VoiceHistory>(std::move(environment));
    test::waitTask(store->ready());
    return store;
}

void recording() {
    constexpr int kFrames = 3000; // one minute
    const QList<QByteArray> frames = bench::speechFrames(kFrames);
    Stamp raw;
    rawEncode(frames, &raw);
    rawEncode(frames, &raw); // warm, then measured

    QTemporaryDir dir;
    FakeClock clock;
    std::optional<QString> none;
    std::unique_ptr<VoiceHistory> store = openStore(dir.path(), clock, &none);
    VoiceHistorySync sync;
    sync.active = true;
    sync.station = QStringLiteral("W1OST");
    sync.channelId = QStringLiteral("chn_worldwide");
    sync.receiving = true;
    // The span runs from before synchronize until flush has finished, so starting the recording
    // and finishing its last writes are charged to the store as well as the appends.
    const Stamp begin = Stamp::now();
    store->synchronize(sync);
    // Live pace, ten frames per 200 ms batch, one frame at a time as they arrive.
    for (int f = 0; f < kFrames; ++f) {
        store->append(frames[f], kBitrate);
        // True at f = 9, 19 and so on up to 2999, each time ten more frames have been appended.
        // 3000 is a multiple of ten, so the loop leaves no partial batch behind.
        if (f % 10 == 9) {
            // The next batch comes 200 ms later, long after this one is written.
            clock.advance(VoiceHistory::kBatchMs);
            // At f = 9 this waits until 10 frames are encoded, so batches cannot pile up faster
            // than they would in live use. Blocking for events instead of spinning keeps the wait
            // itself from adding much to the CPU figure.
            while (store->counters().encodedFrames < f + 1)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    test::waitTask(store->flush());
    const Stamp spent = Stamp::now() - begin;
    // A split or shortened recording would mean the store did different work from the raw encode,
    // and the ratio would say nothing.
    if (store->entries().size() != 1 || store->entries().first().frames != kFrames)
        qFatal("recording incomplete");
    // The comparison uses CPU time, since the wall time here also contains the waits for each
    // batch. Seconds divided by 3000 frames and multiplied by 1e6 give microseconds: 0.3 s in
    // total would be 100 us per frame.
    out() << "recording: " << kFrames << " frames at " << kBitrate << " bit/s\n"
          << "  store cpu per frame " << spent.cpu / kFrames * 1e6 << " us, raw opus_encode "
          << raw.cpu / kFrames * 1e6 << " us, ratio " << spent.cpu / raw.cpu << " (target <= 1.2)\n"
          << "  dropped frames " << store->counters().droppedFrames << ", batches "
          << store->counters().batches << Qt::endl;
    test::waitTask(store->close());
}

void exportSpeed() {
    constexpr int kRecordings = 30;
    constexpr int kFramesEach = 3000; // 30 minutes in all
    const QList<QByteArray> minute = bench::speechFrames(kFramesEach);
    const QByteArray packets = rawEncode(minute, nullptr);

    QTemporaryDir dir;
    // The folder must match what the store will look up: openStore is later given the
    // voice-history directory as its base and uses the same account name, "bench".
    const QString account = dir.filePath(QStringLiteral("voice-history/") +
                                         VoiceHistory::accountFolderName(QStringLiteral("bench")));
    QDir().mkpath(account);
    QJsonArray index;
    VoiceHistoryEntries entries;
    for (int r = 0; r < kRecordings; ++r) {
        VoiceHistoryEntry entry;
        entry.id = QStringLiteral("17000000%1000000_%2").arg(r + 10).arg(r);
        entry.channel = QStringLiteral("chn_worldwide");
        entry.callsign = QStringLiteral("K2TALK");
        entry.time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + r * 60'000LL, Qt::UTC);
        entry.frames = kFramesEach;
        entry.bitrate = kBitrate;
        QFile file(account + QLatin1Char('/') + entry.fileName());
        file.open(QIODevice::WriteOnly);
        // A recording is the header for its bitrate followed by the packets end to end. All thirty
        // recordings share the same minute of packets, so the speech is encoded only once.
        file.write(VoiceHistoryEntry::magicFor(kBitrate) + packets);
        index.append(entry.toJson());
        entries.append(entry);
    }
    QFile indexFile(account + QStringLiteral("/index.json"));
    indexFile.open(QIODevice::WriteOnly);
    indexFile.write(QJsonDocument(index).toJson());
    // Closing flushes the index to disk before the store is opened and reads it.
    indexFile.close();

    // Raw: every packet of the 30 minutes through opus_decode, one decoder per recording.
    int error = 0;
    opus_int16 pcm[kFrameSamples];
    const Stamp rawBegin = Stamp::now();
    for (int r = 0; r < kRecordings; ++r) {
        OpusDecoder *decoder = opus_decoder_create(48000, 1, &error);
        for (int f = 0; f < kFramesEach; ++f)
            if (opus_decode(decoder,
                            reinterpret_cast<const unsigned char *>(packets.constData()) + f * kPacketBytes,
                            kPacketBytes, pcm, kFrameSamples, 0) != kFrameSamples)
                qFatal("raw decode failed");
        opus_decoder_destroy(decoder);
    }
    const Stamp raw = Stamp::now() - rawBegin;

    FakeClock clock;
    std::optional<QString> savePath = dir.filePath(QStringLiteral("export.wav"));
    // Opened only after the raw decode has been timed, so loading the index falls in neither
    // measured span.
    std::unique_ptr<VoiceHistory> store =
        openStore(dir.filePath(QStringLiteral("voice-history")), clock, &savePath);
    if (store->entries().size() != kRecordings)
        qFatal("recordings not loaded");
    const Stamp begin = Stamp::now();
    const bool saved = test::waitTask(store->saveRecordings(entries), 600000);
    const Stamp spent = Stamp::now() - begin;
    // Checks that the whole export was written: 44 bytes of WAV header plus 30 * 3000 frames of
    // 1920 bytes, which makes 172,800,044 bytes.
    if (!saved || QFileInfo(*savePath).size() != 44 + qint64(kRecordings) * kFramesEach * 1920)
        qFatal("export failed");
    // 90,000 frames of 20 ms are 1800 seconds. Dividing that by a wall time gives the speed, so an
    // export taking 2 s would run at 900 x real time.
    const double audioSeconds = kRecordings * kFramesEach * 0.02;
    // dialogStamp was set by fixedPath during saveRecordings. It splits the wall time into the
    // part before the path was asked for and the part after.
    out() << "export: " << audioSeconds / 60 << " minutes of recordings into one WAV\n"
          << "  store " << audioSeconds / spent.wall << " x real time (" << spent.wall << " s wall, "
          << spent.cpu << " s cpu), raw opus_decode " << audioSeconds / raw.wall << " x real time\n"
          << "  store/raw speed ratio " << raw.wall / spent.wall << " (target >= 500 x real time)\n"
          << "  of the store's wall time: decoding into the WAV " << (dialogStamp - begin).wall
          << " s, copying the WAV where the user saves it " << spent.wall - (dialogStamp - begin).wall << " s"
          << Qt::endl;
    test::waitTask(store->close());
}

void indexRewrite() {
    constexpr int kEntries = 10000;
    QTemporaryDir dir;
    const QString account = dir.filePath(QStringLiteral("voice-history/") +
                                         VoiceHistory::accountFolderName(QStringLiteral("bench")));
    QDir().mkpath(account);
    QJsonArray index;
    // The smallest recording that agrees with frames = 1 below: a header and one packet's worth of
    // filler. Nothing here decodes it, as this benchmark only exercises the index.
    const QByteArray file = VoiceHistoryEntry::magicFor(kBitrate) + QByteArray(kPacketBytes, '\x08');
    for (int i = 0; i < kEntries; ++i) {
        VoiceHistoryEntry entry;
        // The first number is the entry's time in microseconds, matching the millisecond time set
        // below. Entry 1 gets 1700000001000000_1, one second after entry 0.
        entry.id = QStringLiteral("%1_%2").arg(1'700'000'000'000'000LL + i * 1'000'000LL).arg(i);
        entry.channel = QStringLiteral("chn_%1").arg(i % 7);
        entry.callsign = QStringLiteral("K%1TALK").arg(i % 10);
        entry.name = QStringLiteral("Station %1").arg(i % 100);
        entry.time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + i * 1000LL, Qt::UTC);
        entry.frames = 1;
        entry.bitrate = kBitrate;
        QFile recording(account + QLatin1Char('/') + entry.fileName());
        recording.open(QIODevice::WriteOnly);
        recording.write(file);
        index.append(entry.toJson());
    }
    QFile indexFile(account + QStringLiteral("/index.json"));
    indexFile.open(QIODevice::WriteOnly);
    indexFile.write(QJsonDocument(index).toJson(QJsonDocument::Compact));
    indexFile.close();

    FakeClock clock;
    std::optional<QString> none;
    std::unique_ptr<VoiceHistory> store =
        openStore(dir.filePath(QStringLiteral("voice-history")), clock, &none);
    if (store->entries().size() != kEntries)
        qFatal("index not loaded");
    // Serialized before the timer starts, so the plain figure covers writing the bytes and not
    // building them.
    const QByteArray bytes = QJsonDocument(index).toJson(QJsonDocument::Compact);

    constexpr int kRuns = 20;
    VoiceHistoryEntry missing;
    // No generated entry has this id, so each run leaves all 10,000 entries in place and every
    // rewrite handles an index of the same size.
    missing.id = QStringLiteral("1_1");
    QElapsedTimer timer;
    timer.start();
    for (int run = 0; run < kRuns; ++run)
        test::waitTask(store->deleteEntry(missing)); // a rewrite of the whole index
    const double storeMs = timer.nsecsElapsed() / 1e6 / kRuns;

    // Restarting resets the timer to zero; otherwise the plain average would include the store's
    // runs.
    timer.restart();
    for (int run = 0; run < kRuns; ++run) {
        QSaveFile save(dir.filePath(QStringLiteral("plain.json")));
        save.open(QIODevice::WriteOnly);
        save.write(bytes);
        // QSaveFile writes to a temporary file and puts it in place of the target only on commit,
        // so the commit belongs in the measured time.
        save.commit();
    }
    const double plainMs = timer.nsecsElapsed() / 1e6 / kRuns;
    out() << "index rewrite: " << kEntries << " entries, " << bytes.size() / 1024 << " KiB\n"
          << "  store " << storeMs << " ms (target <= 50 ms), one QSaveFile of the same bytes " << plainMs
          << " ms, ratio " << storeMs / plainMs << Qt::endl;
    test::waitTask(store->close());
}

} // namespace

// The application object must exist first because the benchmarks run its event loop while they
// wait for the store. They run one after another, each in its own temporary directory, and a
// failed qFatal check ends the process before any later figures are printed.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    recording();
    exportSpeed();
    indexRewrite();
    return 0;
}
