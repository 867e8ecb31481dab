/*
 * Shows either the friend list with incoming requests or the user search, both in one scrolled
 * layout. setSearching() switches the mode, and render() gathers what the current mode needs into
 * a Key and rebuilds the rows only when that Key differs from the one last shown. Row buttons,
 * profile sheets and dialogs do not edit the list: they call the gateway, the home state or the
 * invitation callback, and the list changes when a later render() finds a different snapshot.
 * Typing goes through a timer, so searches are sent from its timeout and not from the text field.
 */
#include "app/screens/friends_page.h"

#include "app/core/callsign.h"
#include "app/core/clock.h"
#include "app/core/json_read.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/friend_tile.h"
#include "app/screens/home_state.h"
#include "app/screens/people_gateway.h"
#include "app/screens/plain_label.h"
#include "app/screens/sheet_actions.h"
#include "app/screens/tap_frame.h"
#include "app/screens/user_profile_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Prefers "name" to "callsign", the reverse of FriendTile::nameOf(). Chats with friends and the
// friend actions use this one; requests and search results use the other.
QString friendName(const QJsonObject &record) {
    const QString name = json::text(record, QLatin1String("name")).trimmed();
    return name.isEmpty() ? json::text(record, QLatin1String("callsign")).trimmed() : name;
}

// The button shows only an icon, so the tip doubles as its accessible name. The parent may be null
// when a tile is to adopt the button.
QToolButton *iconButton(const QString &icon, const QColor &colour, const QString &name, const QString &tip,
                        QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(tintedIcon(icon, colour));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel *message(const QString &text, const QString &name, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(8, 24, 8, 24);
    return label;
}

} // namespace

// A missing or blank "friendship" counts as "none". Other methods recognise the outcome by
// comparing the translated label, so a label changed here must change there as well.
FriendsPage::ResultAction FriendsPage::resultAction(const QJsonObject &result) {
    QString friendship = json::text(result, QLatin1String("friendship")).trimmed().toLower();
    if (friendship.isEmpty())
        friendship = QStringLiteral("none");
    if (friendship == QLatin1String("friends"))
        return {tr("Friends"), false};
    if (friendship == QLatin1String("sent"))
        return {tr("Request Sent"), false};
    if (friendship == QLatin1String("received"))
        return {tr("Review Request"), true};
    // Only "none" enables adding. An unknown value such as "blocked" still shows "Add Friend", but
    // disabled.
    return {tr("Add Friend"), friendship == QLatin1String("none")};
}

FriendsPage::FriendsPage(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)) {
    Clock &clock = _environment.clock ? *_environment.clock : Clock::system();
    // Created before the widgets because the text field's handler and the setSearching() call at
    // the end of the constructor both use it.
    _searchTimer = clock.createSingleShot(this);
    QPointer<FriendsPage> self(this);
    connect(_searchTimer, &ClockTimer::timeout, this, [self] {
        // The text is read when the delay ends, so the query is what the field holds then and not
        // what it held when the timer started.
        if (self && self->_environment.gateway)
            self->_environment.gateway->searchUsers(self->_search->text());
    });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 12, 0);
    outer->setSpacing(8);
    auto *header = new QHBoxLayout;
    _title = plainLabel(tr("Friends"), this);
    _title->setObjectName(QStringLiteral("friendsTitle"));
    _title->setFont(desktopFont(TextRole::TitleLarge, this));
    header->addWidget(_title, 1);
    _toggle = new QPushButton(this);
    _toggle->setObjectName(QStringLiteral("friendsSearchToggle"));
    _toggle->setFlat(true);
    connect(_toggle, &QPushButton::clicked, this, [this] { setSearching(!_searching); });
    header->addWidget(_toggle);
    outer->addLayout(header);

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("friendsSearchField"));
    _search->setPlaceholderText(tr("Search callsign, name, location, or country"));
    _search->setAccessibleName(tr("Search users"));
    _search->setClearButtonEnabled(true);
    _search->addAction(tintedIcon(QStringLiteral("search"), palette().color(QPalette::PlaceholderText)),
                       QLineEdit::LeadingPosition);
    _search->hide();
    // An edit only starts the delay of 220 ms; the query itself goes out from the timeout handler
    // above.
    connect(_search, &QLineEdit::textChanged, this, [this] { _searchTimer->start(kSearchDelayMs); });
    outer->addWidget(_search);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("friendsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _list = new QWidget(scroll);
    _list->setObjectName(QStringLiteral("friendsList"));
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 12);
    _listLayout->setSpacing(6);
    scroll->setWidget(_list);
    outer->addWidget(scroll, 1);
    // Comes last because it sets the texts of the toggle, hides the field and renders the first
    // list, so all the widgets have to exist.
    setSearching(false);
}

