/*
 * Forwards to an identification service that is never null, because the constructor puts a null
 * implementation in place of a missing one. The service's busy reports are stored here and then
 * passed to the listener, which may be set later or replaced.
 */
#include "app/live/live_identification_hooks.h"

namespace ostrel {

LiveIdentificationHooks::LiveIdentificationHooks(std::unique_ptr<LiveIdentification> identification)
    : _identification(identification ? std::move(identification) : std::make_unique<NullIdentification>()) {
    _identification->setBusyListener([this](bool busy) {
        // Stored first, so a listener that calls busy() sees the new value.
        _busy = busy;
        if (_busyListener)
            _busyListener(busy);
    });
}

void LiveIdentificationHooks::setBusyListener(std::function<void(bool)> listener) {
    _busyListener = std::move(listener);
}

QCoro::Task<> LiveIdentificationHooks::announceChannel(QString channelName, bool connected,
                                                       std::function<bool()> stillCurrent) {
    QCoro::Task<> announcing =
        _identification->announceChannel(std::move(channelName), connected, std::move(stillCurrent));
    co_await announcing;
}

void LiveIdentificationHooks::dispose() {
    if (_disposed)
        return;
    _disposed = true;
    _identification->dispose();
}

} // namespace ostrel
