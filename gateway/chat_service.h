#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace ostrel::gateway {

class ChannelService;
class ClientConnection;
class LiveHub;

// Channel chat, private chat, photos and reactions. Private messages for an
// account without a connection wait (bounded) until it signs in.
class ChatService : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxTextLength = 500;
    static constexpr qsizetype maxPhotoBytes = 307200;
    static constexpr qsizetype keptMessages = 2000;
    static constexpr qsizetype maxWaitingPerAccount = 100;

    ChatService(LiveHub &hub, ChannelService &channels, QObject *parent = nullptr);

    // Delivers private messages that waited for the account.
    void greet(ClientConnection *connection);

private:
    struct Kept {
        QString channelId;
        QString senderAccountId;
        QString targetAccountId;
        QJsonObject reactions;
    };

    void _channelChat(ClientConnection *connection, const QJsonObject &message);
    void _privateChat(ClientConnection *connection, const QJsonObject &message);
    void _photo(ClientConnection *connection, const QJsonObject &message);
    void _react(ClientConnection *connection, const QJsonObject &message);

    // Common checks of a new message id; "" when usable.
    QString _checkMessageId(const QString &messageId) const;
    // Records the id in its conversation; false (after an error answer) when it
    // was used there before.
    bool _claimId(ClientConnection *sender, const QString &conversation, const QString &messageId);
    QJsonObject _envelope(const QString &type, ClientConnection *sender, const QString &messageId) const;
    // Sends to the joined channel (not the audio test channel); false after an error answer.
    bool _sendToChannel(ClientConnection *sender, const QString &channelId, const QJsonObject &message);
    void _sendPrivate(ClientConnection *sender, const QString &targetAccountId, const QJsonObject &message,
                      bool echoToSender);
    void _keep(const QString &messageId, const Kept &kept);

    LiveHub &_hub;
    ChannelService &_channels;
    QHash<QString, Kept> _kept;
    QStringList _keptOrder;
    // Every id a conversation (a channel, or a pair of accounts) ever used: a
    // client shows messages by id, so a reused one would stand in for another.
    QHash<QString, QSet<QString>> _usedIds;
    QHash<QString, QList<QJsonObject>> _waiting;
};

} // namespace ostrel::gateway
