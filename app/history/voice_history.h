#pragma once

#include "app/core/clock.h"
#include "app/core/latch.h"
#include "app/core/storage_queue.h"
#include "app/history/voice_history_entry.h"
#include "app/live/live_gateway_services.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QSettings;

namespace ostrel {

class DesktopHistoryChannel;
class LiveGateway;
class OpusWorker;

// The voice history of one signed-in account: cuts live audio into one
// recording per transmission, encodes it in the background into constant-
// bitrate Opus files with an index, keeps the account's storage budget by
// deleting the oldest recordings, and plays recordings back through the
// history channel's clip player. Every change announces itself with changed().
class VoiceHistory : public QObject, public LiveVoiceHistory {
    Q_OBJECT
public:
    static constexpr int kBatchMs = 200;
    static constexpr int kPollMs = 250;
    static constexpr int kMaxWaitingFrames = 64;
    static constexpr int kInhibitAfterPauseMs = 1000;
    static constexpr int kDefaultLimitMb = 64;
    static constexpr double kDefaultSpeed = 1.0;

    using CodecStarter = std::function<QCoro::Task<std::unique_ptr<OpusWorker>>()>;

    struct Environment {
        QString accountId;
        // Told when the history panel starts (true) or stops (false) reviewing.
        std::function<void(bool reviewing)> onReviewing;
        // The device-wide preference store; without one the defaults stay and nothing is stored.
        QSettings *preferences = nullptr;
        Clock *clock = nullptr;
        // The history channel; the store owns it.
        std::unique_ptr<DesktopHistoryChannel> channel;
        // Starts a codec worker (the store's own, and one per export). Default: OpusWorker::start.
        CodecStarter startCodec;
    };

    explicit VoiceHistory(Environment environment, QObject *parent = nullptr);
    ~VoiceHistory() override;

    // The store of a signed-in gateway's session, or null (signed out, or a gateway built without one).
    static VoiceHistory *of(const LiveGateway &gateway);

    DesktopHistoryChannel *channel() const { return _channel.get(); }
    // Released once the store has loaded its index (or failed to).
    QCoro::Task<> ready() const;

    // LiveVoiceHistory
    void synchronize(const VoiceHistorySync &state) override;
    void append(const QByteArray &pcm, int bitrate) override;
    bool isReviewing() const override { return _reviewing; }
    void pause() override;
    void setIdentificationBusy(bool busy) override { setExternalAudioBusy(busy); }
    bool isPlaybackActive() const override { return _playing || _loading; }
    // Ends the current recording; completes once it is stored or discarded.
    QCoro::Task<> flush() override;
    QCoro::Task<> close() override;

    // The channel's recordings, newest first.
    VoiceHistoryEntries entriesFor(const QString &channel) const;
    const VoiceHistoryEntries &entries() const { return _entries; }
    std::optional<VoiceHistoryEntry> entry(const QString &id) const;

    // Plays the entry, or pauses it when it is the one playing. Refused while
    // playback is blocked or the panel is not reviewing.
    void play(const VoiceHistoryEntry &entry);
    // Pause keeps the position; stop also rewinds it.
    void stop();
    void seek(int ms);
    void setSpeed(double speed);
    void setAutoPlay(bool autoPlay);
    bool hasAdjacent(const VoiceHistoryEntry &entry, int step) const;
    // Stops and plays the neighbour in time within the channel (+1 newer, -1 older).
    void adjacent(const VoiceHistoryEntry &entry, int step);

    QCoro::Task<> setRecordingEnabled(bool enabled);
    QCoro::Task<> setStorageLimitMb(int mb);
    // Removes a recording; stops it first when it is selected.
    QCoro::Task<> deleteEntry(VoiceHistoryEntry entry);
    // Exports the recordings as one WAV the user saves; true when a file was saved.
    QCoro::Task<bool> saveRecordings(VoiceHistoryEntries entries);

    void setReviewing(bool reviewing);
    void setExternalAudioBusy(bool busy);
    // True while a recording plays or loads and for a second after a pause.
    bool inhibitsAutomaticPtt() const override;

