#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <qcorotask.h>

#include <functional>
#include <memory>

namespace ostrel::bridge {

// Outcome of one method call: a value, an error {code, message}, "not
// implemented" (the handler does not know the method) or "missing handler"
// (nobody serves the channel on the other side).
class MethodResult {
public:
    enum class Kind { Success, Error, NotImplemented, MissingHandler };

    static MethodResult success(QVariant value = {});
    static MethodResult error(QString code, QString message, QVariant details = {});
    static MethodResult notImplemented();
    static MethodResult missingHandler(const QString &channel);

    Kind kind() const { return _kind; }
    bool isSuccess() const { return _kind == Kind::Success; }
    bool isError() const { return _kind == Kind::Error; }
    bool isNotImplemented() const { return _kind == Kind::NotImplemented; }
    bool isMissingHandler() const { return _kind == Kind::MissingHandler; }

    const QVariant &value() const { return _value; }
    const QString &code() const { return _code; }
    const QString &message() const { return _message; }
    const QVariant &details() const { return _details; }

private:
    Kind _kind = Kind::Success;
    QVariant _value;
    QString _code;
    QString _message;
    QVariant _details;
};

// The value kinds of the standard codec: null, bool, int, double, string,
// bytes, list and string-keyed map. Anything else cannot cross a channel.
bool isCodecValue(const QVariant &value);

using MethodReply = std::function<void(MethodResult)>;
using MethodHandler =
    std::function<void(const QString &method, const QVariant &arguments, MethodReply reply)>;

enum class ChannelSide { Host, Application };

// A channel's handlers by method name; a method without one answers "not implemented".
class MethodTable {
public:
    using Handler = std::function<void(const QVariant &arguments, MethodReply reply)>;

    MethodTable &on(const QString &method, Handler handler);
    void dispatch(const QString &method, const QVariant &arguments, MethodReply reply) const;

private:
    QHash<QString, Handler> _handlers;
};

// The meeting point of both sides: per channel name, one handler installed by
// the host and one by the application. Calls are always delivered through the
// event loop, never from inside the caller's stack.
class ChannelRegistry : public QObject {
    Q_OBJECT
public:
    explicit ChannelRegistry(QObject *parent = nullptr);

    void setHandler(const QString &channel, ChannelSide side, MethodHandler handler);
    bool hasHandler(const QString &channel, ChannelSide side) const;

    // Sends a call to the handler of `side`. `reply` runs later on the event
    // loop, exactly once, unless `context` is gone by then.
    void send(const QString &channel, ChannelSide side, const QString &method, const QVariant &arguments,
              QObject *context, MethodReply reply);

private:
    QHash<QString, MethodHandler> _hostHandlers;
    QHash<QString, MethodHandler> _appHandlers;
};

// One named channel as seen from one side.
class MethodChannel : public QObject {
    Q_OBJECT
public:
    MethodChannel(QString name, ChannelSide side, ChannelRegistry *registry, QObject *parent = nullptr);
    ~MethodChannel() override;

    const QString &name() const { return _name; }
    ChannelSide side() const { return _side; }
    ChannelRegistry *registry() const { return _registry; }

    // Serves calls arriving from the other side. An empty handler uninstalls.
    void setMethodCallHandler(MethodHandler handler);
    // Serves them from a table.
    void setMethodTable(MethodTable table);

    // Calls a method on the other side; `reply` (may be empty) runs on the event loop.
    void invokeMethod(const QString &method, const QVariant &arguments = {}, MethodReply reply = {});
    QCoro::Task<MethodResult> call(const QString &method, const QVariant &arguments = {});

    // Whether the other side serves this channel.
    bool peerAvailable() const;

private:
    QString _name;
    ChannelSide _side;
    QPointer<ChannelRegistry> _registry;
    bool _ownsHandler = false;
};

} // namespace ostrel::bridge
