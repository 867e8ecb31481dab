/*
 * Links channels in pairs, either by hand on request or in weekly windows, and tells staff and
 * listeners when that changes. Client messages arrive through the hub, are checked field by field
 * and then against the directory, and end in an error reply or a change to the lists kept here. A
 * pair counts as linked if it has a manual link or a scheduled link that the last refresh found
 * active, so a change to a schedule takes effect only through a refresh. State is changed before
 * linksChanged is emitted, because a directly connected listener may query it at once.
 */
#include "gateway/link_service.h"

#include "gateway/channel_directory.h"
#include "gateway/client_connection.h"
#include "gateway/gateway_logging.h"
#include "gateway/live_hub.h"
#include "gateway/request_fields.h"
#include "gateway/weekly_window.h"

namespace ostrel::gateway {

namespace {

// These status values are stored in the link records and sent to clients as they are, so changing
// one changes the messages as well as the comparisons made here.
const QString typeKey = QStringLiteral("type");
const QString pending = QStringLiteral("pending");
const QString approved = QStringLiteral("approved");
const QString declined = QStringLiteral("declined");
const QString disabled = QStringLiteral("disabled");

const QStringList &decisions() {
    static const QStringList values{QStringLiteral("accept_once"), QStringLiteral("always_allow"),
                                    QStringLiteral("deny")};
    return values;
}

} // namespace

LinkService::LinkService(LiveHub &hub, ChannelDirectory &directory, QObject *parent)
    : QObject(parent), _hub(hub), _directory(directory) {
    // Binds a message type to a member function. The inner lambda copies `this` and the member
    // pointer and captures nothing of `route`, which is gone once the constructor returns.
    const auto route = [this, &hub](const char *type,
                                    void (LinkService::*handler)(ClientConnection *, const QJsonObject &)) {
        hub.handle(QLatin1String(type),
                   [this, handler](ClientConnection *connection, const QJsonObject &message) {
                       (this->*handler)(connection, message);
                   });
    };
    route("request_manual_channel_link", &LinkService::_requestManual);
    route("resolve_manual_channel_link_request", &LinkService::_resolveManual);
    route("create_channel_link", &LinkService::_createScheduled);
    // Three message types share one handler, which reads the type again to tell them apart. A
    // further type routed to it would be treated as a disable request, because that is its final
    // else branch.
    route("approve_channel_link", &LinkService::_updateScheduled);
    route("cancel_channel_link", &LinkService::_updateScheduled);
    route("disable_channel_link", &LinkService::_updateScheduled);
    route("channel_link_mute", &LinkService::_mute);
    route("channel_link_disconnect", &LinkService::_disconnect);

    // Windows open and close with the clock and not with a message, so the active set has to be
    // polled. A link can therefore start or stop up to one interval after its window's edge.
    _scheduleTimer.setInterval(scheduleCheckMs);
    connect(&_scheduleTimer, &QTimer::timeout, this, &LinkService::refreshSchedules);
    _scheduleTimer.start();
}

// Links work both ways, so the channel is matched at either end and the opposite end is returned.
// A pair can be linked by hand and by an open window at the same time, or by two overlapping
// windows, and is still listed once. Scheduled links are judged by the set from the last refresh
// and not by the clock, so answers do not shift between two refreshes.
QStringList LinkService::linkedChannelIds(const QString &channelId) const {
    QStringList linked;
    const auto add = [&](const QString &a, const QString &b) {
        if (a == channelId && !linked.contains(b))
            linked.append(b);
        else if (b == channelId && !linked.contains(a))
            linked.append(a);
    };
    for (const auto &link : _manualLinks)
        add(link.sourceId, link.targetId);
    for (const auto &link : _scheduled) {
        if (_activeScheduled.contains(link.record.value(QLatin1String("link_id")).toInteger()))
            add(link.record.value(QLatin1String("source_channel_id")).toString(),
                link.record.value(QLatin1String("target_channel_id")).toString());
    }
    return linked;
}

// Muting has a direction: the first channel no longer takes in the second, while the second may
// still take in the first. An unknown pair gives false, and value() adds no entry to the map.
bool LinkService::isIncomingMuted(const QString &channelId, const QString &linkedChannelId) const {
    return _mutedIncoming.value(channelId).contains(linkedChannelId);
}

// Returns links of every status, including declined and disabled ones, whether or not their window
// is open. Use linkedChannelIds() to learn what is connected now.
QJsonArray LinkService::scheduledLinks(const QString &channelId) const {
    QJsonArray links;
    for (const auto &link : _scheduled) {
        if (link.record.value(QLatin1String("source_channel_id")).toString() == channelId ||
            link.record.value(QLatin1String("target_channel_id")).toString() == channelId)
            links.append(_linkRecord(link));
    }
    return links;
}

// Keeps the direction in which the link was asked for, so the given channel can appear as source
// or as target. Names are looked up on each call because a manual link stores only ids.
QJsonArray LinkService::activeManualLinks(const QString &channelId) const {
    QJsonArray links;
    for (const auto &link : _manualLinks) {
        if (link.sourceId != channelId && link.targetId != channelId)
            continue;
        links.append(QJsonObject{{QStringLiteral("source_channel_id"), link.sourceId},
                                 {QStringLiteral("source_channel_name"), _directory.name(link.sourceId)},
                                 {QStringLiteral("target_channel_id"), link.targetId},
                                 {QStringLiteral("target_channel_name"), _directory.name(link.targetId)}});
    }
    return links;
}

// Sends one connection what still waits for its account's answer: open manual requests and pending
// scheduled links whose target channel it is staff of. The messages have the same types and fields
// as those sent when the request was made, so a client can treat both alike. Nothing is marked as
// delivered, so a second call sends them again.
void LinkService::greet(ClientConnection *connection) {
    const QString accountId = connection->accountId();
    for (const auto &request : _requests) {
        if (_directory.isStaff(accountId, request.targetId)) {
            connection->send({{typeKey, QStringLiteral("manual_channel_link_request")},
                              {QStringLiteral("request"), _requestRecord(request)}});
        }
    }
    for (const auto &link : _scheduled) {
        const QString targetId = link.record.value(QLatin1String("target_channel_id")).toString();
        if (link.record.value(QLatin1String("status")).toString() == pending &&
            _directory.isStaff(accountId, targetId)) {
            const QJsonObject record = _linkRecord(link);
            connection->send(
                {{typeKey, QStringLiteral("channel_link_request")},
                 {QStringLiteral("link"), record},
                 {QStringLiteral("source_channel_name"), record.value(QLatin1String("source_channel_name"))},
                 {QStringLiteral("target_channel_name"),
                  record.value(QLatin1String("target_channel_name"))}});
        }
    }
}

// Recomputes the active set and reports the channels whose links opened or closed. Each link is
// compared with the old set, so that set may be replaced only after the loop. If link 7 from A to
// B was inactive and its window is now open, both A and B are reported. The signal can fire
// although the list of linked channels stays the same, for instance when A and B are also linked
// by hand.
void LinkService::refreshSchedules() {
    QSet<qint64> active;
    QSet<QString> changed;
    for (const auto &link : _scheduled) {
        const qint64 id = link.record.value(QLatin1String("link_id")).toInteger();
        const bool isActive = _isActive(link);
        if (isActive)
            active.insert(id);
        if (isActive != _activeScheduled.contains(id)) {
            changed.insert(link.record.value(QLatin1String("source_channel_id")).toString());
            changed.insert(link.record.value(QLatin1String("target_channel_id")).toString());
        }
    }
    // This must come before the signal, since linkedChannelIds() reads the set and listeners would
    // otherwise see the previous state.
    _activeScheduled = active;
    if (!changed.isEmpty())
        Q_EMIT linksChanged(QStringList(changed.begin(), changed.end()));
}

// Checks a request to link two channels, then either links them at once or stores the request for
// the target's staff. The order of the checks decides which error the client sees, and each error
// carries both ids so that the client can match it to its request.
void LinkService::_requestManual(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("request_manual_channel_link");
    RequestFields fields(message);
    const QString sourceId = fields.id("source_channel_id");
    const QString targetId = fields.id("target_channel_id");
    const QJsonObject ids{{QStringLiteral("source_channel_id"), sourceId},
                          {QStringLiteral("target_channel_id"), targetId}};
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), ids);
    if (!_directory.contains(sourceId) || !_directory.contains(targetId))
        return LiveHub::sendActionError(connection, action, QStringLiteral("Channel not found."), ids);
    if (sourceId == targetId)
        return LiveHub::sendActionError(connection, action,
                                        QStringLiteral("A channel cannot link to itself."), ids);
    if (ChannelDirectory::isBuiltIn(sourceId) || ChannelDirectory::isBuiltIn(targetId))
        return LiveHub::sendActionError(connection, action,
                                        QStringLiteral("Built-in channels cannot be linked."), ids);
    if (!_directory.isStaff(connection->accountId(), sourceId))
        return LiveHub::sendActionError(
            connection, action,
            QStringLiteral("Only the owner or an administrator of a channel can link it."), ids);
    // An open weekly window counts as linked too, so a manual request for the same pair is refused
    // while it lasts and accepted again once a refresh has closed it.
    if (linkedChannelIds(sourceId).contains(targetId))
        return LiveHub::sendActionError(connection, action,
                                        QStringLiteral("These channels are already linked."), ids);
    // Only the same direction counts as a duplicate: while A waits for B, B may still ask A. If
    // both requests are accepted, _link() ignores the second.
    for (const auto &request : _requests) {
        if (request.sourceId == sourceId && request.targetId == targetId)
            return LiveHub::sendActionError(
                connection, action,
                QStringLiteral("A link request to %1 is already waiting for an answer.")
                    .arg(_directory.name(targetId)),
                ids);
    }
    // Staff of both ends, or a target that always accepts this source, need not be asked.
    if (_directory.isStaff(connection->accountId(), targetId) ||
        _alwaysAllowed.value(targetId).contains(sourceId)) {
        qCInfo(lcServer).noquote() << "Channels" << sourceId << "and" << targetId << "linked by"
                                   << connection->station();
        return _link(sourceId, targetId);
    }
    // Manual requests and scheduled links draw their ids from one counter, so an id never stands
    // for both. The station is stored as text, so the record does not depend on the connection
    // staying open.
    ManualRequest request{_nextId++, sourceId, targetId, connection->station()};
    _requests.append(request);
    qCInfo(lcServer).noquote() << connection->station() << "asks to link" << sourceId << "with" << targetId;
    _sendToStaff({targetId}, {{typeKey, QStringLiteral("manual_channel_link_request")},
                              {QStringLiteral("request"), _requestRecord(request)}});
}

