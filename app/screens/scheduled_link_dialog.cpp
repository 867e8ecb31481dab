/*
 * Collects the details of a weekly link between two channels and sends them through the gateway.
 * open checks that there is something to link with and builds the dialog, whose fields request
 * reads back into a ScheduledLinkRequest. send closes the dialog first and leaves the rest to
 * _create, a static coroutine that works only on its own copies, so the gateway's answer can
 * arrive after the dialog is gone. That answer, or the text of an error, is shown as a notice over
 * a separate widget.
 */
#include "app/screens/scheduled_link_dialog.h"

#include "app/core/json_read.h"
#include "app/core/unhandled_error.h"
#include "app/screens/channel_editor_gateway.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <exception>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

// The buddy ties the caption to its field for keyboard and accessibility use. It is null for the
// fixed values, which have no field to focus.
QLabel *caption(const QString &text, QWidget *buddy, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setFont(desktopFont(TextRole::Label, parent));
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

} // namespace

// Keeps the order of the list. A channel without a name is shown by its id, and one without either
// as "Channel", so no choice in the box is blank.
QList<ScheduledLinkDialog::Target> ScheduledLinkDialog::targets(const QJsonArray &channels,
                                                                const QString &channelId) {
    QList<Target> out;
    for (const QJsonObject &channel : json::maps(channels)) {
        const QString id = json::text(channel, "channel_id"_L1);
        if (id == channelId)
            continue;
        QString name = json::text(channel, "name"_L1);
        if (name.isEmpty())
            name = id.isEmpty() ? u"Channel"_s : id;
        out.append({id, name});
    }
    return out;
}

ScheduledLinkDialog *ScheduledLinkDialog::open(ChannelEditorGateway *gateway, const QJsonObject &channel,
                                               int today, QWidget *context, QWidget *noticeContext) {
    if (!gateway)
        return nullptr;
    // The choices are worked out before anything is built, so having none costs no dialog and the
    // caller just gets null.
    QList<Target> choices = targets(gateway->snapshot().channels(), json::text(channel, "channel_id"_L1));
    if (choices.isEmpty())
        return nullptr;
    auto *dialog =
        new ScheduledLinkDialog(gateway, channel, std::move(choices), today, context, noticeContext);
    // The static open of this class hides the one in QDialog, so the base has to be named. It
    // returns at once, with the dialog still on screen.
    dialog->QDialog::open();
    return dialog;
}

