/*
 * Turns recordings and playback facts into the texts, flags, menu entries and selections of a
 * voice history list, through free functions that keep no changing state. The current day and
 * moment come in as arguments, while the time zone and locale are read from the environment. Every
 * recording time that becomes a day passes through localDay, so day headers, details, the date
 * range and the newest-of-day lookup agree on where midnight falls. rangeChoices counts by calling
 * rangeSelection, so the number in a label matches what that choice selects for the same list and
 * moment.
 */
#include "app/screens/voice_history_presentation.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace ostrel::history_panel {
namespace {

// Free functions have no tr of their own, so this supplies the translation context; with another
// context string, existing translations would no longer be found.
QString tr(const char *text) {
    return QCoreApplication::translate("VoiceHistoryPanel", text);
}

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

// Converts before taking the date: a recording from 23:30 UTC belongs to the next day at UTC+1.
QDate localDay(const QDateTime &time) {
    return time.toLocalTime().date();
}

} // namespace

const QList<int> &storageLimits() {
    static const QList<int> limits{16, 32, 64, 128, 256, 512, 1024};
    return limits;
}

QString limitLabel(int mb) {
    if (mb == 1024)
        return tr("1 GB");
    return QString::number(mb) + tr(" MB");
}

// The raw byte count picks the unit before any division, so 1536 becomes 1536 / 1024 = "1.5 KB".
// Negative counts show as "0 B".
QString sizeText(qint64 bytes) {
    bytes = qMax<qint64>(0, bytes);
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes <= 1048575)
        return oneDecimal(bytes / 1024.0) + QStringLiteral(" KB");
    if (bytes <= 1073741823)
        return oneDecimal(bytes / 1048576.0) + QStringLiteral(" MB");
    return oneDecimal(bytes / 1073741824.0) + QStringLiteral(" GB");
}

QString storageText(qint64 usedBytes, qint64 freeBytes) {
    return sizeText(usedBytes) + tr(" used · ") + sizeText(freeBytes) + tr(" free");
}

bool limitNeedsConfirmation(int mb, qint64 usedBytes) {
    // Widened before multiplying, because 2048 * 1048576 would already overflow a 32-bit int.
    // Usage exactly equal to the limit fits and does not ask.
    return qint64(mb) * 1048576 < usedBytes;
}

QString reduceLimitText(int mb) {
    return tr("Changing the limit to ") + QString::number(mb) +
           tr(" MB will delete the oldest recordings across channels on this phone until they fit. "
              "This cannot be undone.");
}

const QList<double> &speeds() {
    static const QList<double> values{0.75, 1.0, 1.25, 1.5, 2.0};
    return values;
}

QString speedLabel(double speed) {
    // The 'g' format drops trailing zeros, so 2.0 gives "2×" and 0.75 keeps both decimals.
    return QString::number(speed, 'g', 4) + QStringLiteral("×");
}

