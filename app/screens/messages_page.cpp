/*
 * Keeps the chat page in step with the live session: which conversations are listed, which one is
 * open and how many messages are unread. render() compares the snapshot with what was last shown,
 * starts over when the user's base callsign changes, and lets _syncMessages() pick out new chats
 * by their local id. Threads, unread counts and the open key are the shared state; methods change
 * them first and then rebuild, report and save as needed. Unread reports, avatar requests and
 * scrolling wait for the next event loop turn, while deletions and photo sending are coroutines
 * that check after waiting whether the page still exists.
 */
#include "app/screens/messages_page.h"

#include "app/core/callsign.h"
#include "app/core/json_read.h"
#include "app/core/unhandled_error.h"
#include "app/history/chat_history.h"
#include "app/history/chat_photo.h"
#include "app/live/account_storage.h"
#include "app/live/live_records.h"
#include "app/screens/chat_history_widgets.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/home_state.h"
#include "app/screens/image_file_dialog.h"
#include "app/screens/messages_gateway.h"
#include "app/screens/messages_page_controller.h"
#include "app/screens/messages_presentation.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <qcorosignal.h>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

const QString kThreadsKey = u"messages.threads"_s;

// _sendPhoto() takes an empty path to mean that nothing was chosen.
QCoro::Task<QString> choosePhotoFile(QWidget *parent) {
    QCoro::Task<QString> choosing =
        chooseImageFile(parent, QObject::tr("Choose photo"), u"chatPhotoFileDialog"_s,
                        u"*.jpg *.jpeg *.png *.gif *.bmp *.webp *.heic"_s);
    const QString path = co_await choosing;
    co_return path;
}

} // namespace

MessagesPage::MessagesPage(Environment environment, QWidget *parent)
    : QWidget(parent), _environment(std::move(environment)) {
    // Defaults are filled in here so that _sendPhoto() can call both functions without checking
    // them.
    if (!_environment.choosePhoto)
        _environment.choosePhoto = &choosePhotoFile;
    if (!_environment.preparePhoto)
        _environment.preparePhoto = &prepareChatPhoto;
    _buildViews();
    if (_environment.controller) {
        // A request already present counts as seen; only one made later opens a conversation.
        _lastControllerRequest = _environment.controller->request();
        connect(_environment.controller, &MessagesPageController::changed, this,
                &MessagesPage::_onController);
    }
    _attachHistory();
    const LiveSnapshot &snapshot = _snapshot();
    // The current state is recorded as shown, so the first render() finds no change of callsign
    // and does not discard the threads loaded below.
    _shownBase = _myBase();
    _baseKnown = true;
    _shownJoined = snapshot.channelId();
    _shownChannels = snapshot.channels();
    // Stored threads are read before the chats are synced: syncing may add conversations, and
    // _saveThreads() does nothing until loading is done.
    _loadThreads();
    _syncMessages(snapshot.chats());
    _shownChatCount = snapshot.chats().size();
    _scheduleAvatars();
    _rebuild();
}

MessagesPage::~MessagesPage() = default;

QString MessagesPage::sendPhotoFailureText() {
    return tr("Could not send photo. Use a supported photo under 20 MB and check your connection.");
}

QString MessagesPage::deletePhotoFailureText() {
    return tr("Could not delete this photo. Please try again.");
}

const LiveSnapshot &MessagesPage::_snapshot() const {
    // Gives the returned reference something that outlives the call when there is no state.
    static const LiveSnapshot empty;
    return _environment.state ? _environment.state->snapshot() : empty;
}

// Asked for on each call because the callback may return another object later; _attachHistory()
// then moves the signal connection.
ChatHistory *MessagesPage::_history() const {
    return _environment.chatHistory ? _environment.chatHistory() : nullptr;
}

bool MessagesPage::_pageVisible() const {
    return isVisible();
}

QString MessagesPage::_myBase() const {
    return baseCallsign(_environment.state ? _environment.state->displayedStation() : QString());
}

int MessagesPage::unreadTotal() const {
    int total = 0;
    for (int count : _unread)
        total += count;
    return total;
}

