#include "app/core/async.h"

namespace ostrel::detail {

QCoro::Task<> settleWithin(Clock &clock, int timeoutMs, std::shared_ptr<RaceState> state) {
    if (state->settled)
        co_return;
    // Deleted later: we resume from inside the timer's own emission.
    std::unique_ptr<ClockTimer, DeleteLater> timer(clock.createSingleShot(nullptr));
    QObject::connect(timer.get(), &ClockTimer::timeout, &state->signal,
                     [raw = state.get()] { raw->settle(); });
    timer->start(timeoutMs);
    co_await qCoro(&state->signal, &LiveSignal::fired);
}

QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<RaceState> state, std::shared_ptr<bool> out) {
    try {
        co_await task;
    } catch (...) {
    }
    if (!state->settled)
        *out = true;
    state->settle();
}

} // namespace ostrel::detail

namespace ostrel {

QCoro::Task<bool> finishWithin(Clock &clock, int timeoutMs, QCoro::Task<> task) {
    auto state = std::make_shared<detail::RaceState>();
    auto finished = std::make_shared<bool>(false);
    detail::runInto(std::move(task), state, finished);
    co_await detail::settleWithin(clock, timeoutMs, state);
    co_return *finished;
}

} // namespace ostrel
