/*
 * Stands in for the gateway behind the channel editor: each request leaves a line in `calls`, and
 * the fields of updates and link creations are also kept in lists of their own. No request changes
 * `state`; a test does that with publishManagement(), in the role of the server. Password and link
 * answers come from members that the test sets.
 */
#include "tests/support/recording_channel_editor_gateway.h"

#include <qcorosignal.h>

#include <stdexcept>

namespace ostrel::test {

void RecordingChannelEditorGateway::publishManagement(const QJsonObject &management) {
    state = state.copyWith({.channelManagement = management});
    // The new state and both revisions are in place before the first signal, so a slot that reads
    // them back finds them current. Both go up on each call, whatever the object holds.
    ++_staffRevision;
    ++_linkRevision;
    Q_EMIT channelStaffRevisionChanged();
    Q_EMIT channelLinkRevisionChanged();
}

void RecordingChannelEditorGateway::updateChannel(const QString &channelId, const LiveMessage &fields) {
    calls.append(QStringLiteral("updateChannel ") + channelId);
    updates.append(fields);
}

void RecordingChannelEditorGateway::getChannelManagement(const QString &channelId) {
    calls.append(QStringLiteral("getChannelManagement ") + channelId);
}

QCoro::Task<std::optional<QJsonObject>> RecordingChannelEditorGateway::getChannelPassword(QString channelId) {
    calls.append(QStringLiteral("getChannelPassword ") + channelId);
    // The lookup is logged before it waits, so a test can see it pending. One release resumes all
    // lookups waiting at that moment, and `passwordAnswer` is read only afterwards, so it may
    // still be set during the hold.
    if (holdPasswordLookups) {
        auto released = qCoro(this, &RecordingChannelEditorGateway::passwordLookupsReleased);
        co_await released;
    }
    co_return passwordAnswer;
}

void RecordingChannelEditorGateway::addChannelAdmin(const QString &channelId, const QString &callsign) {
    calls.append(QStringLiteral("addChannelAdmin %1 %2").arg(channelId, callsign));
}

void RecordingChannelEditorGateway::removeChannelAdmin(const QString &channelId, const QString &accountId) {
    calls.append(QStringLiteral("removeChannelAdmin %1 %2").arg(channelId, accountId));
}

void RecordingChannelEditorGateway::transferChannelOwnership(const QString &channelId,
                                                             const QString &accountId) {
    calls.append(QStringLiteral("transferChannelOwnership %1 %2").arg(channelId, accountId));
}

void RecordingChannelEditorGateway::cancelChannelAdminInvitation(const QString &channelId,
                                                                 qint64 invitationId) {
    calls.append(QStringLiteral("cancelChannelAdminInvitation %1 %2").arg(channelId).arg(invitationId));
}

void RecordingChannelEditorGateway::updateScheduledChannelLink(const QString &action, const QString &linkId) {
    calls.append(QStringLiteral("updateScheduledChannelLink %1 %2").arg(action, linkId));
}

QCoro::Task<QString> RecordingChannelEditorGateway::createScheduledChannelLink(LiveMessage fields) {
    calls.append(QStringLiteral("createScheduledChannelLink"));
    linkCreations.append(fields);
    // `linkAnswer` serves both outcomes, as the error text here or as the result below. The
    // request is recorded first, so a failed creation is listed too.
    if (linkFails)
        throw std::runtime_error(linkAnswer.toStdString());
    co_return linkAnswer;
}

void RecordingChannelEditorGateway::disconnectChannelLink(const QString &channelId,
                                                          const QString &linkedChannelId) {
    calls.append(QStringLiteral("disconnectChannelLink %1 %2").arg(channelId, linkedChannelId));
}

} // namespace ostrel::test