void LinkService::_resolveManual(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("resolve_manual_channel_link_request");
    RequestFields fields(message);
    const QString requestId = fields.id("request_id");
    const QString decision = fields.text("decision", 16);
    const QJsonObject ids{{QStringLiteral("request_id"), requestId}};
    if (fields.ok() && !decisions().contains(decision))
        fields.fail(QStringLiteral("\"decision\" must be accept_once, always_allow or deny."));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), ids);
    // The id arrives as text while the request holds a number, so the number is turned into text
    // for the comparison. Text that is no number simply matches nothing and gets the "no longer
    // open" answer.
    const auto it = std::find_if(_requests.begin(), _requests.end(), [&](const ManualRequest &request) {
        return QString::number(request.id) == requestId;
    });
    if (it == _requests.end())
        return LiveHub::sendActionError(connection, action,
                                        QStringLiteral("This link request is no longer open."), ids);
    if (!_directory.isStaff(connection->accountId(), it->targetId))
        return LiveHub::sendActionError(
            connection, action,
            QStringLiteral("Only the owner or an administrator of the requested channel can answer."), ids);
    // The copy is needed because erase() invalidates the iterator. Removing the request before
    // acting on it means that the first answer wins and a later one from another staff member
    // finds nothing.
    const ManualRequest request = *it;
    _requests.erase(it);
    qCInfo(lcServer).noquote() << connection->station() << "answered link request" << request.id << "with"
                               << decision;
    // A denial leaves nothing behind, so the same link can be requested again straight away.
    if (decision == QLatin1String("deny"))
        return;
    // The permission is stored under the target and covers one direction. After B always allows A,
    // staff of A link to B without asking, but a request from B to A still needs an answer.
    if (decision == QLatin1String("always_allow"))
        _alwaysAllowed[request.targetId].insert(request.sourceId);
    _link(request.sourceId, request.targetId);
}

