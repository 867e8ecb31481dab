/*
 * Lists channels as cards in two modes, the user's own list and a search for more, and turns
 * clicks into gateway calls and dialogs. The data is the state's snapshot plus a stored list of
 * hidden channel ids; _channels() combines them with the search text. Local changes to the mode,
 * the query or the hidden ids lead to render(), which refreshes the header and rebuilds the cards
 * only if their inputs differ from the last build. Cards hold a copy of their channel record, so
 * join, add and remove read the current snapshot again before they act.
 */
#include "app/screens/channels_page.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/account_storage.h"
#include "app/screens/channel_editor.h"
#include "app/screens/channel_join_switch.h"
#include "app/screens/channel_profile_sheet.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/elided_label.h"
#include "app/screens/home_gateway.h"
#include "app/screens/home_state.h"
#include "app/screens/image_marks.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"
#include "app/screens/tap_frame.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QString field(const QJsonObject &record, const char *key) {
    return json::text(record, QLatin1StringView(key));
}

// Takes its arguments by value because the coroutine can still be running after the caller has
// returned and changed its list. A failed save is only logged, and the list in memory keeps the
// change.
QCoro::Task<> saveHidden(ScopedPreferences preferences, QStringList ids) {
    QCoro::Task<bool> saving = preferences.setStringList(ChannelsPage::hiddenKey(), ids);
    const bool saved = co_await saving;
    if (!saved)
        qCWarning(lcGateway) << "Could not store the hidden channel list";
}

} // namespace

