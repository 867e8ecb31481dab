/*
 * Shows a channel's staff in three lists, friends who can be invited, current staff and pending
 * invitations, and sends the chosen changes to the gateway. The functions in the staff namespace
 * turn the gateway's JSON into plain rows, and rebuild() compares those rows with the ones on
 * screen before it replaces widgets. An action changes no row by itself: it calls the gateway and
 * starts a timer, and rebuild() then reads the snapshot again. The gateway's revision signal and
 * typing in the search field lead to the same rebuild().
 */
#include "app/screens/channel_staff_dialog.h"

#include "app/core/clock.h"
#include "app/core/json_read.h"
#include "app/screens/channel_editor_gateway.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/tap_frame.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace staff {

// The dialog sends its actions with its own channel id, so rows from another channel's record must
// not appear. An empty object makes staffRows() and invitationRows() return empty lists and marks
// no friend as invited.
QJsonObject managementOf(const QJsonObject &management, const QString &channelId) {
    return json::text(management, "channel_id"_L1) == channelId ? management : QJsonObject();
}

// Collects the callsigns with a pending invitation first, then walks the friends once. Callsigns
// are compared in upper case and the search text in lower case, so case makes no difference to
// either.
QList<FriendRow> friendRows(const QJsonArray &friends, const QJsonObject &management, const QString &search) {
    QSet<QString> invited;
    for (const QJsonObject &invitation : json::maps(management.value("pending_admin_invitations"_L1)))
        invited.insert(json::text(invitation, "callsign"_L1).toUpper());
    const QString needle = search.trimmed().toLower();
    QList<FriendRow> out;
    for (const QJsonObject &item : json::maps(friends)) {
        const QString name = json::text(item, "name"_L1);
        // Joining the three fields with spaces lets one search run across them: name K1ABC and
        // display name Ann give "k1abc ann " plus the location, which contains "abc an".
        const QString haystack =
            (name + u' ' + json::text(item, "display_name"_L1) + u' ' + json::text(item, "location"_L1))
                .toLower();
        if (!needle.isEmpty() && !haystack.contains(needle))
            continue;
        QString subtitle = json::text(item, "display_name"_L1);
        if (subtitle.isEmpty())
            subtitle = json::text(item, "status"_L1);
        // An invitation without a callsign puts an empty string into the set, so a friend without
        // a name is kept from matching it.
        out.append({name, subtitle, !name.isEmpty() && invited.contains(name.toUpper())});
    }
    return out;
}

QList<StaffRow> staffRows(const QJsonObject &management) {
    QList<StaffRow> out;
    for (const QJsonObject &item : json::maps(management.value("staff"_L1))) {
        const QString callsign = json::text(item, "callsign"_L1);
        const QString role = json::text(item, "role"_L1);
        // The title falls back to Staff when there is no callsign, while the bare callsign is kept
        // next to it so that confirmTransfer() can still tell that it is missing. Only the exact
        // role admin sets the flag that gives a row its menu.
        out.append({callsign.isEmpty() ? u"Staff"_s : callsign,
                    json::text(item, "display_name"_L1) + u" · "_s + role, json::text(item, "account_id"_L1),
                    callsign, role == "admin"_L1});
    }
    return out;
}

QList<InvitationRow> invitationRows(const QJsonObject &management) {
    QList<InvitationRow> out;
    for (const QJsonObject &item : json::maps(management.value("pending_admin_invitations"_L1))) {
        QString label = json::text(item, "callsign"_L1);
        if (label.isEmpty())
            label = json::text(item, "invited_callsign"_L1);
        if (label.isEmpty())
            label = u"Pending invitation"_s;
        // An id that cannot be parsed becomes 0, and the invitation is still listed.
        qint64 id = 0;
        if (!json::parseInteger(item.value("invitation_id"_L1), &id))
            id = 0;
        out.append({label, id});
    }
    return out;
}

} // namespace staff