// Creates a weekly link, either approved at once or pending until the target's staff answer. Every
// check runs only while no earlier one has failed, so the client gets the first problem found, and
// nothing is stored until all have passed.
void LinkService::_createScheduled(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("create_channel_link");
    RequestFields fields(message);
    // The client may send its own id for this request; errors carry it only if it was given, so
    // that the client can match the reply.
    const QString requestId = fields.text("request_id", RequestFields::maxIdLength, false);
    QJsonObject ids;
    if (!requestId.isEmpty())
        ids.insert(QStringLiteral("request_id"), requestId);
    const QString sourceId = fields.id("source_channel_id");
    const QString targetId = fields.id("target_channel_id");
    const QString linkName = fields.text("link_name", 80);
    const QString scheduleType = fields.text("schedule_type", 16, false);
    const int weekday = int(fields.integer("weekday", 0, 6));
    const QString start = fields.text("start_time", 5);
    const QString end = fields.text("end_time", 5);
    QString timeZone = fields.text("timezone_name", 64, false);
    const QString mode = fields.text("link_mode", 16, false);
    if (fields.ok() && !scheduleType.isEmpty() && scheduleType != QLatin1String("weekly"))
        fields.fail(QStringLiteral("Only weekly schedules are supported."));
    if (fields.ok() && !mode.isEmpty() && mode != QLatin1String("two_way"))
        fields.fail(QStringLiteral("Only two-way links are supported."));
    // The default is filled in before parsing, storing and comparing. A link without a zone
    // therefore counts as a copy of one that names UTC in the same window.
    if (timeZone.isEmpty())
        timeZone = QStringLiteral("UTC");
    QString problem;
    // The parsed window is used only as a check and then dropped. The record keeps the original
    // fields, and _isActive() parses them again on each refresh.
    if (fields.ok() && !WeeklyWindow::parse(weekday, start, end, timeZone, &problem))
        fields.fail(problem);
    if (fields.ok() && (!_directory.contains(sourceId) || !_directory.contains(targetId)))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && sourceId == targetId)
        fields.fail(QStringLiteral("A channel cannot link to itself."));
    if (fields.ok() && (ChannelDirectory::isBuiltIn(sourceId) || ChannelDirectory::isBuiltIn(targetId)))
        fields.fail(QStringLiteral("Built-in channels cannot be linked."));
    if (fields.ok() && !_directory.isStaff(connection->accountId(), sourceId))
        fields.fail(
            QStringLiteral("Only the owner or an administrator of a channel can schedule its links."));
    // Each link asks the target's staff again: no copies, and no endless list.
    if (fields.ok()) {
        const auto field = [](const ScheduledLink &link, const char *key) {
            return link.record.value(QLatin1String(key));
        };
        // Counts the pending and approved links that start from this source. Links in which the
        // channel is the target do not use up its allowance, and declined or disabled ones free
        // their place. A copy must match in target, weekday, both times and zone, so the same
        // window from B to A is not a copy of the one from A to B.
        int standing = 0;
        for (const auto &link : std::as_const(_scheduled)) {
            if (!_stands(link) || field(link, "source_channel_id").toString() != sourceId)
                continue;
            ++standing;
            if (field(link, "target_channel_id").toString() == targetId &&
                field(link, "weekday").toInt() == weekday && field(link, "start_time").toString() == start &&
                field(link, "end_time").toString() == end &&
                field(link, "timezone_name").toString() == timeZone)
                fields.fail(QStringLiteral("A link to %1 in this weekly window is already scheduled.")
                                .arg(_directory.name(targetId)));
        }
        // The new link is not in the count yet, so one less than the maximum still leaves room for
        // it, while a count equal to the maximum is refused.
        if (standing >= maxScheduledLinksPerChannel)
            fields.fail(
                QStringLiteral("A channel can have at most %1 scheduled links; cancel or disable one first.")
                    .arg(maxScheduledLinksPerChannel));
    }
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), ids);

    // Someone who is staff of both channels has nobody left to ask, so the link skips the pending
    // state.
    const bool approvedAtOnce = _directory.isStaff(connection->accountId(), targetId);
    ScheduledLink link;
    link.createdByAccountId = connection->accountId();
    // The record already has the form sent to clients. Channel names are left out on purpose of
    // lookup: _linkRecord() adds them for each message.
    link.record = QJsonObject{{QStringLiteral("link_id"), _nextId++},
                              {QStringLiteral("link_name"), linkName},
                              {QStringLiteral("status"), approvedAtOnce ? approved : pending},
                              {QStringLiteral("source_channel_id"), sourceId},
                              {QStringLiteral("target_channel_id"), targetId},
                              {QStringLiteral("schedule_type"), QStringLiteral("weekly")},
                              {QStringLiteral("weekday"), weekday},
                              {QStringLiteral("start_time"), start},
                              {QStringLiteral("end_time"), end},
                              {QStringLiteral("timezone_name"), timeZone},
                              {QStringLiteral("link_mode"), QStringLiteral("two_way")},
                              {QStringLiteral("requested_by_callsign"), connection->station()}};
    _scheduled.append(link);
    const QJsonObject record = _linkRecord(link);
    const QString targetName = _directory.name(targetId);
    qCInfo(lcServer).noquote() << connection->station() << "scheduled link"
                               << record.value(QLatin1String("link_id")).toInteger() << "from" << sourceId
                               << "to" << targetId;
    QJsonObject created{{typeKey, QStringLiteral("channel_link_created")},
                        {QStringLiteral("link"), record},
                        {QStringLiteral("request_id"), requestId},
                        {QStringLiteral("target_channel_name"), targetName},
                        {QStringLiteral("message"),
                         approvedAtOnce ? QStringLiteral("Scheduled link to %1 approved.").arg(targetName)
                                        : QStringLiteral("Request sent to %1.").arg(targetName)}};
    connection->send(created);
    // A refresh right away opens the link now if its window is already running, instead of at the
    // next timer tick. It comes after the reply, so the creator is sent the new link before
    // listeners are told of any change. A pending link needs no refresh because it cannot be
    // active.
    if (approvedAtOnce) {
        refreshSchedules();
        return;
    }
    _sendToStaff({targetId},
                 {{typeKey, QStringLiteral("channel_link_request")},
                  {QStringLiteral("link"), record},
                  {QStringLiteral("source_channel_name"), record.value(QLatin1String("source_channel_name"))},
                  {QStringLiteral("target_channel_name"), targetName}});
}

