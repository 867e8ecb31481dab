#include "app/live/live_gateway.h"

#include "app/live/json_read.h"
#include "app/live/logging.h"

#include <QJsonDocument>

namespace ostrel {

const QHash<QString, LiveGateway::MessageHandler> &LiveGateway::_messageHandlers() {
    static const QHash<QString, MessageHandler> handlers = [] {
        QHash<QString, MessageHandler> all;
        all.insert(_sessionMessageHandlers());
        return all;
    }();
    return handlers;
}

QCoro::Task<> LiveGateway::_handleMessage(QString text) {
    if (_disposed)
        co_return;
    _lastInboundAt = _clock.nowMs();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcGateway) << "Ignored a text frame that is not JSON:" << parseError.errorString();
        co_return;
    }
    QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    if (json::str(json::map(value), QLatin1String("type")) == QLatin1String("avatar_cached")) {
        try {
            value = _avatarCache->decode(value);
        } catch (const std::exception &error) {
            qCWarning(lcGateway) << "Ignored an avatar cache envelope:" << error.what();
            co_return;
        }
    }
    if (!value.isObject())
        co_return;
    const QJsonObject message = value.toObject();
    const QString type = json::text(message, QLatin1String("type"));
    if (type != QLatin1String("diagnostic_trace"))
        qCDebug(lcGateway).noquote() << "Received" << type;

    const MessageHandler handler = _messageHandlers().value(type);
    if (handler)
        co_await (this->*handler)(message);
}

void LiveGateway::_handleBinaryMessage(const QByteArray &) {
    if (_disposed)
        return;
    _lastInboundAt = _clock.nowMs();
}

} // namespace ostrel