// Returns a copy, so a change to the result reaches the list only through _putThread().
std::optional<QJsonObject> MessagesPage::_thread(const QString &key) const {
    for (const QJsonObject &thread : _threads)
        if (json::str(thread, "key"_L1) == key)
            return thread;
    return std::nullopt;
}

// An existing conversation is replaced where it stands and keeps its position; a new one goes to
// the end.
void MessagesPage::_putThread(const QJsonObject &thread) {
    const QString key = json::str(thread, "key"_L1);
    for (QJsonObject &existing : _threads) {
        if (json::str(existing, "key"_L1) == key) {
            existing = thread;
            return;
        }
    }
    _threads.append(thread);
}

// ---- Threads ----

void MessagesPage::_loadThreads() {
    QString text;
    if (AccountScopedStorage *storage = _environment.storage)
        text = storage->preferences().getString(kThreadsKey).value_or(QString());
    // Going through _putThread() means that if a key occurs twice in the stored text, one entry
    // remains, with the later content.
    for (const QJsonObject &thread : messages::readThreads(text))
        _putThread(thread);
    // Set before the joined channel is remembered below; otherwise that channel would be added to
    // the list but not saved.
    _threadsLoaded = true;
    _scheduleAvatars();
    const QString joined = _snapshot().channelId();
    if (!joined.isEmpty())
        _rememberChannel(joined);
}

void MessagesPage::_saveThreads() {
    AccountScopedStorage *storage = _environment.storage;
    // Before the stored list has been read, a save would replace it with an incomplete one.
    if (!storage || !_threadsLoaded)
        return;
    // Writes the whole list, not just the change. The caller does not wait for it, and the bool
    // result is discarded.
    runDetached(
        storage->preferences().setString(kThreadsKey, messages::writeThreads(_threads)).then([](bool) {}),
        "Saving the conversations");
}

void MessagesPage::_rememberChannel(const QString &id) {
    if (id.isEmpty() || id == messages::audioTestChannelId())
        return;
    // The id serves as the label until the channel has a name. A channel with id "17" is first
    // listed as "17"; once the channel list names it, render() calls this again and the label is
    // replaced.
    QString label = json::str(messages::channelById(_snapshot().channels(), id), "name"_L1);
    if (label.isEmpty())
        label = id;
    const std::optional<QJsonObject> existing = _thread(messages::channelPrefix() + id);
    // An unchanged label ends here, so a new channel list does not cause a write for each known
    // channel.
    if (existing && json::str(*existing, "label"_L1) == label)
        return;
    _putThread(messages::channelThread(id, label));
    _saveThreads();
}

// Conversations are keyed by base callsign, so callsigns that share a base share one conversation.
// One that is already listed is left as it is and nothing is saved.
void MessagesPage::_rememberPrivate(const QString &callsign) {
    const QString base = baseCallsign(callsign);
    if (base.isEmpty() || _thread(messages::privatePrefix() + base))
        return;
    _putThread(messages::privateThread(base));
    _saveThreads();
}

// Opens the conversation and creates it if needed, so it can be called for a station that has not
// written yet.
void MessagesPage::openPrivate(const QString &callsign) {
    const QString base = baseCallsign(callsign);
    if (base.isEmpty())
        return;
    _putThread(messages::privateThread(base));
    _openKey = messages::privatePrefix() + base;
    _unread[_openKey] = 0;
    if (_environment.gateway)
        _environment.gateway->requestAvatar(base);
    _reportUnread();
    _saveThreads();
    _rebuild();
    _scrollToNewest(false);
}

void MessagesPage::openChannel(const QString &id, const QString &name) {
    // The audio test channel gets no conversation, here as in _rememberChannel().
    if (id.isEmpty() || id == messages::audioTestChannelId())
        return;
    _putThread(messages::channelThread(id, name));
    _openKey = messages::channelPrefix() + id;
    _unread[_openKey] = 0;
    _reportUnread();
    _saveThreads();
    _rebuild();
    _scrollToNewest(false);
}

