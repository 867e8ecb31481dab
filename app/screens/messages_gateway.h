#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace ostrel {

class LiveGateway;

// The gateway operations the messages page calls; LiveMessagesGateway maps
// them onto the session's LiveGateway, tests record them.
class MessagesGateway {
public:
    virtual ~MessagesGateway() = default;
    virtual void sendChannelChat(const QString &text) = 0;
    virtual void sendPrivateChat(const QString &target, const QString &text) = 0;
    virtual void reactToChat(const QJsonObject &message, const QString &reaction) = 0;
    // Throws with a user sentence when the photo cannot be sent.
    virtual void sendChatPhoto(const QByteArray &photo, const QString &target) = 0;
    virtual void requestAvatar(const QString &callsign) = 0;
};

class LiveMessagesGateway : public MessagesGateway {
public:
    // The session's gateway, or null once signed out (then nothing is sent).
    explicit LiveMessagesGateway(std::function<LiveGateway *()> gateway) : _gateway(std::move(gateway)) {}

    void sendChannelChat(const QString &text) override;
    void sendPrivateChat(const QString &target, const QString &text) override;
    void reactToChat(const QJsonObject &message, const QString &reaction) override;
    void sendChatPhoto(const QByteArray &photo, const QString &target) override;
    void requestAvatar(const QString &callsign) override;

private:
    std::function<LiveGateway *()> _gateway;
};

} // namespace ostrel
