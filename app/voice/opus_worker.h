#pragma once

#include "app/core/clock.h"
#include "app/voice/native_opus.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <array>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

namespace ostrel {

class OpusWorkerThread;
struct OpusMailbox;

// Too many requests are waiting for the worker; the request was not sent.
class OpusBacklogException : public std::exception {
public:
    const char *what() const noexcept override { return "Opus worker backlog is full"; }
};

// The worker answered with an error, or is closed ("Opus worker closed").
class OpusWorkerError : public std::runtime_error {
public:
    explicit OpusWorkerError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// No answer in time: 2 s for a request, 3 s for the worker to come up.
class OpusTimeoutException : public std::runtime_error {
public:
    explicit OpusTimeoutException(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Caller side of a background Opus codec: one thread with its own encoder and
// decoder, driven by numbered requests. Requests are handled one at a time in
// the order sent, so codec state follows the stream; replies come back through
// the event loop, never from inside the call that sent the request.
class OpusWorker : public QObject {
    Q_OBJECT
public:
    enum class Operation { Encode, Decode, EncodeHistory, DecodeHistory, Conceal };

    static constexpr int maxPending = 64;
    static constexpr int requestTimeoutMs = 2000;
    static constexpr int startTimeoutMs = 3000;
    static constexpr int defaultBitrate = NativeOpus::defaultBitrate;
    static constexpr int maxHistoryFrames = 64;
    static constexpr int maxHistoryPackets = 50;

    // Runs exactly once with the result bytes or the error (OpusWorkerError,
    // OpusTimeoutException), from the event loop. It must not throw.
    using Completion = std::function<void(QByteArray result, std::exception_ptr error)>;

    // Opens libopus (`library` empty: the platform's), starts the worker, waits
    // up to 3 s for it and runs a self-test. Throws OpusLibraryError,
    // OpusTimeoutException or OpusWorkerError; nothing is left running then.
    static QCoro::Task<std::unique_ptr<OpusWorker>> start(Clock &clock = Clock::system(),
                                                          QString library = QString());
    ~OpusWorker() override;

    // One 1920-byte frame to one packet; `reset` starts a new stream.
    QCoro::Task<QByteArray> encode(QByteArray pcm, bool reset, int bitrate = defaultBitrate);
    // One packet to one 1920-byte frame; `reset` starts a new stream.
    QCoro::Task<QByteArray> decode(QByteArray packet, bool reset);
    // Up to 64 whole frames at constant bitrate; the packets concatenated.
    QCoro::Task<QByteArray> encodeHistory(QByteArray pcm, int bitrate, bool reset);
    // Up to 50 packets of `packetSize` bytes; their frames concatenated.
    QCoro::Task<QByteArray> decodeHistory(QByteArray packets, int packetSize, bool reset);
    // The generic request; for "decodeHistory" `bitrate` carries the packet size.
    QCoro::Task<QByteArray> request(Operation operation, QByteArray data, bool reset,
                                    int bitrate = defaultBitrate, bool recording = false);

    // The same request without a coroutine frame: returns its id, and `done`
    // runs later. Throws at once, with nothing sent, OpusWorkerError("Opus worker
    // closed") once closed and OpusBacklogException with 64 requests pending.
    int post(Operation operation, const QByteArray &data, bool reset, int bitrate, bool recording,
             Completion done);

    // Ends the worker and fails every pending request; idempotent.
    void close();

    bool isClosed() const { return _closed; }
    // Requests sent and not yet answered, including timed-out ones whose late
    // reply has not arrived.
    int pendingCount() const { return _pendingCount; }

protected:
    void customEvent(QEvent *event) override;

private:
    struct Pending {
        int id = 0; // 0: free slot
        qint64 deadline = 0;
        Completion done; // empty once failed by the time-out
    };
    class Reply;

    OpusWorker(Clock &clock, const NativeOpus::Symbols &symbols);

    QCoro::Task<> _waitReady();
    void _drainReplies();
    void _onReady();
    void _onStartTimeout();
    void _onRequestTimeout();
    void _armTimeout(qint64 now);
    Pending *_findPending(int id);

    Clock &_clock;
    std::shared_ptr<OpusMailbox> _mailbox;
    std::unique_ptr<OpusWorkerThread> _thread;
    ClockTimer *_startTimer = nullptr;
    ClockTimer *_timeoutTimer = nullptr;
    std::array<Pending, maxPending> _pending;
    int _pendingCount = 0;
    int _nextId = 0;
    bool _ready = false;
    bool _closed = false;
    Reply *_readyWaiter = nullptr;
};

} // namespace ostrel
