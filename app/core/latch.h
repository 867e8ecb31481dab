#pragma once

#include "app/core/clock.h"

#include <QObject>
#include <qcorotask.h>

#include <memory>

namespace ostrel {

namespace detail {
// The shared state of a Latch; also the context of connections that release it.
class LatchState : public QObject {
    Q_OBJECT
public:
    bool isReleased() const { return _released; }
    void release();

Q_SIGNALS:
    void released();

private:
    bool _released = false;
};
} // namespace detail

// A one-shot event: released once, awaited by any number of coroutines.
// Copies share one state, and a waiter holds a share of it, so a latch that
// its owner drops still wakes whoever waits on it.
class Latch {
public:
    Latch();

    bool isReleased() const { return _state->isReleased(); }
    // Releasing again does nothing.
    void release() const { _state->release(); }

    // Resumes once the latch is released, at once when it already is.
    QCoro::Task<> wait() const;
    // Resumes once the latch is released or `timeoutMs` have passed on `clock`,
    // whichever comes first; true when the release came first.
    QCoro::Task<bool> wait(Clock &clock, int timeoutMs) const;

    // Releases the latch when `sender` emits `signal`; the connection ends
    // with the sender or with the last copy of the latch.
    template <typename Sender, typename Signal> void releaseOn(const Sender *sender, Signal signal) const {
        QObject::connect(sender, signal, _state.get(), [state = _state.get()] { state->release(); });
    }
    // The object that lives as long as the latch, as the context of connections
    // whose handlers release it.
    QObject *context() const { return _state.get(); }

    // The same latch (a copy), not merely one in the same state.
    bool operator==(const Latch &other) const { return _state == other._state; }

private:
    std::shared_ptr<detail::LatchState> _state;
};

} // namespace ostrel