// Moves a scheduled link to its next status: pending to approved or declined, and pending or
// approved to disabled. Declined and disabled are final, so a new link has to be created to
// replace one. The record stays in the list either way, and its status decides whether it still
// counts.
void LinkService::_updateScheduled(ClientConnection *connection, const QJsonObject &message) {
    const QString action = message.value(QLatin1String("type")).toString();
    RequestFields fields(message);
    const QString linkId = fields.id("link_id");
    const QJsonObject ids{{QStringLiteral("link_id"), linkId}};
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), ids);
    const auto it = std::find_if(_scheduled.begin(), _scheduled.end(), [&](const ScheduledLink &link) {
        return QString::number(link.record.value(QLatin1String("link_id")).toInteger()) == linkId;
    });
    if (it == _scheduled.end())
        return LiveHub::sendActionError(connection, action, QStringLiteral("Scheduled link not found."), ids);
    const QString sourceId = it->record.value(QLatin1String("source_channel_id")).toString();
    const QString targetId = it->record.value(QLatin1String("target_channel_id")).toString();
    const QString status = it->record.value(QLatin1String("status")).toString();
    const QString accountId = connection->accountId();
    const bool staffOfEither =
        _directory.isStaff(accountId, sourceId) || _directory.isStaff(accountId, targetId);

    QString next;
    QString text;
    if (action == QLatin1String("approve_channel_link")) {
        // Approval belongs to the target alone. Staff of the source can withdraw or disable their
        // link, but cannot approve it on the target's behalf.
        if (!_directory.isStaff(accountId, targetId))
            return LiveHub::sendActionError(
                connection, action,
                QStringLiteral("Only the owner or an administrator of the requested channel can approve."),
                ids);
        if (status != pending)
            return LiveHub::sendActionError(connection, action,
                                            QStringLiteral("This link is no longer pending."), ids);
        next = approved;
        text = QStringLiteral("Scheduled link approved.");
    } else if (action == QLatin1String("cancel_channel_link")) {
        if (!staffOfEither)
            return LiveHub::sendActionError(
                connection, action, QStringLiteral("Only staff of a linked channel can cancel the link."),
                ids);
        if (status != pending)
            return LiveHub::sendActionError(connection, action,
                                            QStringLiteral("This link is no longer pending."), ids);
        next = declined;
        text = QStringLiteral("Scheduled link cancelled.");
    } else {
        if (!staffOfEither)
            return LiveHub::sendActionError(
                connection, action, QStringLiteral("Only staff of a linked channel can disable the link."),
                ids);
        // A pending link passes this check, so it can be disabled as well as cancelled; the two
        // differ in the status that is stored.
        if (status == declined || status == disabled)
            return LiveHub::sendActionError(connection, action,
                                            QStringLiteral("This link is already inactive."), ids);
        next = disabled;
        text = QStringLiteral("Scheduled link disabled.");
    }
    // The status must be stored before the message is built from the record and before the refresh
    // judges it, or both would work with the old one.
    it->record.insert(QStringLiteral("status"), next);
    qCInfo(lcServer).noquote() << connection->station() << "set scheduled link" << linkId << "to" << next;
    _sendToStaff({sourceId, targetId}, {{typeKey, QStringLiteral("channel_link_updated")},
                                        {QStringLiteral("link"), _linkRecord(*it)},
                                        {QStringLiteral("target_channel_name"), _directory.name(targetId)},
                                        {QStringLiteral("message"), text}});
    // Applies the new status at once: disabling a link inside its window closes it now, and
    // approving one inside its window opens it now. Outside the window the active set stays as it
    // was.
    refreshSchedules();
}

