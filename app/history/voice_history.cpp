/*
 * Records one account's live voice into encoded files within a storage budget, replays them and
 * exports a selection as a WAV. synchronize() opens and ends recordings, append() buffers samples,
 * and a timer hands the buffers to a serial queue that also finishes, prunes and deletes, so these
 * tasks do not interleave. Playback runs outside that queue and is guarded by _playbackToken:
 * pause() advances it, and a coroutine holding an older token knows it is stale. Coroutines can
 * outlive the store, hence the QPointer checks after they resume. An empty _directory means that
 * there is no usable folder and disk work is skipped.
 */
#include "app/history/voice_history.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history_export.h"
#include "app/live/live_gateway.h"
#include "app/voice/opus_worker.h"
#include "app/voice/wav_header.h"
#include "bridge/voice_history_channel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ostrel {

using namespace Qt::StringLiterals;

using bridge::MethodResult;
using bridge::VoiceHistoryKey;
using bridge::VoiceHistoryMethod;

namespace {

// A play that a newer play, a pause or a refusal overtook.
struct PlaySuperseded {};

// A disk or codec step that failed; the reason goes to the log only.
class HistoryFailure : public std::runtime_error {
public:
    explicit HistoryFailure(const QString &reason) : std::runtime_error(reason.toStdString()) {}
};

// Rethrows the exception to find its type. The two history types are caught before std::exception
// so that their own reason() text is used.
QString reasonOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VoiceHistoryFormatError &e) {
        return e.reason();
    } catch (const VoiceHistoryExportError &e) {
        return e.reason();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"Unknown failure"_s;
    }
}

// Turns an error result into an exception, so that channel failures end in the same catch blocks
// as disk failures. The error code stands in when there is no message.
MethodResult expectSuccess(const MethodResult &result) {
    if (!result.isSuccess())
        throw HistoryFailure(result.message().isEmpty() ? result.code() : result.message());
    return result;
}

// Replaces `target` with `source` in one step, also when `target` exists.
void replaceFile(const QString &source, const QString &target) {
    // std::filesystem::rename replaces an existing target, which QFile::rename refuses to do.
    // Source and target sit in the same folder here, so no move between file systems is involved.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(source.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), error);
    if (error)
        throw HistoryFailure(u"Could not replace %1: %2"_s.arg(QFileInfo(target).fileName(),
                                                               QString::fromStdString(error.message())));
}

// Whether `data` went to the disk, not only to the process.
bool writeDurably(QFile &file, const QByteArray &data) {
    // flush() only hands the data to the operating system. On Unix, fdatasync then waits for the
    // device, so that the rename which follows cannot survive a power loss that the content did
    // not.
    if (file.write(data) != data.size() || !file.flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fdatasync(file.handle()) == 0;
#else
    return true;
#endif
}

// Coroutines are free functions taking their state by value: lambdas that are
// coroutines lose their parameters twice with this compiler.
QCoro::Task<> runWhenReady(QPointer<VoiceHistory> self, std::function<QCoro::Task<>()> task) {
    // Holds a queued task back until the index is loaded and skips it when the store is gone by
    // then. _initialize() runs outside the queue, so a task waiting here does not hold it up.
    if (!self)
        co_return;
    co_await self->ready();
    if (self)
        co_await task();
}

// The player is stopped before its file is removed, because Windows may refuse to delete a file
// that is still open.
QCoro::Task<> stopAndRemove(QPointer<DesktopHistoryChannel> channel, QString replay) {
    if (channel)
        co_await channel->call(VoiceHistoryMethod::stop());
    if (!replay.isEmpty())
        QFile::remove(replay);
}

QCoro::Task<> cancelExport(QPointer<DesktopHistoryChannel> channel) {
    if (channel)
        co_await channel->call(VoiceHistoryMethod::exportCancel());
}

// Throws when the channel is gone or refuses the data, so that the export stops at the first lost
// chunk.
QCoro::Task<> writeExportChunk(QPointer<DesktopHistoryChannel> channel, QByteArray pcm) {
    if (!channel)
        throw VoiceHistoryExportError(u"Export cancelled"_s);
    const MethodResult written = co_await channel->call(VoiceHistoryMethod::exportWrite(), pcm);
    expectSuccess(written);
}

// Reads through double so that numbers stored as text, such as "64", are accepted too. A missing
// value, other text or a fraction such as 64.5 returns 0 and leaves `found` false, which tells it
// apart from a stored 0.
qint64 readInteger(QSettings *settings, const QString &key, bool *found) {
    *found = false;
    const QVariant value = settings->value(key);
    if (!value.isValid())
        return 0;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || number != std::floor(number))
        return 0;
    *found = true;
    return qint64(number);
}

} // namespace

// The recording in progress.
struct VoiceHistory::Recording {
    QString id;
    QString channel;
    QString station;
    QString displayName;
    bool outgoing = false;
    QDateTime start;
    int bitrate = 0; // fixed by the first frame
    // Samples that no batch has taken yet; _queueRecordingBatch() empties it.
    QByteArray buffer;
    int bufferedFrames = 0;
    int queuedFrames = 0;
    int framesWritten = 0;
    // Includes the leading magic bytes. It equals this recording's share of _partBytes, which
    // _finish() subtracts again.
    qint64 bytesWritten = 0;
    int batches = 0;
    // Created by the first encoded batch, so a recording that never received a frame leaves no
    // file.
    std::unique_ptr<QFile> part;
    // Once set, append() and later batches ignore this recording and _finish() deletes its part
    // file.
    bool failed = false;
};

VoiceHistory::VoiceHistory(Environment environment, QObject *parent)
    : QObject(parent), _accountId(std::move(environment.accountId)),
      _onReviewing(std::move(environment.onReviewing)), _preferences(environment.preferences),
      _clock(environment.clock ? *environment.clock : Clock::system()),
      _channel(std::move(environment.channel)), _startCodec(std::move(environment.startCodec)) {
    // The default channel is given a clock but no audio host.
    if (!_channel) {
        DesktopHistoryChannel::Environment channelEnvironment;
        channelEnvironment.clock = &_clock;
        _channel = std::make_unique<DesktopHistoryChannel>(std::move(channelEnvironment));
    }
    if (!_startCodec)
        _startCodec = [] { return OpusWorker::start(Clock::system()); };
    _batchTimer = _clock.createSingleShot(this);
    connect(_batchTimer, &ClockTimer::timeout, this, [this] { _queueRecordingBatch(); });
    _pollTimer = _clock.createTimer(this);
    // A position call may take longer than the timer interval; _polling keeps a second one from
    // starting meanwhile.
    connect(_pollTimer, &ClockTimer::timeout, this, [this] {
        if (!_polling)
            runDetached(_poll(_playbackToken), "Polling history playback");
    });
    // Comes last because a QCoro task starts running at once, up to its first suspension, and
    // needs the members set above.
    runDetached(_initialize(), "Opening the voice history");
}

