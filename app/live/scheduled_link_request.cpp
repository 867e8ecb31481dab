/*
 * Checks a weekly link request, turns it into message fields and words existing links for display.
 * validationError reports the first problem in form order; fields checks nothing itself, so call
 * it only once that text is empty.
 */
#include "app/live/scheduled_link_request.h"

#include "app/core/json_read.h"

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
const QStringList &weekdayNames() {
    // The order is the weekday numbering: index 0 is Monday, so weekday 2 reads "Wednesday".
    static const QStringList names{u"Monday"_s, u"Tuesday"_s,  u"Wednesday"_s, u"Thursday"_s,
                                   u"Friday"_s, u"Saturday"_s, u"Sunday"_s};
    return names;
}
} // namespace

QString ScheduledLinkRequest::validationError() const {
    if (sourceChannelId.trimmed().isEmpty())
        return u"Choose the channel to link from."_s;
    if (targetChannelId.trimmed().isEmpty())
        return u"Choose a channel to link with."_s;
    if (sourceChannelId == targetChannelId)
        return u"A channel cannot be linked with itself."_s;
    if (linkName.trimmed().isEmpty())
        return u"Enter an event name."_s;
    if (weekday < 0 || weekday > 6)
        return u"Choose a day of the week."_s;
    if (!startTime.isValid() || !endTime.isValid())
        return u"Choose a start and an end time."_s;
    return QString();
}

LiveMessage ScheduledLinkRequest::fields() const {
    // A zone of spaces only counts as blank and is sent as "UTC".
    const QString zone = timezoneName.trimmed();
    return LiveMessage{
        {u"source_channel_id"_s, sourceChannelId},
        {u"target_channel_id"_s, targetChannelId},
        {u"link_name"_s, linkName.trimmed()},
        {u"schedule_type"_s, u"weekly"_s},
        {u"weekday"_s, weekday},
        {u"start_time"_s, startTime.toString(u"HH:mm"_s)},
        {u"end_time"_s, endTime.toString(u"HH:mm"_s)},
        {u"timezone_name"_s, zone.isEmpty() ? u"UTC"_s : zone},
        {u"link_mode"_s, u"two_way"_s},
    };
}

QString scheduledLinkWhen(const QJsonObject &link) {
    const QJsonValue weekday = link.value("weekday"_L1);
    QString day = u"Weekly"_s;
    if (weekday.isDouble()) {
        const double value = weekday.toDouble();
        // JSON numbers are doubles, so whole days have to be told from fractions: 2 gives
        // "Wednesday", while 2.5 truncates to 2, differs and stays "Weekly", as does 7.
        if (value == double(qint64(value)) && value >= 0 && value <= 6)
            day = weekdayNames().at(int(value));
    }
    return day + u" · "_s + json::text(link, "start_time"_L1) + u"–"_s + json::text(link, "end_time"_L1) +
           u' ' + json::text(link, "timezone_name"_L1);
}

QString scheduledLinkStatusLabel(const QString &status) {
    // Changes the label only; action choices compare the raw status, so pass that to
    // scheduledLinkActions.
    return status == "declined"_L1 ? u"cancelled"_s : status;
}

QStringList scheduledLinkActions(const QString &status) {
    if (status == "pending"_L1)
        return {u"cancel_channel_link"_s};
    return {u"disable_channel_link"_s};
}

} // namespace ostrel