void MessagesPage::_onController() {
    MessagesPageController *controller = _environment.controller;
    // The request number decides, not the signal: a change that leaves the number as it was opens
    // nothing again.
    if (!controller || controller->request() == _lastControllerRequest)
        return;
    _lastControllerRequest = controller->request();
    if (controller->kind() == u"channel"_s)
        openChannel(controller->id(), controller->name());
    else if (controller->kind() == u"private"_s)
        openPrivate(controller->id());
}

void MessagesPage::_openThread(const QString &key) {
    // Unlike openPrivate() and openChannel(), this creates nothing; a key that is no longer listed
    // is ignored.
    if (!_thread(key))
        return;
    _openKey = key;
    _unread[key] = 0;
    _reportUnread();
    _rebuild();
    _scrollToNewest(false);
    if (_text && _text->isVisible())
        _text->setFocus(Qt::OtherFocusReason);
}

void MessagesPage::_closeThread() {
    // Copied before it is cleared, because the key is needed to find the conversation's card after
    // the rebuild.
    const QString closed = _openKey;
    _openKey.clear();
    _rebuild();
    // The keyboard goes back to the conversation it left.
    if (QWidget *card = findChild<QWidget *>(u"thread:"_s + closed))
        card->setFocus(Qt::OtherFocusReason);
}

void MessagesPage::_setVoiceView(bool on) {
    if (_voiceView == on)
        return;
    _voiceView = on;
    _rebuild();
}

// The channel's welcome message comes first. The messages then come from the history if there is
// one, else from the snapshot; taking both would repeat messages that are in each.
QList<QJsonObject> MessagesPage::_messagesFor(const QString &key) const {
    QList<QJsonObject> out;
    if (key.startsWith(messages::channelPrefix())) {
        const QString id = key.mid(messages::channelPrefix().size());
        if (const auto welcome = messages::welcomeMessage(messages::channelById(_snapshot().channels(), id)))
            out.append(*welcome);
    }
    if (ChatHistory *history = _history()) {
        for (const QJsonObject &message : history->messages())
            if (messages::threadKey(message) == key)
                out.append(message);
        return out;
    }
    for (const QJsonObject &message : json::maps(_snapshot().chats()))
        if (messages::threadKey(message) == key)
            out.append(message);
    return out;
}

QHash<QString, QString> MessagesPage::_lastTexts() const {
    // One pass over the history for all threads: this runs on every snapshot.
    QHash<QString, QString> last;
    const LiveSnapshot &snapshot = _snapshot();
    for (const QJsonObject &thread : std::as_const(_threads)) {
        const QString key = json::str(thread, "key"_L1);
        if (!key.startsWith(messages::channelPrefix()))
            continue;
        const QString id = key.mid(messages::channelPrefix().size());
        // Put in before the real messages, so that any message in the channel replaces it.
        if (const auto welcome = messages::welcomeMessage(messages::channelById(snapshot.channels(), id)))
            last.insert(key, json::str(*welcome, "text"_L1));
    }
    // insert() overwrites, so the last message in list order wins. With "hi" in A, "yo" in B and
    // "bye" in A, the result is "bye" for A and "yo" for B.
    const auto take = [&](const QJsonObject &message) {
        const QString key = messages::threadKey(message);
        if (!key.isEmpty())
            last.insert(key, json::str(message, "text"_L1));
    };
    if (ChatHistory *history = _history()) {
        for (const QJsonObject &message : history->messages())
            take(message);
    } else {
        for (const QJsonObject &message : json::maps(snapshot.chats()))
            take(message);
    }
    return last;
}

// ---- Inputs ----

void MessagesPage::_attachHistory() {
    ChatHistory *history = _history();
    // render() calls this each time; without this check every call would add another connection
    // and the page would rebuild several times for one change.
    if (_attachedHistory == history)
        return;
    if (_attachedHistory)
        disconnect(_attachedHistory, nullptr, this, nullptr);
    _attachedHistory = history;
    if (history)
        connect(history, &ChatHistory::changed, this, [this] {
            _rebuild();
            if (_pageVisible() && !_openKey.isEmpty())
                _scrollToNewest(true);
        });
}

