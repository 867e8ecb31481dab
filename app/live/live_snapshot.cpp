/*
 * Names the connection states, and derives and compares snapshots. Copying and comparing both
 * expand the same field list macro, so a field added to that list is covered by each without
 * further edits here.
 */
#include "app/live/live_snapshot.h"

#include "app/live/live_records.h"

namespace ostrel {

QString liveStatusText(LiveStatus status) {
    switch (status) {
    case LiveStatus::offline:
        return QStringLiteral("LiveStatus.offline");
    case LiveStatus::connecting:
        return QStringLiteral("LiveStatus.connecting");
    case LiveStatus::connected:
        return QStringLiteral("LiveStatus.connected");
    case LiveStatus::error:
        return QStringLiteral("LiveStatus.error");
    }
    // Reached only by a value outside the enumerators, which gives an empty text.
    return QString();
}

LiveSnapshot LiveSnapshot::copyWith(const Changes &changes) const {
    LiveSnapshot next = *this;
// A field unset in the changes keeps its current value; a set one replaces it, even with an empty
// value.
#define OSTREL_LIVE_APPLY(T, name, initial)                                                                  \
    if (changes.name)                                                                                        \
        next._##name = *changes.name;
    OSTREL_LIVE_SNAPSHOT_FIELDS(OSTREL_LIVE_APPLY)
#undef OSTREL_LIVE_APPLY
    return next;
}

bool LiveSnapshot::listenOnlyAvailable() const {
    return isLinkOrRepeaterCallsign(_activeStation);
}

bool LiveSnapshot::operator==(const LiveSnapshot &other) const {
// Written as a negated == so that a field type needs no != of its own; the first difference ends
// the comparison.
#define OSTREL_LIVE_EQUAL(T, name, initial)                                                                  \
    if (!(_##name == other._##name))                                                                         \
        return false;
    OSTREL_LIVE_SNAPSHOT_FIELDS(OSTREL_LIVE_EQUAL)
#undef OSTREL_LIVE_EQUAL
    return true;
}

} // namespace ostrel
