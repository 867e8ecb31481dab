/*
 * Carries method calls between the two sides of a named channel inside one process. A
 * MethodChannel hands its call to the shared ChannelRegistry, which queues it, looks up the peer's
 * handler on delivery and queues the reply as well, so a round trip takes two passes through the
 * event loop. Arguments are checked before the call is queued and success values before the reply
 * is, both with isCodecValue().
 */
#include "bridge/method_channel.h"

#include <QMetaObject>
#include <QTimer>
#include <qcorosignal.h>

namespace ostrel::bridge {

MethodResult MethodResult::success(QVariant value) {
    MethodResult r;
    r._kind = Kind::Success;
    r._value = std::move(value);
    return r;
}

MethodResult MethodResult::error(QString code, QString message, QVariant details) {
    MethodResult r;
    r._kind = Kind::Error;
    r._code = std::move(code);
    r._message = std::move(message);
    r._details = std::move(details);
    return r;
}

// Has a code and a message like an error, yet isError() is false for it, as for missingHandler().
// A caller that must catch every failure tests isSuccess().
MethodResult MethodResult::notImplemented() {
    MethodResult r;
    r._kind = Kind::NotImplemented;
    r._code = QStringLiteral("not_implemented");
    r._message = QStringLiteral("not implemented");
    return r;
}

MethodResult MethodResult::missingHandler(const QString &channel) {
    MethodResult r;
    r._kind = Kind::MissingHandler;
    r._code = QStringLiteral("missing_handler");
    r._message = QStringLiteral("No handler serves channel %1.").arg(channel);
    return r;
}

// A second handler for the same method replaces the first. Returning the table lets registrations
// be chained.
MethodTable &MethodTable::on(const QString &method, Handler handler) {
    _handlers.insert(method, std::move(handler));
    return *this;
}

void MethodTable::dispatch(const QString &method, const QVariant &arguments, MethodReply reply) const {
    const auto it = _handlers.constFind(method);
    if (it == _handlers.constEnd())
        reply(MethodResult::notImplemented());
    else
        (*it)(arguments, std::move(reply));
}

bool isCodecValue(const QVariant &value) {
    // Comes before the type switch, so a typed variant that holds no value passes as null whatever
    // its type.
    if (!value.isValid() || value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QVariantList: {
        const auto list = value.toList();
        // Recurses, so one unsupported value at any depth rejects the whole list, while an empty
        // list passes.
        return std::all_of(list.begin(), list.end(), isCodecValue);
    }
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantMap: {
        const auto map = value.toMap();
        return std::all_of(map.begin(), map.end(), isCodecValue);
    }
    default:
        return false;
    }
}

ChannelRegistry::ChannelRegistry(QObject *parent) : QObject(parent) {}

void ChannelRegistry::setHandler(const QString &channel, ChannelSide side, MethodHandler handler) {
    auto &table = side == ChannelSide::Host ? _hostHandlers : _appHandlers;
    // An empty handler is removed rather than stored, so hasHandler() can rely on contains() and
    // send() never finds an entry it cannot call.
    if (handler)
        table.insert(channel, std::move(handler));
    else
        table.remove(channel);
}

bool ChannelRegistry::hasHandler(const QString &channel, ChannelSide side) const {
    return (side == ChannelSide::Host ? _hostHandlers : _appHandlers).contains(channel);
}

void ChannelRegistry::send(const QString &channel, ChannelSide side, const QString &method,
                           const QVariant &arguments, QObject *context, MethodReply reply) {
    QPointer<QObject> guard(context);
    // A null guard alone cannot tell "no context was given" from "the context was destroyed"; only
    // the second may suppress the reply.
    const bool hasContext = context != nullptr;
    // The reply always travels back through the event loop too, so a handler
    // that answers synchronously still never re-enters its caller.
    auto deliver = [guard, hasContext, reply = std::move(reply), this](MethodResult result) {
        if (!reply)
            return;
        QMetaObject::invokeMethod(
            this,
            [guard, hasContext, reply, result = std::move(result)] {
                // Tested when the queued reply runs, because the context can be destroyed after
                // the reply was posted.
                if (hasContext && guard.isNull())
                    return;
                reply(result);
            },
            Qt::QueuedConnection);
    };

    if (!isCodecValue(arguments)) {
        deliver(MethodResult::error(QStringLiteral("invalid_argument"),
                                    QStringLiteral("Arguments cannot be encoded.")));
        return;
    }

    // The lambda holds its own copies, since the caller's references may be gone when it runs. The
    // handler is looked up only then, so one installed after send() but before delivery still gets
    // the call.
    QMetaObject::invokeMethod(
        this,
        [this, channel, side, method, arguments, deliver = std::move(deliver)]() mutable {
            const auto &table = side == ChannelSide::Host ? _hostHandlers : _appHandlers;
            const auto it = table.constFind(channel);
            if (it == table.constEnd()) {
                deliver(MethodResult::missingHandler(channel));
                return;
            }
            // Copy: the handler may replace itself while running.
            const MethodHandler handler = it.value();
            // Shared by all copies of the reply function, so the first answer wins and later ones
            // are ignored, even if the handler stored the reply and answers long afterwards.
            auto answered = std::make_shared<bool>(false);
            handler(method, arguments, [deliver, answered](MethodResult result) {
                if (*answered)
                    return;
                *answered = true;
                if (result.isSuccess() && !isCodecValue(result.value()))
                    result = MethodResult::error(QStringLiteral("invalid_result"),
                                                 QStringLiteral("Result cannot be encoded."));
                deliver(std::move(result));
            });
        },
        Qt::QueuedConnection);
}

MethodChannel::MethodChannel(QString name, ChannelSide side, ChannelRegistry *registry, QObject *parent)
    : QObject(parent), _name(std::move(name)), _side(side), _registry(registry) {}

MethodChannel::~MethodChannel() {
    // A channel that only makes calls must not remove a handler that another channel installed for
    // the same name and side.
    if (_ownsHandler && _registry)
        _registry->setHandler(_name, _side, {});
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) {
    if (!_registry)
        return;
    // Has to be read before the next line moves the handler away.
    _ownsHandler = static_cast<bool>(handler);
    _registry->setHandler(_name, _side, std::move(handler));
}

void MethodChannel::setMethodTable(MethodTable table) {
    setMethodCallHandler(
        [table = std::move(table)](const QString &method, const QVariant &arguments, MethodReply reply) {
            table.dispatch(method, arguments, std::move(reply));
        });
}

void MethodChannel::invokeMethod(const QString &method, const QVariant &arguments, MethodReply reply) {
    const ChannelSide peer = _side == ChannelSide::Host ? ChannelSide::Application : ChannelSide::Host;
    if (!_registry) {
        // With the registry gone the caller still gets its answer through the event loop, as it
        // would from send().
        if (reply)
            QMetaObject::invokeMethod(
                this, [reply, name = _name] { reply(MethodResult::missingHandler(name)); },
                Qt::QueuedConnection);
        return;
    }
    // Passing this as the context drops the reply if the channel is destroyed first.
    _registry->send(_name, peer, method, arguments, this, std::move(reply));
}

namespace {
// Gives call() a signal to await and a place to keep the result until the coroutine resumes.
class ResultSlot : public QObject {
    Q_OBJECT
public:
    MethodResult result;
Q_SIGNALS:
    void ready();
};
} // namespace

QCoro::Task<MethodResult> MethodChannel::call(const QString &method, const QVariant &arguments) {
    auto slot = std::make_shared<ResultSlot>();
    bool done = false;
    // The lambda shares ownership of the slot but refers to done inside the coroutine frame. The
    // channel must live until the reply runs, since its destruction drops the reply that emits
    // ready().
    invokeMethod(method, arguments, [slot, &done](MethodResult result) {
        slot->result = std::move(result);
        done = true;
        Q_EMIT slot->ready();
    });
    // A signal emitted before the co_await would be missed, so the wait is skipped once the result
    // is there.
    if (!done)
        co_await qCoro(slot.get(), &ResultSlot::ready);
    co_return slot->result;
}

// Holds only for this moment: the peer may uninstall its handler before a queued call is
// delivered, and that call then ends as MissingHandler.
bool MethodChannel::peerAvailable() const {
    const ChannelSide peer = _side == ChannelSide::Host ? ChannelSide::Application : ChannelSide::Host;
    return _registry && _registry->hasHandler(_name, peer);
}

} // namespace ostrel::bridge

#include "method_channel.moc"
