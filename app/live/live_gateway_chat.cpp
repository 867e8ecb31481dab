/*
 * Feeds incoming chat messages and reactions into the snapshot's chat list and the stored history,
 * and sends the user's own texts, photos and reactions. The message id ties the copies of one
 * message together: it lets a returned message replace the entry already shown, and lets a
 * reaction find its target. A private text is listed locally as soon as it is written, while
 * channel texts, photos and reactions are only sent here and show up when the server reports them.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway_records.h"

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype kMaxChats = 200;
// 300 times 1024 bytes, measured before encoding; Base64 turns a photo of this size into 409,600
// characters.
constexpr qsizetype kMaxPhotoBytes = 307'200;
const QString kAudioTestChannelId = u"chn_audio_test"_s;

bool isAllowedReaction(const QString &reaction) {
    static const QStringList allowed{u"👍"_s, u"👎"_s, u"❤️"_s, u"😂"_s, u"😭"_s};
    return allowed.contains(reaction);
}

// Who wrote a chat message: its trimmed, upper-cased "station", else "sender".
QString senderOf(const QJsonObject &message) {
    QString sender = json::text(message, "station"_L1).trimmed();
    if (sender.isEmpty())
        sender = json::text(message, "sender"_L1).trimmed();
    return sender.toUpper();
}

// The reaction lists after `actor` set (active) or withdrew `reaction`; one reaction per actor.
QJsonObject applyReaction(const QJsonObject &reactions, const QString &reaction, const QString &actor,
                          bool active) {
    // Only the listed names are upper-cased here, so the actor has to arrive in upper case, as
    // _handleChatReaction() passes it.
    const auto withoutActor = [&actor](const QJsonArray &actors) {
        QJsonArray kept;
        for (const QJsonValue &entry : actors)
            if (json::text(entry).toUpper() != actor)
                kept.append(entry);
        return kept;
    };
    QJsonObject out;
    // Setting a reaction takes the actor out of the other lists; withdrawing one leaves those
    // lists as they are. With 👍 from A and B, a 😂 from A gives 👍 from B and 😂 from A. Lists left
    // empty are dropped.
    for (auto it = reactions.constBegin(); it != reactions.constEnd(); ++it) {
        if (!active || it.key() == reaction) {
            out.insert(it.key(), it.value());
            continue;
        }
        const QJsonArray kept = withoutActor(json::list(it.value()));
        if (!kept.isEmpty())
            out.insert(it.key(), kept);
    }
    // Taking the actor out first keeps a repeated "set" from listing the same station twice.
    QJsonArray actors = withoutActor(json::list(out.value(reaction)));
    if (active)
        actors.append(actor);
    if (actors.isEmpty())
        out.remove(reaction);
    else
        out.insert(reaction, actors);
    return out;
}
} // namespace

QHash<QString, LiveGateway::MessageHandler> LiveGateway::_chatMessageHandlers() {
    return {
        {u"chat"_s, &LiveGateway::_handleChat},
        {u"private_chat"_s, &LiveGateway::_handleChat},
        {u"chat_reaction"_s, &LiveGateway::_handleChatReaction},
    };
}

void LiveGateway::_keepChat(const QJsonObject &message) {
    if (LiveChatHistory *history = _session.chatHistory())
        runDetached(history->upsert(message), "Keeping a chat message");
}

// At 200 entries the oldest goes before the new one is added, so the length stays at 200. This
// affects only the shown list, not the history.
void LiveGateway::_appendChat(const QJsonObject &message) {
    QJsonArray chats = _snapshot.chats();
    if (chats.size() >= kMaxChats)
        chats.removeFirst();
    chats.append(message);
    _update(_snapshot.copyWith({.chats = chats}));
}

// Serves both channel and private messages and marks which one it was in the "private" field,
// which reactToChat() reads later. Channel messages from the audio test channel are dropped.
QCoro::Task<> LiveGateway::_handleChat(QJsonObject message) {
    const bool isPrivate = json::str(message, "type"_L1) == "private_chat"_L1;
    if (!isPrivate && json::text(message, "channel_id"_L1) == kAudioTestChannelId)
        co_return;
    _requestAvatar(json::text(message, "station"_L1));

    QJsonObject copy = message;
    copy.insert(u"private"_s, isPrivate);
    copy.insert(u"_local_id"_s, _requests.nextChatSequence());

    // A message already shown (its own, sent back by the server) is replaced
    // where it stands rather than listed twice; only its sender may do that, or
    // another station's text would pass for the user's own words.
    const QString messageId = json::text(message, "message_id"_L1);
    const QString sender = senderOf(message);
    QJsonArray chats = _snapshot.chats();
    qsizetype known = -1;
    for (qsizetype i = 0; !messageId.isEmpty() && !sender.isEmpty() && i < chats.size(); ++i) {
        const QJsonObject shown = chats.at(i).toObject();
        if (json::text(shown, "message_id"_L1) == messageId && senderOf(shown) == sender) {
            known = i;
            break;
        }
    }
    if (known >= 0) {
        const QJsonObject shown = chats.at(known).toObject();
        // The entry on screen keeps its local id and its "outgoing" mark, which the returned
        // message may lack. Without the mark, reactToChat() would take the user's own message for
        // a received one and address the wrong station.
        for (const auto *kept : {"outgoing", "_local_id"})
            if (shown.contains(QLatin1StringView(kept)))
                copy.insert(QLatin1StringView(kept), shown.value(QLatin1StringView(kept)));
    } else {
        // Only messages not shown before trigger a notification, so the user's own returned text
        // stays silent.
        _notify(u"chat"_s);
    }
    // The history gets the message with its image; the image is removed only afterwards, for the
    // copy held in the snapshot. Swapping these steps would store photos without their picture.
    _keepChat(copy);
    copy.remove("image_base64"_L1);
    if (known >= 0) {
        chats.replace(known, copy);
        _update(_snapshot.copyWith({.chats = chats}));
    } else {
        _appendChat(copy);
    }
}

QCoro::Task<> LiveGateway::_handleChatReaction(QJsonObject message) {
    const QString messageId = json::text(message, "message_id"_L1);
    const QString reaction = json::text(message, "reaction"_L1);
    const QString actor = json::text(message, "actor"_L1).toUpper();
    // Only an explicit false withdraws a reaction; a missing or different value counts as setting
    // it.
    const bool active = message.value("active"_L1) != QJsonValue(false);
    if (messageId.isEmpty() || reaction.isEmpty() || actor.isEmpty())
        co_return;

    QJsonArray chats = _snapshot.chats();
    const auto holds = [&messageId](const QJsonValue &entry) {
        return entry.isObject() && json::text(entry.toObject(), "message_id"_L1) == messageId;
    };
    LiveChatHistory *history = _session.chatHistory();
    // A message no longer in the shown list is looked up in the history and added to the end of
    // the list, so the reaction is not lost.
    if (std::none_of(chats.begin(), chats.end(), holds) && history) {
        for (const QJsonObject &stored : json::maps(history->messagesWithId(messageId)))
            chats.append(stored);
    }
    QList<QJsonObject> affected;
    for (qsizetype i = 0; i < chats.size(); ++i) {
        if (!holds(chats.at(i)))
            continue;
        QJsonObject entry = chats.at(i).toObject();
        entry.insert(u"reactions"_s,
                     applyReaction(json::map(entry, "reactions"_L1), reaction, actor, active));
        chats.replace(i, entry);
        affected.append(entry);
    }
    _update(_snapshot.copyWith({.chats = chats}));
    for (const QJsonObject &entry : std::as_const(affected))
        _keepChat(entry);
}

// No local copy is added; the text is listed when the server sends it back to _handleChat().
void LiveGateway::sendChannelChat(const QString &text) {
    const QString trimmed = text.trimmed();
    const QString channelId = _snapshot.channelId();
    if (trimmed.isEmpty() || channelId.isEmpty() || channelId == kAudioTestChannelId)
        return;
    send(LiveMessage{{u"type"_s, u"chat"_s},
                     {u"channel_id"_s, channelId},
                     {u"text"_s, trimmed},
                     {u"message_id"_s, _requests.nextChatMessageId()}});
}

void LiveGateway::sendPrivateChat(const QString &target, const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || target.trimmed().isEmpty())
        return;
    const QString messageId = _requests.nextChatMessageId();
    const int localId = _requests.chatSequence();
    // A text that could not be written is neither shown nor stored.
    if (!send(LiveMessage{{u"type"_s, u"private_chat"_s},
                          {u"target"_s, target},
                          {u"text"_s, trimmed},
                          {u"message_id"_s, messageId}}))
        return;
    // Carries the same message id as the one sent, together with the user's station, so
    // _handleChat() can match a returned copy and replace this entry. The timestamp is in seconds:
    // 1500 ms becomes 1.5.
    const QJsonObject copy{
        {u"station"_s, _snapshot.activeStation()},
        {u"target"_s, target},
        {u"text"_s, trimmed},
        {u"private"_s, true},
        {u"outgoing"_s, true},
        {u"timestamp"_s, double(_clock.nowMs()) / 1000.0},
        {u"_local_id"_s, localId},
        {u"message_id"_s, messageId},
    };
    _appendChat(copy);
    _keepChat(copy);
}

// Unlike the text methods, this one throws when it cannot send, so callers have to handle both
// error types. A blank target means the current channel, which must then be set and not be the
// audio test channel.
void LiveGateway::sendChatPhoto(const QByteArray &photo, const QString &target) {
    if (_snapshot.status() != LiveStatus::connected)
        throw LiveStateError("Connect before sending a photo");
    if (photo.isEmpty() || photo.size() > kMaxPhotoBytes)
        throw LiveFormatError("Photo must be under 300 KB");
    const bool toStation = !target.trimmed().isEmpty();
    const QString channelId = _snapshot.channelId();
    if (!toStation && (channelId.isEmpty() || channelId == kAudioTestChannelId))
        throw LiveStateError("Join a channel before sending a photo");
    LiveMessage message{{u"type"_s, u"chat_photo"_s},
                        {u"message_id"_s, _requests.nextChatMessageId()},
                        {u"image_base64"_s, QString::fromLatin1(photo.toBase64())}};
    if (toStation)
        message.insert(u"target"_s, target);
    send(message);
}

// Works as a toggle: if the user's station is already listed under this reaction, the request
// withdraws it. The message itself is not changed here; the new lists come from
// _handleChatReaction().
void LiveGateway::reactToChat(const QJsonObject &message, const QString &reaction) {
    const QString messageId = json::text(message, "message_id"_L1);
    if (messageId.isEmpty() || !isAllowedReaction(reaction))
        return;
    const QString own = baseCallsign(_snapshot.activeStation());
    bool alreadyGiven = false;
    for (const QJsonValue &actor : json::list(json::map(message, "reactions"_L1).value(reaction)))
        alreadyGiven = alreadyGiven || json::text(actor).toUpper() == own;
    const bool isPrivate = json::isTrue(message, "private"_L1);
    LiveMessage reply{{u"type"_s, u"chat_reaction"_s},
                      {u"message_id"_s, messageId},
                      {u"reaction"_s, reaction},
                      {u"active"_s, !alreadyGiven},
                      {u"private"_s, isPrivate}};
    // The target is the other side of the conversation: the recipient for the user's own message,
    // the writer for a received one, with "sender" used when "station" is empty.
    if (isPrivate) {
        QString target;
        if (json::isTrue(message, "outgoing"_L1)) {
            target = json::text(message, "target"_L1);
        } else {
            target = json::text(message, "station"_L1);
            if (target.isEmpty())
                target = json::text(message, "sender"_L1);
        }
        reply.insert(u"target"_s, target);
    }
    send(reply);
}

} // namespace ostrel
