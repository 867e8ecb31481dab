#pragma once

#include "app/core/clock.h"

#include <QObject>
#include <QString>

namespace ostrel {

// Where the station goes: the channel to rejoin, a protected channel awaiting
// authorisation, the leaving announcement under way, and the 10 s a requested
// join may stay unconfirmed.
class LiveChannelJoin : public QObject {
    Q_OBJECT

public:
    static constexpr int kChannelJoinTimeoutMs = 10'000;

    explicit LiveChannelJoin(Clock &clock, QObject *parent = nullptr);

    // The channel joined last (stored per account), joined again when the list arrives.
    const QString &savedChannelId() const { return _savedChannelId; }
    void setSavedChannelId(const QString &channelId) { _savedChannelId = channelId; }

    // The protected channel being authorised, while the user types too.
    const QString &authorizingChannelId() const { return _authorizingChannelId; }
    // "authorize_channel" is written and unanswered (not while the user types a password).
    bool authorizationSent() const { return _authorizationSent; }
    void setAuthorizingChannelId(const QString &channelId) { _authorizingChannelId = channelId; }
    // Whether the "authorize_channel" for the channel went out; one that did not is forgotten.
    void authorizationWritten(bool sent);
    void setAuthorizationSent(bool sent) { _authorizationSent = sent; }
    void forgetAuthorization();

    bool announcingChannel() const { return _announcingChannel; }
    void setAnnouncingChannel(bool announcing) { _announcingChannel = announcing; }

    // (Re)starts the 10 s for the join just requested.
    void startJoinTimer() { _channelJoinTimer->start(kChannelJoinTimeoutMs); }
    void stopJoinTimer() { _channelJoinTimer->stop(); }
    const ClockTimer &joinTimer() const { return *_channelJoinTimer; }

Q_SIGNALS:
    // The requested join was not confirmed in time.
    void joinTimedOut();

private:
    QString _savedChannelId;
    QString _authorizingChannelId;
    bool _authorizationSent = false;
    bool _announcingChannel = false;
    ClockTimer *_channelJoinTimer = nullptr;
};

} // namespace ostrel
