/*
 * A passive app bar: its owner pushes a complete model in through render() and hears clicks back
 * as signals. The accessors expose the child widgets, which the bar keeps for its whole life.
 */
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace ostrel {

class BrandMark;
class CountBadge;
class IdentityAvatar;

// What the app bar shows.
struct HomeAppBarModel {
    bool listenOnlyAvailable = false;
    bool listenOnly = false;
    int unseenNotifications = 0;
    QString station;
    QString avatarData;
    QString presence = QStringLiteral("available");
    bool connected = false;

    // Defaulted over all fields, so a new field automatically counts when render() looks for a
    // change.
    bool operator==(const HomeAppBarModel &) const = default;
};

// The home's app bar: the brand, the listen-only toggle, the notifications
// button with its badge and the station's avatar.
class HomeAppBar : public QWidget {
    Q_OBJECT
public:
    explicit HomeAppBar(QWidget *parent = nullptr);

    void render(const HomeAppBarModel &model);

    QToolButton *listenOnlyButton() const { return _listenOnly; }
    QToolButton *notificationsButton() const { return _notifications; }
    CountBadge *notificationsBadge() const { return _badge; }
    IdentityAvatar *avatar() const { return _avatar; }

Q_SIGNALS:
    void listenOnlyClicked();
    void notificationsClicked();
    void avatarClicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _updateIcons();

    // Empty until the first render(), which sets it apart from a model that merely equals the
    // defaults. _model can be read at once, as _updateIcons() does during construction.
    std::optional<HomeAppBarModel> _shown;
    HomeAppBarModel _model;
    BrandMark *_brand;
    QLabel *_title;
    QToolButton *_listenOnly;
    QToolButton *_notifications;
    CountBadge *_badge;
    IdentityAvatar *_avatar;
};

} // namespace ostrel
