/*
 * Builds the sheets and dialogs opened from a station, a linked channel, an administrator
 * invitation and the notifications button, then carries out what the user picks. The station and
 * linked-channel openers ask the rules once and capture a copy of the answer, so an open sheet
 * keeps its offers while the live snapshot moves on. A click closes the sheet and then runs a
 * handler that tests again for the objects it needs. Remote requests go to the gateways, private
 * chats and local mutes to HomeState, and short confirmations through _notice().
 */
#include "app/screens/home_actions.h"

#include "app/core/json_read.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/home_action_rules.h"
#include "app/screens/home_gateway.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/notifications_panel.h"
#include "app/screens/people_gateway.h"
#include "app/screens/plain_label.h"
#include "app/screens/sheet_actions.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

// Closes the sheet first: an action may open another sheet or dialog.
template <typename Act> void closeThen(SheetAction *button, DesktopBottomSheet *sheet, Act act) {
    // The guard turns null once the sheet is deleted, so a late click skips accept() and still
    // runs its action. The button is the context object, which ends the connection together with
    // the button.
    QPointer<DesktopBottomSheet> guard(sheet);
    QObject::connect(button, &QPushButton::clicked, button, [guard, act] {
        // Copied to the stack before the sheet closes, so the action no longer leans on the
        // captures of a button that closing may tear down.
        const Act run = act;
        if (guard)
            guard->accept();
        run();
    });
}

} // namespace

// The environment is taken by value and moved in, but its pointers are only borrowed: nothing here
// deletes them. They are tested for null and not for lifetime, so the objects behind them must
// outlive their use here.
HomeActions::HomeActions(Environment environment, QObject *parent)
    : QObject(parent), _environment(std::move(environment)) {}

// Drops the text when there is no home widget to show it over, so callers need not test the
// context themselves.
void HomeActions::_notice(const QString &text) {
    if (_environment.context)
        DesktopNotice::show(_environment.context, text);
}

