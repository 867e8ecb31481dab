/*
 * Runs the codec on a thread of its own and gives its results back on the caller's thread. A post
 * records the completion in a table of pending slots and puts the request in the shared mailbox;
 * the thread answers in order and posts an event, and draining the replies matches them to slots
 * by id. Timers fail requests that take too long, and closing fails those still waiting.
 * Completions may close or destroy the worker, so the code after each one checks for that or
 * touches no member.
 */
#include "app/voice/opus_worker.h"

#include "app/core/logging.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QVarLengthArray>
#include <QWaitCondition>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

// Both threads use this type; the static local registers it once, whichever thread asks first.
QEvent::Type repliesWaitingEvent() {
    static const int type = QEvent::registerEventType();
    return QEvent::Type(type);
}

QString closedText() {
    return QStringLiteral("Opus worker closed");
}

// 6000 is a valid live bitrate but is not accepted for recordings.
bool isRecordingBitrate(int bitrate) {
    return bitrate == 12000 || bitrate == 16000 || bitrate == 24000;
}

// These are the bytes of a 20 ms packet at a constant 6000, 12000, 16000 and 24000 bit/s: bitrate
// / 400.
bool isHistoryPacketSize(int size) {
    return size == 15 || size == 30 || size == 40 || size == 60;
}

} // namespace

// For DecodeHistory the `bitrate` field carries the packet size in bytes.
struct OpusRequest {
    int id = 0;
    OpusWorker::Operation operation = OpusWorker::Operation::Decode;
    QByteArray data;
    bool reset = false;
    int bitrate = OpusWorker::defaultBitrate;
    bool recording = false;
};

struct OpusReply {
    int id = 0;
    QByteArray bytes;
    QString error; // null on success
};

// The only thing both sides touch: two message queues under one lock. Requests
// and replies are handed over whole; neither side ever reaches into the other.
struct OpusMailbox {
    QMutex mutex;
    QWaitCondition wake;
    QList<OpusRequest> requests;
    QList<OpusReply> replies;
    // Receives one event per burst of replies; cleared at close, so nothing is
    // posted to a caller that is going away.
    QObject *caller = nullptr;
    bool readyAnnounced = false;
    bool replyPosted = false;
    bool closed = false;
    // Caller thread only: the emptied reply list, kept for its capacity.
    QList<OpusReply> spare;

    // With the mutex held.
    void notifyCaller() {
        // One event is enough until the caller drains the list, however many replies join it
        // meanwhile.
        if (replyPosted || !caller)
            return;
        replyPosted = true;
        QCoreApplication::postEvent(caller, new QEvent(repliesWaitingEvent()));
    }
};

// The background side: owns the codec and answers requests in arrival order.
class OpusWorkerThread final : public QThread {
public:
    OpusWorkerThread(const NativeOpus::Symbols &symbols, std::shared_ptr<OpusMailbox> mailbox)
        : _symbols(symbols), _mailbox(std::move(mailbox)) {}

protected:
    void run() override;

private:
    static QString handle(NativeOpus &opus, const OpusRequest &request, QByteArray &out);

    const NativeOpus::Symbols _symbols;
    const std::shared_ptr<OpusMailbox> _mailbox;
};

