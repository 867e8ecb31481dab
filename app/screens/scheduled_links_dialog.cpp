/*
 * Lists a channel's scheduled links and offers the actions each one's status allows.
 * ScheduledLinkRow::of turns the gateway's management data into plain rows, and rebuild replaces
 * the widgets only when those rows differ from the ones last shown. A rebuild is set off by the
 * gateway's link revision signal or by the timer that _refresh starts after an action or a closed
 * add dialog. Each refresh also asks the gateway for the management data again.
 */
#include "app/screens/scheduled_links_dialog.h"

#include "app/core/clock.h"
#include "app/core/json_read.h"
#include "app/live/scheduled_link_request.h"
#include "app/screens/channel_editor_gateway.h"
#include "app/screens/channel_staff_dialog.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/tap_frame.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

QList<ScheduledLinkRow> ScheduledLinkRow::of(const QJsonObject &management, const QString &channelId) {
    QList<ScheduledLinkRow> out;
    const QJsonObject mine = staff::managementOf(management, channelId);
    for (const QJsonObject &link : json::maps(mine.value("scheduled_links"_L1))) {
        ScheduledLinkRow row;
        row.linkId = json::text(link, "link_id"_L1);
        row.title = json::text(link, "link_name"_L1);
        if (row.title.isEmpty())
            row.title = u"Scheduled Link"_s;
        // The default is filled in before the status is used, so a link without one gets the label
        // and the actions of a pending link.
        QString status = json::text(link, "status"_L1);
        if (status.isEmpty())
            status = u"pending"_s;
        row.subtitle = scheduledLinkStatusLabel(status) + u" · "_s + scheduledLinkWhen(link);
        row.actions = scheduledLinkActions(status);
        // Labels run parallel to the actions, one for each at the same index; rebuild relies on
        // that when it reads both with i.
        for (const QString &action : row.actions)
            row.actionLabels.append(action == "cancel_channel_link"_L1 ? u"Cancel"_s : u"Disable"_s);
        out.append(row);
    }
    return out;
}

ScheduledLinksDialog::ScheduledLinksDialog(ChannelEditorGateway *gateway, const QJsonObject &channel,
                                           Clock &clock, std::function<QDialog *(QWidget *over)> addLink,
                                           QWidget *context)
    : ChannelEditorDialog(tr("Scheduled Channel Links"), kWidth, context), _gateway(gateway),
      _channelId(json::text(channel, "channel_id"_L1)), _addLink(std::move(addLink)),
      _rebuildTimer(clock.createSingleShot(this)) {
    setObjectName(u"scheduledLinksDialog"_s);
    _list = new QVBoxLayout;
    body()->addLayout(_list);
    body()->addStretch(1);

    // Both buttons stay for the dialog's whole life; only what is in _list is rebuilt.
    auto *add = new QPushButton(tr("Add Scheduled Link"));
    add->setObjectName(u"scheduledLinksAdd"_s);
    auto *close = new QPushButton(tr("Close"));
    close->setObjectName(u"scheduledLinksClose"_s);
    connect(add, &QPushButton::clicked, this, &ScheduledLinksDialog::addLink);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    setActions({add, close});

    connect(_rebuildTimer, &ClockTimer::timeout, this, &ScheduledLinksDialog::rebuild);
    if (_gateway) {
        connect(_gateway, &ChannelEditorGateway::channelLinkRevisionChanged, this,
                &ScheduledLinksDialog::rebuild);
        // Asks for current data, while the rebuild below shows what the snapshot holds now. The
        // signal is connected first, so a change that follows this call is not missed.
        _gateway->getChannelManagement(_channelId);
    }
    rebuild();
}

// Does nothing once the gateway is gone, which leaves the last list on screen.
void ScheduledLinksDialog::rebuild() {
    if (!_gateway)
        return;
    const QList<ScheduledLinkRow> rows =
        ScheduledLinkRow::of(_gateway->snapshot().channelManagement(), _channelId);
    // _shown has no value before the first call, so even an empty list differs from it and gets
    // its "No scheduled links." line. Later, equal rows keep their widgets.
    if (_shown == rows)
        return;
    _shown = rows;
    QWidget *content = body()->parentWidget();
    // Made before the old rows are cleared and kept until the function returns, so it spans the
    // whole replacement.
    const FocusKeeper focus(content);
    clearRebuiltLayout(_list);
    if (rows.isEmpty()) {
        auto *empty = plainLabel(tr("No scheduled links."));
        empty->setObjectName(u"scheduledLinksEmpty"_s);
        _list->addWidget(empty);
        return;
    }
    for (const ScheduledLinkRow &row : rows) {
        auto *frame = new QFrame;
        frame->setObjectName(u"scheduledLink_"_s + row.linkId);
        auto *layout = new QHBoxLayout(frame);
        layout->setContentsMargins(4, 4, 4, 4);
        auto *texts = new QVBoxLayout;
        auto *title = plainLabel(row.title, frame);
        title->setObjectName(u"rowTitle"_s);
        title->setFont(desktopFont(TextRole::TitleSmall, frame));
        title->setWordWrap(true);
        texts->addWidget(title);
        auto *subtitle = plainLabel(row.subtitle, frame);
        subtitle->setObjectName(u"rowSubtitle"_s);
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        subtitle->setWordWrap(true);
        texts->addWidget(subtitle);
        layout->addLayout(texts, 1);
        for (qsizetype i = 0; i < row.actions.size(); ++i) {
            auto *button = new QPushButton(row.actionLabels.at(i), frame);
            button->setObjectName(u"scheduledLinkAction_"_s + row.actions.at(i));
            button->setAccessibleName(row.actionLabels.at(i) + u": "_s + row.title);
            // The handler outlives the local rows, so it captures its own copies of the action and
            // the link id.
            const QString action = row.actions.at(i);
            const QString linkId = row.linkId;
            connect(button, &QPushButton::clicked, this,
                    [this, action, linkId] { runAction(action, linkId); });
            layout->addWidget(button, 0, Qt::AlignVCenter);
        }
        _list->addWidget(frame);
        // A child added under a parent already on screen starts hidden; this shows it now.
        frame->show();
    }
    // The buttons are new after each rebuild, so the tab order is set again once they are all in
    // place.
    orderBodyTabs();
}

// The refresh follows at once, without waiting for a result; the delayed rebuild picks up what has
// changed by then.
void ScheduledLinksDialog::runAction(const QString &action, const QString &linkId) {
    if (_gateway)
        _gateway->updateScheduledChannelLink(action, linkId);
    _refresh();
}

void ScheduledLinksDialog::addLink() {
    QDialog *dialog = _addLink ? _addLink(this) : nullptr;
    if (!dialog)
        return;
    // finished comes for both accept and reject, so the list is refreshed however the add dialog
    // closes.
    connect(dialog, &QDialog::finished, this, &ScheduledLinksDialog::_refresh);
}

// Two ways lead to the new data: the revision signal, and this timer 350 ms later. If the signal
// came first, the timer's rebuild finds equal rows and stops.
void ScheduledLinksDialog::_refresh() {
    if (_gateway)
        _gateway->getChannelManagement(_channelId);
    // The timer goes with the dialog, so a closed dialog is never rebuilt.
    _rebuildTimer->start(kRebuildDelayMs);
}

} // namespace ostrel
