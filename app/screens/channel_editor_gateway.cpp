/*
 * Passes the channel editor's operations on to the session's LiveGateway and re-emits its two
 * revision signals. The gateway is not owned and may go away first, so each method tests the
 * pointer before using it. Without a gateway, reads give an empty snapshot or revision 0, commands
 * do nothing and the password lookup answers nothing. Creating a scheduled link throws instead,
 * because its caller awaits a sentence to show.
 */
#include "app/screens/channel_editor_gateway.h"

#include "app/live/live_gateway.h"

#include <stdexcept>

namespace ostrel {

LiveChannelEditorGateway::LiveChannelEditorGateway(LiveGateway *gateway, QObject *parent)
    : ChannelEditorGateway(parent), _gateway(gateway) {
    // A null gateway is accepted: there is no sender to connect, and the object still gives its
    // empty answers.
    if (!gateway)
        return;
    connect(gateway, &LiveGateway::channelStaffRevisionChanged, this,
            &ChannelEditorGateway::channelStaffRevisionChanged);
    connect(gateway, &LiveGateway::channelLinkRevisionChanged, this,
            &ChannelEditorGateway::channelLinkRevisionChanged);
}

LiveSnapshot LiveChannelEditorGateway::snapshot() const {
    return _gateway ? _gateway->snapshot() : LiveSnapshot();
}

int LiveChannelEditorGateway::channelStaffRevision() const {
    return _gateway ? _gateway->channelStaffRevision() : 0;
}

int LiveChannelEditorGateway::channelLinkRevision() const {
    return _gateway ? _gateway->channelLinkRevision() : 0;
}

void LiveChannelEditorGateway::updateChannel(const QString &channelId, const LiveMessage &fields) {
    if (_gateway)
        _gateway->updateChannel(channelId, fields);
}

void LiveChannelEditorGateway::getChannelManagement(const QString &channelId) {
    if (_gateway)
        _gateway->getChannelManagement(channelId);
}

// The id is taken by value because a coroutine keeps its parameters in its frame; a reference
// could dangle once the caller has moved on during the wait.
QCoro::Task<std::optional<QJsonObject>> LiveChannelEditorGateway::getChannelPassword(QString channelId) {
    if (!_gateway)
        co_return std::nullopt;
    QCoro::Task<std::optional<QJsonObject>> lookup = _gateway->getChannelPassword(channelId);
    // _gateway is not read again after this wait, so it may be destroyed while the lookup is
    // pending.
    const std::optional<QJsonObject> answer = co_await lookup;
    co_return answer;
}

void LiveChannelEditorGateway::addChannelAdmin(const QString &channelId, const QString &callsign) {
    if (_gateway)
        _gateway->addChannelAdmin(channelId, callsign);
}

void LiveChannelEditorGateway::removeChannelAdmin(const QString &channelId, const QString &accountId) {
    if (_gateway)
        _gateway->removeChannelAdmin(channelId, accountId);
}

void LiveChannelEditorGateway::transferChannelOwnership(const QString &channelId, const QString &accountId) {
    if (_gateway)
        _gateway->transferChannelOwnership(channelId, accountId);
}

void LiveChannelEditorGateway::cancelChannelAdminInvitation(const QString &channelId, qint64 invitationId) {
    if (_gateway)
        _gateway->cancelChannelAdminInvitation(channelId, invitationId);
}

void LiveChannelEditorGateway::updateScheduledChannelLink(const QString &action, const QString &linkId) {
    if (_gateway)
        _gateway->updateScheduledChannelLink(action, linkId);
}

QCoro::Task<QString> LiveChannelEditorGateway::createScheduledChannelLink(LiveMessage fields) {
    // Inside a coroutine the exception is kept in the returned task and reaches the caller at its
    // co_await, not at the call itself.
    if (!_gateway)
        throw std::runtime_error("The live connection is not ready.");
    QCoro::Task<QString> creating = _gateway->createScheduledChannelLink(std::move(fields));
    // An exception from the gateway's own task is rethrown here and passes on to the caller in the
    // same way.
    const QString answer = co_await creating;
    co_return answer;
}

void LiveChannelEditorGateway::disconnectChannelLink(const QString &channelId,
                                                     const QString &linkedChannelId) {
    if (_gateway)
        _gateway->disconnectChannelLink(channelId, linkedChannelId);
}

} // namespace ostrel
