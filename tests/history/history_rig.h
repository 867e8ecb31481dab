/*
 * Sets up a voice history store that a test can drive without sound hardware, and writes
 * recordings and indexes straight to disk for a store opened later. HistoryRig joins a
 * DesktopAudio to a recording host through one channel registry, then gives the store that audio,
 * a fake clock and a temporary folder. A test calls open() first, then record() to feed tone in
 * live-sized batches or play() to move the clock. Calling open() again starts a new store on the
 * same folder, which shows what was kept.
 */
#pragma once

#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/opus_worker.h"
#include "bridge/audio_channel.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace ostrel::test {

// The host side of "ostrel/audio" as the history's clip player and save dialog
// use it: every call and queued frame is kept; the playback queue reads empty.
struct HistoryAudioHost {
    explicit HistoryAudioHost(bridge::ChannelRegistry *registry)
        : channel(bridge::AudioChannel::name(), bridge::ChannelSide::Host, registry) {
        // The handler captures this, so the host must not move while the channel can call it; the
        // rig holds it by pointer.
        channel.setMethodCallHandler([this](const QString &method, const QVariant &args,
                                            bridge::MethodReply reply) {
            methods << method;
            if (method == bridge::AudioMethod::queuePcm())
                frames << args.toMap().value(bridge::AudioKey::pcm()).toByteArray();
            // Each branch replies once, so a caller waiting for the result is released. Methods
            // without a branch of their own succeed with no value.
            if (method == bridge::AudioMethod::diagnostics())
                reply(
                    bridge::MethodResult::success(QVariantMap{{QStringLiteral("queuedPlaybackFrames"), 0}}));
            else if (method == bridge::AudioMethod::devices())
                reply(bridge::MethodResult::success(QVariantMap{}));
            else
                reply(bridge::MethodResult::success());
        });
    }
    int count(const QString &method) const { return int(methods.count(method)); }

    bridge::MethodChannel channel;
    QStringList methods;
    QList<QByteArray> frames;
};

// 20 ms frames of a continuous sine.
inline QByteArray toneFrames(int frames, double hz, int firstFrame = 0, double amplitude = 10000) {
    // A frame is 960 samples of 16 bits, 1920 bytes, or 20 ms at 48 kHz. The buffer may start
    // uninitialized because the loop writes each sample.
    QByteArray pcm(qsizetype(frames) * 1920, Qt::Uninitialized);
    for (int i = 0; i < frames * 960; ++i) {
        // Time counts from firstFrame, so batches join without a jump in phase: with firstFrame 10
        // the first sample is number 9600, at 0.2 s. The qint64 keeps the product from overflowing
        // an int.
        const double t = double(qint64(firstFrame) * 960 + i) / 48000.0;
        qToLittleEndian<qint16>(qint16(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t))),
                                pcm.data() + 2 * i);
    }
    return pcm;
}

