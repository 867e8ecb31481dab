/*
 * Passes chat actions on to the session's gateway, which is looked up anew for each call so that
 * no pointer is kept across a sign-out. With no gateway, text, reactions and avatar requests are
 * dropped silently.
 */
#include "app/screens/messages_gateway.h"

#include "app/live/live_gateway.h"

#include <stdexcept>

namespace ostrel {

void LiveMessagesGateway::sendChannelChat(const QString &text) {
    if (LiveGateway *gateway = _gateway())
        gateway->sendChannelChat(text);
}

void LiveMessagesGateway::sendPrivateChat(const QString &target, const QString &text) {
    if (LiveGateway *gateway = _gateway())
        gateway->sendPrivateChat(target, text);
}

void LiveMessagesGateway::reactToChat(const QJsonObject &message, const QString &reaction) {
    if (LiveGateway *gateway = _gateway())
        gateway->reactToChat(message, reaction);
}

void LiveMessagesGateway::sendChatPhoto(const QByteArray &photo, const QString &target) {
    LiveGateway *gateway = _gateway();
    // A photo throws instead, which lets MessagesPage::_sendPhoto() tell the user that it was not
    // sent.
    if (!gateway)
        throw std::runtime_error("Signed out");
    gateway->sendChatPhoto(photo, target);
}

void LiveMessagesGateway::requestAvatar(const QString &callsign) {
    if (LiveGateway *gateway = _gateway())
        gateway->requestAvatar(callsign);
}

} // namespace ostrel
