/*
 * Counts failed sign-ins under a key and turns the count into a pause measured from the latest
 * failure. The guard only reports a pause: the caller has to ask pausedForMs before an attempt and
 * report the outcome through failed or succeeded. All counts sit in one hash whose size is
 * bounded, so a new key may push out an old one.
 */
#include "gateway/login_guard.h"

#include "gateway/gateway_logging.h"
#include "gateway/seed_store.h"

#include <algorithm>

namespace ostrel::gateway {

// The prefixes keep an account id from colliding with an equal identifier. Trimming and
// lower-casing make " Bob " and "bob" share one count.
QString LoginGuard::keyFor(const SeedAccount *account, const QString &identifier) {
    return account ? QStringLiteral("account:") + account->accountId
                   : QStringLiteral("identifier:") + identifier.trimmed().toLower();
}

qint64 LoginGuard::_pauseAfter(const Failures &failures) const {
    if (failures.count < freeFailures)
        return 0;
    // The fifth failure gives 0 doublings and 30 s, the sixth 60 s, the ninth 480 s; the tenth
    // would give 960 s and is cut to 900 s. Limiting the doublings keeps the shift from
    // overflowing at high counts.
    const int doublings = std::min(failures.count - freeFailures, 10);
    return std::min(longestPauseMs, firstPauseMs << doublings);
}

qint64 LoginGuard::pausedForMs(const QString &key) const {
    const auto it = _failures.constFind(key);
    if (it == _failures.constEnd())
        return 0;
    const qint64 until = it->lastAt + _pauseAfter(*it);
    return std::max<qint64>(0, until - _clock.elapsedMs());
}

void LoginGuard::failed(const QString &key) {
    const qint64 now = _clock.elapsedMs();
    auto it = _failures.find(key);
    // An expired entry is reused, and the increment below makes this failure its first.
    if (it != _failures.end() && now - it->lastAt >= forgetAfterMs)
        it->count = 0;
    if (it == _failures.end()) {
        // Room is made before the insert, since removing entries afterwards could invalidate the
        // iterator.
        _makeRoom();
        it = _failures.insert(key, {});
    }
    ++it->count;
    it->lastAt = now;
    if (const qint64 pause = _pauseAfter(*it); pause > 0) {
        // An unknown identifier stays out of the log: it may be a mistyped password.
        const QString who =
            key.startsWith(QLatin1String("account:")) ? key.mid(8) : QStringLiteral("an unknown identifier");
        qCWarning(lcServer).noquote() << "Sign-in for" << who << "paused for" << seconds(pause) << "s after"
                                      << it->count << "failed attempts";
    }
}

void LoginGuard::succeeded(const QString &key) {
    _failures.remove(key);
}

QString LoginGuard::refusal(qint64 pausedForMs) {
    const qint64 wait = seconds(pausedForMs);
    return wait == 1 ? QStringLiteral("Too many failed sign-in attempts. Try again in 1 second.")
                     : QStringLiteral("Too many failed sign-in attempts. Try again in %1 seconds.").arg(wait);
}

qint64 LoginGuard::seconds(qint64 pausedForMs) {
    // Rounds up, so 1 ms and 1000 ms both give 1 and 1001 ms gives 2; a running pause is never
    // shown as 0 seconds.
    return (pausedForMs + 999) / 1000;
}

void LoginGuard::_makeRoom() {
    if (_failures.size() < maxTracked)
        return;
    const qint64 now = _clock.elapsedMs();
    _failures.removeIf([&](const auto &entry) {
        const Failures &failures = entry.value();
        // Taking the larger of the two times keeps an entry whose pause still runs, even if the
        // constants change.
        return now - failures.lastAt >= std::max(forgetAfterMs, _pauseAfter(failures));
    });
    if (_failures.size() < maxTracked)
        return;
    // Still full: forget the oldest entry, one that pauses nobody if there is
    // one, so that a flood of made-up identifiers cannot lift an account's pause.
    const auto pausing = [&](const Failures &failures) {
        return now - failures.lastAt < _pauseAfter(failures);
    };
    const auto sooner = [&](const Failures &a, const Failures &b) {
        if (pausing(a) != pausing(b))
            return !pausing(a);
        return a.lastAt < b.lastAt;
    };
    // The hash is still full here, so min_element has an entry to return.
    _failures.erase(std::min_element(_failures.begin(), _failures.end(), sooner));
}

} // namespace ostrel::gateway
