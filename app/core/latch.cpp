#include "app/core/latch.h"

#include <qcorosignal.h>

namespace ostrel {
namespace detail {

void LatchState::release() {
    if (_released)
        return;
    _released = true;
    Q_EMIT released();
}

} // namespace detail

namespace {

struct DeleteLater {
    void operator()(QObject *object) const {
        if (object)
            object->deleteLater();
    }
};

// The frame holds a share of the state, so it outlives every latch handle.
QCoro::Task<> waitFor(std::shared_ptr<detail::LatchState> state) {
    // The signal connection is made only when we suspend, so check first.
    if (!state->isReleased())
        co_await qCoro(state.get(), &detail::LatchState::released);
}

QCoro::Task<bool> waitWithin(std::shared_ptr<detail::LatchState> state, Clock &clock, int timeoutMs) {
    if (state->isReleased())
        co_return true;
    auto woken = std::make_shared<detail::LatchState>();
    auto timedOut = std::make_shared<bool>(false);
    // Deleted later: the timer may still be inside its own emission when we resume.
    std::unique_ptr<ClockTimer, DeleteLater> timer(clock.createSingleShot(nullptr));
    QObject::connect(timer.get(), &ClockTimer::timeout, woken.get(),
                     [raw = woken.get(), state = state.get(), timedOut] {
                         // Decided when the time runs out, not when we resume.
                         if (!state->isReleased())
                             *timedOut = true;
                         raw->release();
                     });
    QObject::connect(state.get(), &detail::LatchState::released, woken.get(),
                     [raw = woken.get()] { raw->release(); });
    timer->start(timeoutMs);
    co_await waitFor(woken);
    co_return !*timedOut;
}

} // namespace

Latch::Latch() : _state(std::make_shared<detail::LatchState>()) {}

QCoro::Task<> Latch::wait() const {
    return waitFor(_state);
}

QCoro::Task<bool> Latch::wait(Clock &clock, int timeoutMs) const {
    return waitWithin(_state, clock, timeoutMs);
}

} // namespace ostrel