FriendsPage::~FriendsPage() {
    _searchTimer->stop();
}

// A delay still running would send a search for a page no longer on screen. The typed text stays
// in the field.
void FriendsPage::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    _searchTimer->stop();
}

// The mode is stored first because render() reads it through _key(). As it is part of the Key, a
// change of mode leads to a rebuild even when the snapshot is the same.
void FriendsPage::setSearching(bool searching) {
    _searching = searching;
    const QColor text = palette().color(QPalette::ButtonText);
    _toggle->setText(searching ? tr("Back") : tr("Search Users"));
    _toggle->setIcon(tintedIcon(searching ? QStringLiteral("back") : QStringLiteral("person_search"), text));
    _toggle->setAccessibleName(_toggle->text());
    _search->setVisible(searching);
    if (searching) {
        _search->setFocus(Qt::OtherFocusReason);
        // Entering the search sends an empty query at once, without the typing delay.
        if (_environment.gateway)
            _environment.gateway->searchUsers(QString());
    } else {
        // Clearing the field would start a search of its own.
        const QSignalBlocker block(_search);
        _search->clear();
        // Blocking the signals stops only a new delay. One started by earlier typing would still
        // run out and send a query after the search was left.
        _searchTimer->stop();
    }
    render();
}

// Holds the snapshot data that the rows are built from; a value shown in a row but left out here
// would not refresh when it changes. Only the current mode's lists are filled, so a new friend
// request does not rebuild the search results. Without a home state the Key stays disconnected
// with empty lists, which keeps the row builders from reaching the code that dereferences the
// state.
FriendsPage::Key FriendsPage::_key() const {
    Key key;
    key.searching = _searching;
    if (!_environment.state)
        return key;
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    key.connected = snapshot.status() == LiveStatus::connected;
    if (_searching) {
        key.loading = snapshot.userSearchLoading();
        key.error = snapshot.userSearchError();
        key.results = snapshot.userResults();
    } else {
        key.friends = snapshot.friends();
        key.pending = snapshot.pendingFriends();
    }
    // The tiles take their pictures from the snapshot, so a changed avatar has to cause a rebuild
    // in either mode.
    key.avatars = snapshot.avatars();
    return key;
}

// Can be called for each new snapshot at little cost: an equal Key leaves the widgets alone, and
// with them the focus and any press in progress. The first call builds the list because _shown is
// still empty.
void FriendsPage::render() {
    const Key key = _key();
    if (_shown && *_shown == key)
        return;
    _shown = key;
    _rebuild(key);
}

void FriendsPage::_rebuild(const Key &key) {
    // Lives until the end of the function, so it spans both the removal of the old rows and the
    // setting of the new tab order.
    const FocusKeeper focus(_list);
    clearRebuiltLayout(_listLayout);
    if (key.searching)
        _addSearch(key);
    else
        _addFriendList(key);
    // Takes the spare height, so a short list stays at the top instead of spreading out.
    _listLayout->addStretch(1);
    // The search field is hidden outside the search, so the tab order starts from the toggle
    // there.
    orderTabs(_searching ? static_cast<QWidget *>(_search) : static_cast<QWidget *>(_toggle), _list);
}

