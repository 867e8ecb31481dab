#pragma once

#include "app/history/voice_history.h"
#include "app/screens/tap_frame.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class BusyIndicator;

// The saved voice recordings of one channel: replay one after another, seek,
// speed, jump to a day, select, delete and export, and the recording switch
// and storage budget. A view over the session's VoiceHistory.
class VoiceHistoryPanel : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        // A station's avatar image data ("" when none is known).
        std::function<QString(const QString &callsign)> avatarImage;
        // Asks the gateway for a station's avatar.
        std::function<void(const QString &callsign)> requestAvatar;
        // Now, for the day labels and the range counts. Default: the system time.
        std::function<QDateTime()> now;
        // The application is in the foreground. Default: not hidden or suspended.
        std::function<bool()> foreground;
    };

    explicit VoiceHistoryPanel(Environment environment, QWidget *parent = nullptr);
    ~VoiceHistoryPanel() override;

    // Absent when signed out.
    void setStore(VoiceHistory *store);
    void setChannelId(const QString &channelId);
    // The page shows the panel (it may be hidden behind another page).
    void setShowing(bool showing);
    // The application went to the background or came back.
    void applicationStateChanged();

    VoiceHistory *store() const { return _store; }
    const QString &channelId() const { return _channelId; }
    bool selectionMode() const { return _selectionMode; }
    const QSet<QString> &selectedIds() const { return _selected; }
    VoiceHistoryEntries entries() const;
    // The recording the toolbar acts on: the store's selected one in this
    // channel, else the newest.
    std::optional<VoiceHistoryEntry> currentEntry() const;

    void render();

    // What the actions offer, by key; `rowId` is the row the menu was opened on.
    void _runAction(const QString &key, const QString &rowId = {});
    QMenu *_showRowMenu(const QString &rowId, const QPoint &globalPosition);
    QWidget *_showActionsSheet();
    QWidget *_showRangeSheet(const QString &rowId);
    QWidget *_showDetails(const QString &id);
    QWidget *_showDateChooser(const QDate &initialDay);
    void _chooseLimit(int mb);
    void _toggleSelected(const QString &id);
    void _jumpToDate(const QDate &day);
    void _scrollTo(const QString &id);

Q_SIGNALS:
    // A notice for the user ("Recording saved", "No saved recordings for ...").
    void notice(const QString &text);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct ListKey {
        QStringList ids;
        QString currentId;
        QString loadingId;
        QSet<QString> selected;
        bool selectionMode = false;
        bool recordingEnabled = false;
        bool autoPlay = false;
        QDate today;
        QStringList avatars;
        bool operator==(const ListKey &) const = default;
    };

    void _renderHeader();
    void _renderList();
    void _renderTransport();
    void _updateFloatingDate();
    void _updateReviewing();
    void _endReview();
    void _requestAvatars();
    void _updateIcons();
    QWidget *_dateHeader(const QDate &day, bool first);
    QWidget *_row(const VoiceHistoryEntry &entry, bool current, bool loading);
    QWidget *_emptyList();
    void _tapRow(const QString &id);
    void _setSelectionMode(bool on);
    bool _blocked() const;
    bool _selectedHere() const;
    VoiceHistoryEntries _targets(const QString &key, const QString &rowId) const;
    void _confirmDelete(VoiceHistoryEntries targets, bool all);
    QCoro::Task<> _delete(VoiceHistoryEntries targets);
    QCoro::Task<> _save(VoiceHistoryEntries targets);
    QDate _today() const;
    QDateTime _now() const;
    void _seekReleased();

    Environment _environment;
    QPointer<VoiceHistory> _store;
    QPointer<VoiceHistory> _reviewingStore;
    QString _channelId;
    bool _showing = false;
    bool _selectionMode = false;
    QSet<QString> _selected;
    std::optional<int> _dragValue;
    QString _dragId;
    QHash<QString, QWidget *> _rowKeys;
    QDate _visibleDate;
    int _jumpToken = 0;
    QSet<QString> _avatarsRequested;
    bool _avatarsScheduled = false;
    std::optional<ListKey> _shownList;
    FocusMemo _listFocus;

    QLabel *_signedOut = nullptr;
    QWidget *_content = nullptr;
    QWidget *_header = nullptr;
    QLabel *_selectedCount = nullptr;
    QComboBox *_limit = nullptr;
    QLabel *_storage = nullptr;
    QToolButton *_actions = nullptr;
    BusyIndicator *_exportBusy = nullptr;
    QLabel *_error = nullptr;
    QLabel *_blockedNotice = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QPushButton *_floatingDate = nullptr;
    QPointer<QPropertyAnimation> _scrollAnimation;
    QLabel *_position = nullptr;
    QSlider *_seek = nullptr;
    QLabel *_duration = nullptr;
    QPushButton *_edit = nullptr;
    QToolButton *_deleteSelected = nullptr;
    QToolButton *_speed = nullptr;
    QToolButton *_newer = nullptr;
    QToolButton *_older = nullptr;
    QToolButton *_replay = nullptr;
    QToolButton *_play = nullptr;
    BusyIndicator *_playBusy = nullptr;
    QToolButton *_showCurrent = nullptr;
};

} // namespace ostrel
