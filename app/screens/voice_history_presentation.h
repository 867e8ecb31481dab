#pragma once

#include "app/history/voice_history_entry.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// What the voice history panel shows and allows, decided without a display.
namespace ostrel::history_panel {

// The storage budgets offered, in MiB.
const QList<int> &storageLimits();
// "16 MB" ... "512 MB", "1 GB".
QString limitLabel(int mb);
// Bytes as "812 B", "1.5 KB", "12.0 MB", "1.0 GB" (units of 1024).
QString sizeText(qint64 bytes);
// used + " used · " + free + " free".
QString storageText(qint64 usedBytes, qint64 freeBytes);
// A lower limit than what is stored asks first.
bool limitNeedsConfirmation(int mb, qint64 usedBytes);
QString reduceLimitText(int mb);

// 0.75, 1, 1.25, 1.5 and 2.
const QList<double> &speeds();
// "1×", "1.25×": whole numbers without decimals.
QString speedLabel(double speed);

// "0:07.3": minutes, seconds as two digits, tenths.
QString durationText(qint64 ms);

// "3/7/2026", no padding.
QString dateText(const QDate &day);
// The date, after "Today, " or "Yesterday, " when it is one of those.
QString dayLabel(const QDate &day, const QDate &today);
// The local time of day in the locale's short format.
QString timeText(const QDateTime &time);

// Rows of the list: which ones open a new day (the first always does).
QList<bool> dayHeaderRows(const QList<VoiceHistoryEntry> &entries);

// The lines of "Message details".
QStringList detailLines(const VoiceHistoryEntry &entry, const QDate &today);

// The toolbar's inputs: the store's playback state and the list.
struct TransportFacts {
    bool hasRecordings = false;
    // The store's selected recording, when it is in this channel.
    bool selected = false;
    bool playing = false;
    bool loading = false;
    bool blocked = false;
    bool exporting = false;
    bool hasNewer = false;
    bool hasOlder = false;
    bool selectionMode = false;
    int selectedCount = 0;
};

struct TransportModel {
    bool sliderEnabled = false;
    bool editEnabled = false;
    QString editText;
    bool deleteSelectedVisible = false;
    bool deleteSelectedEnabled = false;
    bool speedEnabled = false;
    bool newerEnabled = false;
    bool olderEnabled = false;
    bool replayEnabled = false;
    bool playEnabled = false;
    QString playText;
    bool showCurrentEnabled = false;

    bool operator==(const TransportModel &) const = default;
};
TransportModel transport(const TransportFacts &facts);

// A row tap outside selection mode: play, pause or nothing.
enum class RowTap { Play, Nothing };
RowTap rowTap(bool blocked, bool isCurrent, bool loading);

// The actions of the menu and the sheet, by their keys.
struct PanelAction {
    QString key;
    QString label;
    bool operator==(const PanelAction &) const = default;
};
// From a row (`atRow`) or from the header button; none while exporting.
QList<PanelAction> actions(bool hasSelection, bool atRow, bool exporting);
// count + " selected", the row's callsign, or "Voice messages".
QString sheetTitle(int selectedCount, const QString &rowCallsign);

// "delete_all" or several recordings ask first.
bool deleteNeedsConfirmation(bool all, int count);
QString deleteTitle(bool all, int count);

QString savedNotice(int count);

// The "Select messages" sheet.
struct RangeChoice {
    QString label;
    // -1: choose manually; 0: all messages; else minutes before now.
    int minutes = -1;
    int count = 0;
    bool enabled = true;

    bool operator==(const RangeChoice &) const = default;
};
QList<RangeChoice> rangeChoices(const QList<VoiceHistoryEntry> &entries, const QDateTime &now);
// Ids of the recordings a choice selects.
QSet<QString> rangeSelection(const QList<VoiceHistoryEntry> &entries, int minutes, const QDateTime &now);

// The date chooser's range: the oldest day to the later of today and the newest.
struct DateRange {
    QDate first;
    QDate last;
};
DateRange dateRange(const QList<VoiceHistoryEntry> &entries, const QDate &today);
// The newest recording of that day, or "" when it has none.
QString newestOfDay(const QList<VoiceHistoryEntry> &entries, const QDate &day);
QString noRecordingsNotice(const QDate &day);
// Narrow layouts type the date in place of the calendar.
bool usesDateField(double width, double textScale);

} // namespace ostrel::history_panel