namespace {

// The frame starts without a parent and gets one when the caller adds it to a list layout. A null
// trailing widget leaves the texts alone in the row, as for staff who are not administrators.
QWidget *row(const QString &name, const QString &title, const QString &subtitle, QWidget *trailing) {
    auto *frame = new QFrame;
    frame->setObjectName(name);
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *heading = plainLabel(title, frame);
    heading->setObjectName(u"rowTitle"_s);
    heading->setFont(desktopFont(TextRole::TitleSmall, frame));
    texts->addWidget(heading);
    if (!subtitle.isEmpty()) {
        auto *line = plainLabel(subtitle, frame);
        line->setObjectName(u"rowSubtitle"_s);
        line->setForegroundRole(QPalette::PlaceholderText);
        line->setWordWrap(true);
        texts->addWidget(line);
    }
    layout->addLayout(texts, 1);
    if (trailing) {
        trailing->setParent(frame);
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return frame;
}

QLabel *heading(const QString &text, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setFont(desktopFont(TextRole::TitleSmall, parent));
    return label;
}

} // namespace

ChannelStaffDialog::ChannelStaffDialog(ChannelEditorGateway *gateway, const QJsonObject &channel,
                                       Clock &clock, QWidget *context)
    : ChannelEditorDialog(tr("Channel Staff"), kWidth, context), _gateway(gateway),
      _channelId(json::text(channel, "channel_id"_L1)), _rebuildTimer(clock.createSingleShot(this)) {
    setObjectName(u"channelStaffDialog"_s);
    QWidget *content = body()->parentWidget();
    auto *intro = plainLabel(tr("Only accepted friends can be invited as channel administrators. Your friend "
                                "will receive an invitation and can accept or deny it."),
                             content);
    intro->setWordWrap(true);
    body()->addWidget(intro);
    _search = new QLineEdit(content);
    _search->setObjectName(u"staffSearch"_s);
    _search->setPlaceholderText(tr("Search friends"));
    _search->setAccessibleName(tr("Search friends"));
    // textEdited comes from typing only, so the setText() below does not call this handler again.
    // setText() moves the cursor to the end, hence the saved position: typing c between A and B
    // gives AcB, then ACB with the cursor still after C.
    connect(_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = _search->cursorPosition();
            _search->setText(upper);
            _search->setCursorPosition(cursor);
        }
        rebuild();
    });
    body()->addWidget(_search);
    _friends = new QVBoxLayout;
    body()->addLayout(_friends);
    body()->addWidget(heading(tr("Staff"), content));
    _staff = new QVBoxLayout;
    body()->addLayout(_staff);
    _pending = new QVBoxLayout;
    body()->addLayout(_pending);
    body()->addStretch(1);

    auto *close = new QPushButton(tr("Close"));
    close->setObjectName(u"staffClose"_s);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    setActions({close});

    connect(_rebuildTimer, &ClockTimer::timeout, this, &ChannelStaffDialog::rebuild);
    if (_gateway) {
        connect(_gateway, &ChannelEditorGateway::channelStaffRevisionChanged, this,
                &ChannelStaffDialog::rebuild);
        // Asked for after the signal is connected, so that the revision change it leads to is not
        // missed. The rebuild() below shows what the snapshot holds until then.
        _gateway->getChannelManagement(_channelId);
    }
    rebuild();
}