void MessagesPage::render() {
    const LiveSnapshot &snapshot = _snapshot();
    _attachHistory();
    const QString base = _myBase();
    // Nothing of the former callsign may remain, so threads, counts and the open conversation are
    // dropped before the list is read again. _threadsLoaded goes back to false so that the emptied
    // list cannot be saved.
    if (!_baseKnown || base != _shownBase) {
        _baseKnown = true;
        _shownBase = base;
        _threads.clear();
        _unread.clear();
        _openKey.clear();
        _threadsLoaded = false;
        // No total can be -1, so the next report goes out even when the new total is 0.
        _lastReportedUnread = -1;
        _loadThreads();
    }
    if (snapshot.channelId() != _shownJoined) {
        _shownJoined = snapshot.channelId();
        if (!_shownJoined.isEmpty())
            _rememberChannel(_shownJoined);
    }
    if (snapshot.channels() != _shownChannels) {
        _shownChannels = snapshot.channels();
        // Loops over a copy, because _rememberChannel() can change _threads through _putThread().
        const QList<QJsonObject> threads = _threads;
        for (const QJsonObject &thread : threads)
            if (json::str(thread, "type"_L1) == u"channel"_s)
                _rememberChannel(json::str(thread, "id"_L1));
    }
    _syncMessages(snapshot.chats());
    const bool visible = _pageVisible();
    const bool countChanged = snapshot.chats().size() != _shownChatCount;
    _shownChatCount = snapshot.chats().size();
    _scheduleAvatars();
    // Coming back into view counts as reading the open conversation. It also clears what
    // _syncMessages() counted there while the page was hidden.
    if (visible && !_wasVisible && !_openKey.isEmpty())
        _unread[_openKey] = 0;
    _wasVisible = visible;
    _reportUnread();
    _rebuild();
    // Scrolls only when the number of chats changed, so other snapshot updates do not pull the
    // user away from older messages.
    if (visible && !_openKey.isEmpty() && countChanged)
        _scrollToNewest(true);
}

// Handles each message once by remembering the highest local id so far, which relies on ids rising
// through the list. If the last id was 41 and the chats carry 40, 41, 42 and 43, only 42 and 43
// are processed and 43 is remembered.
void MessagesPage::_syncMessages(const QJsonArray &chats) {
    const QString active = _snapshot().activeStation();
    bool counted = false;
    for (const QJsonObject &message : json::maps(chats)) {
        const qint64 localId = json::integer(message, "_local_id"_L1);
        if (localId <= _lastLocalId)
            continue;
        // Advanced before the key is checked, so a message that belongs to no conversation is not
        // looked at again.
        _lastLocalId = localId;
        counted = true;
        const QString key = messages::threadKey(message);
        if (key.isEmpty())
            continue;
        const QString rest = key.mid(8);
        if (key.startsWith(messages::channelPrefix()))
            _rememberChannel(rest);
        else
            _rememberPrivate(rest);
        // The user's own messages do not count, nor do those arriving in the open conversation
        // while the page is visible.
        if (!isOutgoingChatMessage(message, active) && (!_pageVisible() || key != _openKey))
            _unread[key] += 1;
    }
    if (counted) {
        _rebuild();
        _reportUnread();
    }
}

// Calls made before the timer fires collapse into one report, and the total is taken only then. If
// a count goes from 0 to 3 and back to 0 in between, nothing is reported.
void MessagesPage::_reportUnread() {
    if (_reportScheduled)
        return;
    _reportScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _reportScheduled = false;
        // A state that is no longer mounted gets no report; _lastReportedUnread stays unchanged in
        // that case.
        if (_environment.state && !_environment.state->isMounted())
            return;
        const int total = unreadTotal();
        if (total == _lastReportedUnread)
            return;
        _lastReportedUnread = total;
        if (_environment.onUnread)
            _environment.onUnread(total);
    });
}