// Handling one event may post another, so the loop is run ten times. It does not wait, so work on
// another thread may still be under way afterwards.
inline void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// One account's store over a temporary base folder, a fake clock, a recorded
// audio host and the real codec worker.
class HistoryRig {
public:
    // Built in order of need: the registry before both channel ends, and the host's handler before
    // audio starts to call it.
    HistoryRig() {
        settings =
            std::make_unique<QSettings>(base.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        registry = std::make_unique<bridge::ChannelRegistry>();
        host = std::make_unique<HistoryAudioHost>(registry.get());
        appChannel = std::make_unique<bridge::MethodChannel>(
            bridge::AudioChannel::name(), bridge::ChannelSide::Application, registry.get());
        audio = std::make_unique<DesktopAudio>(appChannel.get(), settings.get());
        audio->initialize({});
        waitTask(audio->getLevels());
    }
    // The store goes first because its channel holds a plain pointer to audio.
    ~HistoryRig() {
        close();
        audio.reset();
    }

    QString baseDirectory() const { return base.filePath(QStringLiteral("voice-history")); }
    QString accountDirectory() const {
        return baseDirectory() + QLatin1Char('/') + VoiceHistory::accountFolderName(accountId);
    }
    QString file(const QString &name) const { return accountDirectory() + QLatin1Char('/') + name; }

    // Closes the previous store before a new one reads the same folder, and returns once the new
    // one is ready. The reference is valid until the next open() or close().
    VoiceHistory &open() {
        close();
        DesktopHistoryChannel::Environment channel;
        channel.audio = audio.get();
        channel.clock = &clock;
        channel.baseDirectory = [dir = baseDirectory()] { return std::optional<QString>(dir); };
        // savePath is read when the dialog would be shown, so a test may set it after open(). Left
        // unset, the answer is an empty optional.
        channel.chooseSavePath = [this](QString name) { return choose(std::move(name)); };
        VoiceHistory::Environment environment;
        environment.accountId = accountId;
        environment.onReviewing = [this](bool reviewing) { reviewCalls << reviewing; };
        environment.preferences = settings.get();
        environment.clock = &clock;
        environment.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
        store = std::make_unique<VoiceHistory>(std::move(environment));
        waitTask(store->ready());
        return *store;
    }
    // Lets `ms` pass on the clock in 20 ms steps, as the clip player paces its frames.
    void play(int ms) {
        // Events run after each step, so work due at one step is handled before the next. A time
        // that is no multiple of 20 is rounded up: play(50) advances 60 ms.
        for (int t = 0; t < ms; t += 20) {
            clock.advance(20);
            settle();
        }
    }

    // Does nothing when no store is open, so open() and the destructor can call it at any time.
    void close() {
        if (store)
            waitTask(store->close());
        store.reset();
    }

    // A transmission of `frames` frames of tone, recorded and stored.
    VoiceHistoryEntry record(const QString &station, int frames, bool outgoing = false,
                             const QString &channel = QStringLiteral("chn_worldwide"), int bitrate = 16000) {
        // The new entry is recognised by the list growing past this size, so storing it must not
        // push an older entry out.
        const qsizetype before = store->entries().size();
        VoiceHistorySync sync;
        sync.active = true;
        sync.station = station;
        sync.channelId = channel;
        sync.transmitting = outgoing;
        sync.pressActive = outgoing;
        sync.receiving = !outgoing;
        sync.requestId = outgoing ? QStringLiteral("req-%1").arg(++_requests) : QString();
        store->synchronize(sync);
        // Live pace: ten frames per 200 ms batch, each batch encoded before the next.
        for (int f = 0; f < frames; f += 10) {
            // For 25 frames the batches are 10, 10 and 5. The counter is read before append() so
            // that the wait can ask for exactly n more; the clock moves a full batch interval even
            // for the short last one.
            const qint64 encoded = store->counters().encodedFrames;
            const int n = std::min(10, frames - f);
            store->append(toneFrames(n, 700, f), bitrate);
            clock.advance(VoiceHistory::kBatchMs);
            // QVERIFY returns without a value and so cannot be used in this function; qFatal ends
            // the test program instead.
            if (!QTest::qWaitFor([&] { return store->counters().encodedFrames == encoded + n; }, 10000))
                qFatal("A batch was not encoded");
        }
        // An empty sync ends the transmission, after which the store can finish the recording and
        // list it.
        store->synchronize(VoiceHistorySync{});
        const bool stored = QTest::qWaitFor([&] { return store->entries().size() > before; }, 10000);
        if (!stored)
            qFatal("The recording was not stored");
        return store->entries().constLast();
    }

    // Declared first and so destroyed last: the folder is removed after the settings, audio and
    // store that use it.
    QTemporaryDir base;
    QString accountId = QStringLiteral("acct-7");
    FakeClock clock;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<bridge::ChannelRegistry> registry;
    std::unique_ptr<HistoryAudioHost> host;
    std::unique_ptr<bridge::MethodChannel> appChannel;
    std::unique_ptr<DesktopAudio> audio;
    std::unique_ptr<VoiceHistory> store;
    std::optional<QString> savePath;
    QStringList suggestedNames;
    QList<bool> reviewCalls;

private:
    QCoro::Task<std::optional<QString>> choose(QString name) {
        suggestedNames << name;
        // A copy: this compiler moves from a member named in co_return.
        const std::optional<QString> chosen = savePath;
        co_return chosen;
    }

    int _requests = 0;
};

// A recording file of `frames` copies of one real packet, with its index entry.
struct FabricatedRecording {
    VoiceHistoryEntry entry;
    QByteArray bytes;
};

// Runs a real worker for one packet made from a zeroed 20 ms frame, since a made-up packet would
// not be valid Opus.
inline QByteArray silencePacket(int bitrate) {
    std::unique_ptr<OpusWorker> worker = waitTask(OpusWorker::start(Clock::system()));
    const QByteArray packet = waitTask(worker->encodeHistory(QByteArray(1920, '\0'), bitrate, true));
    worker->close();
    return packet;
}

// Replaces the whole index and keeps the given order. It creates no recordings, so an entry also
// needs writeRecording() unless a missing file is what the test wants.
inline void writeIndex(const QString &directory, const VoiceHistoryEntries &entries) {
    QJsonArray array;
    for (const VoiceHistoryEntry &entry : entries)
        array.append(entry.toJson());
    QDir().mkpath(directory);
    QFile index(directory + QStringLiteral("/index.json"));
    if (!index.open(QIODevice::WriteOnly))
        qFatal("index.json");
    index.write(QJsonDocument(array).toJson());
}

inline void writeRecording(const QString &directory, const VoiceHistoryEntry &entry,
                           const QByteArray &packet) {
    QDir().mkpath(directory);
    QFile file(directory + QLatin1Char('/') + entry.fileName());
    if (!file.open(QIODevice::WriteOnly))
        qFatal("recording");
    // The magic depends on the bitrate, so the packet should be encoded at entry.bitrate too.
    // sizeBytes() just reserves room; the real length is the magic plus frames times the packet
    // size.
    QByteArray bytes = VoiceHistoryEntry::magicFor(entry.bitrate);
    bytes.reserve(entry.sizeBytes());
    for (int f = 0; f < entry.frames; ++f)
        bytes.append(packet);
    file.write(bytes);
}

// The file name comes from the entry, so the same entry should go to writeRecording() and
// writeIndex().
inline VoiceHistoryEntry makeEntry(const QString &id, qint64 msSinceEpoch, int frames, int bitrate = 24000,
                                   const QString &callsign = QStringLiteral("K2TALK"),
                                   const QString &channel = QStringLiteral("chn_worldwide")) {
    VoiceHistoryEntry entry;
    entry.id = id;
    entry.channel = channel;
    entry.callsign = callsign;
    entry.name = QStringLiteral("Kay");
    entry.time = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
    entry.frames = frames;
    entry.bitrate = bitrate;
    return entry;
}

} // namespace ostrel::test
