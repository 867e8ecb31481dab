/*
 * Passes codec calls on to a worker thread's queue and returns at once; each result comes back
 * later through the completion given with the call. A full queue is reported as false, while
 * another exception from the post, such as the one for a closed worker, goes on to the caller.
 */
#include "app/voice/live_opus_codec.h"

#include "app/voice/opus_worker.h"

namespace ostrel {

LiveOpusWorkerCodec::LiveOpusWorkerCodec(std::unique_ptr<OpusWorker> worker) : _worker(std::move(worker)) {}

LiveOpusWorkerCodec::~LiveOpusWorkerCodec() = default;

QCoro::Task<std::unique_ptr<LiveOpusCodec>> LiveOpusWorkerCodec::start(Clock &clock, QString library) {
    std::unique_ptr<OpusWorker> worker = co_await OpusWorker::start(clock, library);
    // By now the worker has encoded and decoded a test frame, so the codec handed out is known to
    // work.
    co_return std::make_unique<LiveOpusWorkerCodec>(std::move(worker));
}

bool LiveOpusWorkerCodec::isRunning() const {
    return _worker && !_worker->isClosed();
}

// On false the completion is dropped without being run, so the caller must deal with the refused
// frame itself.
bool LiveOpusWorkerCodec::encode(const QByteArray &pcm, bool reset, int bitrate, Completion done) {
    try {
        _worker->post(OpusWorker::Operation::Encode, pcm, reset, bitrate, false, std::move(done));
    } catch (const OpusBacklogException &) {
        return false;
    }
    return true;
}

bool LiveOpusWorkerCodec::decode(const QByteArray &packet, bool reset, Completion done) {
    try {
        // Decoding ignores the bitrate; the default just fills the parameter.
        _worker->post(OpusWorker::Operation::Decode, packet, reset, OpusWorker::defaultBitrate, false,
                      std::move(done));
    } catch (const OpusBacklogException &) {
        return false;
    }
    return true;
}

bool LiveOpusWorkerCodec::conceal(Completion done) {
    try {
        _worker->post(OpusWorker::Operation::Conceal, QByteArray(), false, OpusWorker::defaultBitrate, false,
                      std::move(done));
    } catch (const OpusBacklogException &) {
        return false;
    }
    return true;
}

QCoro::Task<> LiveOpusWorkerCodec::close() {
    _worker->close();
    co_return;
}

} // namespace ostrel
