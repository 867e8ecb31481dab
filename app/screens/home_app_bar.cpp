/*
 * Draws the home's top bar from a model and hands clicks on as signals, deciding nothing itself.
 * render() ignores a model equal to the last one, otherwise stores it and updates the widgets.
 * _updateIcons() reads the stored model, so the constructor and a palette change can tint the
 * icons without a new render().
 */
#include "app/screens/home_app_bar.h"

#include "app/screens/brand_mark.h"
#include "app/screens/count_badge.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/identity_avatar.h"
#include "app/screens/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace ostrel {

// The badge is built on the notifications button, so _notifications must stay declared before
// _badge: members are initialised in the order of their declaration.
HomeAppBar::HomeAppBar(QWidget *parent)
    : QWidget(parent), _brand(new BrandMark(28, this)), _title(plainLabel(tr("Ostrel"), this)),
      _listenOnly(new QToolButton(this)), _notifications(new QToolButton(this)),
      _badge(new CountBadge(_notifications)), _avatar(new IdentityAvatar(32, this)) {
    setObjectName(QStringLiteral("homeAppBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFixedHeight(52);

    _title->setObjectName(QStringLiteral("appBarTitle"));
    _title->setFont(desktopFont(TextRole::TitleMedium, this));

    _listenOnly->setObjectName(QStringLiteral("listenOnlyButton"));
    _listenOnly->setToolTip(tr("Listen Only: radio audio will not be sent to the channel"));
    _listenOnly->setAccessibleName(tr("Listen Only"));
    _listenOnly->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _listenOnly->setAutoRaise(true);
    // Stays hidden until a model says that listening only is available.
    _listenOnly->hide();
    connect(_listenOnly, &QToolButton::clicked, this, &HomeAppBar::listenOnlyClicked);

    _notifications->setObjectName(QStringLiteral("notificationsButton"));
    _notifications->setToolTip(tr("Notifications"));
    _notifications->setAccessibleName(tr("Notifications"));
    _notifications->setAutoRaise(true);
    _badge->setObjectName(QStringLiteral("notificationsBadge"));
    connect(_notifications, &QToolButton::clicked, this, &HomeAppBar::notificationsClicked);

    _avatar->setObjectName(QStringLiteral("accountAvatarButton"));
    _avatar->setToolTip(tr("Account"));
    connect(_avatar, &IdentityAvatar::clicked, this, &HomeAppBar::avatarClicked);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(6);
    layout->addWidget(_brand);
    layout->addWidget(_title);
    layout->addStretch(1);
    layout->addWidget(_listenOnly);
    layout->addWidget(_notifications);
    layout->addWidget(_avatar);
    // No model has arrived yet, so this tints from the defaults, with listen-only off.
    _updateIcons();
}

// The first call draws even a model equal to the defaults, because _shown is still empty then.
void HomeAppBar::render(const HomeAppBarModel &model) {
    // The home renders on every live-state change; icons and palettes are costly to set.
    if (model == _shown)
        return;
    _shown = model;
    _model = model;
    _listenOnly->setVisible(model.listenOnlyAvailable);
    // The caption appears only while the mode is on; off, the button shrinks to its icon.
    _listenOnly->setText(model.listenOnly ? tr("Listen Only") : QString());
    _listenOnly->setToolButtonStyle(model.listenOnly ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    _listenOnly->setProperty("active", model.listenOnly);
    _badge->setCount(model.unseenNotifications);
    _avatar->setStation(model.station, model.avatarData);
    _avatar->setPresence(model.presence, model.connected);
    // Comes after _model is set, since the tint depends on it.
    _updateIcons();
}

void HomeAppBar::_updateIcons() {
    const QColor text = palette().color(QPalette::ButtonText);
    const QColor red = DesktopColors::of(palette()).error;
    const QColor listenColour = _model.listenOnly ? red : text;
    _listenOnly->setIcon(tintedIcon(QStringLiteral("hearing"), listenColour));
    QPalette listenPalette = palette();
    // The caption is drawn with ButtonText, so changing that role gives it the icon's colour.
    listenPalette.setColor(QPalette::ButtonText, listenColour);
    _listenOnly->setPalette(listenPalette);
    _notifications->setIcon(tintedIcon(QStringLiteral("notifications"), text));
}

void HomeAppBar::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Tinted icons are finished pictures and do not follow the palette by themselves. The palette
    // set in _updateIcons() goes to the child button, so it does not bring control back here.
    if (event->type() == QEvent::PaletteChange) {
        _title->setFont(desktopFont(TextRole::TitleMedium, this));
        _updateIcons();
    }
}

} // namespace ostrel
