#pragma once

#include "app/live/live_gateway_services.h"

#include <functional>
#include <memory>

namespace ostrel {

// The gateway's seam to station identification: whether identification keeps the
// channel or the radio to itself right now, its channel announcements, and who
// hears that identification audio plays (the voice history, which must not
// record it). Without a service nothing is ever blocked.
class LiveIdentificationHooks {
public:
    explicit LiveIdentificationHooks(std::unique_ptr<LiveIdentification> identification);

    // No press, COS event or microphone frame may reach the channel now.
    bool blocked() const { return _identification->blocked(); }
    // Identification keys the radio itself; reception must not key or release it.
    bool isOnAir() const { return _identification->isOnAir(); }
    // Identification audio is playing (as last reported).
    bool busy() const { return _busy; }
    void attach(LiveIdentificationContext context) { _identification->attach(std::move(context)); }
    // Told of every change; one listener at a time.
    void setBusyListener(std::function<void(bool busy)> listener);
    // The service itself, for the screens that configure it.
    LiveIdentification *service() const { return _identification.get(); }

    QCoro::Task<> announceChannel(QString channelName, bool connected, std::function<bool()> stillCurrent);
    // Idempotent.
    void dispose();

private:
    std::unique_ptr<LiveIdentification> _identification;
    std::function<void(bool)> _busyListener;
    bool _busy = false;
    bool _disposed = false;
};

} // namespace ostrel