// Returns null when the home is not mounted or the rules offer nothing, which covers a station
// without a callsign and my own station. Otherwise the sheet is filled by the builder passed to
// showDesktopModalBottomSheet().
DesktopBottomSheet *HomeActions::_showStationActions(const QJsonObject &station) {
    HomeState *state = _environment.state;
    if (!state || !state->isMounted())
        return nullptr;
    const std::optional<actions::StationActions> rules =
        actions::stationActions(state->snapshot(), station, state->localAudioMutes());
    if (!rules)
        return nullptr;
    // Clicks arrive long after this method has returned. Each handler therefore holds HomeActions
    // weakly and does nothing when it has gone.
    QPointer<HomeActions> self(this);
    const actions::StationActions offer = *rules;
    // A copy, so the header's avatar is looked up in the state captured at opening and not in a
    // later one.
    const LiveSnapshot snapshot = state->snapshot();
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    // The builder receives the sheet because each button needs it to close it before acting.
    return showDesktopModalBottomSheet(
        [self, offer, snapshot](DesktopBottomSheet *sheet) -> QWidget * {
            auto *list = new SheetActions;
            list->setObjectName(QStringLiteral("stationActionsSheet"));
            auto *avatar = new IdentityAvatar(40);
            avatar->setShowsPresence(false);
            // The avatar is only a picture here, with no click connected, so the keyboard should
            // pass it by and land on the actions.
            avatar->setFocusPolicy(Qt::NoFocus);
            // The name shown is the base callsign, while the image is looked up by the callsign
            // exactly as the row gave it.
            avatar->setStation(offer.base, IdentityAvatar::imageDataFor(snapshot, offer.callsign));
            list->addHeader(avatar, offer.base, offer.displayName);

            SheetAction *chat = list->add(QStringLiteral("stationActionPrivateChat"), QStringLiteral("chat"),
                                          tr("Send Private Chat"));
            // Private chat is for friends. The entry stays visible but disabled for others, unlike
            // the administrator and moderation entries, which are left out altogether.
            chat->setEnabled(offer.isFriend);
            closeThen(chat, sheet, [self, offer] {
                if (self && self->_environment.state)
                    self->_environment.state->_openPrivateChat(offer.base);
            });

            // Friendship wins over a pending request: if both flags are set the entry reads
            // "Friends".
            const QString friendText = offer.isFriend      ? tr("Friends")
                                       : offer.requestSent ? tr("Friend Request Sent")
                                                           : tr("Add Friend");
            SheetAction *addFriend =
                list->add(QStringLiteral("stationActionFriend"), QStringLiteral("person_add"), friendText);
            // Enabled only when neither flag is set, so this sheet cannot send a request to a
            // friend or to a station already asked.
            addFriend->setEnabled(!offer.isFriend && !offer.requestSent);
            closeThen(addFriend, sheet, [self, offer] {
                if (self && self->_environment.gateway)
                    self->_environment.gateway->addFriend(offer.base);
            });

            SheetAction *mute = list->add(
                QStringLiteral("stationActionLocalMute"),
                offer.locallyMuted ? QStringLiteral("volume_up") : QStringLiteral("volume_off"),
                offer.locallyMuted ? tr("Unmute audio from this user") : tr("Mute audio from this user"));
            // Only the base callsign is passed and no wanted value, so the state decides which way
            // to flip. The transmit mute below works the other way and names the action it wants.
            closeThen(mute, sheet, [self, offer] {
                if (self && self->_environment.state)
                    self->_environment.state->toggleLocalAudioMute(offer.base);
            });

            if (offer.canAskToAdminister) {
                SheetAction *ask =
                    list->add(QStringLiteral("stationActionRequestAdmin"), QStringLiteral("person_add"),
                              tr("Request to Be My Channel Administrator"),
                              tr("They can accept or decline the request"));
                closeThen(ask, sheet, [self, offer] {
                    // One test covers both the request and its notice: without a gateway nothing
                    // is sent, and nothing is announced either.
                    if (!self || !self->_environment.gateway)
                        return;
                    self->_environment.gateway->addChannelAdmin(offer.channelId, offer.base);
                    // Shown as soon as the call returns. It tells of the request being sent, not
                    // of an answer.
                    self->_notice(tr("Administrator request sent to ") + offer.base);
                });
            }
            // Moderation names the station by its full callsign, not by the base callsign that
            // friend requests and local mutes use. Passing the base here would address a different
            // name whenever the two differ.
            if (offer.canModerate) {
                SheetAction *muteTx = list->add(
                    QStringLiteral("stationActionMuteTx"), QStringLiteral("mic_none"),
                    offer.transmitMuted ? tr("Unmute TX in This Channel") : tr("Mute TX in This Channel"));
                // The captured flag picks the opposite action: a station that was muted at opening
                // gets "unmute", one that was not gets "mute". Caption and request thus agree even
                // if the snapshot has changed since.
                closeThen(muteTx, sheet, [self, offer] {
                    if (self && self->_environment.gateway)
                        self->_environment.gateway->moderateChannelStation(
                            offer.channelId, offer.callsign,
                            offer.transmitMuted ? QStringLiteral("unmute") : QStringLiteral("mute"));
                });
                SheetAction *bump = list->add(QStringLiteral("stationActionRemove"), QStringLiteral("logout"),
                                              tr("Remove from This Channel"), QString(), true);
                closeThen(bump, sheet, [self, offer] {
                    if (self && self->_environment.gateway)
                        self->_environment.gateway->moderateChannelStation(offer.channelId, offer.callsign,
                                                                           QStringLiteral("bump"));
                });
            }
            return list;
        },
        _environment.context, options);
}

