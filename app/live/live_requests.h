#pragma once

#include "app/core/async.h"
#include "app/core/clock.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <qcorotask.h>

#include <optional>

namespace ostrel {

// Requests whose answer the gateway correlates with what it asked: channel
// passwords and scheduled-link creations (each with its own time-out), the user
// search awaiting results, and the ids outgoing requests and chats carry.
class LiveRequests {
public:
    static constexpr int kPasswordRequestTimeoutMs = 8'000;
    static constexpr int kLinkRequestTimeoutMs = 12'000;

    struct LinkOutcome {
        QString message;
        QString error;
    };

    explicit LiveRequests(Clock &clock) : _clock(clock) {}

    // Microseconds since the epoch, strictly increasing within this gateway.
    qint64 nextRequestMicros();
    // "<micros>_<sequence>": a chat message id of this gateway.
    QString nextChatMessageId();
    // The local sequence chat messages are numbered with; the last one given.
    int chatSequence() const { return _chatSequence; }
    int nextChatSequence() { return ++_chatSequence; }

    // A channel password request: open it before sending, wait for it after.
    QString newPasswordRequestId();
    LivePending<QJsonObject> openPasswordRequest(const QString &requestId);
    void closePasswordRequest(const QString &requestId) { _pendingPasswordRequests.remove(requestId); }
    // Nothing after 8 s.
    QCoro::Task<std::optional<QJsonObject>> waitForPassword(LivePending<QJsonObject> pending);
    // Completes and forgets the request; false when none has this id.
    bool answerPasswordRequest(const QString &requestId, std::optional<QJsonObject> answer);
    // The connection changed: every waiting request completes with nothing.
    void completePendingPasswordRequests();
    int pendingPasswordRequests() const { return int(_pendingPasswordRequests.size()); }

    QString newLinkRequestId() { return QString::number(nextRequestMicros()); }
    LivePending<LinkOutcome> openLinkRequest(const QString &requestId);
    void closeLinkRequest(const QString &requestId) { _pendingLinkRequests.remove(requestId); }
    // Nothing after 12 s.
    QCoro::Task<std::optional<LinkOutcome>> waitForLink(LivePending<LinkOutcome> pending);
    // The pending creation a reply means: its id, or the only one pending.
    QString matchPendingLinkRequest(const QString &requestId) const;
    bool awaitsLinkReply(const QString &requestId) const;
    // Completes the creation the reply means and forgets it; false when none matches.
    bool answerLinkRequest(const QString &requestId, const LinkOutcome &outcome);
    void failPendingLinkRequests(const QString &message);
    int pendingLinkRequests() const { return int(_pendingLinkRequests.size()); }

    // A user search asked and not yet answered (also across a reconnection).
    const std::optional<QString> &pendingUserSearchQuery() const { return _pendingUserSearchQuery; }
    void setPendingUserSearchQuery(std::optional<QString> query) {
        _pendingUserSearchQuery = std::move(query);
    }

private:
    Clock &_clock;
    qint64 _lastRequestMicros = 0;
    int _chatSequence = 0;
    QHash<QString, LivePending<QJsonObject>> _pendingPasswordRequests;
    QHash<QString, LivePending<LinkOutcome>> _pendingLinkRequests;
    std::optional<QString> _pendingUserSearchQuery;
};

} // namespace ostrel