    // What the panel shows.
    const QString &selectedId() const { return _selectedId; }
    int positionMs() const { return _positionMs; }
    bool isPlaying() const { return _playing; }
    bool isLoading() const { return _loading; }
    bool isExporting() const { return _exporting; }
    double speed() const { return _speed; }
    bool autoPlay() const { return _autoPlay; }
    bool recordingEnabled() const { return _recordingEnabled; }
    int storageLimitMb() const { return _limitMb; }
    qint64 storageLimitBytes() const { return qint64(_limitMb) * 1048576; }
    qint64 storedBytes() const { return _storedBytes; }
    qint64 partBytes() const { return _partBytes; }
    qint64 remainingBytes() const;
    // The one user-facing failure text, or a null string.
    const QString &error() const { return _error; }
    bool externalAudioBusy() const { return _externalAudioBusy; }
    bool localActivity() const { return _localActivity; }
    bool receiving() const { return _receiving; }
    // Replay is paused by live traffic or identification audio.
    bool playbackBlocked() const {
        return _externalAudioBusy || _localActivity || (_receiving && !_reviewing);
    }
    bool isClosed() const { return _closed; }
    // The account directory; empty until ready, or when unavailable.
    const QString &directory() const { return _directory; }

    struct Counters {
        qint64 droppedFrames = 0;
        qint64 batches = 0;
        qint64 encodedFrames = 0;
        qint64 encodeMicros = 0;
        qint64 writeMicros = 0;
    };
    const Counters &counters() const { return _counters; }

    static const QList<double> &allowedSpeeds();
    static const QList<int> &allowedLimitsMb();
    static QString unavailableText();
    static QString recordingEnabledKey(const QString &accountId);
    static QString limitKey(const QString &accountId);
    static QString speedKey();
    // The account's folder name: its id as UTF-8 in URL-safe Base64 with padding.
    static QString accountFolderName(const QString &accountId);

Q_SIGNALS:
    void changed();

private:
    struct Recording;

    QCoro::Task<> _initialize();
    QCoro::Task<> _enqueue(std::function<QCoro::Task<>()> task);
    QString _newRecordingId();
    void _queueRecordingBatch();
    QCoro::Task<> _encodeBatch(std::shared_ptr<Recording> recording, QByteArray pcm, int frames);
    QCoro::Task<> _finish(std::shared_ptr<Recording> recording);
    QCoro::Task<> _applyStorageLimit(int mb);
    QCoro::Task<> _removeEntry(QString id);
    QCoro::Task<> _snapshotRecording(QString id, QString copy);
    QCoro::Task<> _pruneTask();
    void _prune();
    void _writeIndex();
    QCoro::Task<OpusWorker *> _codec();
    QCoro::Task<> _play(VoiceHistoryEntry entry, int token, int startMs);
    QCoro::Task<> _poll(int token);
    QCoro::Task<> _callSeek(int token, int ms);
    QCoro::Task<> _callSpeed(int token, double speed);
    QCoro::Task<bool> _runExport(VoiceHistoryEntries entries);
    bool _playRefused() const;
    std::optional<VoiceHistoryEntry> _neighbour(const VoiceHistoryEntry &entry, int step) const;
    void _pauseWith(const QString &error);
    void _setError(const QString &reason);
    void _storePreference(const QString &key, const QVariant &value, bool reportFailure);
    void _changed();

    QString _accountId;
    std::function<void(bool)> _onReviewing;
    QSettings *_preferences = nullptr;
    Clock &_clock;
    std::unique_ptr<DesktopHistoryChannel> _channel;
    CodecStarter _startCodec;
    std::unique_ptr<OpusWorker> _worker;
    std::optional<Latch> _workerStarting;

    StorageQueue _queue;
    Latch _ready;
    QString _directory;

    VoiceHistoryEntries _entries;
    // Each entry's index object as written last time, by id.
    QHash<QString, QByteArray> _encodedEntries;
    qint64 _storedBytes = 0;
    qint64 _partBytes = 0;
    std::shared_ptr<Recording> _recording;
    QString _recordingKey;
    int _idCounter = 0;
    ClockTimer *_batchTimer = nullptr;
    int _waitingFrames = 0;
    QSet<QString> _locked;

    QString _selectedId;
    int _positionMs = 0;
    bool _playing = false;
    bool _loading = false;
    bool _reviewing = false;
    bool _externalAudioBusy = false;
    bool _localActivity = false;
    bool _receiving = false;
    double _speed = kDefaultSpeed;
    bool _autoPlay = true;
    bool _recordingEnabled = true;
    int _limitMb = kDefaultLimitMb;
    int _playbackToken = 0;
    qint64 _lastPauseMs = -1;
    ClockTimer *_pollTimer = nullptr;
    QString _replayPath;
    bool _polling = false;
    int _runningPlays = 0;
    std::optional<Latch> _playsIdle;
    bool _exporting = false;
    std::optional<Latch> _exportIdle;
    QString _error;
    bool _closed = false;
    std::optional<Latch> _closeDone;
    Counters _counters;
};

} // namespace ostrel
