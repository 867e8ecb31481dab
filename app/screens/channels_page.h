#pragma once

#include "app/screens/channel_presentation.h"
#include "app/screens/tap_frame.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

#include <optional>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class AccountScopedStorage;
class ChannelEditorGateway;
class HomeGateway;
class HomeState;

// Page 1 of the home: the station's channel list, and a search mode that
// brings removed channels back. The cards are rebuilt from the home state
// only when what they show has changed.
class ChannelsPage : public QWidget {
public:
    struct Environment {
        HomeState *state = nullptr;
        HomeGateway *gateway = nullptr;
        AccountScopedStorage *storage = nullptr;
        // The channel editor's operations; without it "Edit My Channel" does nothing.
        ChannelEditorGateway *editorGateway = nullptr;
    };

    ChannelsPage(Environment environment, QWidget *parent = nullptr);

    static QString hiddenKey() { return QStringLiteral("channels.hidden"); }

    void render();

    bool searching() const { return _searching; }
    const QString &query() const { return _query; }
    const QStringList &hiddenChannelIds() const { return _hiddenChannelIds; }

    void _loadHiddenChannels();
    void _setChannelHidden(const QString &id, bool hidden);
    QList<QJsonObject> _channels() const;
    void setSearching(bool searching);
    void setQuery(const QString &query);
    // The card's switch (list mode) or "Add" (search mode).
    void _cardAction(const QJsonObject &channel);
    void _cardTapped(const QJsonObject &channel);
    void _removeFromLists(const QJsonObject &channel);
    // My channels that can link to `target`.
    QList<QJsonObject> linkCandidates(const QJsonObject &target) const;
    void _showActions(const QJsonObject &channel);
    void _showLinkDialog(const QJsonObject &target);
    void _showChannelProfile(const QJsonObject &channel);
    // The channel editor, for a channel I own.
    void _showEditDialog(const QJsonObject &channel);
    // "Create a Ostrel Channel": the way to the channel plans page.
    QDialog *_showCreateDialog();

protected:
    void changeEvent(QEvent *event) override;

private:
    // Everything the cards read; equal keys draw the same cards.
    struct ListKey {
        QList<QJsonObject> channels;
        QString channelId;
        QString pendingChannelId;
        QString activeStation;
        QJsonObject channelCounts;
        QSet<QString> favourites;
        bool canChange = false;
        bool searching = false;
        QString query;
        bool operator==(const ListKey &) const = default;
    };

    QWidget *_card(const QJsonObject &channel);
    QCoro::Task<> _openEditor(QJsonObject channel);
    QString _activeBase() const;
    void _updateIcons();

    Environment _environment;
    // The home closes its storage on dispose; writes stop then.
    QPointer<AccountScopedStorage> _storage;
    QStringList _hiddenChannelIds; // insertion order
    QString _hiddenAccountId;
    QString _loadedBase;
    bool _hiddenLoaded = false;
    bool _searching = false;
    QString _query;
    // An editor is waiting for its password lookup.
    bool _openingEditor = false;

    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QPushButton *_searchToggle = nullptr;
    QPushButton *_create = nullptr;
    QWidget *_searchRow = nullptr;
    QLineEdit *_searchField = nullptr;
    QLabel *_searchIcon = nullptr;
    QToolButton *_searchClose = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    std::optional<ListKey> _shownList;
    FocusMemo _listFocus;
};

} // namespace ostrel
