/*
 * Turns chat, private chat, photo and reaction requests into messages for a channel or for the
 * connections of an account. A request has its fields checked first, then its destination, and the
 * first failure ends it with an error answer. A message that passes claims its id in its
 * conversation, enters a bounded table of recent messages and only then goes out. Reactions look
 * the message up in that table, so they work only until newer messages push it out. Photos travel
 * as ordinary chat or private chat messages with extra fields.
 */
#include "gateway/chat_service.h"

#include "gateway/channel_directory.h"
#include "gateway/channel_service.h"
#include "gateway/client_connection.h"
#include "gateway/gateway_logging.h"
#include "gateway/image_data.h"
#include "gateway/live_hub.h"
#include "gateway/request_fields.h"
#include "gateway/seed_store.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace ostrel::gateway {

namespace {

const QString typeKey = QStringLiteral("type");

// The accepted reactions, compared by exact text. The list is built once, on the first call.
const QStringList &reactions() {
    static const QStringList values{QStringLiteral("👍"), QStringLiteral("👎"), QStringLiteral("❤️"),
                                    QStringLiteral("😂"), QStringLiteral("😭")};
    return values;
}

// Takes the message by value, so the flag lands on a copy and the recipient's message stays
// without it.
QJsonObject withOutgoing(QJsonObject message) {
    message.insert(QStringLiteral("outgoing"), true);
    return message;
}

const QString reusedId = QStringLiteral("A message with this id was already sent.");

QString channelConversation(const QString &channelId) {
    return QStringLiteral("channel:") + channelId;
}

// Orders the two accounts, so both directions share one set of used ids: "b" writing to "a" and
// "a" writing to "b" both give "private:a:b". The prefix keeps these keys apart from channel keys
// in the same hash.
QString privateConversation(const QString &accountA, const QString &accountB) {
    return QStringLiteral("private:") + std::min(accountA, accountB) + QLatin1Char(':') +
           std::max(accountA, accountB);
}

} // namespace

// Registers one handler for each of the four request types. The handlers capture this, so the
// service must live as long as the hub can still dispatch to them.
ChatService::ChatService(LiveHub &hub, ChannelService &channels, QObject *parent)
    : QObject(parent), _hub(hub), _channels(channels) {
    hub.handle(QStringLiteral("chat"), [this](ClientConnection *connection, const QJsonObject &message) {
        _channelChat(connection, message);
    });
    hub.handle(QStringLiteral("private_chat"),
               [this](ClientConnection *connection, const QJsonObject &message) {
                   _privateChat(connection, message);
               });
    hub.handle(
        QStringLiteral("chat_photo"),
        [this](ClientConnection *connection, const QJsonObject &message) { _photo(connection, message); });
    hub.handle(
        QStringLiteral("chat_reaction"),
        [this](ClientConnection *connection, const QJsonObject &message) { _react(connection, message); });
}

// take() empties the queue as it reads it, so the account's first greeted connection gets the
// waiting messages and later ones get none of them. They go out oldest first, and an account with
// nothing waiting yields an empty list.
void ChatService::greet(ClientConnection *connection) {
    const QList<QJsonObject> waiting = _waiting.take(connection->accountId());
    for (const QJsonObject &message : waiting)
        connection->send(message);
}

QString ChatService::_checkMessageId(const QString &messageId) const {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{8,64}$"));
    if (!pattern.match(messageId).hasMatch())
        return QStringLiteral("\"message_id\" must be 8 to 64 letters, digits, \"_\" or \"-\".");
    // This looks across all conversations, because _kept is keyed by the id alone. Once a message
    // has been pushed out of _kept, only _claimId still refuses its id, and only within the same
    // conversation.
    if (_kept.contains(messageId))
        return reusedId;
    return {};
}

// Call this after every other check has passed: a claimed id is not released again, so claiming
// earlier would make a client's corrected retry with the same id fail.
bool ChatService::_claimId(ClientConnection *sender, const QString &conversation, const QString &messageId) {
    QSet<QString> &used = _usedIds[conversation];
    if (used.contains(messageId)) {
        LiveHub::sendError(sender, reusedId);
        return false;
    }
    used.insert(messageId);
    return true;
}

