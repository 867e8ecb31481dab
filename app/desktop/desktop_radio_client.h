#pragma once

#include "app/desktop/live_platform_service.h"

#include <QPointer>

namespace ostrel {

class DesktopRadio;

// The serial radio client as the platform service forwards to it: the host's
// refusals become PlatformServiceError.
class DesktopRadioClient final : public PlatformRadioClient {
public:
    explicit DesktopRadioClient(DesktopRadio *radio);

    void initialize(const LivePlatformCallbacks &callbacks) override;
    QCoro::Task<QVariantMap> setPtt(bool active) override;
    QCoro::Task<> setCosMonitoring(bool enabled) override;
    QCoro::Task<QVariantMap> connect(std::optional<int> deviceId) override;
    QCoro::Task<QVariantList> refresh() override;
    QCoro::Task<QVariantMap> getState() override;
    void shutdown() override;

private:
    DesktopRadio &_require() const;

    QPointer<DesktopRadio> _radio;
};

} // namespace ostrel
