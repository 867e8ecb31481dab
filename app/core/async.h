#pragma once

#include "app/core/clock.h"

#include <QObject>
#include <qcorosignal.h>
#include <qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

// A signal a coroutine can wait for.
class LiveSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void fire() { Q_EMIT fired(); }

Q_SIGNALS:
    void fired();
};

// A one-shot result that one party completes and others wait for; completing
// twice keeps the first value.
template <typename T> class LivePending {
public:
    bool isCompleted() const { return _state->completed; }
    void complete(std::optional<T> value) {
        if (_state->completed)
            return;
        _state->completed = true;
        _state->value = std::move(value);
        _state->signal.fire();
    }
    // Nothing when the clock runs out first.
    QCoro::Task<std::optional<T>> wait(Clock &clock, int timeoutMs) const;

private:
    struct State {
        LiveSignal signal;
        bool completed = false;
        std::optional<T> value;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

namespace detail {
struct DeleteLater {
    void operator()(QObject *object) const {
        if (object)
            object->deleteLater();
    }
};

struct RaceState {
    LiveSignal signal;
    bool settled = false;
    void settle() {
        if (settled)
            return;
        settled = true;
        signal.fire();
    }
};

// Waits for `state` to settle or for the clock to reach the time-out, whichever is first.
QCoro::Task<> settleWithin(Clock &clock, int timeoutMs, std::shared_ptr<RaceState> state);

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState> state,
                      std::shared_ptr<std::optional<T>> out) {
    try {
        auto value = co_await task;
        if (!state->settled)
            *out = std::move(value);
    } catch (...) {
    }
    state->settle();
}

QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<RaceState> state, std::shared_ptr<bool> out);
} // namespace detail

// The task's value, or nothing when it fails or the clock runs out first. The
// task itself keeps running after a time-out; its late result is dropped.
template <typename T>
QCoro::Task<std::optional<T>> valueWithin(Clock &clock, int timeoutMs, QCoro::Task<T> task) {
    auto state = std::make_shared<detail::RaceState>();
    auto out = std::make_shared<std::optional<T>>();
    detail::runInto(std::move(task), state, out);
    co_await detail::settleWithin(clock, timeoutMs, state);
    co_return *out;
}

// True when the task finished (successfully or not) before the time-out.
QCoro::Task<bool> finishWithin(Clock &clock, int timeoutMs, QCoro::Task<> task);

template <typename T> QCoro::Task<std::optional<T>> LivePending<T>::wait(Clock &clock, int timeoutMs) const {
    auto state = _state;
    if (!state->completed) {
        auto race = std::make_shared<detail::RaceState>();
        QObject::connect(&state->signal, &LiveSignal::fired, &race->signal,
                         [raw = race.get()] { raw->settle(); });
        co_await detail::settleWithin(clock, timeoutMs, race);
    }
    co_return state->completed ? state->value : std::nullopt;
}

} // namespace ostrel
