/*
 * Forwards radio calls to the DesktopRadio and turns its DesktopRadioError into a
 * PlatformServiceError with the same code and message. The asynchronous calls share one shape:
 * _require() checks the pointer, the radio's task is awaited inside a try block, and a caught
 * error is kept and thrown as the other type after the block. Without a radio, initialize and
 * shutdown do nothing, whereas the asynchronous calls fail with "radio_unavailable".
 */
#include "app/desktop/desktop_radio_client.h"

#include "app/desktop/desktop_platform_service.h"
#include "app/radio/desktop_radio.h"

namespace ostrel {

namespace {
PlatformServiceError platformError(const DesktopRadioError &error) {
    return PlatformServiceError(error.code(), error.message());
}
} // namespace

DesktopRadioClient::DesktopRadioClient(DesktopRadio *radio) : _radio(radio) {}

// The QPointer is null both when no radio was passed in and after the radio was destroyed, so the
// check is made anew for each call. The callers are coroutines, so the exception reaches whoever
// awaits the task, not the place of the call.
DesktopRadio &DesktopRadioClient::_require() const {
    if (!_radio)
        throw PlatformServiceError(QStringLiteral("radio_unavailable"),
                                   DesktopPlatformService::radioUnavailableText());
    return *_radio;
}

void DesktopRadioClient::initialize(const LivePlatformCallbacks &callbacks) {
    if (_radio)
        _radio->initialize(callbacks);
}

QCoro::Task<QVariantMap> DesktopRadioClient::setPtt(bool active) {
    DesktopRadio &radio = _require();
    std::optional<DesktopRadioError> failure;
    QVariantMap state;
    try {
        QCoro::Task<QVariantMap> keying = radio.setPtt(active);
        state = co_await keying;
    } catch (const DesktopRadioError &error) {
        failure = error;
    }
    // An exception of another type is not caught above and leaves the coroutine unchanged.
    if (failure)
        throw platformError(*failure);
    co_return state;
}

QCoro::Task<> DesktopRadioClient::setCosMonitoring(bool enabled) {
    DesktopRadio &radio = _require();
    std::optional<DesktopRadioError> failure;
    try {
        QCoro::Task<QVariantMap> arming = radio.setCosMonitoring(enabled);
        // The state map the radio returns is dropped, because the interface has no result here;
        // awaiting still brings out a refusal.
        co_await arming;
    } catch (const DesktopRadioError &error) {
        failure = error;
    }
    if (failure)
        throw platformError(*failure);
}

QCoro::Task<QVariantMap> DesktopRadioClient::connect(std::optional<int> deviceId) {
    DesktopRadio &radio = _require();
    std::optional<DesktopRadioError> failure;
    QVariantMap state;
    try {
        QCoro::Task<QVariantMap> connecting = radio.connect(deviceId);
        state = co_await connecting;
    } catch (const DesktopRadioError &error) {
        failure = error;
    }
    if (failure)
        throw platformError(*failure);
    co_return state;
}

QCoro::Task<QVariantList> DesktopRadioClient::refresh() {
    DesktopRadio &radio = _require();
    std::optional<DesktopRadioError> failure;
    QVariantList ports;
    try {
        QCoro::Task<QVariantList> refreshing = radio.refresh();
        ports = co_await refreshing;
    } catch (const DesktopRadioError &error) {
        failure = error;
    }
    if (failure)
        throw platformError(*failure);
    co_return ports;
}

QCoro::Task<QVariantMap> DesktopRadioClient::getState() {
    DesktopRadio &radio = _require();
    std::optional<DesktopRadioError> failure;
    QVariantMap state;
    try {
        QCoro::Task<QVariantMap> reading = radio.getState();
        state = co_await reading;
    } catch (const DesktopRadioError &error) {
        failure = error;
    }
    if (failure)
        throw platformError(*failure);
    co_return state;
}

void DesktopRadioClient::shutdown() {
    if (_radio)
        _radio->shutdown();
}

} // namespace ostrel