// Builds the fields that chat and private chat share. The display name stays empty when the
// account or its identity for this station is not found, and the message is still sent.
QJsonObject ChatService::_envelope(const QString &type, ClientConnection *sender,
                                   const QString &messageId) const {
    QString displayName;
    if (const SeedAccount *account = _hub.seed().accountById(sender->accountId()))
        displayName = account->identity(sender->station())
                          .value_or(QJsonObject())
                          .value(QLatin1String("display_name"))
                          .toString();
    // The timestamp is in seconds with a fraction: 1700000000250 ms becomes 1700000000.25. It is
    // taken at sending, so a private message that waited still shows when it was written.
    return {{typeKey, type},
            {QStringLiteral("message_id"), messageId},
            {QStringLiteral("station"), sender->station()},
            {QStringLiteral("display_name"), displayName},
            {QStringLiteral("timestamp"), double(_hub.now().toMSecsSinceEpoch()) / 1000.0},
            {QStringLiteral("reactions"), QJsonObject()}};
}

// The id must not be in _kept yet, which _checkMessageId ensures; a duplicate would stand twice in
// _keptOrder and its first removal would drop the newer entry. With 2000 messages kept, the next
// one pushes out the oldest. Reactions do not renew a message's place.
void ChatService::_keep(const QString &messageId, const Kept &kept) {
    _kept.insert(messageId, kept);
    _keptOrder.append(messageId);
    while (_keptOrder.size() > keptMessages)
        _kept.remove(_keptOrder.takeFirst());
}

bool ChatService::_sendToChannel(ClientConnection *sender, const QString &channelId,
                                 const QJsonObject &message) {
    if (channelId == ChannelDirectory::audioTestId) {
        LiveHub::sendError(sender, QStringLiteral("Chat is not available in the audio test channel."));
        return false;
    }
    // The test for an empty id is needed because channelOf() gives "" for a connection without a
    // channel, which would otherwise equal an empty channelId.
    if (channelId.isEmpty() || _channels.channelOf(sender) != channelId) {
        LiveHub::sendError(sender, QStringLiteral("Join this channel before sending a message."));
        return false;
    }
    const QString messageId = message.value(QLatin1String("message_id")).toString();
    if (!_claimId(sender, channelConversation(channelId), messageId))
        return false;
    // Kept before the broadcast, so the message can already be found when a reaction to it
    // arrives. The empty target account goes with a channel message.
    _keep(messageId, {channelId, sender->accountId(), QString(), QJsonObject()});
    qCInfo(lcServer).noquote() << "Chat" << messageId << "from" << sender->station() << "in" << channelId;
    _channels.broadcast(channelId, message);
    _channels.noteActivity(channelId, QStringLiteral("station:") + sender->station());
    return true;
}

void ChatService::_sendPrivate(ClientConnection *sender, const QString &targetAccountId,
                               const QJsonObject &message, bool echoToSender) {
    const QString messageId = message.value(QLatin1String("message_id")).toString();
    if (!_claimId(sender, privateConversation(sender->accountId(), targetAccountId), messageId))
        return;
    _keep(messageId, {QString(), sender->accountId(), targetAccountId, QJsonObject()});
    qCInfo(lcServer).noquote() << "Private message" << messageId << "from" << sender->station();
    // Delivery goes to the account, not just to the callsign that was addressed. Without a
    // connection the message is queued instead, and the sender gets no sign of the difference.
    if (!_hub.accountConnections(targetAccountId).isEmpty()) {
        _hub.sendToAccount(targetAccountId, message);
    } else {
        QList<QJsonObject> &waiting = _waiting[targetAccountId];
        waiting.append(message);
        // With 100 messages waiting, the next one discards the oldest.
        while (waiting.size() > maxWaitingPerAccount)
            waiting.removeFirst();
    }
    // The sender's other stations follow the conversation; the sender itself
    // already shows its text, but not its photo.
    _hub.sendToAccount(sender->accountId(), withOutgoing(message), echoToSender ? nullptr : sender);
}

