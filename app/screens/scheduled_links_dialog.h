#pragma once

#include "app/screens/channel_editor_dialog.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace ostrel {

class ChannelEditorGateway;
class Clock;
class ClockTimer;

// One scheduled link as the list shows it.
struct ScheduledLinkRow {
    QString linkId;
    QString title;
    // status label + " · " + the schedule text
    QString subtitle;
    // Gateway actions offered, with their button texts.
    QStringList actions;
    QStringList actionLabels;

    static QList<ScheduledLinkRow> of(const QJsonObject &management, const QString &channelId);
    bool operator==(const ScheduledLinkRow &) const = default;
};

// "Scheduled Channel Links": the channel's scheduled links with their actions,
// and the way to add one.
class ScheduledLinksDialog : public ChannelEditorDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kRebuildDelayMs = 350;

    // `addLink` opens the add dialog over the given dialog and gives it back
    // (null when none opened).
    ScheduledLinksDialog(ChannelEditorGateway *gateway, const QJsonObject &channel, Clock &clock,
                         std::function<QDialog *(QWidget *over)> addLink, QWidget *context);

    void rebuild();
    void runAction(const QString &action, const QString &linkId);
    void addLink();

private:
    void _refresh();

    QPointer<ChannelEditorGateway> _gateway;
    QString _channelId;
    std::function<QDialog *(QWidget *over)> _addLink;
    ClockTimer *_rebuildTimer;
    QVBoxLayout *_list;
    std::optional<QList<ScheduledLinkRow>> _shown;
};

} // namespace ostrel