// Turns the sound of one linked channel off or on for this channel only, which is why staff of the
// other end have no say here. The two must be linked at this moment, for unmuting as well as for
// muting.
void LinkService::_mute(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("channel_link_mute");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString linkedId = fields.id("linked_channel_id");
    const bool muted = fields.boolean("muted");
    const QJsonObject ids{{QStringLiteral("channel_id"), channelId},
                          {QStringLiteral("linked_channel_id"), linkedId}};
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isStaff(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the owner or an administrator of this channel can mute its links."));
    if (fields.ok() && !linkedChannelIds(channelId).contains(linkedId))
        fields.fail(QStringLiteral("That channel is not linked to this channel."));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), ids);
    QSet<QString> &mutes = _mutedIncoming[channelId];
    // Repeating the current setting is accepted silently, with neither a reply nor a signal.
    if (muted == mutes.contains(linkedId))
        return;
    if (muted)
        mutes.insert(linkedId);
    else
        mutes.remove(linkedId);
    // Only the channel that set the mute is reported, because what the other end takes in has not
    // changed.
    Q_EMIT linksChanged({channelId});
}

// Removes a manual link at the wish of staff of either end. A weekly link cannot be ended here,
// and the error says where to do so if an open window is all that joins the two. If both kinds
// exist, the manual one goes and the channels stay linked until the window closes.
void LinkService::_disconnect(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("channel_link_disconnect");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString linkedId = fields.id("linked_channel_id");
    const QJsonObject ids{{QStringLiteral("channel_id"), channelId},
                          {QStringLiteral("linked_channel_id"), linkedId}};
    if (fields.ok() && (!_directory.contains(channelId) || !_directory.contains(linkedId)))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isStaff(connection->accountId(), channelId) &&
        !_directory.isStaff(connection->accountId(), linkedId))
        fields.fail(QStringLiteral("Only staff of a linked channel can unlink it."));
    if (fields.ok() && !_manuallyLinked(channelId, linkedId)) {
        fields.fail(linkedChannelIds(channelId).contains(linkedId)
                        ? QStringLiteral("This link follows a schedule: disable it in the scheduled links.")
                        : QStringLiteral("These channels are not linked."));
    }
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), ids);
    // The stored direction depends on who asked for the link, while the client names the channels
    // from its own side, so both orders have to match.
    _manualLinks.removeIf([&](const ManualLink &link) {
        return (link.sourceId == channelId && link.targetId == linkedId) ||
               (link.sourceId == linkedId && link.targetId == channelId);
    });
    // This must follow the removal, because _forgetMutes() keeps the mutes as long as the two
    // still count as linked.
    _forgetMutes(channelId, linkedId);
    qCInfo(lcServer).noquote() << connection->station() << "unlinked" << channelId << "and" << linkedId;
    connection->send({{typeKey, QStringLiteral("channel_link_action_applied")},
                      {QStringLiteral("action"), action},
                      {QStringLiteral("channel_id"), channelId},
                      {QStringLiteral("linked_channel_id"), linkedId}});
    Q_EMIT linksChanged({channelId, linkedId});
}