// Works like the station sheet, but for a channel linked to the joined one. Null means that the
// home is not mounted or that the record has no id.
DesktopBottomSheet *HomeActions::_showLinkedChannelActions(const QJsonObject &linked) {
    HomeState *state = _environment.state;
    if (!state || !state->isMounted())
        return nullptr;
    const std::optional<actions::LinkedChannelActions> rules =
        actions::linkedChannelActions(state->snapshot(), linked, state->favoriteChannelIds());
    if (!rules)
        return nullptr;
    QPointer<HomeActions> self(this);
    const actions::LinkedChannelActions offer = *rules;
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    // The whole record is captured as well as the offer, because the avatar is drawn from the
    // record's own fields.
    return showDesktopModalBottomSheet(
        [self, offer, linked](DesktopBottomSheet *sheet) -> QWidget * {
            auto *list = new SheetActions;
            list->setObjectName(QStringLiteral("linkedChannelActionsSheet"));
            auto *avatar = plainLabel();
            avatar->setPixmap(channels::_channelAvatar(linked, 10, 40));
            list->addHeader(avatar, offer.name, tr("Linked channel"));

            SheetAction *view = list->add(QStringLiteral("linkedActionView"), QStringLiteral("visibility"),
                                          tr("View Channel"));
            closeThen(view, sheet, [self, offer] {
                if (!self || !self->_environment.state)
                    return;
                HomeState *state = self->_environment.state;
                // Starts from the ids already on the dashboard and adds this one. With "b" and "d"
                // there and "c" viewed, the list sent is "b", "c", "d".
                QStringList ids = state->snapshot().dashboardChannelIds();
                // Viewing a channel that is already on the dashboard must not list it twice.
                if (!ids.contains(offer.id))
                    ids.append(offer.id);
                // The order is that of plain text and not of numbers, so "10" comes before "9".
                std::sort(ids.begin(), ids.end());
                // The list is complete before the channel is opened, so whatever opening does to
                // the snapshot cannot alter what is sent. The channel opens even without a home
                // gateway; only the update of the list is then skipped.
                state->openChannelOnDashboard(offer.id);
                if (self->_environment.homeGateway)
                    self->_environment.homeGateway->updateDashboardChannelIds(ids);
            });
            SheetAction *favourite =
                list->add(QStringLiteral("linkedActionFavorite"), QStringLiteral("star"),
                          offer.favourite ? tr("Remove from Favorites") : tr("Add to Favorites"));
            closeThen(favourite, sheet, [self, offer] {
                if (self && self->_environment.state)
                    self->_environment.state->_toggleFavoriteChannel(offer.id);
            });
            // Muting acts on the joined channel's side of the link, so it needs staff rights
            // there. Owning the linked channel is not enough.
            if (offer.staff) {
                SheetAction *mute = list->add(
                    QStringLiteral("linkedActionMute"),
                    offer.incomingMuted ? QStringLiteral("volume_up") : QStringLiteral("volume_off"),
                    offer.incomingMuted ? tr("Unmute Incoming Link") : tr("Mute Incoming Link"));
                // Sends the wanted state: with incomingMuted false at opening the last argument is
                // true, which mutes the link.
                closeThen(mute, sheet, [self, offer] {
                    if (self && self->_environment.gateway)
                        self->_environment.gateway->muteChannelLink(offer.channelId, offer.id,
                                                                    !offer.incomingMuted);
                });
            }
            // Offered to staff of the joined channel and to the owner of the linked one. Someone
            // who is both reads "Unlink My Channel", although the request then goes out with the
            // staff order of source and target.
            if (offer.canUnlink()) {
                SheetAction *unlink = list->add(
                    QStringLiteral("linkedActionUnlink"), QStringLiteral("link"),
                    offer.ownsLinked ? tr("Unlink My Channel") : tr("Unlink This Channel"), QString(), true);
                // For joined channel "A" and linked channel "B", staff of "A" get source "A" and
                // target "B", while someone who only owns "B" gets source "B" and target "A".
                // Nothing is unlinked yet; the confirmation dialog comes first.
                closeThen(unlink, sheet, [self, offer] {
                    if (self)
                        self->_confirmUnlink(offer.unlinkSource(), offer.unlinkTarget(), offer.name);
                });
            }
            return list;
        },
        _environment.context, options);
}

