/*
 * Creates the gateway's voice objects and passes push-to-talk commands and server replies on to
 * the floor control, which does the actual work. _createVoiceParts has to run before a command or
 * a routed message arrives, because startPtt and its siblings use _floor without checking it. The
 * rest keeps the overlay's push-to-talk mode, which is read from the settings store, checked
 * against two known words and handed to the platform layer.
 */
#include "app/live/live_gateway.h"
#include "app/live/live_gateway_voice_host.h"

#include <QSettings>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
constexpr QLatin1StringView kOverlayBehaviorKey{"ostrel.overlay.pttBehavior"};
} // namespace

void LiveGateway::_createVoiceParts() {
    // The host is made first, since four of the five parts below take a reference to it.
    _voiceHost = std::make_unique<VoiceHost>(*this);
    _floor = new LiveFloorControl(*_voiceHost, _clock, this);
    _transmit = new LiveTransmitPath(*_voiceHost, _clock, this);
    _receive = new LiveReceivePath(*_voiceHost, _clock, this);
    _trigger = new LiveReceiveTrigger(this);
    _voxDetector = new VoxDetector(*_voiceHost, _clock, this);
}

// Denial, transmit timeout and lease expiry share one handler, so all three end a transmission the
// same way.
QHash<QString, LiveGateway::MessageHandler> LiveGateway::_floorMessageHandlers() {
    return {
        {u"ptt_ack"_s, &LiveGateway::_toPart<&LiveGateway::_floor, &LiveFloorControl::handlePttAck>},
        {u"ptt_queued"_s, &LiveGateway::_toPart<&LiveGateway::_floor, &LiveFloorControl::handlePttQueued>},
        {u"ptt_overridden"_s,
         &LiveGateway::_toPart<&LiveGateway::_floor, &LiveFloorControl::handlePttOverridden>},
        {u"ptt_lease_ack"_s,
         &LiveGateway::_toPart<&LiveGateway::_floor, &LiveFloorControl::handlePttLeaseAck>},
        {u"ptt_denied"_s, &LiveGateway::_toPart<&LiveGateway::_floor, &LiveFloorControl::handlePttEnded>},
        {u"tx_timeout"_s, &LiveGateway::_toPart<&LiveGateway::_floor, &LiveFloorControl::handlePttEnded>},
        {u"ptt_lease_expired"_s,
         &LiveGateway::_toPart<&LiveGateway::_floor, &LiveFloorControl::handlePttEnded>},
        {u"ptt_queue_state"_s,
         &LiveGateway::_toPart<&LiveGateway::_floor, &LiveFloorControl::handlePttQueueState>},
    };
}

void LiveGateway::startPtt(StartPttOptions options) {
    _floor->startPtt(options.fromOverlay);
}

void LiveGateway::stopPtt() {
    _floor->stopPtt();
}

void LiveGateway::configurePttTimeout(int seconds) {
    _floor->configurePttTimeout(seconds);
}

QSettings *LiveGateway::_preferences() const {
    return _services.preferences ? _services.preferences() : nullptr;
}

// Starts from "hold", and a stored value replaces it only on an exact match: "toggle" is taken,
// while "Toggle" or an absent key leaves "hold". The platform is told in either case.
QString LiveGateway::loadOverlayPttBehavior() {
    QString behavior = u"hold"_s;
    if (const QSettings *store = _preferences()) {
        const QString stored = store->value(kOverlayBehaviorKey).toString();
        if (stored == "hold"_L1 || stored == "toggle"_L1)
            behavior = stored;
    }
    _platform->setOverlayPttBehavior(behavior);
    return behavior;
}

void LiveGateway::setOverlayPttBehavior(const QString &behavior) {
    if (behavior != "hold"_L1 && behavior != "toggle"_L1)
        return;
    // Without a store the choice still reaches the platform but is not kept.
    if (QSettings *store = _preferences()) {
        store->setValue(kOverlayBehaviorKey, behavior);
        store->sync();
    }
    _platform->setOverlayPttBehavior(behavior);
}

} // namespace ostrel