ChannelsPage::ChannelsPage(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(environment), _storage(environment.storage) {
    setObjectName(QStringLiteral("channelsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);

    auto *header = new QHBoxLayout;
    _title = plainLabel(this);
    _title->setObjectName(QStringLiteral("channelsTitle"));
    // The theme sizes fonts in pixels, so a point size read back is -1.
    _title->setFont(desktopFont(TextRole::TitleMedium, this));
    _searchToggle = new QPushButton(this);
    _searchToggle->setObjectName(QStringLiteral("channelsSearchToggle"));
    _create = new QPushButton(tr("Create"), this);
    _create->setObjectName(QStringLiteral("channelsCreate"));
    header->addWidget(_title, 1);
    header->addWidget(_searchToggle);
    header->addWidget(_create);
    layout->addLayout(header);

    _subtitle = plainLabel(this);
    _subtitle->setObjectName(QStringLiteral("channelsSubtitle"));
    layout->addWidget(_subtitle);

    _searchRow = new QWidget(this);
    auto *searchLayout = new QHBoxLayout(_searchRow);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    _searchField = new QLineEdit(_searchRow);
    _searchField->setObjectName(QStringLiteral("channelsSearchField"));
    _searchField->setPlaceholderText(tr("ID, name, location,or language"));
    _searchField->setClearButtonEnabled(false);
    _searchClose = new QToolButton(_searchRow);
    auto *close = _searchClose;
    close->setObjectName(QStringLiteral("channelsSearchClose"));
    close->setAccessibleName(tr("Close search"));
    close->setToolTip(tr("Close search"));
    close->setAutoRaise(true);
    _searchIcon = plainLabel(_searchRow);
    _searchIcon->setObjectName(QStringLiteral("channelsSearchIcon"));
    searchLayout->addWidget(_searchIcon);
    searchLayout->addWidget(_searchField, 1);
    searchLayout->addWidget(close);
    layout->addWidget(_searchRow);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Cards fit the width (their texts wrap); a sideways scroll would hide the switches.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keyboard goes from card to card; the view follows.
    scroll->setFocusPolicy(Qt::NoFocus);
    _list = new QWidget(scroll);
    _list->setObjectName(QStringLiteral("channelsList"));
    _listLayout = new QVBoxLayout(_list);
    // Room for the focus ring of a card.
    _listLayout->setContentsMargins(4, 4, 4, 4);
    _listLayout->setSpacing(6);
    scroll->setWidget(_list);
    layout->addWidget(scroll, 1);

    connect(_searchToggle, &QPushButton::clicked, this, [this] { setSearching(!_searching); });
    connect(close, &QToolButton::clicked, this, [this] { setSearching(false); });
    // textChanged also fires for setText() and clear(), so code that writes to the field blocks
    // its signals to avoid a second render().
    connect(_searchField, &QLineEdit::textChanged, this, &ChannelsPage::setQuery);
    connect(_create, &QPushButton::clicked, this, &ChannelsPage::_showCreateDialog);
    _updateIcons();

    // Must come before the first render(), because _channels() puts the hidden ids into its query.
    _loadHiddenChannels();
    render();
}

QString ChannelsPage::_activeBase() const {
    return _environment.state ? baseCallsign(_environment.state->snapshot().activeStation()) : QString();
}

// Reads the hidden ids for the current account, at construction and again from render() when the
// active station's base callsign differs from the one noted here. Without storage the list stays
// as it is.
void ChannelsPage::_loadHiddenChannels() {
    if (!_storage)
        return;
    const QString accountId = _storage->account().accountId();
    // Noted before the early return below, so that a new station on the same account does not
    // bring render() back here each time.
    _loadedBase = _activeBase();
    // For an account already loaded the list in memory is kept, as it may hold a change whose save
    // is still running. _hiddenLoaded makes the first call read the list even if the account id is
    // empty.
    if (_hiddenLoaded && accountId == _hiddenAccountId)
        return;
    _hiddenLoaded = true;
    _hiddenAccountId = accountId;
    _hiddenChannelIds = _storage->preferences().getStringList(hiddenKey()).value_or(QStringList());
    _hiddenChannelIds.removeDuplicates();
}

// Keeps each id in the list at most once. With 7 and 9 hidden, hiding 7 again changes nothing and
// showing 7 leaves 9. The whole list is stored after each call with an id, also when it did not
// change.
void ChannelsPage::_setChannelHidden(const QString &id, bool hidden) {
    if (id.isEmpty())
        return;
    if (hidden && !_hiddenChannelIds.contains(id))
        _hiddenChannelIds.append(id);
    else if (!hidden)
        _hiddenChannelIds.removeAll(id);
    if (_storage)
        runDetached(saveHidden(_storage->preferences(), _hiddenChannelIds), "Saving hidden channels");
}

// Gathers the page's filters and the live state into one query; the choice of channels is made in
// visibleChannels(). Without a state the result is empty, and _card() relies on that.
QList<QJsonObject> ChannelsPage::_channels() const {
    if (!_environment.state)
        return {};
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    channels::ChannelListQuery query;
    query.hiddenChannelIds = QSet<QString>(_hiddenChannelIds.cbegin(), _hiddenChannelIds.cend());
    query.favoriteChannelIds = _environment.state->favoriteChannelIds();
    query.activeStation = snapshot.activeStation();
    query.searching = _searching;
    query.query = _query;
    return channels::visibleChannels(snapshot.channels(), query);
}

// Switches between the list and the search. Both directions drop the old query, so a search starts
// empty and the list is not left filtered by it.
void ChannelsPage::setSearching(bool searching) {
    _searching = searching;
    _query.clear();
    {
        const QSignalBlocker block(_searchField);
        _searchField->clear();
    }
    // A switch in either direction also asks for a new connection when the status is anything but
    // connected.
    if (_environment.state && _environment.gateway &&
        _environment.state->snapshot().status() != LiveStatus::connected)
        _environment.gateway->reconnect();
    // Makes the search row visible first, so that the field can take the focus straight away.
    render();
    if (_searching)
        _searchField->setFocus();
}

void ChannelsPage::setQuery(const QString &query) {
    _query = query;
    // Typed text already matches, so this branch serves calls from code; the block stops setText()
    // from coming back into this function.
    if (_searchField->text() != query) {
        const QSignalBlocker block(_searchField);
        _searchField->setText(query);
    }
    render();
}

// Runs for the Add button in search mode and for the join switch otherwise. canChangeChannel() is
// asked again here although the card was enabled by it, because the snapshot may have moved on
// since the card was built.
void ChannelsPage::_cardAction(const QJsonObject &channel) {
    if (!_environment.state || !_environment.gateway)
        return;
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    if (!channels::canChangeChannel(snapshot))
        return;
    const QString id = field(channel, "channel_id");
    if (id.isEmpty())
        return;
    if (_searching) {
        _setChannelHidden(id, false);
        // Works on a copy and sends the full list: with 4 on the dashboard, adding 9 sends 4 and
        // 9, and adding 4 again sends 4 once.
        QStringList dashboard = snapshot.dashboardChannelIds();
        if (!dashboard.contains(id))
            dashboard.append(id);
        dashboard.removeDuplicates();
        _environment.gateway->updateDashboardChannelIds(dashboard);
        render();
    } else if (id == snapshot.channelId()) {
        _environment.gateway->leaveChannel(id);
    } else {
        _environment.gateway->joinChannel(id);
    }
}

// A tap opens the dashboard for the channel that is joined and active; on other cards it does
// nothing.
void ChannelsPage::_cardTapped(const QJsonObject &channel) {
    if (!_environment.state)
        return;
    const QString id = field(channel, "channel_id");
    if (channels::isActiveJoinedChannel(_environment.state->snapshot(), id))
        _environment.state->openChannelOnDashboard(id);
}

// Takes the channel out of the favorites and the dashboard and puts it on the hidden list. Pinned
// channels are refused here as well as being left without the menu entry in _showActions().
void ChannelsPage::_removeFromLists(const QJsonObject &channel) {
    if (!_environment.state)
        return;
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    const QString id = field(channel, "channel_id");
    if (id.isEmpty() || channels::_isPinnedChannel(channel, snapshot.activeStation()))
        return;
    // The call is a toggle, so without this test a channel that is not a favorite would become
    // one.
    if (_environment.state->favoriteChannelIds().contains(id))
        _environment.state->_toggleFavoriteChannel(id);
    _setChannelHidden(id, true);
    QStringList dashboard = snapshot.dashboardChannelIds();
    dashboard.removeAll(id);
    if (_environment.gateway)
        _environment.gateway->updateDashboardChannelIds(dashboard);
    render();
}

// Finds the owned channels that can be offered as the source of a link. The target itself is left
// out, and so are the channels with the worldwide and audio test numbers.
QList<QJsonObject> ChannelsPage::linkCandidates(const QJsonObject &target) const {
    QList<QJsonObject> out;
    if (!_environment.state)
        return out;
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    const QString targetId = field(target, "channel_id");
    for (const QJsonObject &channel : json::maps(snapshot.channels())) {
        const QString number = field(channel, "channel_number");
        if (channels::_owns(channel, snapshot.activeStation()) && field(channel, "channel_id") != targetId &&
            number != channels::worldwideChannelNumber() && number != channels::audioTestChannelNumber())
            out.append(channel);
    }
    return out;
}

// Opens a sheet whose buttons depend on the channel: Edit for its owner, Remove unless it is
// pinned, favorite and link in either case. The record, id and station are captured by value, so
// the sheet does not depend on this call's locals.
void ChannelsPage::_showActions(const QJsonObject &channel) {
    if (!_environment.state)
        return;
    const QString id = field(channel, "channel_id");
    const QString activeStation = _environment.state->snapshot().activeStation();
    QPointer<ChannelsPage> self(this);
    DesktopBottomSheetOptions options;
    options.showDragHandle = true;
    showDesktopModalBottomSheet(
        [self, channel, id, activeStation](DesktopBottomSheet *sheet) -> QWidget * {
            auto *box = new QWidget;
            box->setObjectName(QStringLiteral("channelActions"));
            auto *layout = new QVBoxLayout(box);
            QPointer<DesktopBottomSheet> guard(sheet);
            // Captures by reference and is used only while the sheet is being filled. The click
            // handler lives longer, so it has its own copies of the guard and the action.
            const auto add = [&](const QString &name, const QString &text, std::function<void()> action) {
                auto *button = new QPushButton(text, box);
                button->setObjectName(name);
                button->setFlat(true);
                layout->addWidget(button);
                QObject::connect(button, &QPushButton::clicked, box, [guard, action] {
                    // Closes the sheet before the action runs, so a dialog opened by the action
                    // does not appear on top of it.
                    if (guard)
                        guard->accept();
                    action();
                });
            };
            if (channels::_owns(channel, activeStation))
                add(QStringLiteral("channelActionEdit"), QObject::tr("Edit My Channel"), [self, channel] {
                    if (self)
                        self->_showEditDialog(channel);
                });
            const bool favourite = self->_environment.state->favoriteChannelIds().contains(id);
            add(QStringLiteral("channelActionFavorite"),
                favourite ? QObject::tr("Remove from Favorites") : QObject::tr("Add to Favorites"),
                [self, id] {
                    if (self)
                        self->_environment.state->_toggleFavoriteChannel(id);
                });
            if (!channels::_isPinnedChannel(channel, activeStation))
                add(QStringLiteral("channelActionRemove"), QObject::tr("Remove from Lists"), [self, channel] {
                    if (self)
                        self->_removeFromLists(channel);
                });
            add(QStringLiteral("channelActionLink"), QObject::tr("Link My Channel"), [self, channel] {
                if (self)
                    self->_showLinkDialog(channel);
            });
            return box;
        },
        this, options);
}

// Lets the user pick one of their own channels and asks the gateway to link it to the target. The
// name is what the list shows and the id travels as item data, so channels with the same name stay
// distinct.
void ChannelsPage::_showLinkDialog(const QJsonObject &target) {
    const QList<QJsonObject> mine = linkCandidates(target);
    if (mine.isEmpty()) {
        DesktopNotice::show(this, tr("You do not have another eligible channel to link."), 4000);
        return;
    }
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->addWidget(plainLabel(tr("My channel"), content));
    auto *choice = new QComboBox(content);
    choice->setObjectName(QStringLiteral("linkMyChannel"));
    for (const QJsonObject &channel : mine) {
        const QString name = field(channel, "name");
        choice->addItem(name.isEmpty() ? tr("Channel") : name, field(channel, "channel_id"));
    }
    layout->addWidget(choice);
    auto *cancel = new QPushButton(tr("Cancel"));
    auto *send = new QPushButton(tr("Send Link Request"));
    send->setObjectName(QStringLiteral("linkSend"));
    QDialog *dialog = desktopAlertDialog({cancel, send}, content, tr("Link My Channel"), this);
    dialog->setObjectName(QStringLiteral("linkDialog"));
    // The dialog frees itself on closing. It is also the context of the click handlers, so they
    // are disconnected along with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString targetId = field(target, "channel_id");
    QPointer<ChannelsPage> self(this);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(send, &QPushButton::clicked, dialog, [self, dialog, choice, targetId] {
        const QString source = choice->currentData().toString();
        if (self && self->_environment.gateway)
            self->_environment.gateway->requestChannelLink(source, targetId);
        dialog->accept();
    });
    dialog->open();
}

// Creates no channel: it explains the subscription and, on confirmation, has the state open the
// plans. The returned dialog deletes itself when closed, so a caller must not keep the plain
// pointer beyond that.
QDialog *ChannelsPage::_showCreateDialog() {
    auto *text = plainLabel(tr("Ostrel channels are available through an annual subscription. View available "
                               "plans and create your channel on the Ostrel website."));
    text->setObjectName(QStringLiteral("createChannelText"));
    text->setWordWrap(true);
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("createChannelCancel"));
    auto *plans = new QPushButton(tr("View Channel Plans"));
    plans->setObjectName(QStringLiteral("createChannelPlans"));
    plans->setDefault(true);
    auto *dialog = new ResponsiveDialog(tr("Create a Ostrel Channel"), text, {cancel, plans}, this);
    dialog->setObjectName(QStringLiteral("createChannelDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<ChannelsPage> self(this);
    connect(plans, &QPushButton::clicked, dialog, [self, dialog] {
        dialog->accept();
        if (self && self->_environment.state)
            self->_environment.state->openChannelPlans();
    });
    dialog->open();
    return dialog;
}

void ChannelsPage::_showEditDialog(const QJsonObject &channel) {
    // The editor shows only once the password lookup is answered (up to 8 s);
    // a second "Edit My Channel" meanwhile would stack a second editor.
    if (!_environment.editorGateway || _openingEditor)
        return;
    // The task runs at once up to its first wait, so _openingEditor is set before control returns
    // here.
    runDetached(_openEditor(channel), "Opening the channel editor");
}

QCoro::Task<> ChannelsPage::_openEditor(QJsonObject channel) {
    // The page can be destroyed during the wait, so the flag is touched afterwards only if this
    // pointer still holds.
    QPointer<ChannelsPage> self(this);
    ChannelEditor::Environment environment;
    environment.gateway = _environment.editorGateway;
    _openingEditor = true;
    try {
        QCoro::Task<QPointer<ChannelEditor>> opening =
            ChannelEditor::_showEditDialog(channel, environment, QPointer<QWidget>(this));
        co_await opening;
    } catch (...) {
        // Cleared on failure too; otherwise the page would refuse to open an editor from then on.
        // The exception is then passed on to the caller of the task.
        if (self)
            self->_openingEditor = false;
        throw;
    }
    if (self)
        _openingEditor = false;
}

void ChannelsPage::_showChannelProfile(const QJsonObject &channel) {
    if (!_environment.state)
        return;
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    const QString id = field(channel, "channel_id");
    showChannelProfileSheet(this, channel,
                            QString::number(channels::connectedCount(snapshot.channelCounts(), id)),
                            channels::limitText(snapshot.channelCounts(), channel));
}

// Builds one card and needs a state: render() calls it only for channels returned by _channels(),
// which are none without one. The card shows the snapshot as it is now and is replaced, not
// updated, when the data changes.
QWidget *ChannelsPage::_card(const QJsonObject &channel) {
    const LiveSnapshot &snapshot = _environment.state->snapshot();
    const QString id = field(channel, "channel_id");
    // An empty id must not match the empty channelId of a user who has joined nothing; the same
    // goes for the pending id.
    const bool joined = !id.isEmpty() && id == snapshot.channelId();
    const bool pending = !id.isEmpty() && id == snapshot.pendingChannelId();
    const bool canChange = channels::canChangeChannel(snapshot);

    auto *card = new TapFrame(_list);
    card->setObjectName(QStringLiteral("channelCard_") + id);
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(8, 6, 8, 6);

    auto *avatar = new QPushButton(card);
    avatar->setObjectName(QStringLiteral("channelAvatar"));
    avatar->setFlat(true);
    avatar->setIcon(QIcon(channels::_channelAvatar(channel, 10, 34)));
    avatar->setIconSize(QSize(34, 34));
    avatar->setFixedSize(38, 38);
    avatar->setAccessibleName(tr("Channel profile"));
    avatar->setToolTip(tr("Channel profile"));
    connect(avatar, &QPushButton::clicked, this, [this, channel] { _showChannelProfile(channel); });
    row->addWidget(avatar);

    auto *texts = new QVBoxLayout;
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto *title = new ElidedLabel(channels::channelTitle(channel), card);
    title->setObjectName(QStringLiteral("channelTitle"));
    title->setFont(desktopFont(TextRole::TitleSmall, this));
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    if (_environment.state->favoriteChannelIds().contains(id)) {
        auto *star = plainLabel(card);
        star->setObjectName(QStringLiteral("channelFavorite"));
        star->setPixmap(
            iconPixmap(QStringLiteral("star"), QColor(0xE0, 0xA1, 0x00), 16, devicePixelRatioF()));
        star->setAccessibleName(tr("Favorite"));
        star->setToolTip(tr("Favorite"));
        titleRow->addWidget(star, 0, Qt::AlignVCenter);
    }
    // One badge at most: an owner who is also an administrator gets the owner badge.
    if (channels::_owns(channel, snapshot.activeStation()) ||
        channels::_administers(channel, snapshot.activeStation())) {
        const bool owner = channels::_owns(channel, snapshot.activeStation());
        QLabel *badge = marks::label(owner ? marks::ownerBadgePath() : marks::administratorBadgePath(),
                                     marks::badgeSize(), owner ? tr("Owner") : tr("Administrator"), card);
        badge->setObjectName(owner ? QStringLiteral("channelOwnerBadge")
                                   : QStringLiteral("channelAdminBadge"));
        titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    }
    // A mark with an image is drawn as one, at badge size for worldwide and at flag size
    // otherwise. A mark without an image is written in capitals, so ab would read AB.
    const QString mark = channels::locationMark(channel);
    const QString markPath = marks::locationMarkPath(mark);
    const bool worldwide = mark == QLatin1String("worldwide");
    QLabel *location = markPath.isEmpty()
                           ? plainLabel(mark.toUpper(), card)
                           : marks::label(markPath, worldwide ? marks::badgeSize() : marks::flagSize(),
                                          worldwide ? tr("Worldwide") : mark.toUpper(), card);
    location->setObjectName(QStringLiteral("channelLocation"));
    location->setProperty("mark", mark);
    titleRow->addWidget(location, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    auto *line = plainLabel(channels::channelListLine(channel), card);
    line->setObjectName(QStringLiteral("channelLine"));
    line->setWordWrap(true);
    line->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(line);
    row->addLayout(texts, 1);

    // While the join is pending the text replaces the numbers; otherwise 3 connected with a limit
    // text of 25 reads 3/25.
    auto *count =
        plainLabel(pending ? tr("Connecting...")
                           : QString::number(channels::connectedCount(snapshot.channelCounts(), id)) +
                                 QLatin1Char('/') + channels::limitText(snapshot.channelCounts(), channel),
                   card);
    count->setObjectName(QStringLiteral("channelCount"));
    row->addWidget(count);

    const QString name = field(channel, "name").isEmpty() ? tr("Channel") : field(channel, "name");
    std::function<void()> secondary;
    if (_searching) {
        auto *add = new QPushButton(tr("Add"), card);
        add->setObjectName(QStringLiteral("channelAdd_") + id);
        add->setAccessibleName(tr("Add") + QStringLiteral(": ") + name);
        add->setEnabled(canChange);
        connect(add, &QPushButton::clicked, this, [this, channel] { _cardAction(channel); });
        row->addWidget(add);
    } else {
        auto *toggle = new ChannelJoinSwitch(card);
        toggle->setObjectName(QStringLiteral("channelJoinSwitch_") + id);
        toggle->setChannelName(name);
        toggle->setState(joined || pending, pending, canChange);
        // clicked, unlike toggled, is not emitted when the checked state is set by code, so
        // redrawing the switch does not join or leave a channel.
        connect(toggle, &QAbstractButton::clicked, this, [this, channel] { _cardAction(channel); });
        row->addWidget(toggle);
        secondary = [this, channel] { _showActions(channel); };
    }
    card->setActions([this, channel] { _cardTapped(channel); }, secondary);
    card->setAccessibleName(name);
    return card;
}

// The icons are painted in palette colours, so they are made again when the palette or style
// changes. The widgets used here must exist before the first call.
void ChannelsPage::_updateIcons() {
    const QColor text = palette().color(QPalette::ButtonText);
    _create->setIcon(tintedIcon(QStringLiteral("add"), text));
    _searchClose->setIcon(tintedIcon(QStringLiteral("close"), text));
    _searchIcon->setPixmap(iconPixmap(QStringLiteral("search"), palette().color(QPalette::PlaceholderText),
                                      20, devicePixelRatioF()));
    _searchToggle->setIcon(tintedIcon(_searching ? QStringLiteral("back") : QStringLiteral("search"), text));
}

void ChannelsPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Marks, tiles and icons follow the theme.
        _updateIcons();
        // The key holds no colours, so without this reset render() would find it equal and keep
        // the cards in the old theme.
        _shownList.reset();
        render();
    }
}

// Refreshes the whole page and also works without a state. The header and subtitle are set on each
// call; the cards are rebuilt only when the key differs.
void ChannelsPage::render() {
    // A different station can belong to another account, whose hidden list must be in place before
    // _channels() runs.
    if (_environment.state && _activeBase() != _loadedBase)
        _loadHiddenChannels();
    const bool connected =
        _environment.state && _environment.state->snapshot().status() == LiveStatus::connected;
    _title->setText(_searching ? tr("Search Channels") : tr("Channels"));
    _searchToggle->setText(_searching ? tr("Back") : tr("Search"));
    _searchToggle->setIcon(tintedIcon(_searching ? QStringLiteral("back") : QStringLiteral("search"),
                                      palette().color(QPalette::ButtonText)));
    _create->setVisible(!_searching);
    _searchRow->setVisible(_searching);

    // The key gathers what the cards and the empty message are built from. A new input to _card()
    // has to be added here too, or a change in it alone will not reach the screen.
    ListKey key;
    key.channels = _channels();
    const QList<QJsonObject> &visible = key.channels;
    if (connected)
        _subtitle->setText(QString::number(visible.size()) + (_searching
                                                                  ? tr(" channels available for search")
                                                                  : tr(" channels on your list")));
    else
        _subtitle->setText(tr("Connect to the live network to load channels"));

    if (_environment.state) {
        const LiveSnapshot &snapshot = _environment.state->snapshot();
        key.channelId = snapshot.channelId();
        key.pendingChannelId = snapshot.pendingChannelId();
        key.activeStation = snapshot.activeStation();
        key.channelCounts = snapshot.channelCounts();
        key.favourites = _environment.state->favoriteChannelIds();
        key.canChange = channels::canChangeChannel(snapshot);
    }
    key.searching = _searching;
    key.query = _query;
    // Leaving early keeps the cards, their focus and the scroll position when a snapshot brings
    // nothing new for this page.
    if (key == _shownList)
        return;
    _shownList = key;

    const FocusKeeper focus(_list, &_listFocus);
    clearRebuiltLayout(_listLayout);
    // Three messages are possible: nothing to search, a query without a match, and an empty list.
    // A query of spaces counts as empty.
    if (visible.isEmpty()) {
        QString text;
        if (_searching)
            text = _query.trimmed().isEmpty() ? tr("No channels are currently available for search.")
                                              : tr("No matching channels found.");
        else
            text = tr("No channels on your list. Use Search to add one.");
        auto *tower = plainLabel(_list);
        tower->setObjectName(QStringLiteral("channelsEmptyIcon"));
        tower->setAlignment(Qt::AlignCenter);
        tower->setPixmap(iconPixmap(QStringLiteral("cell_tower"), palette().color(QPalette::PlaceholderText),
                                    40, devicePixelRatioF()));
        _listLayout->addSpacing(24);
        _listLayout->addWidget(tower);
        auto *empty = plainLabel(text, _list);
        empty->setObjectName(QStringLiteral("channelsEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        _listLayout->addWidget(empty);
    } else {
        for (const QJsonObject &channel : visible) {
            QWidget *card = _card(channel);
            _listLayout->addWidget(card);
            card->show();
        }
        // The tab order starts from the close button during a search, since Create is hidden then.
        // The cast gives both branches of the condition a common type.
        orderTabs(_searching ? static_cast<QWidget *>(_searchClose) : _create, _list);
    }
    _listLayout->addStretch(1);
}

} // namespace ostrel