void ChatService::_channelChat(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString text = fields.text("text", maxTextLength);
    const QString messageId = fields.text("message_id", RequestFields::maxIdLength);
    // Runs only while the fields are valid, so an earlier field error is the one reported. A
    // usable id passes "" to fail(), which counts on an empty text leaving the fields valid.
    if (fields.ok())
        fields.fail(_checkMessageId(messageId));
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    QJsonObject chat = _envelope(QStringLiteral("chat"), connection, messageId);
    chat.insert(QStringLiteral("channel_id"), channelId);
    chat.insert(QStringLiteral("text"), text);
    _sendToChannel(connection, channelId, chat);
}

void ChatService::_privateChat(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString target = fields.callsign("target");
    const QString text = fields.text("text", maxTextLength);
    const QString messageId = fields.text("message_id", RequestFields::maxIdLength);
    if (fields.ok())
        fields.fail(_checkMessageId(messageId));
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    const SeedAccount *account = _hub.seed().accountByCallsign(target);
    if (!account)
        return LiveHub::sendError(connection, QStringLiteral("No station %1 was found.").arg(target));
    // Compares accounts rather than callsigns, so another station of the sender's own account is
    // refused too.
    if (account->accountId == connection->accountId())
        return LiveHub::sendError(connection,
                                  QStringLiteral("You cannot send a private message to yourself."));
    QJsonObject chat = _envelope(QStringLiteral("private_chat"), connection, messageId);
    chat.insert(QStringLiteral("target"), target);
    chat.insert(QStringLiteral("text"), text);
    _sendPrivate(connection, account->accountId, chat, false);
}

void ChatService::_photo(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString messageId = fields.text("message_id", RequestFields::maxIdLength);
    // Base64 uses 4 characters for 3 bytes, rounded up: 307200 bytes need 409600 characters, and 8
    // spare ones make the limit 409608. That is only a first cut; the decoder below gets the exact
    // byte limit.
    const QString imageText = fields.text("image_base64", (maxPhotoBytes + 2) / 3 * 4 + 8);
    // The presence of "target" decides the route, so an invalid callsign is an error and never
    // falls back to the channel.
    const bool toStation = fields.has("target");
    const QString target = toStation ? fields.callsign("target") : QString();
    if (fields.ok())
        fields.fail(_checkMessageId(messageId));
    if (!fields.ok()) {
        // Recognises the size error by the start of its text, so this prefix has to follow the
        // wording RequestFields uses. Both size checks then give the client the same answer.
        const bool tooLong = fields.error().startsWith(QLatin1String("\"image_base64\" is longer"));
        return LiveHub::sendError(connection,
                                  tooLong ? QStringLiteral("Photo must be under 300 KB") : fields.error());
    }
    ImageData::Problem problem;
    const auto image = ImageData::fromBase64(imageText, maxPhotoBytes, false, &problem);
    if (!image) {
        return LiveHub::sendError(connection, problem == ImageData::Problem::TooLarge
                                                  ? QStringLiteral("Photo must be under 300 KB")
                                                  : QStringLiteral("The photo must be a JPEG or PNG image."));
    }
    if (!toStation) {
        // A photo goes to the channel the connection has joined; unlike text chat, the request's
        // own "channel_id" is not read.
        const QString channelId = _channels.channelOf(connection);
        if (channelId.isEmpty())
            return LiveHub::sendError(connection, QStringLiteral("Join a channel before sending a photo."));
        QJsonObject chat = _envelope(QStringLiteral("chat"), connection, messageId);
        chat.insert(QStringLiteral("channel_id"), channelId);
        chat.insert(QStringLiteral("text"), QStringLiteral("Photo"));
        chat.insert(QStringLiteral("photo"), true);
        chat.insert(QStringLiteral("image_base64"), image->base64());
        _sendToChannel(connection, channelId, chat);
        return;
    }
    const SeedAccount *account = _hub.seed().accountByCallsign(target);
    if (!account)
        return LiveHub::sendError(connection, QStringLiteral("No station %1 was found.").arg(target));
    if (account->accountId == connection->accountId())
        return LiveHub::sendError(connection,
                                  QStringLiteral("You cannot send a private message to yourself."));
    QJsonObject chat = _envelope(QStringLiteral("private_chat"), connection, messageId);
    chat.insert(QStringLiteral("target"), target);
    chat.insert(QStringLiteral("text"), QStringLiteral("Photo"));
    chat.insert(QStringLiteral("photo"), true);
    chat.insert(QStringLiteral("image_base64"), image->base64());
    // Passes true so that the sending connection receives the photo as well.
    _sendPrivate(connection, account->accountId, chat, true);
}

