#pragma once

#include "app/core/clock.h"
#include "app/voice/voice_services.h"

#include <QString>
#include <qcorotask.h>

#include <memory>

namespace ostrel {

class OpusWorker;

// The live gateway's codec: an OpusWorker seen through LiveOpusCodec. Frames
// are posted without a coroutine frame each; the backlog bound of the worker
// becomes a refused post.
class LiveOpusWorkerCodec final : public LiveOpusCodec {
public:
    explicit LiveOpusWorkerCodec(std::unique_ptr<OpusWorker> worker);
    ~LiveOpusWorkerCodec() override;

    // Starts a worker on the platform's libopus (or `library`); throws what
    // OpusWorker::start throws.
    static QCoro::Task<std::unique_ptr<LiveOpusCodec>> start(Clock &clock, QString library = QString());

    bool isRunning() const override;
    bool encode(const QByteArray &pcm, bool reset, int bitrate, Completion done) override;
    bool decode(const QByteArray &packet, bool reset, Completion done) override;
    bool conceal(Completion done) override;
    QCoro::Task<> close() override;

private:
    std::unique_ptr<OpusWorker> _worker;
};

} // namespace ostrel
