/*
 * Maps two message names to handlers on the receive path; _toPart takes the member and its method
 * as template arguments, fixed at compile time.
 */
#include "app/live/live_gateway.h"
#include "app/live/live_gateway_voice_host.h"

namespace ostrel {

using namespace Qt::StringLiterals;

QHash<QString, LiveGateway::MessageHandler> LiveGateway::_receiveMessageHandlers() {
    return {
        {u"rx_speaker"_s, &LiveGateway::_toPart<&LiveGateway::_receive, &LiveReceivePath::handleRxSpeaker>},
        {u"ptt_state"_s, &LiveGateway::_toPart<&LiveGateway::_receive, &LiveReceivePath::handlePttState>},
    };
}

} // namespace ostrel