// Closes the open file without finishing the recording; call close() first to keep it. The next
// start deletes a .part file left behind.
VoiceHistory::~VoiceHistory() {
    _closed = true;
    if (_worker)
        _worker->close();
    if (_recording && _recording->part)
        _recording->part->close();
}

// Gives null both when the session has no voice history and when its history is another
// implementation.
VoiceHistory *VoiceHistory::of(const LiveGateway &gateway) {
    return dynamic_cast<VoiceHistory *>(gateway.session().voiceHistory());
}

QCoro::Task<> VoiceHistory::ready() const {
    return _ready.wait();
}

const QList<double> &VoiceHistory::allowedSpeeds() {
    static const QList<double> speeds{0.75, 1.0, 1.25, 1.5, 2.0};
    return speeds;
}

const QList<int> &VoiceHistory::allowedLimitsMb() {
    static const QList<int> limits{16, 32, 64, 128, 256, 512, 1024};
    return limits;
}

QString VoiceHistory::unavailableText() {
    return tr("Voice history is unavailable. Live audio is unaffected.");
}

QString VoiceHistory::recordingEnabledKey(const QString &accountId) {
    return u"voiceHistoryRecordingEnabled:"_s + accountId;
}

QString VoiceHistory::limitKey(const QString &accountId) {
    return u"voiceHistoryLimitMb:"_s + accountId;
}

QString VoiceHistory::speedKey() {
    return u"voiceHistorySpeed"_s;
}

