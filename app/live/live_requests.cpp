/*
 * Hands out request ids and pairs replies with the coroutines waiting for them. A request is
 * opened under its id, which puts one handle in a map and gives the caller another to wait on; an
 * answer, or a sweep over the whole map, completes it. Entries leave the map before they are
 * completed, so code that runs on completion finds the request already gone.
 */
#include "app/live/live_requests.h"

#include <QRandomGenerator>

namespace ostrel {

qint64 LiveRequests::nextRequestMicros() {
    // The clock counts milliseconds, so calls within one would collide: at 5 ms the first gives
    // 5000, the next 5001. A clock that steps back also continues from the last value.
    _lastRequestMicros = qMax(_clock.nowMs() * 1000, _lastRequestMicros + 1);
    return _lastRequestMicros;
}

QString LiveRequests::nextChatMessageId() {
    ++_chatSequence;
    return QString::number(nextRequestMicros()) + u'_' + QString::number(_chatSequence);
}

QString LiveRequests::newPasswordRequestId() {
    return QString::number(nextRequestMicros()) + u'-' +
           QString::number(QRandomGenerator::system()->generate());
}

LivePending<QJsonObject> LiveRequests::openPasswordRequest(const QString &requestId) {
    LivePending<QJsonObject> pending;
    _pendingPasswordRequests.insert(requestId, pending);
    return pending;
}

QCoro::Task<std::optional<QJsonObject>> LiveRequests::waitForPassword(LivePending<QJsonObject> pending) {
    co_return co_await pending.wait(_clock, kPasswordRequestTimeoutMs);
}

bool LiveRequests::answerPasswordRequest(const QString &requestId, std::optional<QJsonObject> answer) {
    const auto found = _pendingPasswordRequests.constFind(requestId);
    if (found == _pendingPasswordRequests.constEnd())
        return false;
    // The handle is copied out first, since removing the entry invalidates the iterator.
    auto request = *found;
    _pendingPasswordRequests.remove(requestId);
    request.complete(std::move(answer));
    return true;
}

void LiveRequests::completePendingPasswordRequests() {
    // Emptying the map first keeps a request opened during the loop out of this sweep and the
    // iteration undisturbed.
    const auto pending = std::exchange(_pendingPasswordRequests, {});
    for (auto request : pending)
        request.complete(std::nullopt);
}

LivePending<LiveRequests::LinkOutcome> LiveRequests::openLinkRequest(const QString &requestId) {
    LivePending<LinkOutcome> pending;
    _pendingLinkRequests.insert(requestId, pending);
    return pending;
}

QCoro::Task<std::optional<LiveRequests::LinkOutcome>>
LiveRequests::waitForLink(LivePending<LinkOutcome> pending) {
    co_return co_await pending.wait(_clock, kLinkRequestTimeoutMs);
}

bool LiveRequests::awaitsLinkReply(const QString &requestId) const {
    return _pendingLinkRequests.contains(matchPendingLinkRequest(requestId));
}

QString LiveRequests::matchPendingLinkRequest(const QString &requestId) const {
    // A given id is returned unchecked, so callers still look it up. A reply without an id is
    // matched only if one creation is pending; with two it would be ambiguous and the result is
    // empty.
    if (!requestId.isEmpty())
        return requestId;
    return _pendingLinkRequests.size() == 1 ? _pendingLinkRequests.constBegin().key() : QString();
}

bool LiveRequests::answerLinkRequest(const QString &requestId, const LinkOutcome &outcome) {
    const QString matched = matchPendingLinkRequest(requestId);
    const auto found = _pendingLinkRequests.constFind(matched);
    if (matched.isEmpty() || found == _pendingLinkRequests.constEnd())
        return false;
    auto request = *found;
    _pendingLinkRequests.remove(matched);
    request.complete(outcome);
    return true;
}

void LiveRequests::failPendingLinkRequests(const QString &message) {
    const auto pending = std::exchange(_pendingLinkRequests, {});
    // The waiter gets an outcome carrying the error text, unlike a time-out, which yields no
    // outcome.
    for (auto request : pending)
        request.complete(LinkOutcome{QString(), message});
}

} // namespace ostrel