// Returns at once with the open dialog; the unlinking happens in the handler of the confirm
// button. It tests neither state nor gateway beforehand, so the question appears even when no
// gateway could act on it.
QDialog *HomeActions::_confirmUnlink(const QString &source, const QString &target, const QString &name) {
    auto *text = plainLabel(tr("Unlink ") + name + QStringLiteral("?"));
    text->setObjectName(QStringLiteral("unlinkText"));
    text->setWordWrap(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("unlinkCancel"));
    auto *confirm = new QPushButton(tr("Unlink"));
    confirm->setObjectName(QStringLiteral("unlinkConfirm"));
    QDialog *dialog = desktopAlertDialog({cancel, confirm}, text, tr("Unlink Channel"), _environment.context);
    dialog->setObjectName(QStringLiteral("unlinkDialog"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<HomeActions> self(this);
    // Ids and name are captured by value, since the reference parameters need not exist any more
    // when the button is pressed. With the dialog as context the connection ends with it, which
    // keeps the plain dialog pointer valid here.
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, source, target, name] {
        // Accepted before the checks, so the dialog closes even when HomeActions or the gateway
        // has gone.
        dialog->accept();
        if (!self || !self->_environment.gateway)
            return;
        // Source and target keep the order they were given in; swapping them would ask from the
        // other channel's side.
        self->_environment.gateway->disconnectChannelLink(source, target);
        self->_notice(tr("Unlinked from ") + name + QStringLiteral("."));
    });
    dialog->open();
    return dialog;
}

QDialog *HomeActions::_inviteFriendAsChannelAdmin(const QString &callsign) {
    const HomePopoutHooks &popouts = _environment.popouts;
    // Both hooks are optional, so each is tested before it is called. This runs ahead of the
    // checks below, so the home can be focused even when no dialog follows.
    if (popouts.optionsLoaded && popouts.focusHome && popouts.optionsLoaded())
        popouts.focusHome();
    HomeState *state = _environment.state;
    if (!state || !state->isMounted() || !_environment.context)
        return nullptr;
    // Read once: the list in the dialog does not follow channels gained or lost while it is open.
    const QList<QJsonObject> mine = actions::ownedChannels(state->snapshot());
    if (mine.isEmpty()) {
        _notice(tr("You do not own a channel to administer."));
        return nullptr;
    }
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *intro = plainLabel(tr("Invite ") + callsign + tr(" to become an administrator of:"), content);
    intro->setObjectName(QStringLiteral("inviteAdminText"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *label = plainLabel(tr("My Channel"), content);
    layout->addWidget(label);
    auto *channels = new QComboBox(content);
    channels->setObjectName(QStringLiteral("inviteAdminChannel"));
    channels->setAccessibleName(tr("My Channel"));
    label->setBuddy(channels);
    // Each entry carries its id and its plain name as a pair, because the visible label also holds
    // the number. A channel without a name is labelled "Channel" but stores an empty name, which
    // the notice replaces later.
    for (const QJsonObject &channel : mine) {
        // Trimmed so that a name made of blanks counts as no name.
        QString name = json::text(channel, QLatin1String("name")).trimmed();
        channels->addItem(actions::ownedChannelLabel(channel),
                          QStringList{json::text(channel, QLatin1String("channel_id")), name});
    }
    channels->setCurrentIndex(0);
    layout->addWidget(channels);
    auto *note =
        plainLabel(tr("They must accept the invitation before receiving administrator access."), content);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);

    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("inviteAdminCancel"));
    auto *confirm = new QPushButton(tr("Confirm and Send"));
    confirm->setObjectName(QStringLiteral("inviteAdminConfirm"));
    confirm->setDefault(true);
    // Set by hand because the signal is connected only after the first entry was selected, so that
    // selection does not reach the handler below.
    confirm->setEnabled(channels->currentIndex() >= 0);
    connect(channels, &QComboBox::currentIndexChanged, confirm,
            [confirm](int index) { confirm->setEnabled(index >= 0); });
    QDialog *dialog = desktopAlertDialog({cancel, confirm}, content, tr("Invite Channel Administrator"),
                                         _environment.context);
    dialog->setObjectName(QStringLiteral("inviteAdminDialog"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<HomeActions> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, channels, callsign] {
        // The choice is read before accept(), while the combo box surely still exists.
        const QStringList chosen = channels->currentData().toStringList();
        dialog->accept();
        // Without a selection the data converts to an empty list, which fails the size test, and a
        // channel without an id is not sent either. The dialog has closed by then in both cases.
        if (!self || !self->_environment.gateway || chosen.size() != 2 || chosen.first().isEmpty())
            return;
        self->_environment.gateway->addChannelAdmin(chosen.first(), callsign);
        // For an empty stored name the notice reads "... for your channel."
        const QString name = chosen.last().isEmpty() ? tr("your channel") : chosen.last();
        self->_notice(tr("Administrator invitation sent to ") + callsign + tr(" for ") + name +
                      QStringLiteral("."));
    });
    dialog->open();
    // Asked for after open(), so that the focus chosen while opening does not replace it.
    channels->setFocus();
    return dialog;
}

