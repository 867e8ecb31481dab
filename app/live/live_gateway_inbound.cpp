/*
 * Takes raw frames from the connection and leads each to the code that handles it. A text frame is
 * parsed, unwrapped if it is an avatar cache envelope, and dispatched by its "type" through one
 * table joined from the tables of the gateway's areas; a binary frame goes straight to the receive
 * path. Both ways drop frames once the session is disposed, and otherwise mark inbound traffic
 * before the content is judged, so even a malformed frame counts.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/live/live_gateway_records.h"

#include <QJsonDocument>

namespace ostrel {

using namespace Qt::StringLiterals;

const QHash<QString, LiveGateway::MessageHandler> &LiveGateway::_messageHandlers() {
    // Built on the first call and shared from then on. The handlers are member pointers without an
    // object, so one table serves any gateway instance.
    static const QHash<QString, MessageHandler> handlers = [] {
        QHash<QString, MessageHandler> all{
            {u"audio_quality"_s, &LiveGateway::_handleAudioQuality},
            {u"client_preferences"_s, &LiveGateway::_handleClientPreferences},
            {u"error"_s, &LiveGateway::_handleError},
        };
        // Inserting a table overwrites equal keys, so if two areas name the same message type, the
        // one added later wins.
        all.insert(_sessionMessageHandlers());
        all.insert(_floorMessageHandlers());
        all.insert(_receiveMessageHandlers());
        all.insert(_chatMessageHandlers());
        all.insert(_channelMessageHandlers());
        all.insert(_socialMessageHandlers());
        all.insert(_linkMessageHandlers());
        all.insert(_managementMessageHandlers());
        return all;
    }();
    return handlers;
}

// The text is taken by value because the coroutine can outlive the caller's string once it
// suspends.
QCoro::Task<> LiveGateway::_handleMessage(QString text) {
    if (_session.disposed())
        co_return;
    _connection->markInbound();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcGateway) << "Ignored a text frame that is not JSON:" << parseError.errorString();
        co_return;
    }
    // A top-level array parses without error, but it is not an object and is dropped by the check
    // below.
    QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    if (json::str(json::map(value), "type"_L1) == "avatar_cached"_L1) {
        try {
            // The decoded value takes the envelope's place, so the type read further down is that
            // of the content, and the content goes through the same dispatch as a plain message.
            value = _avatarCache->decode(value);
        } catch (const std::exception &error) {
            qCWarning(lcGateway) << "Ignored an avatar cache envelope:" << error.what();
            co_return;
        }
    }
    if (!value.isObject())
        co_return;
    const QJsonObject message = value.toObject();
    const QString type = json::text(message, "type"_L1);
    if (type != "diagnostic_trace"_L1)
        qCDebug(lcGateway).noquote() << "Received" << type;

    // An unknown type yields a null member pointer, and the message is passed over without an
    // error.
    const MessageHandler handler = _messageHandlers().value(type);
    if (handler)
        co_await (this->*handler)(message);
}

void LiveGateway::_handleBinaryMessage(const QByteArray &frame) {
    if (_session.disposed())
        return;
    _connection->markInbound();
    _receive->receiveVoiceMessage(frame);
}

QCoro::Task<> LiveGateway::_handleAudioQuality(QJsonObject message) {
    _receiveQualityAvailable = json::isTrue(message, "available"_L1);
    // Screens re-read the receive quality from the gateway; the snapshot itself is unchanged.
    if (_callbacks.onSnapshot)
        _callbacks.onSnapshot(_snapshot);
    co_return;
}

QCoro::Task<> LiveGateway::_handleClientPreferences(QJsonObject message) {
    const QJsonObject preferences = json::map(message, "preferences"_L1);
    // Stays without a value unless the message carries a settings object; other JSON kinds are not
    // converted.
    std::optional<LiveSwitchMap> switches;
    if (preferences.value("notification_settings"_L1).isObject())
        switches = records::notificationSwitches(json::map(preferences, "notification_settings"_L1));
    _update(_snapshot.copyWith({
        .preferencesLoaded = true,
        .dashboardChannelIds = json::strings(preferences.value("dashboard_channel_ids"_L1)),
        .favoriteChannelIds = json::strings(preferences.value("favorite_channel_ids"_L1)),
        .lastChannelIds = records::upperKeyedStrings(json::map(preferences, "last_channel_ids"_L1)),
        .notificationSettings = switches,
    }));
    co_return;
}

QCoro::Task<> LiveGateway::_handleError(QJsonObject message) {
    // The handler does not look at which request failed, so any plain error ends a pending join.
    _clearPendingChannelJoin();
    // The gateway refuses a bad "authorize_channel" with a plain error; waiting on
    // would block every later protected join.
    if (_channelJoin->authorizationSent())
        _channelJoin->forgetAuthorization();
    QString text = json::text(message, "message"_L1);
    if (text.isEmpty())
        text = u"Request failed."_s;
    _update(_snapshot.copyWith({.error = text}));
    co_return;
}

} // namespace ostrel
