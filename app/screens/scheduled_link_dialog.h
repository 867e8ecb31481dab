#pragma once

#include "app/live/scheduled_link_request.h"
#include "app/screens/channel_editor_dialog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

class QComboBox;
class QLineEdit;
class QTimeEdit;

namespace ostrel {

class ChannelEditorGateway;

// "Add Scheduled Link": a weekly two-way link from this channel to another
// one, sent as a link request that the other channel's staff approve.
class ScheduledLinkDialog : public ChannelEditorDialog {
    Q_OBJECT
public:
    static constexpr int kNameMaxLength = 80;

    struct Target {
        QString id;
        QString name;
    };
    // Every channel of the list other than this one.
    static QList<Target> targets(const QJsonArray &channels, const QString &channelId);

    // Null when there is no other channel to link with. The gateway's answer
    // shows as a notice over `noticeContext`, which may outlive the dialog.
    static ScheduledLinkDialog *open(ChannelEditorGateway *gateway, const QJsonObject &channel, int today,
                                     QWidget *context, QWidget *noticeContext);

    ScheduledLinkDialog(ChannelEditorGateway *gateway, const QJsonObject &channel, QList<Target> targets,
                        int today, QWidget *context, QWidget *noticeContext);

    // The request as the fields stand.
    ScheduledLinkRequest request() const;
    // Closes and sends when an event name and a target are there.
    void send();

private:
    static QCoro::Task<> _create(QPointer<ChannelEditorGateway> gateway, LiveMessage fields,
                                 QPointer<QWidget> noticeContext);

    QPointer<ChannelEditorGateway> _gateway;
    QString _channelId;
    QPointer<QWidget> _context;
    QLineEdit *_name;
    QComboBox *_target;
    QComboBox *_day;
    QTimeEdit *_start;
    QTimeEdit *_end;
    QLineEdit *_zone;
};

} // namespace ostrel