ScheduledLinkDialog::ScheduledLinkDialog(ChannelEditorGateway *gateway, const QJsonObject &channel,
                                         QList<Target> targets, int today, QWidget *context,
                                         QWidget *noticeContext)
    : ChannelEditorDialog(tr("Add Scheduled Link"), 480, context), _gateway(gateway),
      _channelId(json::text(channel, "channel_id"_L1)), _context(noticeContext) {
    setObjectName(u"scheduledLinkDialog"_s);
    // body() is a layout; the fields need the widget that layout sits on as their parent.
    QWidget *content = body()->parentWidget();
    QVBoxLayout *layout = body();

    _name = new QLineEdit(content);
    _name->setObjectName(u"scheduledLinkName"_s);
    _name->setAccessibleName(tr("Net / Event Name"));
    _name->setMaxLength(kNameMaxLength);
    layout->addWidget(caption(tr("Net / Event Name"), _name, content));
    layout->addWidget(_name);

    _target = new QComboBox(content);
    _target->setObjectName(u"scheduledLinkTarget"_s);
    _target->setAccessibleName(tr("Connect To"));
    // The id travels as item data, so request() finds the right channel even when two share a
    // name.
    for (const Target &target : targets)
        _target->addItem(target.name, target.id);
    layout->addWidget(caption(tr("Connect To"), _target, content));
    layout->addWidget(_target);

    _day = new QComboBox(content);
    _day->setObjectName(u"scheduledLinkDay"_s);
    _day->setAccessibleName(tr("Day"));
    const QStringList days{tr("Monday"), tr("Tuesday"),  tr("Wednesday"), tr("Thursday"),
                           tr("Friday"), tr("Saturday"), tr("Sunday")};
    // The day's position is stored as its data: Monday is 0 and Sunday is 6, the numbering
    // request() hands on as weekday.
    for (int i = 0; i < days.size(); ++i)
        _day->addItem(days.at(i), i);
    // A day outside the range is brought to the nearest end, so 7 selects Sunday and -1 selects
    // Monday.
    _day->setCurrentIndex(qBound(0, today, 6));
    layout->addWidget(caption(tr("Day"), _day, content));
    layout->addWidget(_day);

    // The initial times come from the request type itself, which keeps its defaults in one place.
    const ScheduledLinkRequest defaults;
    auto *times = new QHBoxLayout;
    _start = new QTimeEdit(defaults.startTime, content);
    _start->setObjectName(u"scheduledLinkStart"_s);
    _start->setAccessibleName(tr("Start"));
    _start->setDisplayFormat(u"HH:mm"_s);
    _end = new QTimeEdit(defaults.endTime, content);
    _end->setObjectName(u"scheduledLinkEnd"_s);
    _end->setAccessibleName(tr("End"));
    _end->setDisplayFormat(u"HH:mm"_s);
    // Start and end share a row, each under its own caption and with equal stretch.
    for (auto [label, edit] : {std::pair{tr("Start"), _start}, std::pair{tr("End"), _end}}) {
        auto *column = new QVBoxLayout;
        column->addWidget(caption(label, edit, content));
        column->addWidget(edit);
        times->addLayout(column, 1);
    }
    layout->addLayout(times);

    // Fixed for now; shown so the user knows what the request asks for.
    auto *fixed = new QHBoxLayout;
    for (auto [label, value] :
         {std::pair{tr("Repeats"), tr("Weekly")}, std::pair{tr("Link Mode"), tr("Two-way")}}) {
        auto *column = new QVBoxLayout;
        column->addWidget(caption(label, nullptr, content));
        auto *shown = plainLabel(value, content);
        // The value is a plain label without a buddy, so its accessible name carries both parts,
        // as in "Repeats: Weekly".
        shown->setAccessibleName(label + u": "_s + value);
        column->addWidget(shown);
        fixed->addLayout(column, 1);
    }
    layout->addLayout(fixed);

    _zone = new QLineEdit(u"UTC"_s, content);
    _zone->setObjectName(u"scheduledLinkZone"_s);
    _zone->setAccessibleName(tr("Time Zone"));
    layout->addWidget(caption(tr("Time Zone"), _zone, content));
    layout->addWidget(_zone);
    auto *help = plainLabel(tr("Example: America/Phoenix or UTC"), content);
    help->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(help);
    layout->addStretch(1);

    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(u"scheduledLinkCancel"_s);
    auto *sendButton = new QPushButton(tr("Send Link Request"));
    sendButton->setObjectName(u"scheduledLinkSend"_s);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(sendButton, &QPushButton::clicked, this, &ScheduledLinkDialog::send);
    setActions({cancel, sendButton});
    _name->setFocus();
}

// Text is taken as typed; nothing is trimmed or checked here. With no target selected, the current
// data is invalid and the target id comes out empty.
ScheduledLinkRequest ScheduledLinkDialog::request() const {
    ScheduledLinkRequest request;
    request.sourceChannelId = _channelId;
    request.targetChannelId = _target->currentData().toString();
    request.linkName = _name->text();
    request.weekday = _day->currentData().toInt();
    request.startTime = _start->time();
    request.endTime = _end->time();
    request.timezoneName = _zone->text();
    return request;
}

// A name of spaces only counts as missing, and the dialog then stays open with nothing sent. The
// request is read before accept(), while the fields are sure to be there.
void ScheduledLinkDialog::send() {
    const ScheduledLinkRequest link = request();
    if (link.linkName.trimmed().isEmpty() || _target->currentIndex() < 0)
        return;
    accept();
    // Runs on without the dialog: the gateway pointer, the fields and the notice widget are all
    // handed over by value.
    runDetached(_create(_gateway, link.fields(), _context), "Creating a scheduled link");
}

// The parameters are by value because a coroutine keeps those in its own frame across the wait;
// references could outlive what they refer to. The guarded pointers turn null if their objects are
// deleted.
QCoro::Task<> ScheduledLinkDialog::_create(QPointer<ChannelEditorGateway> gateway, LiveMessage fields,
                                           QPointer<QWidget> noticeContext) {
    if (!gateway)
        co_return;
    QString notice;
    try {
        QCoro::Task<QString> creating = gateway->createScheduledChannelLink(std::move(fields));
        notice = co_await creating;
    } catch (const std::exception &error) {
        // A failure takes the same way out as an answer, so the user sees its text in the notice.
        notice = QString::fromStdString(error.what());
    }
    // Checked after the wait, since the widget may have been deleted meanwhile. An empty answer
    // shows nothing.
    if (noticeContext && !notice.isEmpty())
        DesktopNotice::show(noticeContext, notice);
}

} // namespace ostrel
