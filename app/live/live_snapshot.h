/*
 * Holds the live state as one value type generated from a single field table.
 * OSTREL_LIVE_SNAPSHOT_FIELDS is expanded three times inside LiveSnapshot: into the optionals of
 * Changes, into the read-only getters and into the private members, so one table line keeps the
 * three in step. A writer starts from the current snapshot, names the fields to replace in a
 * Changes and gets a new snapshot back from copyWith, while readers of the old one are
 * undisturbed. The strings, lists, maps and JSON values are implicitly shared Qt types, so copying
 * a snapshot mostly copies references to shared data.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// A new snapshot starts at offline, the initial value in the field table. The enumerators are
// scoped, so they convert to neither int nor text by themselves; liveStatusText gives connected as
// "LiveStatus.connected".
enum class LiveStatus { offline, connecting, connected, error };

// "LiveStatus." followed by the value's name.
QString liveStatusText(LiveStatus status);

// A copyWith argument for a field that may be absent is the inner value itself,
// so an absent argument can only mean "keep".
template <typename T> struct LiveChange { using type = std::optional<T>; };
// Keeps an optional field from becoming an optional of an optional. latencyMs is a
// std::optional<int> and its change type is the same, so {.latencyMs = 40} replaces the value,
// while {.latencyMs = std::nullopt} looks exactly like leaving it out. A Changes therefore cannot
// ask for latencyMs or notificationSettings to go back to absent.
template <typename T> struct LiveChange<std::optional<T>> { using type = std::optional<T>; };

// Type, name and initial value of every field, in declaration order.
#define OSTREL_LIVE_SNAPSHOT_FIELDS(X)                                                                       \
    X(bool, listenOnly, false)                                                                               \
    X(LiveStatus, status, LiveStatus::offline)                                                               \
    X(QString, channelName, QStringLiteral("Worldwide Channel"))                                             \
    X(QString, channelId, {})                                                                                \
    X(QString, pendingChannelId, {})                                                                         \
    X(QJsonArray, channels, {})                                                                              \
    X(QJsonObject, channelCounts, {})                                                                        \
    X(QJsonArray, stations, {})                                                                              \
    X(QJsonArray, linkedChannels, {})                                                                        \
    X(QStringList, activityOrder, {})                                                                        \
    X(bool, preferencesLoaded, false)                                                                        \
    X(QStringList, dashboardChannelIds, {})                                                                  \
    X(QStringList, favoriteChannelIds, {})                                                                   \
    X(LiveStringMap, lastChannelIds, {})                                                                     \
    X(std::optional<LiveSwitchMap>, notificationSettings, std::nullopt)                                      \
    X(LiveStringMap, avatars, {})                                                                            \
    X(QJsonArray, identities, {})                                                                            \
    X(QJsonArray, friends, {})                                                                               \
    X(QJsonArray, pendingFriends, {})                                                                        \
    X(QJsonArray, sentFriendRequests, {})                                                                    \
    X(QJsonArray, friendNotifications, {})                                                                   \
    X(QJsonArray, channelLinkNotifications, {})                                                              \
    X(QJsonArray, channelStaffNotifications, {})                                                             \
    X(QJsonArray, channelOwnershipNotifications, {})                                                         \
    X(QJsonArray, channelInvitationNotifications, {})                                                        \
    X(QJsonArray, verifiedAccountResults, {})                                                                \
    X(QJsonObject, channelManagement, {})                                                                    \
    X(QJsonArray, chats, {})                                                                                 \
    X(QJsonArray, userResults, {})                                                                           \
    X(QString, userSearchQuery, {})                                                                          \
    X(bool, userSearchLoading, false)                                                                        \
    X(QString, userSearchError, {})                                                                          \
    X(QString, activeStation, {})                                                                            \
    X(QString, activeCountry, {})                                                                            \
    X(QString, accountEmail, {})                                                                             \
    X(QString, recentSpeaker, {})                                                                            \
    X(QString, recentSpeakerDisplayName, {})                                                                 \
    X(QString, recentSpeakerSourceChannelId, {})                                                             \
    X(bool, transmitting, false)                                                                             \
    X(int, pttRemainingSeconds, 0)                                                                           \
    X(bool, pttTimedOut, false)                                                                              \
    X(bool, queued, false)                                                                                   \
    X(QString, pttQueueReason, {})                                                                           \
    X(QStringList, pttQueue, {})                                                                             \
    X(QStringList, pttQueueSourceChannelIds, {})                                                             \
    X(bool, receiving, false)                                                                                \
    X(QString, receivingStation, {})                                                                         \
    X(QString, receivingDisplayName, {})                                                                     \
    X(QString, receivingSourceChannelId, {})                                                                 \
    X(double, txLevel, 0.0)                                                                                  \
    X(double, rxLevel, 0.0)                                                                                  \
    X(double, voxLevelDb, -70.0)                                                                             \
    X(std::optional<int>, latencyMs, std::nullopt)                                                           \
    X(QString, error, {})

using LiveStringMap = QMap<QString, QString>;
using LiveSwitchMap = QMap<QString, bool>;

// The whole live state the screens show. Never mutated once published: every
// change builds a new value with copyWith.
class LiveSnapshot {
public:
    // One optional per field; designated initializers name the fields to replace.
    struct Changes {
// The initial value is left unused on purpose: an empty optional means "keep", so a default here
// would turn into an unasked replacement. A default member initializer would also be unusable in
// copyWith's default argument, because the enclosing class is still incomplete there.
#define OSTREL_LIVE_CHANGE(T, name, initial) typename LiveChange<T>::type name;
        // X(bool, queued, false) becomes std::optional<bool> queued. The members follow the
        // table's order, and C++ requires designated initializers in that same order, so moving a
        // table line can stop callers that name several fields from compiling. The preprocessor
        // splits arguments at commas, which is why the map types enter the table through the
        // aliases LiveStringMap and LiveSwitchMap; a bare QMap<QString, bool> would count as two
        // arguments.
        OSTREL_LIVE_SNAPSHOT_FIELDS(OSTREL_LIVE_CHANGE)
#undef OSTREL_LIVE_CHANGE
    };

    // The initial snapshot of a new gateway.
    LiveSnapshot() = default;

    // Works on a const snapshot and returns the result by value, so the caller has to publish or
    // store it for the change to take effect. An engaged optional replaces the field even when it
    // holds a zero, false or empty value: {.txLevel = 0.0} sets the level to zero, whereas leaving
    // txLevel out keeps it.
    LiveSnapshot copyWith(const Changes &changes = {}) const;

    // The active station is a link or repeater identity (ends in -L or -R).
    bool listenOnlyAvailable() const;

// Getters return a reference into this snapshot, which avoids a copy but ties the result to the
// snapshot's lifetime. Take a copy of the field when it has to outlive the snapshot, or when the
// snapshot is a temporary such as the result of copyWith.
#define OSTREL_LIVE_GETTER(T, name, initial)                                                                 \
    const T &name() const {                                                                                  \
        return _##name;                                                                                      \
    }
    // X(std::optional<int>, latencyMs, std::nullopt) becomes latencyMs() returning const
    // std::optional<int> &, so callers test for absence themselves.
    OSTREL_LIVE_SNAPSHOT_FIELDS(OSTREL_LIVE_GETTER)
#undef OSTREL_LIVE_GETTER

    bool operator==(const LiveSnapshot &other) const;
    bool operator!=(const LiveSnapshot &other) const {
        // Derived from operator== so that the two cannot disagree when a field is added.
        return !(*this == other);
    }

private:
    // Friendship opens all private fields, not just this one; any other in-place write would break
    // the rule that published snapshots stay as they are.
    friend class LiveGateway; // clears pendingChannelId in place on disconnect

// The table's third column is used here alone. It gives the defaulted constructor its values, for
// example voxLevelDb at -70.0 rather than 0.0, and {} gives an empty string, list, map or JSON
// value.
#define OSTREL_LIVE_MEMBER(T, name, initial) T _##name = initial;
    OSTREL_LIVE_SNAPSHOT_FIELDS(OSTREL_LIVE_MEMBER)
#undef OSTREL_LIVE_MEMBER
};

} // namespace ostrel

// Lets a snapshot travel in a QVariant. The macro specializes a Qt template, so it has to stand
// outside the namespace, after the complete class, and spell the qualified name.
Q_DECLARE_METATYPE(ostrel::LiveSnapshot)