// Opens the notifications panel in a sheet and keeps a weak pointer to it for _respond(). Null
// means that the home is not mounted.
DesktopBottomSheet *HomeActions::_showNotifications() {
    HomeState *state = _environment.state;
    if (!state || !state->isMounted())
        return nullptr;
    // Opening counts as seeing: everything is marked before the sheet is built, whether or not the
    // user scrolls to it.
    state->markNotificationsSeen();
    QPointer<HomeActions> self(this);
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    options.isScrollControlled = true;
    options.constraints = QSize(640, 720);
    return showDesktopModalBottomSheet(
        [self, state](DesktopBottomSheet *) -> QWidget * {
            auto *panel = new NotificationsPanel(state);
            // The open panel draws itself again on each change of the state. It is the receiver,
            // so the connection goes when the sheet deletes it.
            connect(state, &HomeState::changed, panel, &NotificationsPanel::render);
            connect(panel, &NotificationsPanel::actionChosen, self,
                    [self](const notifications::Entry &entry, const notifications::Action &action) {
                        if (self)
                            self->_respond(entry, action);
                    });
            // A weak pointer, so it empties itself when the panel is deleted and needs no reset on
            // closing.
            if (self)
                self->_panel = panel;
            return panel;
        },
        _environment.context, options);
}

// Turns the button chosen on a notification into one gateway call, then redraws the panel. Does
// nothing without a gateway or a mounted home.
void HomeActions::_respond(const notifications::Entry &entry, const notifications::Action &action) {
    PeopleGateway *gateway = _environment.gateway;
    if (!gateway || !_environment.state || !_environment.state->isMounted())
        return;
    // Answers arrive as text and only the exact "true" is a yes; "false", an empty value or a
    // different spelling declines.
    const bool yes = action.value == QLatin1String("true");
    const QString id = json::text(entry.id);
    using notifications::Operation;
    switch (action.operation) {
    case Operation::RespondChannelInvitation:
        gateway->respondChannelInvitation(id, yes);
        break;
    case Operation::RespondStaffInvitation:
        gateway->respondChannelAdminInvitation(id, yes);
        break;
    // Here the action's value is no yes or no but is handed on as it stands.
    case Operation::ResolveManualLink:
        gateway->resolveManualChannelLink(id, action.value);
        break;
    // The value comes first and the id second, the reverse of the manual link above.
    case Operation::UpdateScheduledLink:
        gateway->updateScheduledChannelLink(action.value, id);
        break;
    // The one case that passes the entry's id unconverted instead of as text, and the one that
    // shows a notice.
    case Operation::RespondFriend:
        gateway->respondFriend(entry.id, yes);
        _notice(yes ? notifications::friendAcceptedNotice(entry.sender)
                    : notifications::friendDeclinedNotice(entry.sender));
        break;
    }
    // The panel may have been closed by now, in which case there is nothing to redraw.
    if (_panel)
        _panel->render();
}

} // namespace ostrel