void OpusWorkerThread::run() {
    // The codec lives on this thread's stack, so it is created, used and destroyed by the one
    // thread.
    NativeOpus opus(_symbols);
    QList<OpusRequest> batch;
    batch.reserve(OpusWorker::maxPending);
    {
        QMutexLocker lock(&_mailbox->mutex);
        if (_mailbox->closed)
            return;
        // Readiness travels by the same event as replies, with the reply list still empty.
        _mailbox->readyAnnounced = true;
        _mailbox->notifyCaller();
    }
    for (;;) {
        {
            QMutexLocker lock(&_mailbox->mutex);
            // The loop guards against spurious wake-ups; closing also ends the wait.
            while (_mailbox->requests.isEmpty() && !_mailbox->closed)
                _mailbox->wake.wait(&_mailbox->mutex);
            if (_mailbox->closed)
                return;
            // Taking the whole queue by swap keeps the lock short and hands the emptied list back
            // for new requests.
            batch.swap(_mailbox->requests);
        }
        for (const OpusRequest &request : std::as_const(batch)) {
            OpusReply reply{request.id, {}, {}};
            // The codec runs without the lock, so the caller can go on posting during a slow
            // operation.
            reply.error = handle(opus, request, reply.bytes);
            // A history batch may fail midway with some output already written; a failed request
            // returns none of it.
            if (!reply.error.isNull())
                reply.bytes = QByteArray();
            QMutexLocker lock(&_mailbox->mutex);
            // Closing drops this reply and the rest of the batch; their completions are failed on
            // the caller's side.
            if (_mailbox->closed)
                return;
            _mailbox->replies.append(std::move(reply));
            _mailbox->notifyCaller();
        }
        batch.clear();
    }
}

QString OpusWorkerThread::handle(NativeOpus &opus, const OpusRequest &request, QByteArray &out) {
    const QByteArrayView data(request.data);
    switch (request.operation) {
    case OpusWorker::Operation::EncodeHistory: {
        const qsizetype frame = NativeOpus::frameBytes;
        // The batch must be whole frames, at least one and at most `maxHistoryFrames`.
        if (data.isEmpty() || data.size() % frame != 0 ||
            data.size() > frame * OpusWorker::maxHistoryFrames || !isRecordingBitrate(request.bitrate))
            return QStringLiteral("Invalid recording PCM batch");
        // Ten frames at 16000 bit/s need 10 * 40 = 400 bytes.
        out.reserve(data.size() / frame * (request.bitrate / 400));
        // Reset applies to the first frame alone; resetting at each one would break the stream
        // into separate pieces.
        for (qsizetype at = 0; at < data.size(); at += frame) {
            const QString error = opus.convert(true, data.sliced(at, frame), request.reset && at == 0, out,
                                               request.bitrate, true);
            if (!error.isNull())
                return error;
        }
        return {};
    }
    case OpusWorker::Operation::DecodeHistory: {
        const int size = request.bitrate;
        if (!isHistoryPacketSize(size) || data.isEmpty() || data.size() % size != 0 ||
            data.size() / size > OpusWorker::maxHistoryPackets)
            return QStringLiteral("Invalid history export batch");
        // 1500 bytes in packets of 30 make 50 frames, or 96000 bytes of PCM.
        out.reserve(data.size() / size * NativeOpus::frameBytes);
        for (qsizetype at = 0; at < data.size(); at += size) {
            const QString error = opus.convert(false, data.sliced(at, size), request.reset && at == 0, out);
            if (!error.isNull())
                return error;
        }
        return {};
    }
    case OpusWorker::Operation::Encode:
        return opus.convert(true, data, request.reset, out, request.bitrate, request.recording);
    case OpusWorker::Operation::Conceal:
        return opus.conceal(out);
    case OpusWorker::Operation::Decode:
        break;
    }
    return opus.convert(false, data, request.reset, out);
}

// One completion awaited from inside a coroutine frame, which outlives the wait.
// The awaiter is a thin handle: compilers may copy the awaited object.
class OpusWorker::Reply {
public:
    Reply() = default;
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;

    void complete(QByteArray bytes, std::exception_ptr error) {
        _bytes = std::move(bytes);
        _error = std::move(error);
        _done = true;
        // The result is stored before resuming, since the coroutine reads it at once. It may also
        // destroy this object, so nothing may follow the resume.
        if (auto waiting = std::exchange(_waiting, {}))
            waiting.resume();
    }