// Shows one state at a time, and the order of the tests decides which: offline, loading, error, no
// results, results. While a search is loading, for example, an error still in the snapshot is not
// shown.
void FriendsPage::_addSearch(const Key &key) {
    if (!key.connected) {
        _listLayout->addWidget(message(tr("Connect to the live network to search users."),
                                       QStringLiteral("friendsSearchOffline"), _list));
        return;
    }
    if (key.loading) {
        auto *busy = new QProgressBar(_list);
        busy->setObjectName(QStringLiteral("friendsSearchProgress"));
        // An empty range turns the bar into a busy indicator, as the length of a search is not
        // known.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumHeight(6);
        busy->setAccessibleName(tr("Searching"));
        _listLayout->addWidget(busy);
        return;
    }
    if (!key.error.isEmpty()) {
        QLabel *error = message(key.error, QStringLiteral("friendsSearchError"), _list);
        // Replaces the dimmed colour set by message(), so an error stands out from the plain
        // hints.
        error->setForegroundRole(QPalette::WindowText);
        _listLayout->addWidget(error);
        return;
    }
    const QList<QJsonObject> results = json::maps(key.results);
    if (results.isEmpty()) {
        _listLayout->addWidget(
            message(tr("No matching verified users."), QStringLiteral("friendsSearchEmpty"), _list));
        return;
    }
    QPointer<FriendsPage> self(this);
    for (const QJsonObject &result : results) {
        const ResultAction action = resultAction(result);
        // Made without a parent; the tile adopts it below.
        auto *button = new QPushButton(action.label);
        button->setObjectName(QStringLiteral("friendResultAction"));
        button->setEnabled(action.enabled);
        // Sending a request needs a real callsign. A result with only a name still gets a tile,
        // but its click handler sends nothing.
        const QString callsign = json::text(result, QLatin1String("callsign")).trimmed();
        button->setAccessibleName(action.label + QStringLiteral(": ") + FriendTile::nameOf(result));
        // resultAction() returns no code for the case, only the label, so the label is compared in
        // the same translation.
        const bool received = action.label == tr("Review Request");
        connect(button, &QPushButton::clicked, this, [self, received, callsign] {
            if (!self)
                return;
            if (received) {
                // Incoming requests are listed on the friends side, where they can be accepted or
                // denied, so the page goes there.
                self->setSearching(false);
                return;
            }
            if (self->_environment.gateway && !callsign.isEmpty())
                self->_environment.gateway->addFriend(callsign);
        });
        auto *tile = new FriendTile(result, _environment.state->snapshot(), button, _list);
        tile->setActions([self, result] {
            if (self)
                self->_openProfile(result, false);
        });
        _listLayout->addWidget(tile);
    }
}

// Puts the requests first, with a heading and a divider that appear only when there are any. With
// requests but no friends, the hint about having no friends follows the divider.
void FriendsPage::_addFriendList(const Key &key) {
    QPointer<FriendsPage> self(this);
    const QColor success = DesktopColors::of(palette()).success;
    const QColor error = DesktopColors::of(palette()).error;
    const QList<QJsonObject> pending = json::maps(key.pending);
    if (!pending.isEmpty()) {
        auto *heading = plainLabel(tr("Friend Requests"), _list);
        heading->setObjectName(QStringLiteral("friendRequestsHeading"));
        heading->setFont(desktopFont(TextRole::TitleSmall, this));
        _listLayout->addWidget(heading);
        for (const QJsonObject &request : pending) {
            // Kept as a JSON value, so a numeric or a text id goes back to the gateway in the form
            // it arrived in.
            const QJsonValue id = request.value(QLatin1String("request_id"));
            const QString name = FriendTile::nameOf(request);
            // One tile takes one trailing widget, so both buttons share a container, which the
            // tile adopts.
            auto *buttons = new QWidget;
            auto *row = new QHBoxLayout(buttons);
            row->setContentsMargins(0, 0, 0, 0);
            QToolButton *accept =
                iconButton(QStringLiteral("check"), success, QStringLiteral("friendRequestAccept"),
                           tr("Accept friend request from ") + name, buttons);
            QToolButton *deny =
                iconButton(QStringLiteral("close"), error, QStringLiteral("friendRequestDeny"),
                           tr("Deny friend request from ") + name, buttons);
            row->addWidget(accept);
            row->addWidget(deny);
            for (auto [button, accepted] : {std::pair{accept, true}, std::pair{deny, false}})
                connect(button, &QToolButton::clicked, this, [self, id, accepted] {
                    if (self && self->_environment.gateway)
                        self->_environment.gateway->respondFriend(id, accepted);
                });
            auto *tile = new FriendTile(request, _environment.state->snapshot(), buttons, _list);
            // Replaces the name set by the FriendTile constructor, so a request and a friend with
            // the same callsign can be told apart.
            tile->setObjectName(QStringLiteral("friendRequestTile_") + name.toUpper());
            tile->setActions([self, request] {
                if (self)
                    self->_openProfile(request, false);
            });
            _listLayout->addWidget(tile);
        }
        auto *divider = new QFrame(_list);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        _listLayout->addWidget(divider);
    }
    const QList<QJsonObject> friends = json::maps(key.friends);
    if (friends.isEmpty()) {
        _listLayout->addWidget(
            message(tr("You have not added friends yet."), QStringLiteral("friendsEmpty"), _list));
        return;
    }
    for (const QJsonObject &record : friends) {
        const QString name = friendName(record);
        QToolButton *chat = iconButton(QStringLiteral("chat"), palette().color(QPalette::ButtonText),
                                       QStringLiteral("friendChat"), tr("Chat with ") + name, nullptr);
        connect(chat, &QToolButton::clicked, this, [self, name] {
            if (self && self->_environment.state)
                self->_environment.state->_openPrivateChat(name);
        });
        auto *tile = new FriendTile(record, _environment.state->snapshot(), chat, _list);
        // The first action is the tap, which opens the profile; the second is the secondary tap,
        // which opens the friend actions.
        tile->setActions(
            [self, record] {
                if (self)
                    self->_openProfile(record, true);
            },
            [self, name] {
                if (self)
                    self->_showFriendActions(name);
            });
        _listLayout->addWidget(tile);
    }
}