// Truncates rather than rounds: 7390 ms is 73 tenths, hence 7 seconds and 3 tenths, "0:07.3".
// Minutes are not split into hours, so one hour reads "60:00.0".
QString durationText(qint64 ms) {
    ms = qMax<qint64>(0, ms);
    const qint64 tenths = ms / 100;
    const qint64 seconds = tenths / 10;
    return QStringLiteral("%1:%2.%3")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

QString dateText(const QDate &day) {
    return QStringLiteral("%1/%2/%3").arg(day.month()).arg(day.day()).arg(day.year());
}

QString dayLabel(const QDate &day, const QDate &today) {
    if (day == today)
        return tr("Today, ") + dateText(day);
    if (day == today.addDays(-1))
        return tr("Yesterday, ") + dateText(day);
    return dateText(day);
}

QString timeText(const QDateTime &time) {
    return QLocale().toString(time.toLocalTime().time(), QLocale::ShortFormat);
}

// The result runs parallel to the entries, one flag per row. Each row is compared only with the
// one before it, so entries must arrive grouped by day; a day that reappears later opens a second
// header.
QList<bool> dayHeaderRows(const QList<VoiceHistoryEntry> &entries) {
    QList<bool> rows;
    rows.reserve(entries.size());
    QDate previous;
    for (const VoiceHistoryEntry &entry : entries) {
        const QDate day = localDay(entry.time);
        // The isEmpty test covers the first row even if its date is invalid and so equals the null
        // start value.
        rows.append(rows.isEmpty() || day != previous);
        previous = day;
    }
    return rows;
}

QStringList detailLines(const VoiceHistoryEntry &entry, const QDate &today) {
    QStringList lines;
    lines.append(tr("Station: ") + entry.callsign);
    // Trimming only decides whether the line appears; the name itself is shown as stored.
    if (!entry.name.trimmed().isEmpty())
        lines.append(tr("Name: ") + entry.name);
    lines.append(tr("Date: ") + dayLabel(localDay(entry.time), today) + QLatin1Char(' ') +
                 timeText(entry.time));
    lines.append(tr("Duration: ") + durationText(entry.durationMs()));
    const qint64 bytes = entry.sizeBytes();
    // Gives the exact count beside the rounded one, as in "1536 bytes (1.5 KB)", and stays in KB
    // however large the recording is.
    lines.append(tr("Size: ") + QString::number(bytes) + tr(" bytes (") + oneDecimal(bytes / 1024.0) +
                 tr(" KB)"));
    lines.append(tr("Format: Opus, mono, ") + QString::number(entry.bitrate / 1000.0, 'g', 4) + tr(" kbps"));
    lines.append(tr("Direction: ") + (entry.outgoing ? tr("TX (sent)") : tr("RX (received)")));
    return lines;
}

// Playing and replaying need only some recording in the list, while the slider and the newer and
// older steps need a selected one. Blocked or loading turns off both groups, but leaves editing,
// speed and showing the current recording alone.
TransportModel transport(const TransportFacts &facts) {
    TransportModel model;
    const bool canPlay = facts.hasRecordings && !facts.blocked && !facts.loading;
    const bool onSelected = facts.selected && !facts.blocked && !facts.loading;
    model.sliderEnabled = onSelected;
    model.editEnabled = facts.hasRecordings;
    model.editText = facts.selectionMode ? tr("Done selecting") : tr("Edit recordings");
    model.deleteSelectedVisible = facts.selectionMode;
    // An export holds back only this deletion; the other flags do not look at it.
    model.deleteSelectedEnabled = facts.selectionMode && facts.selectedCount > 0 && !facts.exporting;
    model.speedEnabled = true;
    model.newerEnabled = onSelected && facts.hasNewer;
    model.olderEnabled = onSelected && facts.hasOlder;
    model.replayEnabled = canPlay;
    model.playEnabled = canPlay;
    model.playText = facts.playing ? tr("Pause") : tr("Play");
    model.showCurrentEnabled = facts.selected;
    return model;
}

// Loading stops a tap only on the current row, so another row can still be tapped meanwhile.
RowTap rowTap(bool blocked, bool isCurrent, bool loading) {
    if (blocked || (isCurrent && loading))
        return RowTap::Nothing;
    return RowTap::Play;
}

// Exporting outranks a selection, and a selection outranks the row. The keys "delete" and "save"
// occur in both the selection and the row menu, so a handler must know from the context whether
// one recording or the selection is meant.
QList<PanelAction> actions(bool hasSelection, bool atRow, bool exporting) {
    if (exporting)
        return {};
    if (hasSelection)
        return {{QStringLiteral("delete"), tr("Delete selected messages")},
                {QStringLiteral("save"), tr("Save selected recordings...")},
                {QStringLiteral("select_all"), tr("Select all")},
                {QStringLiteral("unselect"), tr("Clear selection")}};
    if (!atRow)
        return {{QStringLiteral("delete_all"), tr("Delete all messages")},
                {QStringLiteral("select_all"), tr("Select all")},
                {QStringLiteral("save_all"), tr("Save all recordings...")},
                {QStringLiteral("select_range"), tr("Select messages...")}};
    return {{QStringLiteral("delete"), tr("Delete message")},
            {QStringLiteral("delete_all"), tr("Delete all messages")},
            {QStringLiteral("details"), tr("Message details")},
            {QStringLiteral("select"), tr("Select message")},
            {QStringLiteral("select_range"), tr("Select messages...")},
            {QStringLiteral("select_all"), tr("Select all")},
            {QStringLiteral("save"), tr("Save recording...")},
            {QStringLiteral("save_all"), tr("Save all recordings...")}};
}

QString sheetTitle(int selectedCount, const QString &rowCallsign) {
    if (selectedCount > 0)
        return QString::number(selectedCount) + tr(" selected");
    if (!rowCallsign.isEmpty())
        return rowCallsign;
    return tr("Voice messages");
}

bool deleteNeedsConfirmation(bool all, int count) {
    // Deleting all asks even when only one recording is left; deleting a single one otherwise does
    // not.
    return all || count > 1;
}

QString deleteTitle(bool all, int count) {
    if (all)
        return tr("Delete all messages?");
    return tr("Delete ") + QString::number(count) + tr(" voice messages?");
}

QString savedNotice(int count) {
    return count == 1 ? tr("Recording saved") : tr("Continuous recording saved");
}

// Zero takes every entry, even one dated after now. A positive value takes both ends of its
// window: 5 minutes at 12:00:00 covers 11:55:00 through 12:00:00. Negative values, such as the -1
// of the manual choice, select nothing.
QSet<QString> rangeSelection(const QList<VoiceHistoryEntry> &entries, int minutes, const QDateTime &now) {
    QSet<QString> ids;
    for (const VoiceHistoryEntry &entry : entries) {
        if (minutes == 0 || (minutes > 0 && entry.time <= now && entry.time >= now.addSecs(-60LL * minutes)))
            ids.insert(entry.id);
    }
    return ids;
}

QList<RangeChoice> rangeChoices(const QList<VoiceHistoryEntry> &entries, const QDateTime &now) {
    const QList<std::pair<QString, int>> ranges{{tr("Last 5 minutes"), 5},   {tr("Last 30 minutes"), 30},
                                                {tr("Last 1 hour"), 60},     {tr("Last 3 hours"), 180},
                                                {tr("Last 6 hours"), 360},   {tr("Last 12 hours"), 720},
                                                {tr("Last 24 hours"), 1440}, {tr("All messages"), 0}};
    // The manual choice stays enabled with a count of 0, unlike the ranges below, which are
    // disabled when they match nothing.
    QList<RangeChoice> choices{{tr("Choose manually"), -1, 0, true}};
    for (const auto &[label, minutes] : ranges) {
        const int count = int(rangeSelection(entries, minutes, now).size());
        // The arg call applies to the suffix alone, so a percent sign in a translated label is
        // left untouched.
        choices.append({label + QStringLiteral(" (%1)").arg(count), minutes, count, count > 0});
    }
    return choices;
}

DateRange dateRange(const QList<VoiceHistoryEntry> &entries, const QDate &today) {
    DateRange range{today, today};
    bool first = true;
    QDate newest;
    for (const VoiceHistoryEntry &entry : entries) {
        const QDate day = localDay(entry.time);
        if (first || day < range.first)
            range.first = day;
        if (first || day > newest)
            newest = day;
        first = false;
    }
    // With no entries both ends stay today. Otherwise a newest day later than today, possible when
    // the clock was set back, extends the range.
    if (!first)
        range.last = std::max(today, newest);
    return range;
}

QString newestOfDay(const QList<VoiceHistoryEntry> &entries, const QDate &day) {
    const VoiceHistoryEntry *newest = nullptr;
    for (const VoiceHistoryEntry &entry : entries) {
        if (localDay(entry.time) != day)
            continue;
        // Equal times are settled by the greater id, so the result does not depend on list order.
        // The pointer refers into the caller's list, which stays unchanged here.
        if (!newest || entry.time > newest->time || (entry.time == newest->time && entry.id > newest->id))
            newest = &entry;
    }
    return newest ? newest->id : QString();
}

QString noRecordingsNotice(const QDate &day) {
    return tr("No saved recordings for ") + dateText(day) + QStringLiteral(".");
}

bool usesDateField(double width, double textScale) {
    // Both limits are exclusive: a width of 360 at a scale of 1.3 still gets the calendar.
    return width < 360 || textScale > 1.3;
}

} // namespace ostrel::history_panel
