#pragma once

#include "app/live/live_records.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTime>

namespace ostrel {

// A weekly two-way link between two channels as the channel editor asks for it;
// fields() is what LiveGateway::createScheduledChannelLink sends.
struct ScheduledLinkRequest {
    QString sourceChannelId;
    QString targetChannelId;
    QString linkName;
    // 0 = Monday .. 6 = Sunday.
    int weekday = 0;
    QTime startTime{19, 55};
    QTime endTime{22, 0};
    // Blank means "UTC".
    QString timezoneName;

    // "" when the request can be sent, else the reason as a sentence.
    QString validationError() const;
    LiveMessage fields() const;
};

// "Monday · 19:55–22:00 UTC"; the day reads "Weekly" when "weekday" is not 0 to 6.
QString scheduledLinkWhen(const QJsonObject &link);
// "declined" shows as "cancelled".
QString scheduledLinkStatusLabel(const QString &status);
// The actions offered for a link in this status.
QStringList scheduledLinkActions(const QString &status);

} // namespace ostrel