// The URL-safe alphabet contains no "/", so an id with path characters still gives a single folder
// name. For example, "ab" becomes "YWI=", with the padding kept.
QString VoiceHistory::accountFolderName(const QString &accountId) {
    return QString::fromLatin1(accountId.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

// The recording in progress counts as used. The clamp gives 0 while usage is above the budget,
// which can happen when locked entries hold up pruning.
qint64 VoiceHistory::remainingBytes() const {
    const qint64 budget = storageLimitBytes();
    return std::clamp<qint64>(budget - _storedBytes - _partBytes, 0, budget);
}

// Keeps the store silent once closing has begun, even though queued work is still finishing.
void VoiceHistory::_changed() {
    if (!_closed)
        emit changed();
}

// Logs the precise reason and shows the user one general sentence.
void VoiceHistory::_setError(const QString &reason) {
    qCWarning(lcAudio) << "voice history:" << reason;
    _error = unavailableText();
    _changed();
}

// ---- Start-up ----

QCoro::Task<> VoiceHistory::_initialize() {
    QPointer<VoiceHistory> self(this);
    // Without an account there is no folder to open. The latch is still released, or everything
    // that waits for ready() would hang.
    if (_accountId.isEmpty()) {
        _ready.release();
        co_return;
    }
    if (_preferences) {
        bool found = false;
        const QVariant enabled = _preferences->value(recordingEnabledKey(_accountId));
        // Settings kept in a text format return booleans as strings, so "true" and "false" are
        // accepted as well. Anything else leaves the default in place.
        if (enabled.typeId() == QMetaType::Bool ||
            (enabled.typeId() == QMetaType::QString &&
             (enabled.toString() == u"true" || enabled.toString() == u"false")))
            _recordingEnabled = enabled.toBool();
        const qint64 limit = readInteger(_preferences, limitKey(_accountId), &found);
        // A stored limit that is not on the list is ignored instead of being rounded to a
        // neighbour.
        if (found && allowedLimitsMb().contains(int(limit)))
            _limitMb = int(limit);
        bool ok = false;
        const double speed = _preferences->value(speedKey()).toDouble(&ok);
        if (ok && allowedSpeeds().contains(speed))
            _speed = speed;
    }
    try {
        // Playback is stopped before the sweep below, which deletes leftover replay files from
        // this folder.
        co_await _channel->call(VoiceHistoryMethod::stop());
        const MethodResult base = co_await _channel->call(VoiceHistoryMethod::directory());
        if (!self)
            co_return;
        expectSuccess(base);
        const QString directory = base.value().toString() + QLatin1Char('/') + accountFolderName(_accountId);
        if (!QDir().mkpath(directory))
            throw HistoryFailure(u"Could not create the history folder"_s);
        QDir dir(directory);

        VoiceHistoryEntries kept;
        QSet<QString> keptIds;
        QFile index(dir.filePath(u"index.json"_s));
        if (index.exists()) {
            if (!index.open(QIODevice::ReadOnly))
                throw HistoryFailure(u"Could not read the history index"_s);
            // A damaged index keeps nothing; the recordings it named are strays then.
            const QJsonDocument document = QJsonDocument::fromJson(index.readAll());
            const QJsonArray array = document.array();
            for (const QJsonValue &value : array) {
                if (!value.isObject())
                    continue;
                try {
                    const VoiceHistoryEntry entry = VoiceHistoryEntry::fromJson(value.toObject());
                    const QFileInfo file(dir.filePath(entry.fileName()));
                    // An entry survives only if its id is new and its file has exactly the size
                    // that the entry implies. With duplicate ids the first one wins; a file that
                    // was cut short drops out of the index and is swept below.
                    if (keptIds.contains(entry.id) || !file.isFile() || file.size() != entry.sizeBytes())
                        continue;
                    kept.append(entry);
                    keptIds.insert(entry.id);
                } catch (const VoiceHistoryFormatError &) {
                }
            }
        }
        // Set only after the index was read. A failure before this point leaves it empty and turns
        // disk work off for the session.
        _directory = directory;
        _entries = kept;
        _storedBytes = 0;
        for (const VoiceHistoryEntry &entry : std::as_const(_entries))
            _storedBytes += entry.sizeBytes();
        // Applies the budget and rewrites the index, so entries dropped above are gone from it
        // before their files are deleted.
        _prune();

        // Export folders are temporary, so one that exists at start-up was left by an interrupted
        // export.
        for (const QFileInfo &info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (info.fileName().startsWith(u"export_"))
                QDir(info.filePath()).removeRecursively();
        }
        // Everything except the index and the kept recordings is a stray, including .part files,
        // replay WAVs and index.tmp.
        QSet<QString> wanted{u"index.json"_s};
        for (const VoiceHistoryEntry &entry : std::as_const(_entries))
            wanted.insert(entry.fileName());
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            // Throwing here reports an error, but the folder and entries are already set, so the
            // store keeps working.
            if (!wanted.contains(info.fileName()) && !QFile::remove(info.filePath()))
                throw HistoryFailure(u"Could not remove a stray history file"_s);
        }
    } catch (...) {
        if (!self)
            co_return;
        _setError(reasonOf(std::current_exception()));
    }
    // Released after a failure too, because queued tasks, plays and close() wait for it.
    _ready.release();
    _changed();
}

// ---- The serial task queue ----

QCoro::Task<> VoiceHistory::_enqueue(std::function<QCoro::Task<>()> task) {
    // Runs a task after those queued before it. Exceptions end here as the user-facing error, so
    // awaiting this tells the caller that the task is over, not that it succeeded.
    QPointer<VoiceHistory> self(this);
    std::function<QCoro::Task<>()> operation = [self, task = std::move(task)] {
        return runWhenReady(self, task);
    };
    try {
        co_await _queue.run<void>(std::move(operation));
    } catch (const StorageQueueStopped &) {
    } catch (...) {
        if (self)
            _setError(reasonOf(std::current_exception()));
    }
}

// ---- Recording ----

// An id no stored entry or file has: a clock that starts where an earlier
// session's did (restored from a backup, set back, a test's) must not make a
// new recording overwrite an old one's file.
QString VoiceHistory::_newRecordingId() {
    // At 5000 ms the stem is "5000000_" and the first id "5000000_1". The counter goes on rising
    // through the session, so two recordings begun in the same millisecond still differ.
    const QString stem = QString::number(_clock.nowMs() * 1000) + QLatin1Char('_');
    const QDir dir(_directory);
    for (;;) {
        const QString id = stem + QString::number(++_idCounter);
        const bool taken = std::any_of(_entries.cbegin(), _entries.cend(),
                                       [&](const VoiceHistoryEntry &e) { return e.id == id; });
        // The disk is checked too, because a part file has no entry yet. Without a folder only the
        // entries can clash.
        if (!taken &&
            (_directory.isEmpty() || (!dir.exists(id + u".osvh"_s) && !dir.exists(id + u".part"_s))))
            return id;
    }
}

// Takes the current radio state and may be called repeatedly with the same one. It pauses playback
// when the new state blocks it, and ends or starts a recording only when the identifying key
// changes.
void VoiceHistory::synchronize(const VoiceHistorySync &state) {
    if (_closed)
        return;
    // Remembered before the flags change, so that listeners are told when only the blocking
    // changed.
    const bool wasBlocked = playbackBlocked();
    _localActivity = state.pressActive;
    _receiving = state.receiving;
    if (playbackBlocked() && (_playing || _loading))
        pause();

    // An empty key means that nothing is to be recorded. Otherwise it looks like "7|A1|false|r5",
    // and a change in channel, station, direction or request starts a new recording. The display
    // name is not part of it, so a changed name alone does not split a recording.
    QString key;
    if (_recordingEnabled && state.active && !state.channelId.isEmpty() && !state.station.isEmpty()) {
        key = state.channelId + QLatin1Char('|') + state.station + QLatin1Char('|') +
              (state.transmitting ? u"true"_s : u"false"_s) + QLatin1Char('|') + state.requestId;
    }
    if (key == _recordingKey) {
        if (wasBlocked != playbackBlocked())
            _changed();
        return;
    }
    _recordingKey = key;
    _batchTimer->stop();
    if (_recording) {
        // The remaining samples must be queued before the finish task, since the queue keeps this
        // order and _finish() closes the file.
        _queueRecordingBatch();
        // The task holds the shared pointer, so the recording lives on after the member has been
        // emptied for the next one.
        std::shared_ptr<Recording> previous = std::exchange(_recording, nullptr);
        runDetached(_enqueue([this, previous] { return _finish(previous); }), "Finishing a recording");
    }
    if (!key.isEmpty()) {
        auto recording = std::make_shared<Recording>();
        recording->id = _newRecordingId();
        recording->channel = state.channelId;
        recording->station = state.station;
        recording->displayName = state.displayName;
        recording->outgoing = state.transmitting;
        recording->start = QDateTime::fromMSecsSinceEpoch(_clock.nowMs(), Qt::UTC);
        _recording = recording;
    }
    _changed();
}

// Adds whole PCM frames to the current recording without touching the disk. Samples are ignored
// when no recording is open, recording is off, the recording has failed or the store is closed.
void VoiceHistory::append(const QByteArray &pcm, int bitrate) {
    if (_closed || !_recordingEnabled || !_recording || _recording->failed || pcm.isEmpty())
        return;
    Recording &recording = *_recording;
    // An unsupported bitrate falls back to 12000. Later calls cannot change the value, because a
    // file has one packet size throughout.
    if (recording.bitrate == 0)
        recording.bitrate = (bitrate == 12000 || bitrate == 16000 || bitrate == 24000) ? bitrate : 12000;
    // A partial frame would shift all samples after it, so the recording is given up instead of
    // padded.
    if (pcm.size() % VoiceHistoryEntry::kFrameBytes != 0) {
        recording.failed = true;
        _setError(u"Voice frames of %1 bytes"_s.arg(pcm.size()));
        return;
    }
    const int frames = int(pcm.size() / VoiceHistoryEntry::kFrameBytes);
    // _waitingFrames also counts batches that are queued but not yet encoded, so a slow disk or
    // codec cannot make memory grow without end. A call that would pass the limit is dropped
    // whole. With a limit of 100 and 95 waiting, 6 new frames are dropped while 5 are taken.
    if (_waitingFrames + frames > kMaxWaitingFrames) {
        _counters.droppedFrames += frames;
        return;
    }
    // Handing over a batch leaves an empty buffer behind, so the room is reserved again for each
    // batch instead of growing with every append.
    if (recording.buffer.capacity() < kMaxWaitingFrames * VoiceHistoryEntry::kFrameBytes)
        recording.buffer.reserve(kMaxWaitingFrames * VoiceHistoryEntry::kFrameBytes);
    recording.buffer.append(pcm);
    recording.bufferedFrames += frames;
    _waitingFrames += frames;
    // The first append of a batch starts the timer and later ones do not restart it, so steady
    // speech cannot postpone the write.
    if (!_batchTimer->isActive())
        _batchTimer->start(kBatchMs);
}

// Moves the buffered samples into a queued encode task. _waitingFrames stays as it is, since the
// frames are still in memory until _encodeBatch() ends.
void VoiceHistory::_queueRecordingBatch() {
    if (!_recording || _recording->bufferedFrames == 0)
        return;
    std::shared_ptr<Recording> recording = _recording;
    QByteArray pcm = std::exchange(recording->buffer, QByteArray());
    const int frames = recording->bufferedFrames;
    recording->bufferedFrames = 0;
    recording->queuedFrames += frames;
    runDetached(_enqueue([this, recording, pcm, frames] { return _encodeBatch(recording, pcm, frames); }),
                "Writing a recording batch");
}

// Encodes one batch and appends it to the part file. A failure marks the recording as failed
// instead of throwing, so the batches queued behind it return early and _finish() discards the
// file.
QCoro::Task<> VoiceHistory::_encodeBatch(std::shared_ptr<Recording> recording, QByteArray pcm, int frames) {
    QPointer<VoiceHistory> self(this);
    // The frames leave the waiting count however the batch ends.
    struct Release {
        QPointer<VoiceHistory> self;
        int frames;
        ~Release() {
            if (self)
                self->_waitingFrames -= frames;
        }
    } release{self, frames};

    // Returning here still runs the guard above, so skipped frames do not use up the waiting limit
    // for good.
    if (_directory.isEmpty() || recording->failed)
        co_return;
    try {
        if (recording->framesWritten + frames > VoiceHistoryEntry::kMaxFrames)
            throw HistoryFailure(u"Recording longer than 30 minutes"_s);
        // The measured encoding time includes starting the codec when this batch is the first to
        // need it.
        QElapsedTimer timer;
        timer.start();
        OpusWorker *codec = co_await _codec();
        if (!self)
            co_return;
        const QByteArray packets =
            co_await codec->encodeHistory(pcm, recording->bitrate, recording->batches == 0);
        if (!self)
            co_return;
        const qint64 encodeNs = timer.nsecsElapsed();
        ++recording->batches;
        const int packetBytes = VoiceHistoryEntry::packetBytesFor(recording->bitrate);
        // Packets have a fixed size and no length prefix, so a wrong total would make the whole
        // file unreadable for _play().
        if (packets.size() != qsizetype(frames) * packetBytes)
            throw HistoryFailure(u"Invalid recording packet"_s);
        if (!recording->part) {
            auto part = std::make_unique<QFile>(QDir(_directory).filePath(recording->id + u".part"_s));
            if (!part->open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw HistoryFailure(u"Could not open a recording: "_s + part->errorString());
            recording->part = std::move(part);
            // The magic depends on the bitrate, and _play() compares it with the entry before
            // decoding.
            const QByteArray magic = VoiceHistoryEntry::magicFor(recording->bitrate);
            if (recording->part->write(magic) != magic.size())
                throw HistoryFailure(u"Could not write a recording"_s);
            recording->bytesWritten += magic.size();
            _partBytes += magic.size();
        }
        if (recording->part->write(packets) != packets.size() || !recording->part->flush())
            throw HistoryFailure(u"Could not write a recording: "_s + recording->part->errorString());
        const int before = recording->framesWritten;
        recording->framesWritten += frames;
        recording->bytesWritten += packets.size();
        _partBytes += packets.size();
        ++_counters.batches;
        _counters.encodedFrames += frames;
        _counters.encodeMicros += encodeNs / 1000;
        _counters.writeMicros += (timer.nsecsElapsed() - encodeNs) / 1000;
        // The growing recording takes part in the budget, so older entries make room while it is
        // still running.
        if (_storedBytes + _partBytes > storageLimitBytes()) {
            _prune();
            _changed();
        } else if (before / 50 != recording->framesWritten / 50) {
            // Announces progress only when a multiple of 50 frames is crossed: going from 48 to 55
            // does (0 against 1), going from 55 to 60 does not.
            _changed();
        }
    } catch (...) {
        if (!self)
            co_return;
        recording->failed = true;
        _setError(reasonOf(std::current_exception()));
    }
}

// Turns a part file into a stored entry. It runs in the queue behind the recording's last batch,
// so the frame count is final here.
QCoro::Task<> VoiceHistory::_finish(std::shared_ptr<Recording> recording) {
    // The bytes leave _partBytes before the entry adds its size to _storedBytes, or they would be
    // counted twice. The file is closed first because Windows may not rename an open one.
    if (recording->part) {
        recording->part->close();
        _partBytes -= recording->bytesWritten;
    }
    const QString partPath = QDir(_directory).filePath(recording->id + u".part"_s);
    if (_directory.isEmpty())
        co_return;
    // A failed or empty recording is deleted instead of being stored in part.
    if (recording->failed || recording->framesWritten == 0) {
        QFile::remove(partPath);
        _changed();
        co_return;
    }
    VoiceHistoryEntry entry;
    entry.id = recording->id;
    entry.channel = recording->channel;
    entry.callsign = recording->station;
    entry.name = recording->displayName;
    entry.time = recording->start;
    entry.outgoing = recording->outgoing;
    entry.frames = recording->framesWritten;
    entry.bitrate = recording->bitrate;
    try {
        // The rename comes before the entry is added, so the index does not name a file that is
        // not there yet.
        replaceFile(partPath, QDir(_directory).filePath(entry.fileName()));
    } catch (...) {
        QFile::remove(partPath);
        _changed();
        throw;
    }
    _entries.append(entry);
    _storedBytes += entry.sizeBytes();
    // Also saves the new entry, because _prune() writes the index even when it removes nothing.
    _prune();
    _changed();
}

// Ends the current recording and waits until it is stored. Clearing the key lets the next
// synchronize() with the same state begin a new recording instead of seeing no change.
QCoro::Task<> VoiceHistory::flush() {
    _batchTimer->stop();
    _recordingKey.clear();
    if (!_recording)
        co_return;
    _queueRecordingBatch();
    std::shared_ptr<Recording> previous = std::exchange(_recording, nullptr);
    std::function<QCoro::Task<>()> finish = [this, previous] { return _finish(previous); };
    co_await _enqueue(std::move(finish));
}

// ---- Index and budget ----

void VoiceHistory::_prune() {
    if (_directory.isEmpty())
        return;
    // Works on a sorted copy, because the loop removes items from _entries. With a budget of 100,
    // 90 stored and 30 in progress, deleting an oldest entry of 25 leaves 95 and ends the loop.
    VoiceHistoryEntries oldestFirst = _entries;
    std::sort(oldestFirst.begin(), oldestFirst.end(), VoiceHistoryEntry::olderThan);
    const qint64 budget = storageLimitBytes();
    QDir dir(_directory);
    for (const VoiceHistoryEntry &entry : std::as_const(oldestFirst)) {
        if (_storedBytes + _partBytes <= budget)
            break;
        // Stops at a locked entry instead of skipping it, so newer recordings are not sacrificed
        // for an older one that is being exported. Usage may stay over budget until the lock is
        // gone and pruning runs again.
        if (_locked.contains(entry.id))
            break;
        if (entry.id == _selectedId) {
            // The selected recording is about to vanish, so its playback and position must not
            // outlast it.
            pause();
            _positionMs = 0;
            _selectedId.clear();
        }
        _entries.removeIf([&](const VoiceHistoryEntry &e) { return e.id == entry.id; });
        _storedBytes -= entry.sizeBytes();
        QFile::remove(dir.filePath(entry.fileName()));
    }
    // Runs in every case: callers rely on it to save entries they have just added or dropped.
    _writeIndex();
}

void VoiceHistory::_writeIndex() {
    // Entries never change once stored, so each one is encoded once and the
    // index is their concatenation.
    QHash<QString, QByteArray> encoded;
    encoded.reserve(_entries.size());
    // Two bytes for the brackets, then one more per entry for its comma.
    qsizetype size = 2;
    for (const VoiceHistoryEntry &entry : std::as_const(_entries)) {
        // Only entries without a cached text are encoded. The cache is replaced by the new table
        // below, which also forgets deleted entries.
        QByteArray json = _encodedEntries.value(entry.id);
        if (json.isEmpty())
            json = QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
        size += json.size() + 1;
        encoded.insert(entry.id, json);
    }
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append('[');
    for (const VoiceHistoryEntry &entry : std::as_const(_entries)) {
        if (bytes.size() > 1)
            bytes.append(',');
        bytes.append(encoded.value(entry.id));
    }
    bytes.append(']');
    _encodedEntries = std::move(encoded);
    QDir dir(_directory);
    // The index is written beside the old one and then moved over it, so an interruption leaves
    // either the old or the new list, not half of one.
    const QString temporary = dir.filePath(u"index.tmp"_s);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !writeDurably(file, bytes)) {
        file.close();
        QFile::remove(temporary);
        throw HistoryFailure(u"Could not write the history index: "_s + file.errorString());
    }
    file.close();
    replaceFile(temporary, dir.filePath(u"index.json"_s));
}

QCoro::Task<> VoiceHistory::setStorageLimitMb(int mb) {
    if (!allowedLimitsMb().contains(mb) || _closed)
        co_return;
    // Buffered samples go into the queue first, so they are written and counted before the new
    // limit prunes.
    _queueRecordingBatch();
    std::function<QCoro::Task<>()> apply = [this, mb] { return _applyStorageLimit(mb); };
    co_await _enqueue(std::move(apply));
}

QCoro::Task<> VoiceHistory::_applyStorageLimit(int mb) {
    if (_preferences) {
        _preferences->setValue(limitKey(_accountId), mb);
        _preferences->sync();
        // The preference is saved before the limit takes effect, so a failed save deletes no
        // recordings and the old limit stays.
        if (_preferences->status() != QSettings::NoError)
            throw HistoryFailure(u"Could not save recording storage limit"_s);
    }
    _limitMb = mb;
    _prune();
    _changed();
    co_return;
}

QCoro::Task<> VoiceHistory::setRecordingEnabled(bool enabled) {
    QPointer<VoiceHistory> self(this);
    // Loading reads the stored preference, so a choice made before it has finished would be
    // overwritten.
    co_await ready();
    if (!self || enabled == _recordingEnabled)
        co_return;
    _recordingEnabled = enabled;
    std::optional<QCoro::Task<>> flushing;
    // The flush starts running here, which detaches the recording before listeners are notified.
    // It is awaited only at the end, so the preference is stored without waiting for the disk
    // queue.
    if (!enabled)
        flushing.emplace(flush());
    _changed();
    _storePreference(recordingEnabledKey(_accountId), enabled, true);
    if (flushing)
        co_await *flushing;
}

void VoiceHistory::_storePreference(const QString &key, const QVariant &value, bool reportFailure) {
    if (!_preferences)
        return;
    _preferences->setValue(key, value);
    // Forces the write now, so that status() covers this value.
    _preferences->sync();
    if (reportFailure && _preferences->status() != QSettings::NoError)
        _setError(u"Could not save "_s + key);
}

QCoro::Task<> VoiceHistory::deleteEntry(VoiceHistoryEntry entry) {
    // The selection is cleared at once, while the file goes later in the queue; otherwise the
    // entry could still be resumed in between.
    if (entry.id == _selectedId) {
        pause();
        _selectedId.clear();
        _positionMs = 0;
        _changed();
    }
    const QString id = entry.id;
    std::function<QCoro::Task<>()> remove = [this, id] { return _removeEntry(id); };
    co_await _enqueue(std::move(remove));
}

QCoro::Task<> VoiceHistory::_removeEntry(QString id) {
    _entries.removeIf([&](const VoiceHistoryEntry &e) { return e.id == id; });
    // Summed afresh instead of subtracted, so deleting an id that is already gone cannot lower the
    // total twice.
    _storedBytes = 0;
    for (const VoiceHistoryEntry &e : std::as_const(_entries))
        _storedBytes += e.sizeBytes();
    if (!_directory.isEmpty()) {
        // The index goes first: after an interruption the file is just a stray that the next start
        // removes.
        _writeIndex();
        QFile::remove(QDir(_directory).filePath(id + u".osvh"_s));
    }
    _changed();
    co_return;
}

// ---- Queries ----

VoiceHistoryEntries VoiceHistory::entriesFor(const QString &channel) const {
    // Walks backwards, so the recordings stored last come first.
    VoiceHistoryEntries result;
    for (auto it = _entries.crbegin(); it != _entries.crend(); ++it) {
        if (it->channel == channel)
            result.append(*it);
    }
    return result;
}

std::optional<VoiceHistoryEntry> VoiceHistory::entry(const QString &id) const {
    for (const VoiceHistoryEntry &e : _entries) {
        if (e.id == id)
            return e;
    }
    return std::nullopt;
}

// Finds the entry `step` places away within the same channel, ordered from old to new: 1 is the
// next newer, -1 the next older. Among three entries, a step of 1 from index 2 gives 3, which is
// outside, so there is no result.
std::optional<VoiceHistoryEntry> VoiceHistory::_neighbour(const VoiceHistoryEntry &entry, int step) const {
    VoiceHistoryEntries channel;
    for (const VoiceHistoryEntry &e : _entries) {
        if (e.channel == entry.channel)
            channel.append(e);
    }
    std::sort(channel.begin(), channel.end(), VoiceHistoryEntry::olderThan);
    const auto at = std::find_if(channel.cbegin(), channel.cend(),
                                 [&](const VoiceHistoryEntry &e) { return e.id == entry.id; });
    if (at == channel.cend())
        return std::nullopt;
    const qsizetype index = (at - channel.cbegin()) + step;
    if (index < 0 || index >= channel.size())
        return std::nullopt;
    return channel.at(index);
}

bool VoiceHistory::hasAdjacent(const VoiceHistoryEntry &entry, int step) const {
    return _neighbour(entry, step).has_value();
}

// ---- Playback ----

bool VoiceHistory::_playRefused() const {
    return _closed || playbackBlocked() || !_reviewing;
}

// Still holds for a while after playback ends, measured on the monotonic clock so that a changed
// system time does not matter. A negative _lastPauseMs counts as no pause.
bool VoiceHistory::inhibitsAutomaticPtt() const {
    if (_playing || _loading)
        return true;
    return _lastPauseMs >= 0 && _clock.monotonicMs() - _lastPauseMs < kInhibitAfterPauseMs;
}

// Returns the worker shared by recording and replay, starting it on first use. Callers that arrive
// during a start wait for that one instead of launching another.
QCoro::Task<OpusWorker *> VoiceHistory::_codec() {
    QPointer<VoiceHistory> self(this);
    while (!_worker) {
        if (_workerStarting) {
            // Copied before waiting, because the member is reset by the caller that runs the
            // start.
            const Latch starting = *_workerStarting;
            co_await starting.wait();
            if (!self)
                throw HistoryFailure(u"The voice history closed"_s);
            if (!_worker && !_workerStarting)
                throw HistoryFailure(u"The history codec did not start"_s);
            continue;
        }
        const Latch starting;
        _workerStarting = starting;
        std::unique_ptr<OpusWorker> worker;
        std::exception_ptr failure;
        try {
            worker = co_await _startCodec();
        } catch (...) {
            // Kept for later so that the latch is released and the state reset before the failure
            // is passed on. The next call can then try again.
            failure = std::current_exception();
        }
        if (!self) {
            starting.release();
            throw HistoryFailure(u"The voice history closed"_s);
        }
        _workerStarting.reset();
        starting.release();
        if (failure)
            std::rethrow_exception(failure);
        if (!worker)
            throw HistoryFailure(u"The history codec did not start"_s);
        _worker = std::move(worker);
    }
    co_return _worker.get();
}

// Starts or resumes a recording, or pauses it when it is the one playing. The file work happens in
// _play(); here the state switches to loading at once.
void VoiceHistory::play(const VoiceHistoryEntry &requested) {
    if (_playRefused())
        return;
    if (requested.id == _selectedId && _playing) {
        pause();
        return;
    }
    // Looks the recording up again, because the caller's copy may describe one that has since been
    // deleted.
    const std::optional<VoiceHistoryEntry> stored = entry(requested.id);
    if (!stored)
        return;
    // Choosing the selected recording resumes it: paused at 4200 ms, it starts at 4200. Another
    // recording starts at 0.
    const int startMs = requested.id == _selectedId ? _positionMs : 0;
    pause();
    // Gives this play a number of its own, which _play() compares after each wait.
    const int token = ++_playbackToken;
    _selectedId = stored->id;
    _positionMs = startMs;
    _loading = true;
    _error = QString();
    _changed();
    // The latch covers overlapping plays: it is created when the count leaves 0 and released when
    // it returns there, and close() waits on it.
    if (_runningPlays++ == 0)
        _playsIdle.emplace();
    runDetached(_play(*stored, token, startMs), "Playing a recording");
}

// Decodes the recording into a temporary WAV and hands that to the player. It gives up after any
// wait during which it was paused, replaced or refused.
QCoro::Task<> VoiceHistory::_play(VoiceHistoryEntry entry, int token, int startMs) {
    QPointer<VoiceHistory> self(this);
    const auto current = [&] { return self && token == _playbackToken && !_playRefused(); };
    QString wavPath;
    bool kept = false;
    try {
        co_await ready();
        if (!current())
            throw PlaySuperseded();
        if (_directory.isEmpty())
            throw HistoryFailure(u"No history folder"_s);
        OpusWorker *codec = co_await _codec();
        if (!current())
            throw PlaySuperseded();

        QDir dir(_directory);
        QFile recording(dir.filePath(entry.fileName()));
        // Size and magic must match the index entry, since decoding with the wrong packet size
        // would give noise or run past the end.
        if (!recording.open(QIODevice::ReadOnly) || recording.size() != entry.sizeBytes() ||
            recording.read(VoiceHistoryEntry::kMagicBytes) != VoiceHistoryEntry::magicFor(entry.bitrate)) {
            qCWarning(lcAudio) << "voice history: recording" << entry.id << "has" << recording.size()
                               << "bytes where the index says" << entry.sizeBytes();
            throw VoiceHistoryFormatError(u"Damaged recording"_s);
        }

        // The token in the name keeps a play that is winding down from sharing a file with its
        // successor.
        wavPath = dir.filePath(u"replay_%1.wav"_s.arg(token));
        QFile wav(wavPath);
        if (!wav.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            wav.write(pcm16WavHeader(qint64(entry.frames) * VoiceHistoryEntry::kFrameBytes)) !=
                kWavHeaderBytes)
            throw HistoryFailure(u"Could not write the replay file"_s);
        const int packetBytes = entry.packetBytes();
        QByteArray packets;
        // Decodes in pieces to keep memory small. With pieces of 100 frames, a recording of 250 is
        // read as 100, 100 and 50.
        for (int done = 0; done < entry.frames;) {
            const int frames = std::min(kExportChunkFrames, entry.frames - done);
            packets.resize(qsizetype(frames) * packetBytes);
            if (recording.read(packets.data(), packets.size()) != packets.size()) {
                qCWarning(lcAudio) << "voice history: recording" << entry.id << "ends before frame" << done;
                throw VoiceHistoryFormatError(u"Damaged recording"_s);
            }
            const QByteArray pcm = co_await codec->decodeHistory(packets, packetBytes, done == 0);
            if (!current())
                throw PlaySuperseded();
            if (pcm.size() != qsizetype(frames) * VoiceHistoryEntry::kFrameBytes ||
                wav.write(pcm) != pcm.size())
                throw HistoryFailure(u"Could not write the replay file"_s);
            done += frames;
        }
        // Pushes the last buffered samples to disk before the player opens the file.
        wav.close();

        // From here on pause() also knows the file and deletes it after stopping the player.
        _replayPath = wavPath;
        kept = true;
        QVariantMap playArguments;
        playArguments.insert(VoiceHistoryKey::path(), wavPath);
        playArguments.insert(VoiceHistoryKey::positionMs(), startMs);
        playArguments.insert(VoiceHistoryKey::speed(), _speed);
        const MethodResult started = co_await _channel->call(VoiceHistoryMethod::play(), playArguments);
        if (!self)
            co_return;
        if (token != _playbackToken) {
            // Paused while the player started: it must not go on playing.
            co_await _channel->call(VoiceHistoryMethod::stop());
        } else {
            expectSuccess(started);
            _playing = true;
            _loading = false;
            _pollTimer->start(kPollMs);
            _changed();
        }
    } catch (const PlaySuperseded &) {
        // With the token unchanged, no newer play took over; playback was refused meanwhile, and
        // pause() clears the loading state.
        if (self && token == _playbackToken)
            pause();
    } catch (...) {
        if (self && token == _playbackToken)
            _pauseWith(reasonOf(std::current_exception()));
    }
    // The WAV stays only while this play is the one running. pause() may have removed it already,
    // which makes this second removal harmless.
    if (!wavPath.isEmpty() && (!kept || !self || token != _playbackToken || !_playing))
        QFile::remove(wavPath);
    if (self && --_runningPlays == 0 && _playsIdle)
        _playsIdle->release();
}

// Pausing first means that playback has already ended when listeners learn of the error.
void VoiceHistory::_pauseWith(const QString &reason) {
    pause();
    _setError(reason);
}

// Ends playback or loading but keeps the selection and position, so play() can resume. It also
// works when idle, where it simply makes older coroutines stale.
void VoiceHistory::pause() {
    // Only a real interruption starts the waiting time used by inhibitsAutomaticPtt().
    if (_playing || _loading)
        _lastPauseMs = _clock.monotonicMs();
    ++_playbackToken;
    _pollTimer->stop();
    _playing = false;
    _loading = false;
    // Taking the path out of the member leaves exactly one stop task responsible for the file.
    const QString replay = std::exchange(_replayPath, QString());
    runDetached(stopAndRemove(QPointer<DesktopHistoryChannel>(_channel.get()), replay),
                "Stopping history playback");
    _changed();
}

void VoiceHistory::stop() {
    pause();
    _positionMs = 0;
    _changed();
}

// Copies the player's position into the store and notices the end of a recording. The token is the
// one in force when the timer fired.
QCoro::Task<> VoiceHistory::_poll(int token) {
    QPointer<VoiceHistory> self(this);
    _polling = true;
    const MethodResult result = co_await _channel->call(VoiceHistoryMethod::position());
    if (!self)
        co_return;
    // Cleared before the token check; a stale answer that left it set would stop polling for later
    // plays.
    _polling = false;
    if (token != _playbackToken || _closed)
        co_return;
    if (!result.isSuccess()) {
        _pauseWith(result.message());
        co_return;
    }
    const QVariantMap position = result.value().toMap();
    _positionMs = position.value(VoiceHistoryKey::positionMs()).toInt();
    // The player has stopped by itself. The position returns to the start, while the selection
    // stays so that the next recording can be found from it.
    if (position.value(VoiceHistoryKey::playing()).toBool() != true) {
        pause();
        _positionMs = 0;
        const std::optional<VoiceHistoryEntry> finished = entry(_selectedId);
        // Goes on only after a recording that was played to its end, not after one that stopped
        // early.
        if (position.value(VoiceHistoryKey::completed()).toBool() && _autoPlay && !playbackBlocked() &&
            finished && hasAdjacent(*finished, 1)) {
            adjacent(*finished, 1);
            co_return;
        }
    }
    _changed();
}

// Without a neighbour nothing changes, and the current playback goes on. stop() resets the
// position before the new one starts.
void VoiceHistory::adjacent(const VoiceHistoryEntry &entry, int step) {
    const std::optional<VoiceHistoryEntry> next = _neighbour(entry, step);
    if (!next)
        return;
    stop();
    play(*next);
}

void VoiceHistory::seek(int ms) {
    const std::optional<VoiceHistoryEntry> selected = entry(_selectedId);
    if (!selected || _loading || playbackBlocked())
        return;
    // Limits the target to the recording: with a length of 8000 ms, a seek to 9000 ends up at
    // 8000. While paused only this value changes, and the next play() starts from it.
    _positionMs = int(std::clamp<qint64>(ms, 0, selected->durationMs()));
    if (_playing)
        runDetached(_callSeek(_playbackToken, _positionMs), "Seeking a recording");
    _changed();
}

QCoro::Task<> VoiceHistory::_callSeek(int token, int ms) {
    QPointer<VoiceHistory> self(this);
    QVariantMap arguments;
    arguments.insert(VoiceHistoryKey::positionMs(), ms);
    const MethodResult result = co_await _channel->call(VoiceHistoryMethod::seek(), arguments);
    // A refusal that belongs to an earlier playback must not pause the current one.
    if (self && token == _playbackToken && !result.isSuccess())
        _pauseWith(result.message());
}

// Ignores speeds that are not on the list. A recording that is still loading needs no call,
// because _play() reads _speed when it starts the player. A failed save is not reported, since the
// speed still applies for this session.
void VoiceHistory::setSpeed(double speed) {
    if (!allowedSpeeds().contains(speed))
        return;
    _speed = speed;
    _changed();
    if (_playing)
        runDetached(_callSpeed(_playbackToken, speed), "Changing the replay speed");
    _storePreference(speedKey(), speed, false);
}

QCoro::Task<> VoiceHistory::_callSpeed(int token, double speed) {
    QPointer<VoiceHistory> self(this);
    QVariantMap arguments;
    arguments.insert(VoiceHistoryKey::speed(), speed);
    const MethodResult result = co_await _channel->call(VoiceHistoryMethod::speed(), arguments);
    if (self && token == _playbackToken && !result.isSuccess())
        _pauseWith(result.message());
}

void VoiceHistory::setAutoPlay(bool autoPlay) {
    if (_autoPlay == autoPlay)
        return;
    _autoPlay = autoPlay;
    _changed();
}

void VoiceHistory::setReviewing(bool reviewing) {
    const bool changedFlag = reviewing != _reviewing;
    _reviewing = reviewing;
    // Leaving the review pauses even if the flag was already off, but the callback and the signal
    // follow only a real change.
    if (!reviewing)
        pause();
    if (changedFlag) {
        if (_onReviewing)
            _onReviewing(reviewing);
        _changed();
    }
}

void VoiceHistory::setExternalAudioBusy(bool busy) {
    if (_closed || busy == _externalAudioBusy)
        return;
    _externalAudioBusy = busy;
    // Other audio pauses playback when it begins; nothing resumes by itself when it ends.
    if (busy)
        pause();
    _changed();
}

// ---- Export ----

QCoro::Task<bool> VoiceHistory::saveRecordings(VoiceHistoryEntries entries) {
    // Only one export runs at a time. A second request is refused, not queued.
    if (_closed || _exporting || entries.isEmpty())
        co_return false;
    _exporting = true;
    _exportIdle.emplace();
    // Locked before the first wait, so pruning cannot delete a chosen recording before it has been
    // copied.
    for (const VoiceHistoryEntry &e : std::as_const(entries))
        _locked.insert(e.id);
    _changed();
    co_return co_await _runExport(std::move(entries));
}

// Copies the chosen recordings into a temporary folder, builds the WAV from the copies and then
// offers it for saving. Gives true only when the file was saved and the store still exists.
QCoro::Task<bool> VoiceHistory::_runExport(VoiceHistoryEntries entries) {
    QPointer<VoiceHistory> self(this);
    const Latch idle = *_exportIdle;
    bool saved = false;
    QString folder;
    std::unique_ptr<OpusWorker> codec;
    try {
        co_await ready();
        if (self && !_directory.isEmpty() && !_closed) {
            folder = QDir(_directory).filePath(u"export_"_s + QString::number(_clock.nowMs() * 1000));
            if (!QDir().mkpath(folder))
                throw HistoryFailure(u"Could not create the export folder"_s);
            QVariantList maps;
            QSet<QString> taken;
            for (const VoiceHistoryEntry &requested : std::as_const(entries)) {
                if (!self || _closed)
                    throw VoiceHistoryExportError(u"Export cancelled"_s);
                // Duplicates and recordings deleted since the request are left out; if none
                // remain, nothing is written and the answer is false.
                if (taken.contains(requested.id) || !entry(requested.id))
                    continue;
                taken.insert(requested.id);
                const QString copy = QDir(folder).filePath(requested.fileName());
                std::function<QCoro::Task<>()> snapshot = [this, id = requested.id, copy] {
                    return _snapshotRecording(id, copy);
                };
                // Uses the queue directly instead of _enqueue(), so a failure reaches the catch
                // below and ends the export.
                co_await _queue.run<void>(std::move(snapshot));
                if (!QFileInfo::exists(copy))
                    throw VoiceHistoryExportError(u"Could not snapshot recording"_s);
                // The copy is what gets exported, so the entry as the store has it now.
                const std::optional<VoiceHistoryEntry> now = entry(requested.id);
                QVariantMap map = (now ? *now : requested).toJson().toVariantMap();
                map.insert(u"path"_s, copy);
                maps.append(map);
            }
            if (!maps.isEmpty()) {
                const QString name = voiceHistoryExportFileName(maps, _clock.nowMs() * 1000);
                const QString output = QDir(folder).filePath(name);
                // The export has a worker of its own, so recording and replay can go on using the
                // shared one.
                codec = co_await _startCodec();
                if (!self)
                    co_return false;
                if (!codec)
                    throw HistoryFailure(u"The export codec did not start"_s);
                QVariantMap startArguments;
                startArguments.insert(VoiceHistoryKey::path(), output);
                expectSuccess(co_await _channel->call(VoiceHistoryMethod::exportStart(), startArguments));
                QPointer<DesktopHistoryChannel> channel(_channel.get());
                // Handed to the builder as a callback, so that closing the store can end a long
                // export early.
                std::function<bool()> cancelled = [self] { return !self || self->_closed; };
                std::function<QCoro::Task<>(QByteArray)> writer = [channel](QByteArray pcm) {
                    return writeExportChunk(channel, std::move(pcm));
                };
                co_await buildVoiceHistoryExport(std::move(cancelled), maps, *codec, std::move(writer));
                if (!self)
                    co_return false;
                expectSuccess(co_await _channel->call(VoiceHistoryMethod::exportFinish()));
                if (self && !_closed) {
                    QVariantMap exportArguments;
                    exportArguments.insert(VoiceHistoryKey::path(), output);
                    exportArguments.insert(VoiceHistoryKey::name(), name);
                    exportArguments.insert(VoiceHistoryKey::mime(), bridge::VoiceHistoryChannel::wavMime());
                    const MethodResult answer =
                        co_await _channel->call(VoiceHistoryMethod::exportFile(), exportArguments);
                    // A dismissed save dialog is a success that carries false, so it is not
                    // reported as an error.
                    saved = expectSuccess(answer).value().toBool();
                }
            }
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self) {
            _setError(reasonOf(failure));
            // A co_await is not allowed inside a catch block, so the cancellation runs detached.
            runDetached(cancelExport(QPointer<DesktopHistoryChannel>(_channel.get())),
                        "Cancelling an export");
        }
    }
    if (codec)
        codec->close();
    // Removes the copies and the built WAV together; the saved file lies elsewhere.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
    if (self) {
        // Drops locks left by recordings that were skipped or not reached. They may have held up
        // pruning, so another pass is queued.
        _locked.clear();
        std::function<QCoro::Task<>()> prune = [this] { return _pruneTask(); };
        runDetached(_enqueue(std::move(prune)), "Pruning after an export");
        _exporting = false;
        _changed();
    }
    idle.release();
    co_return saved && !self.isNull();
}

// Runs in the queue, so no deletion or pruning comes between the copy and the unlock. The caller
// detects a failed copy by the missing file. The lock ends here because the export needs only the
// copy from now on.
QCoro::Task<> VoiceHistory::_snapshotRecording(QString id, QString copy) {
    QFile::copy(QDir(_directory).filePath(id + u".osvh"_s), copy);
    _locked.remove(id);
    if (_storedBytes + _partBytes > storageLimitBytes())
        _prune();
    co_return;
}

QCoro::Task<> VoiceHistory::_pruneTask() {
    _prune();
    co_return;
}

// ---- Closing ----

QCoro::Task<> VoiceHistory::close() {
    QPointer<VoiceHistory> self(this);
    // A second caller waits for the first close instead of repeating the steps.
    if (_closeDone) {
        const Latch done = *_closeDone;
        co_await done.wait();
        co_return;
    }
    const Latch done;
    _closeDone = done;
    // Set before anything is awaited, so that new plays, samples and exports are refused while the
    // rest finishes.
    _closed = true;
    pause();
    // The order matters from here: the recording is finished first, then plays and exports end,
    // then the queue runs empty. The worker closes last, because queued batches and plays still
    // need it.
    co_await ready();
    if (self)
        co_await flush();
    if (self && _playsIdle) {
        const Latch plays = *_playsIdle;
        co_await plays.wait();
    }
    if (self && _exportIdle) {
        const Latch exporting = *_exportIdle;
        co_await exporting.wait();
    }
    if (self) {
        // Covers tasks queued by the steps above, such as the pruning after an export.
        const Latch queued = _queue.mark();
        co_await queued.wait();
    }
    if (self && _worker)
        _worker->close();
    done.release();
}

} // namespace ostrel
