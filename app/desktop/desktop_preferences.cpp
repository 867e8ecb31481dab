/*
 * Keeps the last known desktop options and exchanges them with the host over a method channel.
 * Each request goes through _call, which gives back a result instead of throwing; the public
 * methods turn failures into DesktopPreferencesError. load and save pass the host's answer to
 * _adopt, which stores it and signals a change.
 */
#include "app/desktop/desktop_preferences.h"

namespace ostrel {

using bridge::DesktopChannel;
using bridge::DesktopKey;
using bridge::DesktopMethod;
using bridge::MethodResult;

namespace {

// No handler at all and a handler that lacks the method both count as no host.
bool hostMissing(const MethodResult &result) {
    return result.isMissingHandler() || result.isNotImplemented();
}

DesktopPreferencesError hostError(const MethodResult &result) {
    if (hostMissing(result))
        return DesktopPreferencesError(QStringLiteral("unavailable"),
                                       QObject::tr("The desktop shell is not available."));
    // An empty message falls back to the code, so the error has some text whenever the host sent
    // either.
    return DesktopPreferencesError(result.code(),
                                   result.message().isEmpty() ? result.code() : result.message());
}

} // namespace

DesktopPreferences::DesktopPreferences(bridge::MethodChannel *channel, QObject *parent)
    : QObject(parent), _channel(channel) {}

QCoro::Task<MethodResult> DesktopPreferences::_call(QString method, QVariant arguments) {
    QPointer<bridge::MethodChannel> channel = _channel;
    // A destroyed channel gives the same result as a host that is not there, so callers need only
    // one check.
    if (!channel)
        co_return MethodResult::missingHandler(DesktopChannel::name());
    QCoro::Task<MethodResult> calling = channel->call(method, arguments);
    MethodResult result = co_await calling;
    co_return result;
}

QCoro::Task<> DesktopPreferences::load() {
    QPointer<DesktopPreferences> self(this);
    QCoro::Task<MethodResult> calling = _call(DesktopMethod::getOptions(), QVariant());
    const MethodResult result = co_await calling;
    // Running without a host is no error for load: the current values and the loaded flag stay as
    // they are. save, focusHome and resetLayout do throw here.
    if (hostMissing(result))
        co_return;
    if (!result.isSuccess())
        throw hostError(result);
    // self is checked because this object may die during the wait. A success without a map is
    // ignored.
    if (self && result.value().typeId() == QMetaType::QVariantMap)
        self->_adopt(DesktopOptions::fromMap(result.value().toMap()), true);
}

QCoro::Task<DesktopOptions> DesktopPreferences::save(DesktopOptions options) {
    QPointer<DesktopPreferences> self(this);
    const QVariantMap sent = options.toMap();
    QCoro::Task<MethodResult> calling = _call(DesktopMethod::setOptions(), sent);
    const MethodResult result = co_await calling;
    if (!result.isSuccess())
        throw hostError(result);
    const QVariant &answer = result.value();
    // The host's map wins over what was sent, so an option it leaves out falls back to its fromMap
    // default. Without a map, the sent values count as saved.
    const DesktopOptions saved =
        DesktopOptions::fromMap(answer.typeId() == QMetaType::QVariantMap ? answer.toMap() : sent);
    // Saving does not count as loading, so the flag is passed on unchanged. The caller gets the
    // saved options even if this object is gone.
    if (self)
        self->_adopt(saved, self->_loaded);
    co_return saved;
}

QCoro::Task<> DesktopPreferences::focusHome() {
    QCoro::Task<MethodResult> calling = _call(DesktopMethod::focusHome(), QVariant());
    const MethodResult result = co_await calling;
    if (!result.isSuccess())
        throw hostError(result);
}

QCoro::Task<> DesktopPreferences::resetLayout() {
    QCoro::Task<MethodResult> calling = _call(DesktopMethod::resetLayout(), QVariant());
    const MethodResult result = co_await calling;
    if (!result.isSuccess())
        throw hostError(result);
}

QCoro::Task<> DesktopPreferences::attachPopout(QString title) {
    // The host places every pop-out under the first page's key.
    const QVariantMap arguments{{DesktopKey::page(), 1}, {DesktopKey::title(), title}};
    QCoro::Task<MethodResult> calling = _call(DesktopMethod::attachPopout(), arguments);
    const MethodResult result = co_await calling;
    if (!result.isSuccess())
        throw hostError(result);
}

// Equal options still signal when the loaded flag flips. Both fields are set before the signal, so
// slots read the new state.
void DesktopPreferences::_adopt(const DesktopOptions &options, bool loaded) {
    if (options == _value && loaded == _loaded)
        return;
    _value = options;
    _loaded = loaded;
    Q_EMIT changed();
}

} // namespace ostrel