void ChannelStaffDialog::rebuild() {
    if (!_gateway)
        return;
    const LiveSnapshot snapshot = _gateway->snapshot();
    const QJsonObject management = staff::managementOf(snapshot.channelManagement(), _channelId);
    Shown next{staff::friendRows(snapshot.friends(), management, _search->text()),
               staff::staffRows(management), staff::invitationRows(management)};
    // Equal rows leave the widgets alone, which keeps an open menu and the focus undisturbed by
    // revisions that change nothing here. _shown has no value before the first run, so that run
    // goes on even with three empty lists.
    if (_shown == next)
        return;
    _shown = next;
    QWidget *content = body()->parentWidget();
    const FocusKeeper focus(content);
    clearRebuiltLayout(_friends);
    clearRebuiltLayout(_staff);
    clearRebuiltLayout(_pending);

    for (const staff::FriendRow &item : next.friends) {
        auto *button = new QPushButton(item.invited ? tr("Invite sent") : tr("Invite"));
        button->setObjectName(u"staffInvite"_s);
        button->setAccessibleName((item.invited ? tr("Invite sent") : tr("Invite")) + u": "_s + item.name);
        button->setEnabled(!item.invited);
        // Copied because item belongs to a local list that is gone by the time of a click.
        const QString name = item.name;
        connect(button, &QPushButton::clicked, this, [this, name] { invite(name); });
        _friends->addWidget(row(u"staffFriend_"_s + item.name, item.name, item.subtitle, button));
    }
    for (const staff::StaffRow &item : next.staff) {
        QToolButton *menuButton = nullptr;
        if (item.isAdmin) {
            menuButton = new QToolButton;
            menuButton->setObjectName(u"staffMenu"_s);
            menuButton->setAccessibleName(tr("Administrator actions") + u": "_s + item.title);
            menuButton->setToolTip(tr("Administrator actions"));
            menuButton->setIcon(tintedIcon(u"more_vert"_s, palette().color(QPalette::ButtonText)));
            menuButton->setPopupMode(QToolButton::InstantPopup);
            // A tool button does not take ownership of its menu, so the parent given here is what
            // frees the menu with the button.
            auto *menu = new QMenu(menuButton);
            menu->setObjectName(u"staffActions"_s);
            const QString accountId = item.accountId;
            const staff::StaffRow copy = item;
            menu->addAction(tr("Remove Admin"), this, [this, accountId] { removeAdmin(accountId); })
                ->setObjectName(u"staffRemoveAdmin"_s);
            menu->addAction(tr("Transfer Ownership"), this, [this, copy] { confirmTransfer(copy); })
                ->setObjectName(u"staffTransfer"_s);
            menuButton->setMenu(menu);
        }
        _staff->addWidget(row(u"staffMember_"_s + item.callsign, item.title, item.subtitle, menuButton));
    }
    if (!next.pending.isEmpty()) {
        _pending->addWidget(heading(tr("Pending Invitations"), content));
        for (const staff::InvitationRow &item : next.pending) {
            auto *cancel = new QPushButton(tr("Cancel"));
            cancel->setObjectName(u"staffCancelInvitation"_s);
            cancel->setAccessibleName(tr("Cancel invitation") + u": "_s + item.label);
            const qint64 id = item.invitationId;
            connect(cancel, &QPushButton::clicked, this, [this, id] { cancelInvitation(id); });
            _pending->addWidget(row(u"staffPending_"_s + item.label, item.label, QString(), cancel));
        }
    }
    // Widgets added to a dialog already on screen do not become visible at once, so they are shown
    // here before the tab order is set.
    for (QVBoxLayout *list : {_friends, _staff, _pending}) {
        for (int i = 0; i < list->count(); ++i)
            if (QWidget *widget = list->itemAt(i)->widget())
                widget->show();
    }
    orderTabs(_search, content);
}

void ChannelStaffDialog::invite(const QString &callsign) {
    if (_gateway)
        _gateway->addChannelAdmin(_channelId, callsign);
    _afterAction();
}

void ChannelStaffDialog::removeAdmin(const QString &accountId) {
    if (_gateway)
        _gateway->removeChannelAdmin(_channelId, accountId);
    _afterAction();
}

// Only asks the question; the transfer is requested when the confirm button is clicked. The row
// may come without a callsign, and the text then says "this administrator".
void ChannelStaffDialog::confirmTransfer(const staff::StaffRow &row) {
    const QString who = row.callsign.isEmpty() ? tr("this administrator") : row.callsign;
    auto *text = plainLabel(tr("Transfer ownership to ") + who +
                            tr("? They will become the channel owner and receive an in-app notification and "
                               "email. You will remain a channel administrator."));
    text->setObjectName(u"transferText"_s);
    text->setWordWrap(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(u"transferCancel"_s);
    auto *confirm = new QPushButton(tr("Transfer Ownership"));
    confirm->setObjectName(u"transferConfirm"_s);
    QDialog *dialog = desktopAlertDialog({cancel, confirm}, text, tr("Transfer Channel Ownership?"), this);
    dialog->setObjectName(u"transferDialog"_s);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Guards against this dialog being gone by the time of the click or after accept() has run its
    // handlers.
    QPointer<ChannelStaffDialog> self(this);
    const QString accountId = row.accountId;
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, accountId] {
        dialog->accept();
        if (!self)
            return;
        if (self->_gateway)
            self->_gateway->transferChannelOwnership(self->_channelId, accountId);
        self->_afterAction();
    });
    dialog->open();
}

void ChannelStaffDialog::cancelInvitation(qint64 invitationId) {
    if (_gateway)
        _gateway->cancelChannelAdminInvitation(_channelId, invitationId);
    _afterAction();
}

// Runs even when the gateway is gone, because rebuild() makes that check itself. The wait of 350
// ms leaves the gateway time to update its snapshot before it is read.
void ChannelStaffDialog::_afterAction() {
    // The timer goes with the dialog, so a closed dialog is never rebuilt.
    _rebuildTimer->start(kRebuildDelayMs);
}

} // namespace ostrel