void ChatService::_react(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString messageId = fields.text("message_id", RequestFields::maxIdLength);
    const QString reaction = fields.text("reaction", 16);
    const bool active = fields.boolean("active");
    if (fields.ok() && !reactions().contains(reaction))
        fields.fail(QStringLiteral("Unknown reaction."));
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    // A mutable iterator, since the new reactions are written back through it. Nothing may insert
    // into or remove from _kept before its last use below.
    const auto kept = _kept.find(messageId);
    if (kept == _kept.end())
        return LiveHub::sendError(connection,
                                  QStringLiteral("That message is no longer available for reactions."));
    // An empty channel id marks a private message; _sendToChannel refuses empty ids, so no channel
    // message is kept with one.
    const bool isPrivate = kept->channelId.isEmpty();
    if (!isPrivate && _channels.channelOf(connection) != kept->channelId)
        return LiveHub::sendError(connection, QStringLiteral("Join this channel to react to its messages."));
    if (isPrivate && connection->accountId() != kept->senderAccountId &&
        connection->accountId() != kept->targetAccountId)
        return LiveHub::sendError(
            connection, QStringLiteral("You can only react to messages of your own conversations."));

    // One reaction per station: a new one replaces the old.
    const QString actor = SeedStore::baseCallsign(connection->station());
    QJsonObject updated;
    for (auto it = kept->reactions.begin(); it != kept->reactions.end(); ++it) {
        QStringList actors = it.value().toVariant().toStringList();
        // Setting a reaction clears the actor everywhere, the same reaction included, so repeating
        // it adds no duplicate. Withdrawing touches only the named one. If A and B chose thumbs up
        // and A now sets thumbs down, thumbs up keeps B and thumbs down gets A.
        if (active || it.key() == reaction)
            actors.removeAll(actor);
        // A reaction without actors is left out instead of staying as an empty list.
        if (!actors.isEmpty())
            updated.insert(it.key(), QJsonArray::fromStringList(actors));
    }
    if (active) {
        QStringList actors = updated.value(reaction).toVariant().toStringList();
        actors.append(actor);
        updated.insert(reaction, QJsonArray::fromStringList(actors));
    }
    kept->reactions = updated;

    // Carries only this change, not the full lists. It does not name a replaced reaction, so
    // clients must drop the actor's earlier one themselves. It is sent even when a withdrawal
    // changed nothing.
    QJsonObject answer{{typeKey, QStringLiteral("chat_reaction")},
                       {QStringLiteral("message_id"), messageId},
                       {QStringLiteral("reaction"), reaction},
                       {QStringLiteral("actor"), actor},
                       {QStringLiteral("active"), active}};
    if (isPrivate) {
        // The two accounts always differ, since messages to oneself are refused, so neither gets
        // the answer twice.
        answer.insert(QStringLiteral("private"), true);
        _hub.sendToAccount(kept->senderAccountId, answer);
        _hub.sendToAccount(kept->targetAccountId, answer);
    } else {
        answer.insert(QStringLiteral("channel_id"), kept->channelId);
        _channels.broadcast(kept->channelId, answer);
    }
}

} // namespace ostrel::gateway
