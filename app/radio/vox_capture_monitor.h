#pragma once

#include "app/core/clock.h"
#include "app/core/latch.h"
#include "app/live/live_gateway_services.h"

#include <QObject>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// Keeps the microphone capture running while VOX (or its preview) wants it:
// notices frames that stop arriving and restarts capture with a growing back-off.
class VoxCaptureMonitor final : public QObject, public LiveVoxMonitor {
public:
    static constexpr int kStallCheckMs = 1000;
    static constexpr qint64 kStallAfterMs = 4000;
    // Frames for longer than this since the start make the back-off begin again.
    static constexpr qint64 kSteadyAfterMs = 2999;
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kMaxRetryMs = 10000;

    // The audio facet of the platform service.
    struct Capture {
        std::function<QCoro::Task<bool>()> start;
        std::function<QCoro::Task<>()> stop;
    };

    VoxCaptureMonitor(Capture capture, Clock &clock, QObject *parent = nullptr);

    bool isEnabled() const override { return _enabled; }
    // True when capture runs.
    QCoro::Task<bool> enable() override;
    QCoro::Task<bool> ensureRunning() override;
    void disable() override;
    // Every later request answers false.
    void dispose() override;
    void failed() override;
    void receivedFrame() override;
    void setCaptureRestoredListener(std::function<void()> listener) override {
        _onCaptureRestored = std::move(listener);
    }

    bool isRunning() const { return _running; }
    bool isDisposed() const { return _disposed; }
    int generation() const { return _generation; }
    int retryCount() const { return _retryCount; }
    // The wait before the pending restart; nothing when none is pending.
    std::optional<int> retryDelayMs() const;
    bool startPending() const { return _pendingOpen.has_value(); }

private:
    struct PendingOpen {
        int generation = 0;
        Latch done;
        std::shared_ptr<bool> started = std::make_shared<bool>(false);
    };

    QCoro::Task<> _open(PendingOpen pending);
    void _dropPending(int generation);
    void _scheduleRetry();
    void _onRetryTimer();
    void _onStallCheck();

    Capture _capture;
    Clock &_clock;
    bool _enabled = false;
    bool _disposed = false;
    bool _running = false;
    bool _needsRecoveryNotice = false;
    int _generation = 0;
    std::optional<PendingOpen> _pendingOpen;
    ClockTimer *_stallTimer = nullptr;
    ClockTimer *_retryTimer = nullptr;
    // Monotonic; the stopwatch starts with the monitor.
    qint64 _lastFrameAt = 0;
    qint64 _startedAt = 0;
    int _retryCount = 0;
    std::function<void()> _onCaptureRestored;
};

} // namespace ostrel
