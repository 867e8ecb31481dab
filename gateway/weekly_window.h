#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace ostrel::gateway {

// A weekly time window of a scheduled channel link: a weekday (0 = Monday ..
// 6 = Sunday), start and end as "HH:MM" in a named time zone. An end at or
// before the start runs into the next day.
class WeeklyWindow {
public:
    // Nothing when a part is malformed; `error` then says which.
    static std::optional<WeeklyWindow> parse(int weekday, const QString &start, const QString &end,
                                             const QString &timeZone, QString *error);

    bool contains(const QDateTime &moment) const;

private:
    int _weekday = 0;
    int _startMinute = 0;
    int _endMinute = 0;
    QTimeZone _zone;
};

} // namespace ostrel::gateway
