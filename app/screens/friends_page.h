#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class Clock;
class ClockTimer;
class DesktopBottomSheet;
class HomeState;
class PeopleGateway;

// The friends page: the friend list with incoming requests, or the user
// search. A view over the home state's snapshot; every change goes through
// the gateway and comes back in a later snapshot.
class FriendsPage : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        HomeState *state = nullptr;
        PeopleGateway *gateway = nullptr;
        Clock *clock = nullptr; // the system clock when null
        // The home's invitation of a friend as administrator of one of my channels.
        std::function<void(const QString &callsign)> inviteFriendAsChannelAdmin;
    };

    static constexpr int kSearchDelayMs = 220;

    explicit FriendsPage(Environment environment, QWidget *parent = nullptr);
    ~FriendsPage() override;

    void render();
    bool searching() const { return _searching; }
    void setSearching(bool searching);
    QLineEdit *searchField() const { return _search; }

    // The search result's button: its text and whether it acts; "received"
    // leaves the search instead of sending anything.
    struct ResultAction {
        QString label;
        bool enabled = false;
        bool operator==(const ResultAction &) const = default;
    };
    static ResultAction resultAction(const QJsonObject &result);

    // Right click on a friend: invite as administrator, delete.
    DesktopBottomSheet *_showFriendActions(const QString &name);
    // "Delete Friend" asks first.
    void _confirmDeleteFriend(const QString &name);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    struct Key {
        bool searching = false;
        bool connected = false;
        bool loading = false;
        QString error;
        QJsonArray results;
        QJsonArray friends;
        QJsonArray pending;
        QMap<QString, QString> avatars;
        bool operator==(const Key &) const = default;
    };
    Key _key() const;
    void _rebuild(const Key &key);
    void _addSearch(const Key &key);
    void _addFriendList(const Key &key);
    void _openProfile(const QJsonObject &record, bool isFriend);

    Environment _environment;
    bool _searching = false;
    ClockTimer *_searchTimer = nullptr;
    QLabel *_title = nullptr;
    QPushButton *_toggle = nullptr;
    QLineEdit *_search = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    std::optional<Key> _shown;
};

} // namespace ostrel
