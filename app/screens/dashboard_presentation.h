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

// Why there is no live connection: the snapshot's error while not connected, else "".
QString connectionReason(const LiveSnapshot &snapshot);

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
    // Why the card is not connected, when the snapshot says.
    QString reasonText;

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
// The empty list's text, and on a second line why there is no connection.
QString emptyStationsMessage(const LiveSnapshot &snapshot);

enum class Activity { None, Transmitting, Receiving, Queued };

struct StationRowModel {
    QString callsign;
    QString name;   // without the suffix
    QString suffix; // "-L", "-R" or ""
    QString displayName;
    QString country;
    // Its two-letter code, "" when the country has none.
    QString countryCode;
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
    // "worldwide", a two-letter country code, or "" for no mark.
    QString location;

    bool operator==(const LinkedRowModel &) const = default;
};
LinkedRowModel linkedRow(const LiveSnapshot &snapshot, const QJsonObject &linked);

// The notice by the PTT button. While connected it is the snapshot's error
// (what went wrong with a press); a press hides the error showing then, a
// newer error shows at once, and the hidden one comes back when the press
// ends without reaching the floor. Without a connection it is the reason.
class PttNotice {
public:
    void pressed(const LiveSnapshot &snapshot);
    void released(const LiveSnapshot &snapshot);
    // Every snapshot the home receives.
    void published(const LiveSnapshot &snapshot);
    QString text(const LiveSnapshot &snapshot) const;

private:
    bool _hiding = false;
    QString _hidden;
    bool _pressing = false;
    bool _reachedFloor = false;
};

// Which of a rebuilt container's focusable controls takes the focus back:
// the one named as before, else the one at the same place (the last when
// fewer remain); -1 when none should.
int focusTarget(const QString &name, int index, const QStringList &names);

} // namespace ostrel::dashboard