// Both directions are checked, so answering a crossed request from B to A after A and B were
// linked adds no second entry and sends no signal. Only manual links are looked at: a request
// accepted during an open weekly window is still recorded, and that link outlasts the window.
void LinkService::_link(const QString &sourceId, const QString &targetId) {
    if (_manuallyLinked(sourceId, targetId))
        return;
    _manualLinks.append({sourceId, targetId});
    Q_EMIT linksChanged({sourceId, targetId});
}

bool LinkService::_manuallyLinked(const QString &a, const QString &b) const {
    return std::any_of(_manualLinks.begin(), _manualLinks.end(), [&](const ManualLink &link) {
        return (link.sourceId == a && link.targetId == b) || (link.sourceId == b && link.targetId == a);
    });
}

QJsonObject LinkService::_requestRecord(const ManualRequest &request) const {
    return {{QStringLiteral("request_id"), request.id},
            {QStringLiteral("source_channel_id"), request.sourceId},
            {QStringLiteral("source_channel_name"), _directory.name(request.sourceId)},
            {QStringLiteral("target_channel_id"), request.targetId},
            {QStringLiteral("target_channel_name"), _directory.name(request.targetId)},
            {QStringLiteral("requested_by_callsign"), request.requestedBy}};
}

// Works on a copy, so the names go into the message and never into the stored record, where they
// could become outdated.
QJsonObject LinkService::_linkRecord(const ScheduledLink &link) const {
    QJsonObject record = link.record;
    record.insert(QStringLiteral("source_channel_name"),
                  _directory.name(record.value(QLatin1String("source_channel_id")).toString()));
    record.insert(QStringLiteral("target_channel_name"),
                  _directory.name(record.value(QLatin1String("target_channel_id")).toString()));
    return record;
}