void MessagesPage::_scheduleAvatars() {
    if (_avatarsScheduled || !_environment.gateway)
        return;
    _avatarsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        _avatarsScheduled = false;
        MessagesGateway *gateway = _environment.gateway;
        // Covers conversations read from storage, for which the snapshot may hold no chat.
        for (const QJsonObject &thread : std::as_const(_threads))
            if (json::str(thread, "type"_L1) == u"private"_s)
                gateway->requestAvatar(json::str(thread, "id"_L1));
        for (const QJsonObject &message : json::maps(_snapshot().chats())) {
            gateway->requestAvatar(json::text(message, "station"_L1));
            gateway->requestAvatar(json::text(message, "target"_L1));
        }
    });
}

void MessagesPage::_scrollToNewest(bool animated) {
    // A rebuild or the page's end may destroy the area before the timer fires, hence the guarded
    // pointer. The wait lets the layout settle first, so that maximum() includes newly added
    // messages.
    QPointer<QScrollArea> area = _messageArea;
    QTimer::singleShot(0, this, [area, animated] {
        if (!area)
            return;
        QScrollBar *bar = area->verticalScrollBar();
        if (!animated) {
            bar->setValue(bar->maximum());
            return;
        }
        // With no start value set, the animation begins at the bar's current position. The bar
        // owns it, so it cannot outlive its target.
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(220);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void MessagesPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Qt marks a widget visible before sending the show event, so render() already treats the page
    // as visible and clears the open conversation's count.
    render();
}

void MessagesPage::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Makes the next render() after showing see a change from hidden to visible.
    _wasVisible = false;
    _rebuild();
}

// ---- Removing ----

QWidget *MessagesPage::_removeThread(const QString &key) {
    // The dialog's answer may come after the page is gone, so the callbacks hold a guarded
    // pointer.
    QPointer<MessagesPage> self(this);
    const auto remove = [self, key] {
        if (!self)
            return;
        self->_threads.removeIf([&key](const QJsonObject &t) { return json::str(t, "key"_L1) == key; });
        self->_unread.remove(key);
        if (self->_openKey == key)
            self->_openKey.clear();
        self->_reportUnread();
        self->_saveThreads();
        self->_rebuild();
    };
    // Without a history there are no stored messages to lose, so the conversation goes at once,
    // with no question and no dialog to return.
    if (!_history()) {
        remove();
        return nullptr;
    }
    return confirmChatAction(
        this, u"removeConversationDialog"_s, tr("Remove conversation?"),
        tr("Delete this conversation’s local text and photo history? Voice recordings are "
           "unaffected."),
        tr("Delete"), [self, key] {
            if (self)
                runDetached(self->_deleteThreadMessages(key), "Removing a conversation");
        });
}

// Takes the key by value, since the coroutine continues after the caller's string may be gone. The
// conversation leaves the list only once its messages are deleted.
QCoro::Task<> MessagesPage::_deleteThreadMessages(QString key) {
    QPointer<MessagesPage> self(this);
    QPointer<ChatHistory> history = _history();
    if (!history)
        co_return;
    QCoro::Task<> deleting = history->deleteWhere(
        [key](const QJsonObject &message) { return messages::threadKey(message) == key; });
    co_await deleting;
    // Page and history can both disappear during the wait. If the history reports an error, the
    // conversation stays listed so that it can be removed again later.
    if (!self || !history || !history->error().isEmpty())
        co_return;
    _threads.removeIf([&key](const QJsonObject &t) { return json::str(t, "key"_L1) == key; });
    _unread.remove(key);
    if (_openKey == key)
        _openKey.clear();
    _reportUnread();
    _saveThreads();
    _rebuild();
}

// Deletes the history entries with this message id. Only a failure is announced here; redrawing is
// left to the handler of ChatHistory::changed.
QCoro::Task<> MessagesPage::_deletePhoto(QString messageId) {
    QPointer<MessagesPage> self(this);
    QPointer<ChatHistory> history = _history();
    if (!history)
        co_return;
    QCoro::Task<> deleting = history->deleteWhere([messageId](const QJsonObject &message) {
        return json::text(message, "message_id"_L1) == messageId;
    });
    co_await deleting;
    if (self && history && !history->error().isEmpty())
        _showNotice(deletePhotoFailureText());
}

void MessagesPage::_showNotice(const QString &text) {
    Q_EMIT notice(text);
    DesktopNotice::show(this, text);
}

// ---- Sending ----

void MessagesPage::_send() {
    const std::optional<QJsonObject> thread = _thread(_openKey);
    // With no open conversation or no gateway the method ends before the input is cleared, so the
    // typed text is kept.
    if (!thread || !_environment.gateway)
        return;
    const QString text = _text->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    if (json::str(*thread, "type"_L1) == u"channel"_s)
        _environment.gateway->sendChannelChat(text);
    else
        _environment.gateway->sendPrivateChat(json::str(*thread, "id"_L1), text);
    _text->clear();
    _scrollToNewest(true);
}

QCoro::Task<> MessagesPage::_sendPhoto() {
    QPointer<MessagesPage> self(this);
    const std::optional<QJsonObject> thread = _thread(_openKey);
    if (!thread || _sendingPhoto)
        co_return;
    // Type and id are copied before the first wait, because the user may open another conversation
    // while choosing; the photo still belongs to the one it was started from.
    const bool isPrivate = json::str(*thread, "type"_L1) == u"private"_s;
    const QString id = json::str(*thread, "id"_L1);
    // Also keeps a second call from starting while this one waits; the rebuild lets the controls
    // reflect it.
    _sendingPhoto = true;
    _rebuild();
    bool failed = false;
    try {
        QCoro::Task<QString> choosing = _environment.choosePhoto(this);
        const QString path = co_await choosing;
        // An empty path skips the sending without counting as a failure, so no notice appears.
        if (self && !path.isEmpty()) {
            QFile file(path);
            if (QFileInfo(path).size() > ChatPhotoLimits::kMaxInputBytes || !file.open(QIODevice::ReadOnly))
                throw ChatPhotoError(chatPhotoTooLargeText());
            // Limits what is read even if the file grew after the size check. The one extra byte
            // lets an oversized input be told from one exactly at the limit.
            const QByteArray bytes = file.read(ChatPhotoLimits::kMaxInputBytes + 1);
            QCoro::Task<QByteArray> preparing = _environment.preparePhoto(bytes);
            const QByteArray prepared = co_await preparing;
            if (self) {
                const LiveSnapshot &snapshot = _snapshot();
                // Checked only after the waits, as the connection or the channel may have changed
                // meanwhile. A channel photo is sent with an empty target, so the joined channel
                // has to be the one this conversation stands for.
                if (snapshot.status() != LiveStatus::connected || (!isPrivate && snapshot.channelId() != id))
                    throw ChatPhotoError(tr("Connect to this conversation before sending a photo"));
                if (!_environment.gateway)
                    throw ChatPhotoError(tr("Connect to this conversation before sending a photo"));
                _environment.gateway->sendChatPhoto(prepared, isPrivate ? id : QString());
            }
        }
    } catch (...) {
        // Whatever was thrown, the user sees the one general text from sendPhotoFailureText(); the
        // exception's own message is not shown.
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        _showNotice(sendPhotoFailureText());
    // Reached after success, failure and an empty choice alike; if the flag stayed set, the check
    // at the top would refuse every later photo.
    _sendingPhoto = false;
    _rebuild();
}

bool MessagesPage::_insertSmiley(const QString &entry) {
    QTextCursor cursor = _text->textCursor();
    const QString text = _text->toPlainText();
    // An untouched input reports its cursor at 0, just like a caret placed at the start. Without a
    // selection or the "caretPlaced" property, -1 is passed to say that there is no chosen
    // position.
    const bool selected = cursor.hasSelection() || _text->property("caretPlaced").toBool();
    const auto inserted = messages::insertSmiley(text, selected ? cursor.selectionStart() : -1,
                                                 selected ? cursor.selectionEnd() : -1, entry);
    if (!inserted)
        return false;
    _text->setPlainText(inserted->text);
    // setPlainText() resets the cursor, so it is fetched again and moved to the position
    // insertSmiley() returned.
    cursor = _text->textCursor();
    cursor.setPosition(inserted->cursor);
    _text->setTextCursor(cursor);
    return true;
}

} // namespace ostrel
