/*
 * Reduces a weekday, two clock times and a time zone to minutes and tests moments against them.
 * parse() is the gate: a window leaves it only with a known zone and two different, well-formed
 * times. contains() relies on that, moves the moment into the window's zone and compares minutes
 * counted from Monday 00:00, with the start included and the end excluded.
 */
#include "gateway/weekly_window.h"

#include <QRegularExpression>

namespace ostrel::gateway {

namespace {

constexpr int minutesPerDay = 24 * 60;
constexpr int minutesPerWeek = 7 * minutesPerDay;

// Minutes after midnight of a "HH:MM" time, -1 when malformed.
int minuteOfDay(const QString &text) {
    // Both parts need two digits, so "09:30" gives 570 while "9:30" and "24:00" give -1.
    static const QRegularExpression pattern(QStringLiteral("^([01][0-9]|2[0-3]):([0-5][0-9])$"));
    const auto match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() * 60 + match.captured(2).toInt() : -1;
}

} // namespace

std::optional<WeeklyWindow> WeeklyWindow::parse(int weekday, const QString &start, const QString &end,
                                                const QString &timeZone, QString *error) {
    WeeklyWindow window;
    window._weekday = weekday;
    window._startMinute = minuteOfDay(start);
    window._endMinute = minuteOfDay(end);
    if (weekday < 0 || weekday > 6) {
        *error = QStringLiteral("\"weekday\" must be a whole number from 0 (Monday) to 6 (Sunday).");
        return std::nullopt;
    }
    if (window._startMinute < 0 || window._endMinute < 0) {
        *error = QStringLiteral("Start and end times must be written as HH:MM.");
        return std::nullopt;
    }
    if (window._startMinute == window._endMinute) {
        *error = QStringLiteral("The link must end at another time than it starts.");
        return std::nullopt;
    }
    window._zone = QTimeZone(timeZone.toUtf8());
    if (timeZone.isEmpty() || !window._zone.isValid()) {
        *error = QStringLiteral("Unknown time zone \"%1\".").arg(timeZone);
        return std::nullopt;
    }
    return window;
}

bool WeeklyWindow::contains(const QDateTime &moment) const {
    const QDateTime local = moment.toTimeZone(_zone);
    const int now =
        (local.date().dayOfWeek() - 1) * minutesPerDay + local.time().hour() * 60 + local.time().minute();
    const int from = _weekday * minutesPerDay + _startMinute;
    int to = _weekday * minutesPerDay + _endMinute;
    // Sunday 23:00 to 01:00 gives from = 10020 and to = 8700, moved on to 10140. Monday 00:30 is
    // minute 30, which only matches as 30 + 10080 = 10110.
    if (_endMinute < _startMinute)
        to += minutesPerDay;
    // Sunday evening windows run into Monday, the start of the week count.
    return (now >= from && now < to) || (now + minutesPerWeek >= from && now + minutesPerWeek < to);
}

} // namespace ostrel::gateway
