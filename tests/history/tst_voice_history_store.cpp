/*
 * Tests VoiceHistory against real files, from recording through restart, pruning and export to
 * replay. A recording starts when synchronize() reports a station being heard, grows with
 * append(), and ends when a default VoiceHistorySync follows. Time inside the store comes from the
 * rig's clock, which moves only when a test advances it, while file work finishes asynchronously.
 * A test therefore advances the clock first and then waits for the returned task or polls with
 * QTRY before looking at entries or the directory. Tests share no state, because each builds its
 * own HistoryRig.
 */
#include "app/voice/wav_header.h"
#include "bridge/voice_history_channel.h"
#include "tests/history/history_rig.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>

#include <tuple>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Real milliseconds, unlike the times given to rig.clock. It is only the upper bound of a poll, so
// a passing test does not wait this long.
constexpr int kWaitMs = 10000;

// Directories are listed too, so a leftover export folder fails a comparison just as a leftover
// file does. The sort puts ids, which start with a digit, ahead of "index.json", and expected
// lists rely on that order.
QStringList filesIn(const QString &directory) {
    QStringList names = QDir(directory).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A missing file, invalid JSON and a root that is not an array all give an empty array, so a size
// of 0 does not tell these cases apart.
QJsonArray indexOn(const QString &directory) {
    QFile index(directory + QStringLiteral("/index.json"));
    if (!index.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(index.readAll()).array();
}

// Keeps the order of the list, so comparing two results also checks the sorting.
QStringList idsOf(const VoiceHistoryEntries &entries) {
    QStringList ids;
    for (const VoiceHistoryEntry &entry : entries)
        ids << entry.id;
    return ids;
}

// The live state while a station is heard in a channel.
VoiceHistorySync receivingFrom(const QString &station,
                               const QString &channelId = QStringLiteral("chn_worldwide")) {
    // pressActive keeps its default, which makes this a received transmission and not one of our
    // own.
    VoiceHistorySync sync;
    sync.active = true;
    sync.station = station;
    sync.channelId = channelId;
    sync.receiving = true;
    return sync;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row.
class TestVoiceHistoryStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsEachTransmissionAsOneFile() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        const VoiceHistoryEntry first = rig.record(QStringLiteral("W1OST"), 120, true);
        const VoiceHistoryEntry second = rig.record(QStringLiteral("W1OST"), 30, true);

        // Two presses of the same station are two recordings.
        QCOMPARE(store.entries().size(), 2);
        QVERIFY(first.id != second.id);
        QCOMPARE(first.frames, 120);
        QCOMPARE(first.bitrate, 16000);
        QVERIFY(first.outgoing);
        QCOMPARE(first.callsign, QStringLiteral("W1OST"));
        // At 16000 bit/s a 20 ms frame takes 320 bits, or 40 bytes, and the file starts with a
        // 4-byte tag: 120 × 40 + 4 = 4804 bytes.
        QCOMPARE(QFileInfo(rig.file(first.fileName())).size(), 120 * 40 + 4);
        QFile file(rig.file(first.fileName()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(4), QByteArray("OSV2"));
        // Stored bytes are whole file sizes, tags included: 4804 + 1204 = 6008. The part count is
        // back at 0 because both recordings are finished.
        QCOMPARE(store.storedBytes(), first.sizeBytes() + second.sizeBytes());
        QCOMPARE(store.partBytes(), 0);
        // entriesFor() lists a channel's newest recording first, while entries() and the index
        // keep the order of recording.
        QCOMPARE(idsOf(store.entriesFor(QStringLiteral("chn_worldwide"))),
                 (QStringList{second.id, first.id}));
        QVERIFY(store.entriesFor(QStringLiteral("chn_other")).isEmpty());

        // The index on disk is what a restart reads back.
        const QJsonArray index = indexOn(rig.accountDirectory());
        QCOMPARE(index.size(), 2);
        QCOMPARE(VoiceHistoryEntry::fromJson(index.at(0).toObject()), first);
        QCOMPARE(filesIn(rig.accountDirectory()),
                 (QStringList{first.fileName(), second.fileName(), QStringLiteral("index.json")}));
        // Closing and opening on the same directory stands for a restart, so everything compared
        // below has been read back from disk.
        rig.close();
        VoiceHistory &reopened = rig.open();
        QCOMPARE(reopened.entries(), (VoiceHistoryEntries{first, second}));
        QVERIFY(reopened.error().isNull());
    }

    void unsupportedBitrateRecordsAtTwelveKilobits() {
        HistoryRig rig;
        rig.open();
        const VoiceHistoryEntry entry =
            rig.record(QStringLiteral("K2TALK"), 20, false, "chn_worldwide", 32000);
        // The requested 32000 is replaced, not refused. A 20 ms frame at 12000 bit/s takes 30
        // bytes, which gives 20 × 30 + 4 = 604 bytes.
        QCOMPARE(entry.bitrate, 12000);
        QCOMPARE(QFileInfo(rig.file(entry.fileName())).size(), 20 * 30 + 4);
    }

    void framesOfAnOddLengthDiscardTheRecording() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        VoiceHistorySync sync = receivingFrom(QStringLiteral("K2TALK"));
        store.synchronize(sync);
        store.append(toneFrames(5, 700), 16000);
        rig.clock.advance(200);
        // Waits until part of the recording is on disk. Without this the bad append could come
        // before any file exists, and the removal of the part file would not be tested.
        QTRY_VERIFY_WITH_TIMEOUT(store.partBytes() > 0, kWaitMs);
        // A frame is 1920 bytes of PCM, so 1000 bytes cannot be a whole number of frames. The
        // error is set within the call itself, with no wait.
        store.append(QByteArray(1000, '\0'), 16000);
        QCOMPARE(store.error(), VoiceHistory::unavailableText());
        // These frames are well formed and the station is still being heard, yet they must not
        // revive the discarded recording or start a new one.
        store.append(toneFrames(5, 700), 16000);
        waitTask(store.flush());
        QVERIFY(store.entries().isEmpty());
        QCOMPARE(store.partBytes(), 0);
        QCOMPARE(filesIn(rig.accountDirectory()), QStringList{QStringLiteral("index.json")});
    }

    void waitingFramesAreBoundedAndDropsCounted() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        VoiceHistorySync sync = receivingFrom(QStringLiteral("K2TALK"));
        store.synchronize(sync);
        // Nothing is encoded until the batch timer fires: 64 frames wait at most.
        store.append(toneFrames(60, 700), 16000);
        // 60 + 5 would pass the limit of 64, so the whole append is dropped, not just the one
        // frame too many. The next four still fit and bring the queue to exactly 64.
        store.append(toneFrames(5, 700), 16000);
        QCOMPARE(store.counters().droppedFrames, 5);
        store.append(toneFrames(4, 700), 16000);
        // Fires the batch timer once, so all 64 frames are encoded as a single batch. The default
        // sync after it ends the recording and lets the entry appear.
        rig.clock.advance(VoiceHistory::kBatchMs);
        store.synchronize(VoiceHistorySync{});
        QTRY_COMPARE_WITH_TIMEOUT(store.entries().size(), 1, kWaitMs);
        QCOMPARE(store.entries().first().frames, 64);
        QCOMPARE(store.counters().batches, 1);
    }

    void recordingSwitchIsStoredPerAccount() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        waitTask(store.setRecordingEnabled(false));
        VoiceHistorySync sync = receivingFrom(QStringLiteral("K2TALK"));
        store.synchronize(sync);
        store.append(toneFrames(10, 700), 16000);
        rig.clock.advance(200);
        waitTask(store.flush());
        QVERIFY(store.entries().isEmpty());
        waitTask(store.setStorageLimitMb(128));
        // The refused value leaves the earlier 128 in place. The speed of 3.0 below is ignored in
        // the same way and 1.25 stays.
        waitTask(store.setStorageLimitMb(100)); // not one of the choices
        store.setSpeed(1.25);
        store.setSpeed(3.0);
        rig.close();
        VoiceHistory &reopened = rig.open();
        QVERIFY(!reopened.recordingEnabled());
        QCOMPARE(reopened.storageLimitMb(), 128);
        QCOMPARE(reopened.speed(), 1.25);
        // Another account starts with recording on and a limit of 64, but it sees the same speed:
        // the switch and the limit belong to the account, while the speed is shared.
        rig.accountId = QStringLiteral("another");
        VoiceHistory &other = rig.open();
        QVERIFY(other.recordingEnabled());
        QCOMPARE(other.storageLimitMb(), 64);
        QCOMPARE(other.speed(), 1.25);
    }

    // A process killed while recording leaves a ".part" file and maybe an index
    // that names a file of the wrong size; whatever the index holds, start-up
    // keeps the good entries, drops the rest and deletes the leftovers.
    void restartKeepsGoodEntriesOnly_data() {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QStringList>("kept");

        // These two entries must match the ones the test writes to disk in id and frame count, or
        // the rows would lose them for a reason they do not mean to test.
        const VoiceHistoryEntry good =
            test::makeEntry(QStringLiteral("1700000000000000_1"), 1'700'000'000'000, 10);
        const VoiceHistoryEntry other =
            test::makeEntry(QStringLiteral("1700000001000000_2"), 1'700'000'001'000, 12);
        const QByteArray goodJson = QJsonDocument(good.toJson()).toJson(QJsonDocument::Compact);
        const QByteArray otherJson = QJsonDocument(other.toJson()).toJson(QJsonDocument::Compact);
        // Puts the extra element between the two good entries, so a row also shows that reading
        // goes on after a bad one.
        const auto with = [&](const QByteArray &extra) {
            return "[" + goodJson + "," + extra + "," + otherJson + "]";
        };
        // The default id has a 10-frame file on disk, so a row is not rejected just because its
        // file is absent. The key goes in after the id, which lets the "bad id" row replace the id
        // itself.
        const auto patched = [&](const char *key, const QJsonValue &value,
                                 const QString &id = QStringLiteral("1700000000500000_9")) {
            QJsonObject object = good.toJson();
            object.insert(QStringLiteral("id"), id);
            object.insert(QLatin1StringView(key), value);
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        const QStringList both{good.id, other.id};

        QTest::newRow("intact") << with("null") << both;
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        // The cut falls 15 bytes into the second entry, since the bracket, two commas and the
        // braces use the other 5. The first entry is complete, but the array never closes, so
        // nothing is kept.
        QTest::newRow("truncated") << with("{}").left(goodJson.size() + 20) << QStringList{};
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage") << QStringList{};
        QTest::newRow("an object") << QByteArray("{\"id\":\"1_1\"}") << QStringList{};
        QTest::newRow("not objects") << with("1,\"x\",[],true") << both;
        // An id becomes part of a file name, so one with a path in it would point outside the
        // account directory.
        QTest::newRow("bad id") << with(patched("id", "../1700000000500000_9")) << both;
        QTest::newRow("frames 0") << with(patched("frames", 0)) << both;
        QTest::newRow("frames too many") << with(patched("frames", 90001)) << both;
        // The text "10" equals the true frame count, so only its type can be the reason to drop
        // the entry.
        QTest::newRow("frames text") << with(patched("frames", "10")) << both;
        QTest::newRow("bitrate unknown") << with(patched("bitrate", 8000)) << both;
        // A default QJsonValue is null, so the key is present but holds no number.
        QTest::newRow("time missing") << with(patched("time", QJsonValue())) << both;
        // The channel is an acceptable value here. What is wrong is the id, for which the test
        // writes no file.
        QTest::newRow("file missing")
            << with(patched("channel", "chn_x", QStringLiteral("1700000000600000_8"))) << both;
        // The first entry appears twice with one file behind it, and it must be kept once.
        QTest::newRow("duplicate id") << with(goodJson) << both;
        QTest::newRow("short file") << with(patched("frames", 11)) << both;
    }
    void restartKeepsGoodEntriesOnly() {
        QFETCH(QByteArray, index);
        QFETCH(QStringList, kept);
        HistoryRig rig;
        const QString dir = rig.accountDirectory();
        // One encoded frame at 24000 bit/s takes 60 bytes, so a 10-frame file has 604 bytes. An
        // entry that claims 11 frames would need 664.
        const QByteArray packet = silencePacket(24000);
        const VoiceHistoryEntry good =
            test::makeEntry(QStringLiteral("1700000000000000_1"), 1'700'000'000'000, 10);
        const VoiceHistoryEntry other =
            test::makeEntry(QStringLiteral("1700000001000000_2"), 1'700'000'001'000, 12);
        writeRecording(dir, good, packet);
        writeRecording(dir, other, packet);
        // The entry the "short file" row names as 11 frames: its file holds only 10.
        writeRecording(dir, test::makeEntry(QStringLiteral("1700000000500000_9"), 0, 10), packet);
        // Leftovers of a killed process.
        writeRecording(dir, test::makeEntry(QStringLiteral("1700000002000000_3"), 0, 5), packet);
        QFile::rename(dir + QStringLiteral("/1700000002000000_3.osvh"),
                      dir + QStringLiteral("/1700000002000000_3.part"));
        // Opening for writing creates an empty file, and the temporary QFile closes it again at
        // the end of the statement.
        QFile(dir + QStringLiteral("/replay_4.wav")).open(QIODevice::WriteOnly);
        QFile(dir + QStringLiteral("/index.tmp")).open(QIODevice::WriteOnly);
        // The nested folder means that clean-up has to delete the export directory with its
        // contents, not just an empty one.
        QDir().mkpath(dir + QStringLiteral("/export_1700000000000000/inner"));
        QFile index_(dir + QStringLiteral("/index.json"));
        QVERIFY(index_.open(QIODevice::WriteOnly));
        index_.write(index);
        // Closing flushes the bytes, which must be on disk before the store opens and reads the
        // index.
        index_.close();

        VoiceHistory &store = rig.open();
        QCOMPARE(idsOf(store.entries()), kept);
        // A damaged index is repaired quietly and does not count as an error to show.
        QVERIFY(store.error().isNull());
        qint64 bytes = 0;
        QStringList expectedFiles{QStringLiteral("index.json")};
        for (const VoiceHistoryEntry &entry : store.entries()) {
            bytes += entry.sizeBytes();
            expectedFiles << entry.fileName();
        }
        expectedFiles.sort();
        QCOMPARE(store.storedBytes(), bytes);
        // A recording without a kept entry is deleted as well. In the rows that keep nothing, the
        // files of the two good entries go too and only the index remains.
        QCOMPARE(filesIn(dir), expectedFiles);
        // The index written at start-up holds exactly what was kept.
        QCOMPARE(indexOn(dir).size(), kept.size());
    }

    void pruneRemovesOldestFirstButNeverALockedRecording() {
        HistoryRig rig;
        const QString dir = rig.accountDirectory();
        const QByteArray packet = silencePacket(24000);
        // 17 recordings of about 1 MiB, listed in an order that is not their age.
        constexpr int kFrames = 17476; // × 60 + 4 = 1 048 564 bytes
        VoiceHistoryEntries entries;
        for (int i = 0; i < 17; ++i) {
            const int age = (i * 7) % 17; // a permutation of 0..16
            entries << test::makeEntry(QStringLiteral("17000000%1000000_%2").arg(age + 10).arg(i),
                                       1'700'000'000'000 + age * 1000, kFrames);
            writeRecording(dir, entries.last(), packet);
        }
        // The index lists the files out of age order, so a store that pruned by position would
        // remove the wrong ones.
        writeIndex(dir, entries);
        VoiceHistoryEntries byAge = entries;
        // Sorts with the store's own comparison, so the expected order cannot differ from the one
        // used for pruning.
        std::sort(byAge.begin(), byAge.end(), VoiceHistoryEntry::olderThan);
        const VoiceHistoryEntry oldest = byAge.at(0);
        const VoiceHistoryEntry second = byAge.at(1);

        VoiceHistory &store = rig.open();
        QCOMPARE(store.entries().size(), 17);
        // What each notification saw: the limit, whether the oldest is still there, whether over budget.
        QList<std::tuple<int, bool, bool>> seen;
        connect(&store, &VoiceHistory::changed, this, [&] {
            seen << std::make_tuple(store.storageLimitMb(), store.entry(oldest.id).has_value(),
                                    store.storedBytes() + store.partBytes() > store.storageLimitBytes());
        });

        // A batch being encoded holds the queue, so the limit change and the
        // export's copy queue up behind it: the limit comes first and finds the
        // oldest locked.
        store.synchronize(receivingFrom(QStringLiteral("K2TALK"), QStringLiteral("chn_other")));
        store.append(toneFrames(10, 700), 16000);
        rig.clock.advance(200);
        // A QCoro task runs at once up to its first suspension, so calling both functions before
        // waiting on either fixes their order in the queue. Waiting here would let the limit
        // finish before the export locks anything.
        QCoro::Task<> limit = store.setStorageLimitMb(16);
        rig.savePath = rig.base.filePath(QStringLiteral("saved.wav"));
        QCoro::Task<bool> saving = store.saveRecordings({oldest});
        QVERIFY(store.isExporting());
        waitTask(std::move(limit));
        // At some notification the new limit held, the store was over budget and the oldest was
        // still present, so pruning passed over the locked recording.
        QVERIFY(seen.contains(std::make_tuple(16, true, true)));

        // Once copied it is unlocked, and the budget takes the oldest first (the
        // recording in progress counts too).
        QVERIFY(waitTask(std::move(saving)));
        QVERIFY(!store.entry(oldest.id));
        const qsizetype removed = 17 - store.entries().size();
        // Sixteen of these files take 16 777 024 bytes, just 192 below 16 MiB. The ten frames in
        // progress need 10 × 40 + 4 = 404 bytes, so counting them costs a second file. Either
        // number of removals is accepted.
        QVERIFY(removed >= 1 && removed <= 2);
        VoiceHistoryEntries remaining = store.entries();
        std::sort(remaining.begin(), remaining.end(), VoiceHistoryEntry::olderThan);
        // What remains must be the age order minus its first entries, which rules out a gap left
        // by removing a newer recording before an older one.
        QCOMPARE(idsOf(remaining), idsOf(byAge.mid(removed)));
        QVERIFY(store.storedBytes() + store.partBytes() <= store.storageLimitBytes());
        QVERIFY(!QFile::exists(rig.file(oldest.fileName())));
        // The export is decoded audio: a 44-byte WAV header and 1920 bytes of PCM for each 20 ms
        // frame, whatever the stored bitrate was.
        QCOMPARE(QFileInfo(*rig.savePath).size(), 44 + qint64(kFrames) * 1920);
        QVERIFY(!QDir(dir).entryList({QStringLiteral("export_*")}, QDir::Dirs).size());
    }

    void exportWritesRecordingsOldestFirstIntoOneWav() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        const VoiceHistoryEntry a = rig.record(QStringLiteral("W1/OST"), 30, true);
        rig.clock.advance(5000);
        const VoiceHistoryEntry b = rig.record(QStringLiteral("K2TALK"), 20);
        rig.clock.advance(5000);
        const VoiceHistoryEntry c = rig.record(QStringLiteral("K2TALK"), 10);

        rig.savePath = rig.base.filePath(QStringLiteral("all.wav"));
        // The entries are handed over newest first. All three share one header: 30 + 20 + 10 = 60
        // frames, or 44 + 115 200 bytes.
        QVERIFY(waitTask(store.saveRecordings({c, b, a})));
        // The rig notes a name each time a save location is asked for, so one name means one
        // question for the whole export.
        QCOMPARE(rig.suggestedNames.size(), 1);
        // The clock stands still unless advanced, so the time in the name can be worked out here
        // after the save.
        QCOMPARE(rig.suggestedNames.last(),
                 QStringLiteral("Ostrel_voice_%1.wav").arg(rig.clock.nowMs() * 1000));
        QFile wav(*rig.savePath);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        QCOMPARE(bytes.size(), 44 + 60 * 1920);
        QCOMPARE(bytes.left(44), pcm16WavHeader(60 * 1920));

        // One recording is named after its callsign, made safe for a file name.
        rig.savePath = rig.base.filePath(QStringLiteral("one.wav"));
        QVERIFY(waitTask(store.saveRecordings({a})));
        QCOMPARE(rig.suggestedNames.last(), QStringLiteral("W1_OST_%1.wav").arg(rig.clock.nowMs() * 1000));
        QCOMPARE(QFileInfo(*rig.savePath).size(), 44 + 30 * 1920);

        // A cancelled dialog saves nothing and is no error.
        rig.savePath.reset();
        QVERIFY(!waitTask(store.saveRecordings({a})));
        QVERIFY(store.error().isNull());
        QVERIFY(!store.isExporting());
        // An entry the store no longer has is skipped; nothing left, nothing saved.
        waitTask(store.deleteEntry(a));
        rig.savePath = rig.base.filePath(QStringLiteral("gone.wav"));
        // The unchanged count shows that the user is not even asked for a location when no
        // recording is left to save.
        const int dialogs = int(rig.suggestedNames.size());
        QVERIFY(!waitTask(store.saveRecordings({a})));
        QCOMPARE(rig.suggestedNames.size(), dialogs);
        QVERIFY(!QFile::exists(*rig.savePath));
        QCOMPARE(QDir(rig.accountDirectory()).entryList({QStringLiteral("export_*")}, QDir::Dirs),
                 QStringList{});
    }

    void deletingThePlayingEntryStopsIt() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        const VoiceHistoryEntry entry = rig.record(QStringLiteral("K2TALK"), 100);
        // Review has to be on before play(), which is refused without it.
        store.setReviewing(true);
        QCOMPARE(rig.reviewCalls, QList<bool>{true});
        store.play(entry);
        // play() only starts the loading. Automatic push-to-talk is already inhibited in this
        // phase, before any sound is heard.
        QVERIFY(store.isLoading());
        QVERIFY(store.inhibitsAutomaticPtt());
        QTRY_VERIFY_WITH_TIMEOUT(store.isPlaying(), kWaitMs);
        QCOMPARE(store.selectedId(), entry.id);
        // Replay goes through a temporary WAV in the account directory, which must disappear
        // together with the deleted recording.
        const QStringList replays = QDir(rig.accountDirectory()).entryList({QStringLiteral("replay_*.wav")});
        QCOMPARE(replays.size(), 1);
        // Counted beforehand because earlier steps may have stopped playback too. Only a higher
        // number afterwards shows that the deletion did it.
        const int stopsBefore = rig.host->count(bridge::AudioMethod::stopPlayback());

        waitTask(store.deleteEntry(entry));
        QVERIFY(!store.isPlaying());
        QVERIFY(store.selectedId().isEmpty());
        QCOMPARE(store.positionMs(), 0);
        QVERIFY(store.entries().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(rig.host->count(bridge::AudioMethod::stopPlayback()) > stopsBefore, kWaitMs);
        // Polled, not checked at once, because the replay file may go a little after the entry
        // does.
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(rig.accountDirectory()), QStringList{QStringLiteral("index.json")},
                                  kWaitMs);
        // The player sends nothing more.
        const qsizetype frames = rig.host->frames.size();
        // 500 ms is the length of 25 frames, so a player that was still running would have sent
        // something by then.
        rig.clock.advance(500);
        settle();
        QCOMPARE(rig.host->frames.size(), frames);
        QVERIFY(store.error().isNull());
    }

    void positionFollowsSpeedAndSeek() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        const VoiceHistoryEntry entry = rig.record(QStringLiteral("K2TALK"), 250); // 5 s
        store.setReviewing(true);
        store.setSpeed(2.0);
        store.play(entry);
        QTRY_VERIFY_WITH_TIMEOUT(store.isPlaying(), kWaitMs);
        settle();
        // Polled every 250 ms: one second of the clip player's clock is two of the recording.
        rig.play(1000);
        // 1000 ms at double speed is 2000 ms of the recording. The tolerance of 40 ms is two
        // frames.
        QVERIFY2(qAbs(store.positionMs() - 2000) <= 40, qPrintable(QString::number(store.positionMs())));

        store.setSpeed(1.0);
        settle();
        store.seek(3000);
        // The new position shows at once, before the player has reacted to the seek.
        QCOMPARE(store.positionMs(), 3000);
        rig.play(1000);
        QVERIFY2(qAbs(store.positionMs() - 4000) <= 40, qPrintable(QString::number(store.positionMs())));
        // Seeking is clamped to the recording.
        store.seek(60000);
        // 250 frames of 20 ms make 5000 ms, so a seek to 60000 lands at the end.
        QCOMPARE(store.positionMs(), 5000);

        // Pausing keeps the position, and playing the entry again resumes there.
        store.seek(1000);
        settle();
        // play() on the entry that is already playing pauses it, and the same call further down
        // resumes it.
        store.play(entry);
        QVERIFY(!store.isPlaying());
        QCOMPARE(store.positionMs(), 1000);
        QVERIFY(store.inhibitsAutomaticPtt());
        // The inhibition outlasts the pause by this time and then ends by itself, with no other
        // call to the store.
        rig.clock.advance(VoiceHistory::kInhibitAfterPauseMs);
        QVERIFY(!store.inhibitsAutomaticPtt());
        store.play(entry);
        QTRY_VERIFY_WITH_TIMEOUT(store.isPlaying(), kWaitMs);
        // The position moves on when it is polled, so the clock advances by exactly one interval:
        // 1000 + 250 = 1250.
        rig.play(VoiceHistory::kPollMs);
        QVERIFY2(qAbs(store.positionMs() - 1250) <= 40, qPrintable(QString::number(store.positionMs())));
    }

    void autoPlayContinuesWithTheNextRecordingThenStops() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        const VoiceHistoryEntry first = rig.record(QStringLiteral("K2TALK"), 10);
        rig.clock.advance(1000);
        const VoiceHistoryEntry second = rig.record(QStringLiteral("W1OST"), 10, true);
        // The newest recording of all, but in another channel. It must not count as the successor
        // of the second one.
        rig.record(QStringLiteral("N3ELSE"), 10, false, QStringLiteral("chn_other"));
        // A step of 1 looks for a newer recording in the same channel and -1 for an older one.
        QVERIFY(store.hasAdjacent(first, 1));
        QVERIFY(!store.hasAdjacent(first, -1));
        QVERIFY(!store.hasAdjacent(second, 1));
        store.setReviewing(true);
        store.play(first);
        QTRY_VERIFY_WITH_TIMEOUT(store.isPlaying(), kWaitMs);
        // Ten frames last 200 ms, while the loop allows 50 × 20 ms = 1 s. The bound turns a replay
        // that never moves on into a failed comparison instead of an endless loop.
        for (int i = 0; i < 50 && store.selectedId() == first.id; ++i)
            rig.play(20);
        QCOMPARE(store.selectedId(), second.id);
        QTRY_VERIFY_WITH_TIMEOUT(store.isPlaying(), kWaitMs);
        for (int i = 0; i < 50 && store.isPlaying(); ++i)
            rig.play(20);
        // The channel's last recording ends the replay at position 0.
        QVERIFY(!store.isPlaying());
        // The last entry stays selected when the replay ends, unlike after a deletion, which
        // clears the selection.
        QCOMPARE(store.selectedId(), second.id);
        QCOMPARE(store.positionMs(), 0);
    }

    void liveTrafficPausesAndRefusesReplay() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        const VoiceHistoryEntry entry = rig.record(QStringLiteral("K2TALK"), 50);
        // Not reviewing: refused.
        store.play(entry);
        // A refused play() never enters the loading state, so it can be checked straight after the
        // call.
        QVERIFY(!store.isLoading());
        store.setReviewing(true);
        store.play(entry);
        QTRY_VERIFY_WITH_TIMEOUT(store.isPlaying(), kWaitMs);
        VoiceHistorySync pressing;
        pressing.pressActive = true;
        store.synchronize(pressing);
        // The press pauses the replay inside synchronize(), with no need to wait.
        QVERIFY(!store.isPlaying());
        QVERIFY(store.playbackBlocked());
        store.play(entry);
        QVERIFY(!store.isLoading());
        // Clears the press first, so the next refusal can come only from the busy external audio.
        store.synchronize(VoiceHistorySync{});
        store.setExternalAudioBusy(true);
        store.play(entry);
        QVERIFY(!store.isLoading());
        store.setExternalAudioBusy(false);
        // Received audio blocks only outside review.
        VoiceHistorySync hearing;
        hearing.receiving = true;
        store.synchronize(hearing);
        QVERIFY(!store.playbackBlocked());
        // The reception is still on, so leaving review is enough to turn the block on without
        // another synchronize().
        store.setReviewing(false);
        QVERIFY(store.playbackBlocked());
        QCOMPARE(rig.reviewCalls, (QList<bool>{true, false}));
    }

    // A session whose clock starts where an earlier one's did never gives a
    // new recording the id, and so the file, of a stored one.
    void aRestartedClockDoesNotReuseAStoredId() {
        HistoryRig rig;
        rig.open();
        const qint64 start = rig.clock.nowMs();
        const VoiceHistoryEntry first = rig.record(QStringLiteral("W1OST"), 30);
        rig.close();
        // The difference is negative and sets the wall clock back to where the first session
        // began, so both recordings start from the same time.
        rig.clock.stepWallClock(start - rig.clock.nowMs());
        VoiceHistory &reopened = rig.open();
        const VoiceHistoryEntry second = rig.record(QStringLiteral("K2TALK"), 12);
        QVERIFY(second.id != first.id);
        QCOMPARE(reopened.entries(), (VoiceHistoryEntries{first, second}));
        // The lengths differ, 30 frames against 12, so a file overwritten by the other recording
        // would show a wrong size.
        for (const VoiceHistoryEntry &entry : {first, second})
            QCOMPARE(QFileInfo(rig.file(entry.fileName())).size(), entry.sizeBytes());
    }

    void damagedRecordingCannotBePlayed() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        const VoiceHistoryEntry entry = rig.record(QStringLiteral("K2TALK"), 20);
        QFile file(rig.file(entry.fileName()));
        // ReadWrite keeps the contents, whereas WriteOnly would truncate the file. Only the 4-byte
        // tag changes, so the size still fits the entry and the damage must be found from the tag.
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write("OSV1");
        file.close();
        store.setReviewing(true);
        store.play(entry);
        QTRY_VERIFY_WITH_TIMEOUT(!store.isLoading(), kWaitMs);
        QVERIFY(!store.isPlaying());
        QCOMPARE(store.error(), VoiceHistory::unavailableText());
        QVERIFY(QDir(rig.accountDirectory()).entryList({QStringLiteral("replay_*")}).isEmpty());
    }

    void closeFinishesTheRecordingInProgress() {
        HistoryRig rig;
        VoiceHistory &store = rig.open();
        QSignalSpy changes(&store, &VoiceHistory::changed);
        VoiceHistorySync sync = receivingFrom(QStringLiteral("K2TALK"));
        store.synchronize(sync);
        // The clock is not advanced after this, so the batch timer has not fired and close()
        // itself has to encode the seven waiting frames.
        store.append(toneFrames(7, 700), 16000);
        waitTask(store.close());
        const int notified = int(changes.size());
        // A closed store ignores further calls: the sync and the frames cause no notification, and
        // the reopened store still has seven frames.
        store.synchronize(VoiceHistorySync{});
        store.append(toneFrames(7, 700), 16000);
        QCOMPARE(changes.size(), notified);
        rig.store.reset();
        VoiceHistory &reopened = rig.open();
        QCOMPARE(reopened.entries().size(), 1);
        QCOMPARE(reopened.entries().first().frames, 7);
    }

    void unavailableDirectoryIsReportedOnce() {
        HistoryRig rig;
        // Set up by hand, because this channel must have no base directory. The store and the
        // channel hold plain pointers to the rig's clock, so the rig is declared first and
        // outlives both.
        DesktopHistoryChannel::Environment channel;
        channel.clock = &rig.clock;
        channel.baseDirectory = [] { return std::optional<QString>(); };
        VoiceHistory::Environment environment;
        environment.accountId = rig.accountId;
        environment.clock = &rig.clock;
        environment.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
        VoiceHistory store(std::move(environment));
        waitTask(store.ready());
        QCOMPARE(store.error(), VoiceHistory::unavailableText());
        // Asks the channel directly, since the store reports only its general text and the exact
        // code and message are visible just here.
        const bridge::MethodResult result =
            waitTask(store.channel()->call(bridge::VoiceHistoryMethod::directory()));
        QCOMPARE(result.code(), bridge::VoiceHistoryError::unavailable());
        QCOMPARE(result.message(), QStringLiteral("Windows application data is unavailable."));
        waitTask(store.close());
    }
};

// The guiless main creates a QCoreApplication, which supplies the event loop the tasks and timers
// need. The moc include follows because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestVoiceHistoryStore)
#include "tst_voice_history_store.moc"