// Friends get a private chat action, other people a friend button. The sheet's callbacks can run
// after this method has returned, so they hold a guarded pointer to the page and copies of the
// data.
void FriendsPage::_openProfile(const QJsonObject &record, bool isFriend) {
    if (!_environment.state)
        return;
    UserProfileOptions options;
    options.showChatActions = true;
    QPointer<FriendsPage> self(this);
    const QString name = isFriend ? friendName(record) : FriendTile::nameOf(record);
    if (isFriend) {
        options.onPrivateChat = [self, name] {
            if (self && self->_environment.state)
                self->_environment.state->_openPrivateChat(name);
        };
    } else {
        const ResultAction action = resultAction(record);
        // resultAction() treats a missing "friendship" as "none", which would allow adding.
        // Testing for the field separately means that a record without it shows "Add Friend" but
        // gets no handler.
        const bool known = record.contains(QLatin1String("friendship"));
        options.friendActionLabel = known ? action.label : tr("Add Friend");
        // "Review Request" is enabled too, so the label is checked as well; otherwise that case
        // would send a new request.
        if (known && action.enabled && action.label == tr("Add Friend"))
            options.onAddFriend = [self, name] {
                if (self && self->_environment.gateway)
                    self->_environment.gateway->addFriend(name);
            };
    }
    showUserProfileSheet(this, _environment.state->snapshot(), record, options);
}

DesktopBottomSheet *FriendsPage::_showFriendActions(const QString &name) {
    QPointer<FriendsPage> self(this);
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    return showDesktopModalBottomSheet(
        [self, name](DesktopBottomSheet *sheet) -> QWidget * {
            auto *actions = new SheetActions;
            actions->setObjectName(QStringLiteral("friendActionsSheet"));
            actions->addHeader(nullptr, name, QString());
            // The sheet and the page can go away independently, so each has its own guard and is
            // tested on its own in the handlers.
            QPointer<DesktopBottomSheet> guard(sheet);
            SheetAction *invite = actions->add(
                QStringLiteral("friendActionInviteAdmin"), QStringLiteral("person_add"),
                tr("Invite as Administrator of My Channel"), tr("Choose which owned channel to administer"));
            connect(invite, &QPushButton::clicked, actions, [self, guard, name] {
                // The sheet is closed before the invitation starts, so whatever the callback opens
                // does not compete with it.
                if (guard)
                    guard->accept();
                if (self && self->_environment.inviteFriendAsChannelAdmin)
                    self->_environment.inviteFriendAsChannelAdmin(name);
            });
            SheetAction *remove =
                actions->add(QStringLiteral("friendActionDelete"), QStringLiteral("person_remove"),
                             tr("Delete Friend"), QString(), true);
            // Choosing this deletes nothing yet; it closes the sheet and opens the confirmation
            // dialog.
            connect(remove, &QPushButton::clicked, actions, [self, guard, name] {
                if (guard)
                    guard->accept();
                if (self)
                    self->_confirmDeleteFriend(name);
            });
            return actions;
        },
        this, options);
}

// Only the confirm button leads to removeFriend(); cancelling just closes the dialog.
void FriendsPage::_confirmDeleteFriend(const QString &name) {
    auto *text = plainLabel(tr("Delete ") + name + tr(" from your friends?") + QStringLiteral("\n\n") +
                            tr("You will need to send a new friend request to add them again."));
    text->setObjectName(QStringLiteral("deleteFriendText"));
    text->setWordWrap(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("deleteFriendCancel"));
    auto *confirm = new QPushButton(tr("Delete Friend"));
    confirm->setObjectName(QStringLiteral("deleteFriendConfirm"));
    DesktopAlertDialogOptions options;
    options.scrollable = true;
    QDialog *dialog = desktopAlertDialog({cancel, confirm}, text, tr("Delete Friend"), this, options);
    dialog->setObjectName(QStringLiteral("deleteFriendDialog"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<FriendsPage> self(this);
    // The dialog is the context object of the connection, so the handler is dropped with it and
    // the plain pointer stays valid inside. The page can go earlier and is guarded.
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, name] {
        dialog->accept();
        if (self && self->_environment.gateway)
            self->_environment.gateway->removeFriend(name);
    });
    // open() returns at once, so the answer is handled in the click handlers and not after this
    // call.
    dialog->open();
}

} // namespace ostrel
