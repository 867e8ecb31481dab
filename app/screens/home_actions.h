#pragma once

#include "app/screens/home_state.h"
#include "app/screens/notifications_panel.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QWidget;

namespace ostrel {

class DesktopBottomSheet;
class HomeGateway;
class PeopleGateway;

// The home's sheets and dialogs that act on other stations, on linked
// channels and on my own channels, and the notifications panel. Which
// actions are offered is decided in home_action_rules; this draws and acts.
class HomeActions : public QObject {
    Q_OBJECT
public:
    struct Environment {
        HomeState *state = nullptr;
        HomeGateway *homeGateway = nullptr;
        PeopleGateway *gateway = nullptr;
        // The home widget the sheets open over.
        QWidget *context = nullptr;
        HomePopoutHooks popouts;
    };

    explicit HomeActions(Environment environment, QObject *parent = nullptr);

    // Each returns what it opened, or null when nothing opens.
    DesktopBottomSheet *_showStationActions(const QJsonObject &station);
    DesktopBottomSheet *_showLinkedChannelActions(const QJsonObject &linked);
    QDialog *_inviteFriendAsChannelAdmin(const QString &callsign);
    DesktopBottomSheet *_showNotifications();
    // "Unlink Channel": asks, then unlinks.
    QDialog *_confirmUnlink(const QString &source, const QString &target, const QString &name);

    NotificationsPanel *notificationsPanel() const { return _panel; }

private:
    void _respond(const notifications::Entry &entry, const notifications::Action &action);
    void _notice(const QString &text);

    Environment _environment;
    QPointer<NotificationsPanel> _panel;
};

} // namespace ostrel
