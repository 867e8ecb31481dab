#pragma once

#include "app/live/live_snapshot.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace ostrel::dashboard {

// The serial radio's transmit state as the dashboard reads it; idle without a radio.
struct DashboardRadio {
    bool pttActive = false;
    bool timedOut = false;
    int remainingSeconds = 0;
};

bool timedOut(const LiveSnapshot &snapshot, const DashboardRadio &radio);
int pttSecondsLeft(const LiveSnapshot &snapshot, const DashboardRadio &radio);
// The stations list's row height for a text scale.
int rowHeight(double textScale);

enum class PttLook { Transmitting, Queued, Receiving, Idle };

struct PttButtonModel {
    bool transmitting = false;
    bool queued = false;
    bool receiving = false;
    bool timedOut = false;
    bool enabled = false;
    QString label;
    QString waitLabel;

    bool operator==(const PttButtonModel &) const = default;

    PttLook look() const;
    // The text on the button for its look.
    QString shownText() const;
};

PttButtonModel pttButtonModel(const LiveSnapshot &snapshot, const DashboardRadio &radio = {});

// What a tap on the disabled button does.
enum class DisabledTap { Nothing, Reconnect, ToggleChannel };
DisabledTap disabledTap(const LiveSnapshot &snapshot);

// The pending channel, else the selected one, else the joined one.
QString cardChannelId(const LiveSnapshot &snapshot, const QString &selectedChannelId);
QJsonObject cardChannel(const LiveSnapshot &snapshot, const QString &selectedChannelId);

enum class EmptyCardAction { None, Browse, Retry };
struct EmptyCardModel {
    QString title;
    QString text;
    EmptyCardAction action = EmptyCardAction::None;

    bool operator==(const EmptyCardModel &) const = default;
};
EmptyCardModel emptyCard(const LiveSnapshot &snapshot);

struct ChannelCardModel {
    QString id;
    QString title;
    bool joined = false;
    bool joining = false;
    bool owner = false;
    bool administrator = false;
    int connected = 0;
    QString limit;
    // "3/25", "Connecting..." or "Not connected".
    QString statusText;
    // "42ms" while connected with a known latency.
    QString latencyText;
    // "12s" while PTT seconds are left.
    QString countdownText;
    bool switchEnabled = false;
    bool audioTest = false;

    bool operator==(const ChannelCardModel &) const = default;
};
ChannelCardModel channelCard(const LiveSnapshot &snapshot, const QJsonObject &channel,
                             const DashboardRadio &radio = {});

struct StationItem {
    bool linked = false;
    QJsonObject record;
    int position = 0;
    int rank = 0;
};
// The receiving source: a linked channel id while receiving from one, else "".
QString receivingSource(const LiveSnapshot &snapshot);
// Stations then linked channels, sorted by activity.
QList<StationItem> rankedStationItems(const LiveSnapshot &snapshot);
QString emptyStationsText(const LiveSnapshot &snapshot);

enum class Activity { None, Transmitting, Receiving, Queued };

struct StationRowModel {
    QString callsign;
    QString name;   // without the suffix
    QString suffix; // "-L", "-R" or ""
    QString displayName;
    QString country;
    QString role;
    bool muted = false;
    Activity activity = Activity::None;
    int queuePosition = -1;
    // "grey", "red", "green" or "amber".
    QString statusDot;

    bool operator==(const StationRowModel &) const = default;
};
StationRowModel stationRow(const LiveSnapshot &snapshot, const QJsonObject &station,
                           const QSet<QString> &localAudioMutes);

struct LinkedRowModel {
    QString name;
    QString detail;
    bool active = false;
    bool queued = false;
    bool incomingMuted = false;

    bool operator==(const LinkedRowModel &) const = default;
};
LinkedRowModel linkedRow(const LiveSnapshot &snapshot, const QJsonObject &linked);

} // namespace ostrel::dashboard
