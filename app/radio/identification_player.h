#pragma once

#include "app/voice/desktop_clip_audio.h"

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

namespace ostrel {

class Clock;
class DesktopAudio;

// Where identification audio goes: the clip player on the host's playback
// queue, or a stand-in in tests that decide without a sound card.
class IdentificationPlayer {
public:
    virtual ~IdentificationPlayer() = default;
    // Starts 16-bit mono `pcm` at `rate` Hz; throws with a sentence when it cannot.
    virtual QCoro::Task<> start(QByteArray pcm, int rate, double volume) = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> resume() = 0;
    virtual QCoro::Task<> stop() = 0;
    // False once the audio has ended, and while paused.
    virtual bool playing() const = 0;
    // The failure that ended playback; empty when none.
    virtual QString error() const = 0;
};

class ClipIdentificationPlayer final : public IdentificationPlayer {
public:
    ClipIdentificationPlayer(DesktopAudio *audio, Clock &clock) : _player(audio, clock) {}

    QCoro::Task<> start(QByteArray pcm, int rate, double volume) override {
        return _player.start({.pcm = pcm, .rate = rate, .volume = volume});
    }
    QCoro::Task<> pause() override { return _player.pause(); }
    QCoro::Task<> resume() override { return _player.resume(); }
    QCoro::Task<> stop() override { return _player.stop(); }
    bool playing() const override { return _player.playing(); }
    QString error() const override { return _player.error(); }

private:
    DesktopClipPlayer _player;
};

} // namespace ostrel
