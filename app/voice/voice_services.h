#pragma once

#include <QByteArray>
#include <qcorotask.h>

#include <exception>
#include <functional>

// The voice contracts the live session is built on. They live below the live
// session so the voice classes implement them without seeing it.
namespace ostrel {

// The four handlers the gateway gives the platform service.
struct LivePlatformCallbacks {
    std::function<void(const QByteArray &frame)> microphoneFrame;
    std::function<void(bool active)> radioCosChanged;
    std::function<void()> radioDisconnected;
    std::function<void()> captureStopped;
};

// The live Opus codec worker (encoding and decoding off the UI thread).
class LiveOpusCodec {
public:
    // Runs once, later and from the event loop, with the result bytes or the error.
    using Completion = std::function<void(QByteArray result, std::exception_ptr error)>;

    virtual ~LiveOpusCodec() = default;
    virtual bool isRunning() const = 0;
    // One 1920-byte frame to one packet; `reset` starts a new stream. False when
    // too many requests are waiting (nothing was sent); throws once closed.
    virtual bool encode(const QByteArray &pcm, bool reset, int bitrate, Completion done) = 0;
    // One packet to one 1920-byte frame; otherwise as encode.
    virtual bool decode(const QByteArray &packet, bool reset, Completion done) = 0;
    // One 1920-byte frame standing in for a packet that has not arrived, from
    // the decoder's state; a codec without concealment answers false.
    virtual bool conceal(Completion done) {
        Q_UNUSED(done);
        return false;
    }
    virtual QCoro::Task<> close() = 0;
};

} // namespace ostrel
