#pragma once

#include "gateway/gateway_clock.h"

#include <QHash>
#include <QString>

namespace ostrel::gateway {

struct SeedAccount;

// Slows password guessing: after a few failed sign-ins for one account (or one
// unknown identifier) further attempts are refused for a while, and the pause
// doubles with every failure after it. Other accounts are never affected.
class LoginGuard {
public:
    static constexpr int freeFailures = 5;
    static constexpr qint64 firstPauseMs = 30'000;
    static constexpr qint64 longestPauseMs = 15 * 60'000;
    // Failures this long ago are forgotten.
    static constexpr qint64 forgetAfterMs = 60 * 60'000;
    static constexpr qsizetype maxTracked = 10'000;

    explicit LoginGuard(const GatewayClock &clock) : _clock(clock) {}

    // What attempts are counted under: the account when the identifier names one.
    static QString keyFor(const SeedAccount *account, const QString &identifier);

    // Milliseconds until this key may try again; 0 when it may try now.
    qint64 pausedForMs(const QString &key) const;
    void failed(const QString &key);
    void succeeded(const QString &key);

    // The refusal shown to the user for a pause of this length.
    static QString refusal(qint64 pausedForMs);
    // Whole seconds to wait, rounded up (for Retry-After).
    static qint64 seconds(qint64 pausedForMs);

private:
    struct Failures {
        int count = 0;
        qint64 lastAt = 0;
    };

    qint64 _pauseAfter(const Failures &failures) const;
    void _makeRoom();

    const GatewayClock &_clock;
    QHash<QString, Failures> _failures;
};

} // namespace ostrel::gateway