// Tells whether a link still occupies its place in the source's allowance and blocks copies. This
// is not the same as being active, which also needs approval and an open window.
bool LinkService::_stands(const ScheduledLink &link) {
    const QString status = link.record.value(QLatin1String("status")).toString();
    return status == pending || status == approved;
}

// Approval is tested first, so other links cost no parsing. The time comes from the hub's clock. A
// window that cannot be parsed counts as closed, and the reason is dropped because nobody is
// waiting for an answer here.
bool LinkService::_isActive(const ScheduledLink &link) const {
    const QJsonObject &record = link.record;
    if (record.value(QLatin1String("status")).toString() != approved)
        return false;
    QString ignored;
    const auto window = WeeklyWindow::parse(
        record.value(QLatin1String("weekday")).toInt(), record.value(QLatin1String("start_time")).toString(),
        record.value(QLatin1String("end_time")).toString(),
        record.value(QLatin1String("timezone_name")).toString(), &ignored);
    return window && window->contains(_hub.now());
}

// Collects the accounts first so that each gets the message once. With A and B given, someone who
// owns A and administers B is listed a single time. An empty owner id is skipped.
void LinkService::_sendToStaff(const QStringList &channelIds, const QJsonObject &message) const {
    QStringList accounts;
    for (const QString &channelId : channelIds) {
        for (const QString &accountId :
             QStringList{_directory.ownerAccountId(channelId)} + _directory.adminAccountIds(channelId)) {
            if (!accountId.isEmpty() && !accounts.contains(accountId))
                accounts.append(accountId);
        }
    }
    for (const QString &accountId : accounts)
        _hub.sendToAccount(accountId, message);
}

// Clears the mutes in both directions, so that a later link between the two starts unmuted. They
// are kept while an open weekly window still joins the pair, since they apply to that link too.
void LinkService::_forgetMutes(const QString &a, const QString &b) {
    if (linkedChannelIds(a).contains(b))
        return;
    _mutedIncoming[a].remove(b);
    _mutedIncoming[b].remove(a);
}

} // namespace ostrel::gateway