    struct Awaiter {
        Reply *reply;
        // A reply completed before the wait begins is taken without suspending.
        bool await_ready() const noexcept { return reply->_done; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { reply->_waiting = waiting; }
        QByteArray await_resume() {
            if (reply->_error)
                std::rethrow_exception(reply->_error);
            // The bytes are moved out, so a reply can be awaited for its result once.
            return std::move(reply->_bytes);
        }
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    QByteArray _bytes;
    std::exception_ptr _error;
    std::coroutine_handle<> _waiting;
    bool _done = false;
};

OpusWorker::OpusWorker(Clock &clock, const NativeOpus::Symbols &symbols)
    : _clock(clock), _mailbox(std::make_shared<OpusMailbox>()) {
    _mailbox->requests.reserve(maxPending);
    _mailbox->replies.reserve(maxPending);
    _mailbox->spare.reserve(maxPending);
    _mailbox->caller = this;
    _startTimer = clock.createSingleShot(this);
    _timeoutTimer = clock.createSingleShot(this);
    connect(_startTimer, &ClockTimer::timeout, this, &OpusWorker::_onStartTimeout);
    connect(_timeoutTimer, &ClockTimer::timeout, this, &OpusWorker::_onRequestTimeout);
    // The thread starts last, when the mailbox has its caller and the timers are connected.
    _thread = std::make_unique<OpusWorkerThread>(symbols, _mailbox);
    _thread->start();
    _startTimer->start(startTimeoutMs);
}

OpusWorker::~OpusWorker() {
    // Closing first wakes an idle thread; otherwise the wait below would run its full time.
    close();
    // The thread stops after the operation in hand; only a native call that
    // never returns could hold it, and then it is left to delete itself.
    if (_thread && !_thread->wait(QDeadlineTimer(requestTimeoutMs))) {
        qCWarning(lcAudio) << "Opus worker thread did not stop";
        QThread *thread = _thread.release();
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
}

QCoro::Task<std::unique_ptr<OpusWorker>> OpusWorker::start(Clock &clock, QString library) {
    try {
        std::unique_ptr<OpusWorker> worker(new OpusWorker(clock, NativeOpus::load(library)));
        co_await worker->_waitReady();
        // A silent frame goes through both directions to prove that the library works before
        // anyone gets the worker. It also leaves both codec states in place, so a caller's new
        // stream should begin with a reset.
        const QByteArray packet = co_await worker->encode(QByteArray(NativeOpus::frameBytes, '\0'), true);
        co_await worker->decode(packet, true);
        co_return std::move(worker);
    } catch (const std::exception &e) {
        qCWarning(lcAudio) << "Opus worker failed to start:" << e.what();
        throw;
    }
}

QCoro::Task<> OpusWorker::_waitReady() {
    if (_ready)
        co_return;
    if (_closed)
        throw OpusWorkerError(closedText());
    // The reply lives in this coroutine's frame and the worker keeps a bare pointer to it, with
    // room for one waiter at a time.
    Reply ready;
    _readyWaiter = &ready;
    co_await ready.wait();
}

QCoro::Task<QByteArray> OpusWorker::encode(QByteArray pcm, bool reset, int bitrate) {
    return request(Operation::Encode, std::move(pcm), reset, bitrate, false);
}

QCoro::Task<QByteArray> OpusWorker::decode(QByteArray packet, bool reset) {
    return request(Operation::Decode, std::move(packet), reset);
}

QCoro::Task<QByteArray> OpusWorker::encodeHistory(QByteArray pcm, int bitrate, bool reset) {
    return request(Operation::EncodeHistory, std::move(pcm), reset, bitrate, true);
}

QCoro::Task<QByteArray> OpusWorker::decodeHistory(QByteArray packets, int packetSize, bool reset) {
    // The packet size travels in the bitrate parameter, where the DecodeHistory branch reads it.
    return request(Operation::DecodeHistory, std::move(packets), reset, packetSize);
}

QCoro::Task<QByteArray> OpusWorker::request(Operation operation, QByteArray data, bool reset, int bitrate,
                                            bool recording) {
    Reply reply;
    // The completion refers to `reply` in the suspended frame. When the post throws, no completion
    // is kept and the error reaches whoever awaits the task.
    post(operation, data, reset, bitrate, recording, [&reply](QByteArray bytes, std::exception_ptr error) {
        reply.complete(std::move(bytes), std::move(error));
    });
    co_return co_await reply.wait();
}

int OpusWorker::post(Operation operation, const QByteArray &data, bool reset, int bitrate, bool recording,
                     Completion done) {
    if (_closed)
        throw OpusWorkerError(closedText());
    // Both refusals come before any change. Timed-out requests still count here until their late
    // reply arrives, so a stuck thread cannot gather an endless queue.
    if (_pendingCount >= maxPending)
        throw OpusBacklogException();
    // Ids run from 1 and wrap back to 1 after INT_MAX, as 0 marks a free slot.
    _nextId = _nextId == INT_MAX ? 1 : _nextId + 1;
    const int id = _nextId;
    Pending *slot = &_pending[id % maxPending];
    // The usual slot may still be held by an older request; the count check above guarantees that
    // another is free.
    if (slot->id != 0)
        slot = &*std::find_if(_pending.begin(), _pending.end(), [](const Pending &p) { return p.id == 0; });
    slot->id = id;
    slot->deadline = _clock.monotonicMs() + requestTimeoutMs;
    slot->done = std::move(done);
    ++_pendingCount;

    // Shared bytes cross as they are (copy-on-write); bytes the caller merely
    // lent (fromRawData) are copied, as the caller may free them.
    QByteArray bytes = data;
    if (!bytes.data_ptr().d_ptr() && !bytes.isEmpty())
        bytes = QByteArray(data.constData(), data.size());
    {
        QMutexLocker lock(&_mailbox->mutex);
        _mailbox->requests.append(OpusRequest{id, operation, std::move(bytes), reset, bitrate, recording});
        // Only the first request in an empty queue needs a wake-up; the thread takes later ones
        // along with it.
        if (_mailbox->requests.size() == 1)
            _mailbox->wake.wakeOne();
    }
    // A running timer can stay as it is: all requests get the same allowance, so earlier ones are
    // due first.
    if (!_timeoutTimer->isActive())
        _timeoutTimer->start(requestTimeoutMs);
    return id;
}

void OpusWorker::close() {
    if (_closed)
        return;
    _closed = true;
    _startTimer->stop();
    _timeoutTimer->stop();
    {
        QMutexLocker lock(&_mailbox->mutex);
        _mailbox->closed = true;
        // Cleared under the lock that `notifyCaller` relies on, so the thread cannot post to this
        // object once it is being destroyed.
        _mailbox->caller = nullptr;
        _mailbox->requests.clear();
        _mailbox->wake.wakeAll();
    }
    std::vector<std::pair<int, Completion>> failed;
    for (Pending &slot : _pending) {
        // Slots whose request timed out have no completion left, so no caller is told twice.
        if (slot.id != 0 && slot.done)
            failed.emplace_back(slot.id, std::move(slot.done));
        slot = Pending{};
    }
    _pendingCount = 0;
    // Slot order is not posting order: with eight slots, ids 7, 8 and 9 would sit in slots 7, 0
    // and 1. Sorting by id fails the callers in the order they asked.
    std::sort(failed.begin(), failed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Reply *waiter = std::exchange(_readyWaiter, nullptr);
    if (failed.empty() && !waiter)
        return;
    // Through the event loop: close() is often called from the middle of the
    // owner's own teardown, which must not be re-entered by the failed callers.
    auto deliver = [failed = std::move(failed), waiter]() {
        for (const auto &entry : failed)
            entry.second({}, std::make_exception_ptr(OpusWorkerError(closedText())));
        if (waiter)
            waiter->complete({}, std::make_exception_ptr(OpusWorkerError(closedText())));
    };
    // The lambda owns the completions and does not use this worker, which may be gone by then.
    // Without an application object there is no loop to wait for, so they run right here.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(deliver), Qt::QueuedConnection);
    else
        deliver();
}

void OpusWorker::customEvent(QEvent *event) {
    if (event->type() == repliesWaitingEvent())
        _drainReplies();
}

void OpusWorker::_drainReplies() {
    if (_closed)
        return;
    QList<OpusReply> batch = std::move(_mailbox->spare);
    bool ready = false;
    {
        QMutexLocker lock(&_mailbox->mutex);
        batch.swap(_mailbox->replies);
        // Cleared under the same lock that takes the replies, so one added just afterwards posts a
        // new event and is not left lying.
        _mailbox->replyPosted = false;
        ready = _mailbox->readyAnnounced;
    }
    // A completion may delete this worker; the guard tells the loop to leave without touching
    // members.
    const QPointer<OpusWorker> self(this);
    if (ready && !_ready) {
        _onReady();
        if (!self)
            return;
    }
    for (OpusReply &reply : batch) {
        // A completion may also have closed the worker, which has already claimed the remaining
        // completions.
        if (_closed)
            return;
        Pending *slot = _findPending(reply.id);
        if (!slot)
            continue; // unknown id
        Completion done = std::move(slot->done);
        *slot = Pending{};
        // The slot is free before the completion runs, so the caller can post its next request
        // from inside it even when the table was full.
        --_pendingCount;
        if (!done)
            continue; // already failed by its time-out
        if (reply.error.isNull())
            done(std::move(reply.bytes), nullptr);
        else
            done({}, std::make_exception_ptr(OpusWorkerError(reply.error)));
        if (!self)
            return;
    }
    batch.clear();
    // The emptied list goes back with its capacity for the next drain; a drain cut short by
    // closing or deletion skips this.
    _mailbox->spare = std::move(batch);
}

void OpusWorker::_onReady() {
    _ready = true;
    _startTimer->stop();
    // Completing the waiter comes last because the resumed start may end up destroying this
    // worker.
    if (Reply *waiter = std::exchange(_readyWaiter, nullptr))
        waiter->complete({}, nullptr);
}

void OpusWorker::_onStartTimeout() {
    if (_ready || _closed)
        return;
    // The waiting start gets the exception and drops the worker as it unwinds, so no member is
    // used after this.
    if (Reply *waiter = std::exchange(_readyWaiter, nullptr))
        waiter->complete({}, std::make_exception_ptr(
                                 OpusTimeoutException(QStringLiteral("Opus worker did not start in time"))));
}

// Replies do not stop the timer, so it may fire with nothing due; it is then just set again for
// the nearest deadline.
void OpusWorker::_onRequestTimeout() {
    const qint64 now = _clock.monotonicMs();
    QVarLengthArray<std::pair<int, Completion>, 8> due;
    for (Pending &slot : _pending) {
        if (slot.id == 0 || !slot.done)
            continue;
        if (slot.deadline <= now) {
            due.append({slot.id, std::move(slot.done)});
            // A moved-from callable need not test as empty, so it is cleared by hand;
            // `_drainReplies` tells from this that the request was already failed.
            slot.done = nullptr; // the entry stays until its late reply or close
        }
    }
    // The timer is set before the callers run, as any of them may delete this worker.
    _armTimeout(now);
    std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // The callers may drop this worker; the list is local, so each still runs once.
    for (const auto &entry : due)
        entry.second({},
                     std::make_exception_ptr(OpusTimeoutException(QStringLiteral("Opus request timed out"))));
}

void OpusWorker::_armTimeout(qint64 now) {
    qint64 next = -1;
    for (const Pending &slot : _pending)
        if (slot.id != 0 && slot.done && (next < 0 || slot.deadline < next))
            next = slot.deadline;
    // A deadline 250 ms ahead sets 250 ms, and one already past sets 0. With nothing waiting the
    // timer stays off until the next post.
    if (next >= 0)
        _timeoutTimer->start(int(std::clamp<qint64>(next - now, 0, requestTimeoutMs)));
}

OpusWorker::Pending *OpusWorker::_findPending(int id) {
    // An id of 0 would match a free slot.
    if (id <= 0)
        return nullptr;
    Pending &likely = _pending[id % maxPending];
    if (likely.id == id)
        return &likely;
    // The full search finds requests that `post` had to place outside their usual slot.
    for (Pending &slot : _pending)
        if (slot.id == id)
            return &slot;
    return nullptr;
}

} // namespace ostrel
