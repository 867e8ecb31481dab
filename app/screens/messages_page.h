#pragma once

#include "app/history/chat_history.h"
#include "app/live/live_snapshot.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class AccountScopedStorage;
class BusyIndicator;
class ChatHistory;
class ChatHistoryStorageBar;
class ChatPhotoView;
class HomeState;
class MessagesGateway;
class MessagesPageController;
class VoiceHistory;
class VoiceHistoryPanel;

// The Chat page: the station's conversations (one per channel and one per
// private correspondent) with unread counts, and the open conversation with
// its messages, photos, reactions and composer; channel conversations also
// show the channel's voice recordings. Messages come from the chat history
// when there is one, else from the live state.
class MessagesPage : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        HomeState *state = nullptr;
        MessagesGateway *gateway = nullptr;
        // Keeps the conversation list ("messages.threads"); may be null.
        AccountScopedStorage *storage = nullptr;
        // The session's stores; null once signed out or when absent.
        std::function<ChatHistory *()> chatHistory;
        std::function<VoiceHistory *()> voiceHistory;
        MessagesPageController *controller = nullptr;
        // The total of unread messages, reported when it changes.
        std::function<void(int)> onUnread;
        // The picture file the user picks; empty when cancelled. Default: a file dialog.
        std::function<QCoro::Task<QString>(QWidget *parent)> choosePhoto;
        // Default: prepareChatPhoto.
        std::function<QCoro::Task<QByteArray>(QByteArray)> preparePhoto;
    };

    explicit MessagesPage(Environment environment, QWidget *parent = nullptr);
    ~MessagesPage() override;

    // The home passes new inputs (snapshot, visibility, station).
    void render();

    void openPrivate(const QString &callsign);
    void openChannel(const QString &id, const QString &name);

    const QList<QJsonObject> &threads() const { return _threads; }
    int unread(const QString &key) const { return _unread.value(key); }
    int unreadTotal() const;
    const QString &openKey() const { return _openKey; }
    bool voiceView() const { return _voiceView; }
    bool sendingPhoto() const { return _sendingPhoto; }
    QList<QJsonObject> _messagesFor(const QString &key) const;
    // The text of each thread's newest message (its welcome when it has none), by thread key.
    QHash<QString, QString> _lastTexts() const;

    ChatHistoryStorageBar *storageBar() const { return _storageBar; }
    QPlainTextEdit *composer() const { return _text; }
    VoiceHistoryPanel *voicePanel() const { return _voicePanel; }

    void _openThread(const QString &key);
    void _closeThread();
    void _setVoiceView(bool on);
    // Asks first when there is a chat history; the dialog, or null when removed at once.
    QWidget *_removeThread(const QString &key);
    void _send();
    QCoro::Task<> _sendPhoto();
    QWidget *_showReactionPicker(const QJsonObject &message);
    QWidget *_showSmileys();
    ChatPhotoView *_showPhoto(const QJsonObject &message);
    // Puts a smiley where the selection is; false when the text would grow past 500 units.
    bool _insertSmiley(const QString &entry);

    static QString sendPhotoFailureText();
    static QString deletePhotoFailureText();

Q_SIGNALS:
    // A short notice for the user (also shown over the window).
    void notice(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    const LiveSnapshot &_snapshot() const;
    ChatHistory *_history() const;
    bool _pageVisible() const;
    QString _myBase() const;
    std::optional<QJsonObject> _thread(const QString &key) const;
    void _putThread(const QJsonObject &thread);
    void _loadThreads();
    void _saveThreads();
    void _rememberChannel(const QString &id);
    void _rememberPrivate(const QString &callsign);
    void _syncMessages(const QJsonArray &chats);
    void _reportUnread();
    void _scheduleAvatars();
    void _onController();
    void _attachHistory();
    void _scrollToNewest(bool animated);
    QCoro::Task<> _deleteThreadMessages(QString key);
    QCoro::Task<> _deletePhoto(QString messageId);
    void _showNotice(const QString &text);

    // Views (messages_page_views.cpp).
    void _buildViews();
    void _rebuild();
    void _renderList();
    void _renderConversation();
    QWidget *_threadCard(const QJsonObject &thread, QString last);
    QWidget *_bubble(const QJsonObject &message);
    QWidget *_avatarFor(const QString &callsign, int size, bool channel, const QString &channelId);
    QPixmap _photo(const QString &path);

    Environment _environment;
    QList<QJsonObject> _threads;
    QHash<QString, int> _unread;
    QString _openKey;
    bool _threadsLoaded = false;
    qint64 _lastLocalId = 0;
    int _lastReportedUnread = -1;
    int _lastControllerRequest = 0;
    bool _voiceView = false;
    bool _sendingPhoto = false;
    QSet<QString> _friendRequested;

    QString _shownBase;
    bool _baseKnown = false;
    QString _shownJoined;
    QJsonArray _shownChannels;
    qsizetype _shownChatCount = 0;
    bool _wasVisible = false;
    bool _reportScheduled = false;
    bool _avatarsScheduled = false;
    QPointer<ChatHistory> _attachedHistory;
    QHash<QString, QPixmap> _photos;

    QStackedWidget *_views = nullptr;
    QWidget *_listView = nullptr;
    QLabel *_listEmpty = nullptr;
    BusyIndicator *_listBusy = nullptr;
    QVBoxLayout *_listRows = nullptr;
    QString _shownListSignature;
    QWidget *_conversationView = nullptr;
    QToolButton *_back = nullptr;
    QWidget *_headerAvatar = nullptr;
    QLabel *_title = nullptr;
    QToolButton *_remove = nullptr;
    QWidget *_switch = nullptr;
    QPushButton *_textSwitch = nullptr;
    QPushButton *_voiceSwitch = nullptr;
    ChatHistoryStorageBar *_storageBar = nullptr;
    QStackedWidget *_body = nullptr;
    QScrollArea *_messageArea = nullptr;
    QVBoxLayout *_messageRows = nullptr;
    QString _shownConversationSignature;
    QString _shownHeaderSignature;
    VoiceHistoryPanel *_voicePanel = nullptr;
    QLabel *_joinNotice = nullptr;
    QWidget *_composerRow = nullptr;
    QToolButton *_photoButton = nullptr;
    BusyIndicator *_photoBusy = nullptr;
    QPlainTextEdit *_text = nullptr;
    // What the field held after its last accepted edit.
    QString _composerText;
    QToolButton *_smileyButton = nullptr;
    QToolButton *_sendButton = nullptr;
};

} // namespace ostrel
