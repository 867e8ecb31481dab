#pragma once

#include "tests/live/voice_gateway_session.h"

#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace ostrel::test {

// The serial radio as the gateway reaches it through the platform: every call
// journaled, the state map scripted.
class RadioPlatform : public VoicePlatform, public RadioCosMonitoringService, public UsbRadioService {
public:
    using VoicePlatform::VoicePlatform;
    QVariantMap state{{"connected", true}, {"name", "ttyUSB0"}, {"error", ""}};
    QList<bool> rts;
    QList<bool> cosMonitoring;
    QList<std::optional<int>> connects;
    int stopCaptures = 0;
    QVariantList ports{QVariantMap{{"name", "ttyUSB0"}, {"description", "USB"}, {"id", 1}}};
    int portListings = 0;
    // What a connect answers (and the state becomes); default: the state as it is.
    std::optional<QVariantMap> connectAnswer;

    QCoro::Task<QVariantMap> setRadioRts(bool active) override {
        rts.append(active);
        // A copy: GCC 12 moves a member named in co_return.
        co_return QVariantMap(state);
    }
    QCoro::Task<> setCosMonitoring(bool enabled) override {
        cosMonitoring.append(enabled);
        co_return;
    }
    QCoro::Task<QVariantMap> connectUsbRadio(std::optional<int> deviceId) override {
        connects.append(deviceId);
        if (connectAnswer)
            state = *connectAnswer;
        co_return QVariantMap(state);
    }
    QCoro::Task<QVariantList> listUsbSerialDevices() override {
        ++portListings;
        co_return QVariantList(ports);
    }
    QCoro::Task<QVariantMap> getUsbRadioState() override { co_return QVariantMap(state); }
    QCoro::Task<> stopCapture() override {
        ++stopCaptures;
        co_return;
    }
};

} // namespace ostrel::test
