/*
 * Builds the widgets of the message page and redraws them from the page's state. _buildViews makes
 * the lasting frame (the list, the conversation with its composer, and the signal connections) and
 * has to run before anything is drawn; _rebuild then refreshes both views and picks the one to
 * show. Each view sums up what it is about to draw in a signature string and leaves its rows alone
 * when that equals the last one drawn, so frequent calls cost little. Cards and bubbles are
 * throwaway widgets: their handlers keep a key or a copy of the message and call back into the
 * page or the gateway through a guarded pointer. A new detail shown in a row must also go into the
 * signature, or the row stays as it was.
 */
#include "app/screens/messages_page.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"
#include "app/core/unhandled_error.h"
#include "app/history/chat_history.h"
#include "app/history/chat_photo.h"
#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history.h"
#include "app/live/live_records.h"
#include "app/screens/busy_indicator.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/chat_history_widgets.h"
#include "app/screens/count_badge.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/elided_label.h"
#include "app/screens/home_state.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/messages_gateway.h"
#include "app/screens/messages_presentation.h"
#include "app/screens/plain_label.h"
#include "app/screens/tap_frame.h"
#include "app/screens/voice_history_panel.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

// Lightness runs from 0 to 255 and is split at the middle. A window colour of #2c3037 has
// lightness 49 and counts as dark, white has 255 and does not.
bool isDark(const QPalette &palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

// The face of these buttons is a bare symbol, which says little to a screen reader, so the tool
// tip also serves as the accessible name.
QToolButton *iconButton(const QString &name, const QString &text, const QString &tip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    // A tool button takes the focus by Tab alone unless told otherwise; this lets a click give it
    // the focus too.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Enough of an avatar image to notice that it arrived or changed.
QString avatarStamp(const QString &data) {
    // The length in decimal, a slash and the hash in hexadecimal, so 5000 characters of image data
    // give "5000/" and a few digits. The hash may differ from one run of the program to the next,
    // so stamps are fit for comparing within a run and not for storing.
    return QString::number(data.size()) + u'/' + QString::number(qHash(data), 16);
}

// Both image fields go into the stamp, so the arrival of either one changes it and causes a
// redraw.
QString channelAvatarStamp(const QJsonArray &channels, const QString &channelId) {
    const QJsonObject channel = messages::channelById(channels, channelId);
    return avatarStamp(json::str(channel, "avatar_full_data"_L1) + u'|' +
                       json::str(channel, "avatar_data"_L1));
}

// The callsign is trimmed and upper-cased just as in _avatarFor, so " abc " looks up "ABC". If the
// two differed, the stamp would watch another picture than the one drawn.
QString stationAvatarStamp(const LiveSnapshot &snapshot, const QString &callsign) {
    return avatarStamp(snapshot.avatars().value(callsign.trimmed().toUpper()));
}

// Takes items from the front until none is left. The layout gives up ownership of an item it hands
// out, hence the delete; the widget goes later, because a redraw may start inside one of its own
// signals. Widgets inside a nested layout item would be missed, so each row added to these layouts
// has to be a single widget.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

// Creates what lives as long as the page; the rows, the header picture and the visibility of the
// parts are left to the render methods. The environment must be filled in before, because its
// state and gateway pointers are copied into the voice panel here. The connections come last, when
// the widgets they name exist.
void MessagesPage::_buildViews() {
    setObjectName(u"messagesPage"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _views = new QStackedWidget(this);
    layout->addWidget(_views);

    // The conversation list.
    _listView = new QWidget(_views);
    auto *list = new QVBoxLayout(_listView);
    list->setContentsMargins(12, 8, 12, 8);
    auto *heading = plainLabel(tr("Messages"), _listView);
    heading->setObjectName(u"messagesHeading"_s);
    heading->setFont(desktopFont(TextRole::TitleLarge, this));
    list->addWidget(heading);
    _listBusy = new BusyIndicator(28, _listView);
    list->addWidget(_listBusy, 0, Qt::AlignHCenter);
    _listEmpty =
        plainLabel(tr("Join a channel or start a private chat to create a conversation."), _listView);
    _listEmpty->setObjectName(u"messagesEmpty"_s);
    _listEmpty->setWordWrap(true);
    _listEmpty->setForegroundRole(QPalette::PlaceholderText);
    list->addWidget(_listEmpty);
    auto *scroll = new QScrollArea(_listView);
    scroll->setObjectName(u"threadList"_s);
    // Lets the rows follow the width of the viewport. With the horizontal bar switched off, wider
    // rows would be cut off without a way to reach them.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *rows = new QWidget;
    _listRows = new QVBoxLayout(rows);
    _listRows->setContentsMargins(0, 0, 0, 0);
    _listRows->setSpacing(6);
    scroll->setWidget(rows);
    list->addWidget(scroll, 1);
    _views->addWidget(_listView);

    // The open conversation.
    _conversationView = new QWidget(_views);
    auto *conversation = new QVBoxLayout(_conversationView);
    conversation->setContentsMargins(8, 6, 8, 6);
    conversation->setSpacing(6);
    auto *header = new QHBoxLayout;
    _back = iconButton(u"messagesBack"_s, u"←"_s, tr("Back to messages"), _conversationView);
    _title = plainLabel(_conversationView);
    _title->setObjectName(u"conversationTitle"_s);
    // Names and texts from the network show as written, never as markup.
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(desktopFont(TextRole::TitleMedium, this));
    _remove = iconButton(u"conversationRemove"_s, u"🗑"_s, tr("Remove conversation"), _conversationView);
    header->addWidget(_back);
    // An empty holder with a fixed place in the header. _renderConversation swaps the picture
    // inside it when the conversation or its avatar changes.
    _headerAvatar = new QWidget(_conversationView);
    _headerAvatar->setLayout(new QHBoxLayout);
    _headerAvatar->layout()->setContentsMargins(0, 0, 0, 0);
    header->addWidget(_headerAvatar);
    header->addWidget(_title, 1);
    header->addWidget(_remove);
    conversation->addLayout(header);

    _switch = new QWidget(_conversationView);
    auto *switchRow = new QHBoxLayout(_switch);
    switchRow->setContentsMargins(0, 0, 0, 0);
    switchRow->setSpacing(0);
    _textSwitch = new QPushButton(tr("Text"), _switch);
    _textSwitch->setObjectName(u"messagesTextSwitch"_s);
    _voiceSwitch = new QPushButton(tr("Voice"), _switch);
    _voiceSwitch->setObjectName(u"messagesVoiceSwitch"_s);
    // A button group is exclusive by default, so checking one of the two unchecks the other.
    // _renderConversation sets them again from the actual view.
    auto *group = new QButtonGroup(_switch);
    for (QPushButton *button : {_textSwitch, _voiceSwitch}) {
        button->setCheckable(true);
        group->addButton(button);
        switchRow->addWidget(button, 1);
    }
    _textSwitch->setChecked(true);
    conversation->addWidget(_switch);

    _storageBar = new ChatHistoryStorageBar(_conversationView);
    _storageBar->setObjectName(u"chatStorageBar"_s);
    conversation->addWidget(_storageBar);

    _body = new QStackedWidget(_conversationView);
    _messageArea = new QScrollArea(_body);
    _messageArea->setObjectName(u"messageList"_s);
    _messageArea->setWidgetResizable(true);
    _messageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _messageArea->setFrameShape(QFrame::NoFrame);
    auto *messageRows = new QWidget;
    _messageRows = new QVBoxLayout(messageRows);
    _messageRows->setContentsMargins(0, 0, 0, 0);
    _messageRows->setSpacing(8);
    _messageArea->setWidget(messageRows);
    _body->addWidget(_messageArea);
    VoiceHistoryPanel::Environment panel;
    // The lambdas below take these pointers by value and do not touch the page. Either may be
    // null, which gives no picture or no request; otherwise the objects must outlive the panel.
    HomeState *state = _environment.state;
    MessagesGateway *gateway = _environment.gateway;
    panel.avatarImage = [state](const QString &callsign) {
        return state ? state->snapshot().avatars().value(callsign.trimmed().toUpper()) : QString();
    };
    panel.requestAvatar = [gateway](const QString &callsign) {
        if (gateway)
            gateway->requestAvatar(callsign);
    };
    _voicePanel = new VoiceHistoryPanel(panel, _body);
    _body->addWidget(_voicePanel);
    conversation->addWidget(_body, 1);

    _joinNotice = plainLabel(tr("Join this channel to send a group message."), _conversationView);
    _joinNotice->setObjectName(u"joinToSend"_s);
    _joinNotice->setWordWrap(true);
    _joinNotice->setAlignment(Qt::AlignCenter);
    conversation->addWidget(_joinNotice);

    _composerRow = new QWidget(_conversationView);
    auto *composer = new QHBoxLayout(_composerRow);
    composer->setContentsMargins(0, 0, 0, 0);
    _photoButton = iconButton(u"composerPhoto"_s, u"📷"_s, tr("Send photo"), _composerRow);
    _photoBusy = new BusyIndicator(20, _composerRow);
    _photoBusy->hide();
    _text = new QPlainTextEdit(_composerRow);
    _text->setObjectName(u"composerText"_s);
    _text->setPlaceholderText(tr("Write a message"));
    _text->setAccessibleName(tr("Write a message"));
    // Tab moves on to the next control instead of putting a tab character into the message.
    _text->setTabChangesFocus(true);
    const int line = _text->fontMetrics().lineSpacing();
    // Room for one line plus 14 pixels, the same sum the textChanged handler uses: a line spacing
    // of 17 gives 31. Change both together, or the field will jump at the first keystroke.
    _text->setFixedHeight(line + 14);
    // The page sees the field's events first, which lets eventFilter turn Enter into sending
    // before the editor inserts a line break.
    _text->installEventFilter(this);
    _smileyButton = iconButton(u"composerSmiley"_s, u"😊"_s, tr("Choose a smiley"), _composerRow);
    _sendButton = iconButton(u"composerSend"_s, u"➤"_s, tr("Send message"), _composerRow);
    composer->addWidget(_photoButton);
    composer->addWidget(_photoBusy);
    composer->addWidget(_text, 1);
    composer->addWidget(_smileyButton);
    composer->addWidget(_sendButton);
    conversation->addWidget(_composerRow);
    _views->addWidget(_conversationView);

    connect(_back, &QToolButton::clicked, this, &MessagesPage::_closeThread);
    // The open key is read at the moment of the click, so this one connection serves whichever
    // conversation is open.
    connect(_remove, &QToolButton::clicked, this, [this] { _removeThread(_openKey); });
    connect(_textSwitch, &QPushButton::clicked, this, [this] { _setVoiceView(false); });
    connect(_voiceSwitch, &QPushButton::clicked, this, [this] { _setVoiceView(true); });
    connect(_sendButton, &QToolButton::clicked, this, &MessagesPage::_send);
    connect(_smileyButton, &QToolButton::clicked, this, [this] { _showSmileys(); });
    connect(_photoButton, &QToolButton::clicked, this,
            [this] { runDetached(_sendPhoto(), "Sending a photo"); });
    // The field holds at most 500 UTF-16 units, however the text came in.
    connect(_text, &QPlainTextEdit::textChanged, this, [this] {
        // One to four lines tall, as the text needs.
        const int lines = std::clamp(int(_text->document()->size().height()), 1, 4);
        // The document of a plain text edit gives its height in lines, not pixels, so it has to be
        // multiplied by the line spacing. With a spacing of 17, three lines make 65 pixels, and
        // six are held to four and make 82; the rest scrolls.
        _text->setFixedHeight(_text->fontMetrics().lineSpacing() * lines + 14);
        const QString text = _text->toPlainText();
        // Text within the limit is accepted and remembered. It is the base from which the next
        // edit is judged when that one turns out too long.
        if (text.size() <= messages::kMaxTextUnits) {
            _composerText = text;
            return;
        }
        // Typing into a full field must not push the message's end out.
        const messages::Insertion fitted = messages::fitText(_composerText, text);
        // Setting the text emits textChanged again, so this handler runs a second time inside the
        // call and stores the fitted text through the branch above. That ends only because the
        // fitted text is within the limit. The call also puts the cursor at the start, which is
        // why it is placed again afterwards.
        _text->setPlainText(fitted.text);
        QTextCursor cursor = _text->textCursor();
        cursor.setPosition(fitted.cursor);
        _text->setTextCursor(cursor);
    });
}

// Returning true swallows the event, so the field does not see it; whatever is not handled here
// goes on to the field as usual.
bool MessagesPage::eventFilter(QObject *watched, QEvent *event) {
    // Notes on the field itself that it has had the focus. The event is not consumed, so the field
    // still shows its cursor.
    if (watched == _text && event->type() == QEvent::FocusIn)
        _text->setProperty("caretPlaced", true);
    if (watched == _text && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Return is the main key and Enter the one on the keypad. Shift lets the key through to
        // the editor, which starts a new line; other modifiers are not looked at, so Ctrl+Enter
        // sends as well.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            _send();
            return true;
        }
        // Escape is taken here while the field has the focus. With no conversation open it passes
        // on.
        if (key->key() == Qt::Key_Escape && !_openKey.isEmpty()) {
            _closeThread();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Catches Escape when the focus is on the page or on a child that left the key unhandled. Without
// an open conversation the base class gets the key, so an enclosing window can still use it.
void MessagesPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && !_openKey.isEmpty()) {
        _closeThread();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Both views are refreshed, whichever one shows, so going back to the list finds it up to date.
// The signatures keep the work for an unchanged view small. Before _buildViews has made the stack
// this does nothing.
void MessagesPage::_rebuild() {
    if (!_views)
        return;
    _renderList();
    _renderConversation();
    _views->setCurrentWidget(_openKey.isEmpty() ? _listView : _conversationView);
}

// ---- The list ----

void MessagesPage::_renderList() {
    // Until the threads are loaded the busy indicator shows; after that an empty list shows the
    // hint. This stands before the signature check because loading can finish without changing a
    // single row, as when there are no threads.
    _listBusy->setVisible(!_threadsLoaded);
    _listEmpty->setVisible(_threadsLoaded && _threads.isEmpty());
    // A hash has no dependable order, so the texts are copied into an array in the order of the
    // threads. Otherwise the same content could produce different signatures and needless redraws.
    const QHash<QString, QString> last = _lastTexts();
    QJsonArray lastTexts;
    for (const QJsonObject &thread : std::as_const(_threads))
        lastTexts.append(last.value(json::str(thread, "key"_L1)));
    // Three parts for each thread (its JSON, its unread count, its avatar stamp), then the newest
    // texts and the colour scheme; two threads make eight parts. Compact JSON escapes line breaks
    // inside strings, so the newline used for joining stays a clear separator.
    QStringList parts;
    const LiveSnapshot &snapshot = _snapshot();
    for (const QJsonObject &thread : std::as_const(_threads)) {
        const bool channel = json::str(thread, "type"_L1) == u"channel"_s;
        parts << QString::fromUtf8(QJsonDocument(thread).toJson(QJsonDocument::Compact))
              << QString::number(_unread.value(json::str(thread, "key"_L1)))
              << (channel ? channelAvatarStamp(snapshot.channels(), json::str(thread, "id"_L1))
                          : stationAvatarStamp(snapshot, json::str(thread, "label"_L1)));
    }
    parts << QString::fromUtf8(QJsonDocument(lastTexts).toJson(QJsonDocument::Compact))
          << QString::number(isDark(palette()));
    const QString signature = parts.join(u'\n');
    // Leaving here keeps the existing cards, and with them the scroll position, the focus and an
    // open options menu.
    if (signature == _shownListSignature)
        return;
    _shownListSignature = signature;
    QWidget *focused = focusWidget();
    const QString focusedName =
        focused && _listView->isAncestorOf(focused) ? focused->objectName() : QString();
    clearLayout(_listRows);
    for (const QJsonObject &thread : std::as_const(_threads))
        _listRows->addWidget(_threadCard(thread, last.value(json::str(thread, "key"_L1))));
    // Takes up the spare height so that a few cards stay together at the top. clearLayout removed
    // the former stretch, so it is added with each redraw.
    _listRows->addStretch(1);
    if (!focusedName.isEmpty())
        if (QWidget *again = _listView->findChild<QWidget *>(focusedName))
            again->setFocus(Qt::OtherFocusReason);
}

// The result has no parent yet; the layout it is added to takes it over. For a channel, the
// callsign argument carries the conversation's label and channelId finds the record; for a station
// channelId is not used.
QWidget *MessagesPage::_avatarFor(const QString &callsign, int size, bool channel, const QString &channelId) {
    if (channel) {
        auto *label = plainLabel();
        // The snapshot may not list the channel, for instance one known just from a kept
        // conversation. A small record with the id and the name then stands in, so a picture can
        // still be drawn.
        QJsonObject record = messages::channelById(_snapshot().channels(), channelId);
        if (record.isEmpty())
            record = QJsonObject{{u"channel_id"_s, channelId}, {u"name"_s, callsign}};
        label->setPixmap(channels::_channelAvatar(record, size / 2, size));
        label->setFixedSize(size, size);
        label->setAccessibleName(callsign);
        return label;
    }
    auto *avatar = new IdentityAvatar(size);
    avatar->setStation(callsign, _snapshot().avatars().value(callsign.trimmed().toUpper()));
    avatar->setAccessibleName(callsign);
    return avatar;
}

// The handlers keep the thread's key and not its JSON, so they act on the thread as it is at the
// time of the click.
QWidget *MessagesPage::_threadCard(const QJsonObject &thread, QString last) {
    const QString key = json::str(thread, "key"_L1);
    const QString label = json::str(thread, "label"_L1);
    const bool channel = json::str(thread, "type"_L1) == u"channel"_s;
    // A thread without text still gets a second line, which is also what a screen reader reads as
    // the description. The parameter is taken by value so it can be replaced here.
    if (last.isEmpty())
        last = channel ? tr("Channel conversation") : tr("Private conversation");

    auto *card = new TapFrame;
    card->setObjectName(u"thread:"_s + key);
    card->setFrameShape(QFrame::StyledPanel);
    card->setAccessibleName(label);
    card->setAccessibleDescription(last);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(8, 6, 8, 6);
    row->addWidget(_avatarFor(label, 32, channel, json::str(thread, "id"_L1)));
    auto *texts = new QVBoxLayout;
    auto *name = new ElidedLabel(label);
    name->setObjectName(u"threadLabel"_s);
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // Line breaks and runs of spaces become single spaces, so "Hi", a line break and "all" read
    // "Hi all" and the preview keeps to one line.
    auto *preview = new ElidedLabel(last.simplified());
    preview->setObjectName(u"threadPreview"_s);
    preview->setTextFormat(Qt::PlainText);
    preview->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(name);
    texts->addWidget(preview);
    row->addLayout(texts, 1);
    auto *icon = plainLabel(u"💬"_s);
    icon->setFixedSize(28, 28);
    icon->setAlignment(Qt::AlignCenter);
    auto *badge = new CountBadge(icon);
    badge->setObjectName(u"threadUnread:"_s + key);
    badge->setCount(_unread.value(key));
    row->addWidget(icon);
    auto *options = iconButton(u"threadOptions:"_s + key, u"⋮"_s, tr("Conversation options"), card);
    // The menu opens at once on a press; the button has no other action of its own.
    options->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(options);
    QAction *remove = menu->addAction(tr("Remove conversation"));
    remove->setObjectName(u"removeConversation"_s);
    options->setMenu(menu);
    row->addWidget(options);
    QPointer<MessagesPage> self(this);
    connect(remove, &QAction::triggered, this, [self, key] {
        if (self)
            self->_removeThread(key);
    });
    card->setActions(
        [self, key] {
            // Opening a thread can redraw the list and so discard this very card. The zero timer
            // waits until the card has finished handling its click. With the page as the timer's
            // context, the call is dropped if the page goes first.
            if (self)
                QTimer::singleShot(0, self, [self, key] {
                    if (self)
                        self->_openThread(key);
                });
        },
        [self, key] {
            if (self)
                self->_removeThread(key);
        });
    return card;
}

// ---- The conversation ----

void MessagesPage::_renderConversation() {
    // With no matching thread the title and the message list are empty, and the join notice and
    // the composer are hidden. The method can therefore run while the list is showing.
    const std::optional<QJsonObject> thread = _thread(_openKey);
    ChatHistory *history = _history();
    const LiveSnapshot &snapshot = _snapshot();
    const bool channel = thread && json::str(*thread, "type"_L1) == u"channel"_s;
    const QString id = thread ? json::str(*thread, "id"_L1) : QString();
    // _voiceView may still be set when a private conversation is opened; it has an effect for
    // channels alone.
    const bool voice = channel && _voiceView;
    _title->setText(thread ? json::str(*thread, "label"_L1) : QString());
    _switch->setVisible(channel);
    _textSwitch->setChecked(!voice);
    _voiceSwitch->setChecked(voice);
    for (QPushButton *button : {_textSwitch, _voiceSwitch}) {
        QFont font = button->font();
        font.setBold(button->isChecked());
        button->setFont(font);
    }
    // The stores are fetched and handed over on each pass, because signing out can take them away.
    // The widgets must not go on using an old one.
    _storageBar->setStore(history);
    _storageBar->setVisible(history && !voice);
    _body->setCurrentWidget(voice ? static_cast<QWidget *>(_voicePanel) : _messageArea);
    _voicePanel->setStore(_environment.voiceHistory ? _environment.voiceHistory() : nullptr);
    _voicePanel->setChannelId(channel ? id : QString());
    _voicePanel->setShowing(isVisible() && voice);
    if (voice && isVisible())
        _voicePanel->render();
    // A private conversation counts as joined; a channel does when it is the one the live
    // connection is in. With channel "7" open while the station is in "9", the notice replaces the
    // composer. The voice view hides both.
    const bool joined = !channel || snapshot.channelId() == id;
    _joinNotice->setVisible(thread && !voice && !joined);
    _composerRow->setVisible(thread && !voice && joined);
    const bool connected = snapshot.status() == LiveStatus::connected;
    // A photo needs a live connection, and one is sent at a time. While it is on its way the busy
    // indicator takes the button's place in the row.
    _photoButton->setEnabled(!_sendingPhoto && connected);
    _photoButton->setVisible(!_sendingPhoto);
    _photoBusy->setVisible(_sendingPhoto);

    const QList<QJsonObject> list = thread ? _messagesFor(_openKey) : QList<QJsonObject>();
    // These copies serve the signature and nothing else; the bubbles are built from the untouched
    // list. The added photo path makes a bubble redraw when its picture file appears or goes,
    // though the message itself is the same.
    QJsonArray shown;
    for (const QJsonObject &message : list) {
        QJsonObject entry = message;
        if (history)
            entry.insert(u"_photo_path"_s, history->photoPath(message));
        // Avatars that arrive after the bubble was drawn.
        entry.insert(u"_avatar"_s,
                     json::isTrue(message, "_welcome"_L1)
                         ? channelAvatarStamp(snapshot.channels(), json::text(message, "channel_id"_L1))
                         : stationAvatarStamp(snapshot, json::text(message, "station"_L1)));
        shown.append(entry);
    }
    const QString label = thread ? json::str(*thread, "label"_L1) : QString();
    // The header has a signature of its own and is handled before the early return below. A new
    // message thus leaves the header picture alone, and a new header picture need not wait for a
    // message.
    const QString header =
        _openKey + u'\n' + label + u'\n' +
        (channel ? channelAvatarStamp(snapshot.channels(), id) : stationAvatarStamp(snapshot, label)) +
        u'\n' + QString::number(isDark(palette()));
    if (header != _shownHeaderSignature) {
        _shownHeaderSignature = header;
        clearLayout(_headerAvatar->layout());
        if (thread)
            _headerAvatar->layout()->addWidget(_avatarFor(label, 30, channel, id));
    }
    // The active station belongs here because it decides which messages are the user's own. Bubble
    // widths follow the page's width, which counts in steps of 40 pixels: 410 and 439 both give
    // 10, 440 gives 11. Small changes of size so do not rebuild the conversation.
    const QString signature =
        _openKey + u'\n' + QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact)) + u'\n' +
        QString::number(isDark(palette())) + u'\n' + snapshot.activeStation() + u'\n' +
        stationAvatarStamp(snapshot, snapshot.activeStation()) + u'\n' + QString::number(width() / 40);
    if (signature == _shownConversationSignature)
        return;
    _shownConversationSignature = signature;
    clearLayout(_messageRows);
    if (list.isEmpty()) {
        auto *empty = plainLabel(tr("No messages in this conversation."));
        empty->setObjectName(u"conversationEmpty"_s);
        empty->setAlignment(Qt::AlignCenter);
        empty->setForegroundRole(QPalette::PlaceholderText);
        _messageRows->addWidget(empty);
    }
    for (const QJsonObject &message : list)
        _messageRows->addWidget(_bubble(message));
    _messageRows->addStretch(1);
}

QPixmap MessagesPage::_photo(const QString &path) {
    if (path.isEmpty())
        return QPixmap();
    // The cache is keyed by the path and relies on a path standing for the same picture as long as
    // its entry is kept.
    auto it = _photos.find(path);
    if (it == _photos.end()) {
        // Photos come from other stations: decoded at the thumbnail's size, and
        // only when what they declare is a picture a chat photo can be.
        QPixmap pixmap;
        QImageReader reader(path);
        // Applies the orientation noted in the file, so that a picture taken sideways is shown
        // upright.
        reader.setAutoTransform(true);
        // Asks for the size the file states about itself, before its pixels are decoded. It is
        // invalid when the format is unknown or does not tell, and the picture is then not read.
        const QSize declared = reader.size();
        // The product is formed in 64 bits: 70000 by 70000 is 4.9 billion, more than an int can
        // hold, and a wrapped value could slip under the limit.
        if (declared.isValid() && !declared.isEmpty() &&
            qint64(declared.width()) * declared.height() <= ChatPhotoLimits::kMaxPixels) {
            // Fits the picture into 220 by 160 and keeps its proportions: 4000 by 3000 becomes 213
            // by 160.
            reader.setScaledSize(declared.scaled(220, 160, Qt::KeepAspectRatio));
            const QImage image = reader.read();
            if (!image.isNull())
                pixmap = QPixmap::fromImage(image);
        }
        // A picture that could not be read is kept too, as a null pixmap, so the file is not tried
        // again at each redraw.
        it = _photos.insert(path, pixmap);
    }
    return *it;
}

// Builds one row that owns its avatar and bubble, without a parent until the caller adds it to the
// layout. The user's own messages stand on the right without a sender's name, others on the left.
// The handlers hold their own copy of the message, since the list it came from is gone by the time
// of a click.
QWidget *MessagesPage::_bubble(const QJsonObject &message) {
    const LiveSnapshot &snapshot = _snapshot();
    const bool welcome = json::isTrue(message, "_welcome"_L1);
    const bool outgoing = !welcome && isOutgoingChatMessage(message, snapshot.activeStation());
    const QString station = json::text(message, "station"_L1);
    const QString messageId = json::text(message, "message_id"_L1);
    const bool dark = isDark(palette());
    QPointer<MessagesPage> self(this);

    auto *row = new QWidget;
    row->setObjectName(u"message:"_s + (welcome ? u"welcome"_s : messageId));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    // For a welcome message the third argument is true, so the channel's picture is drawn; other
    // incoming messages get the picture of their station.
    QWidget *avatar = outgoing ? _avatarFor(snapshot.activeStation(), 28, false, QString())
                               : _avatarFor(station, 28, welcome, json::text(message, "channel_id"_L1));

    auto *bubble = new TapFrame;
    bubble->setObjectName(u"bubble"_s);
    bubble->setAutoFillBackground(true);
    QPalette colours = bubble->palette();
    const QColor fill = outgoing ? (dark ? QColor(0x1f, 0x3b, 0x5c) : QColor(0xd6, 0xea, 0xff))
                                 : (dark ? QColor(0x2c, 0x30, 0x37) : QColor(Qt::white));
    colours.setColor(QPalette::Window, fill);
    colours.setColor(QPalette::WindowText, dark ? QColor(0xee, 0xee, 0xee) : QColor(0x1a, 0x1a, 0x1a));
    bubble->setPalette(colours);
    bubble->setFrameShape(QFrame::StyledPanel);
    // The width of the page less 92 pixels, kept between 64 and 360: a page of 400 gives 308, one
    // of 100 gives 64, one of 600 gives 360.
    const int maxWidth = std::clamp(width() - 92, 64, 360);
    bubble->setMaximumWidth(maxWidth);
    auto *content = new QVBoxLayout(bubble);
    content->setContentsMargins(10, 6, 10, 6);
    content->setSpacing(3);
    if (!outgoing && !station.isEmpty()) {
        auto *sender = plainLabel(station);
        sender->setObjectName(u"messageSender"_s);
        sender->setTextFormat(Qt::PlainText);
        QPalette blue = sender->palette();
        blue.setColor(QPalette::WindowText, dark ? QColor(0x8a, 0xb4, 0xff) : QColor(0x15, 0x65, 0xc0));
        sender->setPalette(blue);
        QFont bold = sender->font();
        bold.setBold(true);
        sender->setFont(bold);
        content->addWidget(sender);
    }
    // The path stays empty when the message is no photo, there is no history, or the history gives
    // none. The message's text is then shown instead. A path whose file cannot be decoded still
    // gets a photo frame, with a line saying so.
    const QString photoPath =
        json::isTrue(message, "photo"_L1) && _history() ? _history()->photoPath(message) : QString();
    if (!photoPath.isEmpty()) {
        auto *photo = new TapFrame;
        photo->setObjectName(u"photo:"_s + messageId);
        photo->setAccessibleName(tr("Photo"));
        auto *photoLayout = new QVBoxLayout(photo);
        photoLayout->setContentsMargins(0, 0, 0, 0);
        auto *image = plainLabel();
        const QPixmap pixmap = _photo(photoPath);
        if (pixmap.isNull())
            image->setText(tr("Photo unavailable"));
        else
            image->setPixmap(pixmap);
        // The same box that _photo scales into, so a row is equally tall with a picture or with
        // the text in its place.
        image->setFixedSize(220, 160);
        image->setAlignment(Qt::AlignCenter);
        photoLayout->addWidget(image);
        photo->setActions(
            [self, message] {
                if (self)
                    self->_showPhoto(message);
            },
            [self, message] {
                if (self)
                    self->_showReactionPicker(message);
            });
        content->addWidget(photo);
    } else {
        auto *text = plainLabel(json::str(message, "text"_L1));
        text->setObjectName(u"messageText"_s);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        content->addWidget(text);
    }
    const QString time = messages::messageTime(message.value("timestamp"_L1), QDateTime::currentDateTime());
    if (!time.isEmpty()) {
        auto *stamp = plainLabel(time);
        stamp->setObjectName(u"messageTime"_s);
        stamp->setFont(desktopFont(TextRole::Small, this));
        stamp->setForegroundRole(QPalette::PlaceholderText);
        content->addWidget(stamp, 0, outgoing ? Qt::AlignRight : Qt::AlignLeft);
    }
    const auto chips = messages::reactionChips(message);
    if (!chips.isEmpty()) {
        auto *chipRow = new QHBoxLayout;
        chipRow->setSpacing(4);
        for (const auto &[emoji, count] : chips) {
            auto *chip = new QPushButton(emoji + u' ' + QString::number(count));
            chip->setObjectName(u"reaction:"_s + emoji);
            chip->setAccessibleName(emoji + u' ' + QString::number(count));
            chip->setFlat(true);
            // The click comes long after this loop has ended, so the handler needs a copy of the
            // emoji that belongs to it. The count on the chip is not touched by the click; it
            // follows when the message data change and the conversation is redrawn.
            const QString reaction = emoji;
            connect(chip, &QPushButton::clicked, this, [self, message, reaction] {
                if (self && self->_environment.gateway)
                    self->_environment.gateway->reactToChat(message, reaction);
            });
            chipRow->addWidget(chip);
        }
        chipRow->addStretch(1);
        content->addLayout(chipRow);
    }
    // Gives the bubble as one phrase, such as "ABC: hello", or "ABC: Photo" when a picture is
    // shown.
    bubble->setAccessibleName((station.isEmpty() ? QString() : station + u": "_s) +
                              (photoPath.isEmpty() ? json::str(message, "text"_L1) : tr("Photo")));
    // The welcome text takes no reactions, so it gets no action. On other bubbles the first action
    // stays empty and the second opens the picker.
    if (!welcome) {
        bubble->setActions({}, [self, message] {
            if (self)
                self->_showReactionPicker(message);
        });
    }
    if (outgoing) {
        line->addStretch(1);
        line->addWidget(bubble);
        line->addWidget(avatar, 0, Qt::AlignBottom);
    } else {
        line->addWidget(avatar, 0, Qt::AlignTop);
        line->addWidget(bubble);
        line->addStretch(1);
    }
    return row;
}

// ---- Sheets and views ----

QWidget *MessagesPage::_showReactionPicker(const QJsonObject &message) {
    // A reaction needs a message id to refer to, so a message without one gets no sheet, and
    // neither does the welcome text. Callers must be ready for null.
    if (json::text(message, "message_id"_L1).isEmpty() || json::isTrue(message, "_welcome"_L1))
        return nullptr;
    QPointer<MessagesPage> self(this);
    // Deleting is offered for the user's own photos, and just when a local history exists to
    // delete from. This is settled when the sheet opens, not when the button is pressed.
    const bool deletable = _history() && json::isTrue(message, "photo"_L1) &&
                           isOutgoingChatMessage(message, _snapshot().activeStation());
    return showDesktopModalBottomSheet(
        [self, message, deletable](DesktopBottomSheet *sheet) {
            sheet->setObjectName(u"reactionPicker"_s);
            auto *content = new QWidget;
            auto *layout = new QVBoxLayout(content);
            auto *row = new QHBoxLayout;
            for (const QString &reaction : messages::reactions()) {
                auto *button = new QPushButton(reaction, content);
                button->setObjectName(u"pick:"_s + reaction);
                button->setAccessibleName(reaction);
                QFont big = button->font();
                big.setPointSizeF(big.pointSizeF() * 1.5);
                button->setFont(big);
                QObject::connect(button, &QPushButton::clicked, sheet, [self, sheet, message, reaction] {
                    // The sheet is closed first and the page checked after that, since the page
                    // may have gone while the sheet was open.
                    sheet->accept();
                    if (self && self->_environment.gateway)
                        self->_environment.gateway->reactToChat(message, reaction);
                });
                row->addWidget(button);
            }
            layout->addLayout(row);
            if (deletable) {
                auto *remove = new QPushButton(QObject::tr("Delete photo for me"), content);
                remove->setObjectName(u"deletePhotoForMe"_s);
                const QString messageId = json::text(message, "message_id"_L1);
                QObject::connect(remove, &QPushButton::clicked, sheet, [self, sheet, messageId] {
                    sheet->accept();
                    if (!self)
                        return;
                    // Nothing is deleted by the press itself; it leads to a question, and the
                    // deletion starts from the dialog's own action. Just the message id is passed
                    // on. The page is checked again there because the dialog can stay open for a
                    // while.
                    confirmChatAction(
                        self, u"deletePhotoDialog"_s, QObject::tr("Delete photo for me?"),
                        QObject::tr("Remove this photo from your local chat history and delete its "
                                    "stored image from this app? Other people will keep their "
                                    "copies. Photos saved separately to your phone are unaffected."),
                        QObject::tr("Delete"), [self, messageId] {
                            if (self)
                                runDetached(self->_deletePhoto(messageId), "Deleting a photo");
                        });
                });
                layout->addWidget(remove);
            }
            return content;
        },
        this);
}

QWidget *MessagesPage::_showSmileys() {
    QPointer<MessagesPage> self(this);
    return showDesktopModalBottomSheet(
        [self](DesktopBottomSheet *sheet) {
            sheet->setObjectName(u"smileySheet"_s);
            auto *content = new QWidget;
            auto *layout = new QVBoxLayout(content);
            auto *title = plainLabel(QObject::tr("Smileys & Radio Symbols"), content);
            title->setFont(desktopFont(TextRole::TitleMedium, content));
            layout->addWidget(title);
            auto *grid = new QGridLayout;
            int index = 0;
            for (const QString &entry : messages::smileys()) {
                auto *button = new QPushButton(entry, content);
                button->setObjectName(u"smiley:"_s + entry);
                button->setAccessibleName(entry);
                if (entry == u"CQ"_s) {
                    QFont bold = button->font();
                    bold.setBold(true);
                    button->setFont(bold);
                }
                QObject::connect(button, &QPushButton::clicked, sheet, [self, sheet, entry] {
                    // Closes the sheet before the text changes, so one opening inserts one smiley.
                    // The length limit is kept by _insertSmiley.
                    sheet->accept();
                    if (self)
                        self->_insertSmiley(entry);
                });
                // Eight buttons to a row, filled from the left: index 9, the tenth entry, lands in
                // the second row and second column.
                grid->addWidget(button, index / 8, index % 8);
                ++index;
            }
            layout->addLayout(grid);
            return content;
        },
        this);
}

ChatPhotoView *MessagesPage::_showPhoto(const QJsonObject &message) {
    ChatHistory *history = _history();
    if (!history)
        return nullptr;
    VoiceHistory *voice = _environment.voiceHistory ? _environment.voiceHistory() : nullptr;
    // The voice history's file channel is used when that store exists, otherwise the chat
    // history's own.
    DesktopHistoryChannel *files = voice ? voice->channel() : history->channel();
    // The window is the parent, not this page or a bubble, so a redraw of the conversation does
    // not take the open picture away. The returned pointer stays in the window's ownership.
    auto *view = new ChatPhotoView(history->photoPath(message), files, window());
    connect(view, &ChatPhotoView::notice, this, &MessagesPage::_showNotice);
    view->open();
    return view;
}

} // namespace ostrel
