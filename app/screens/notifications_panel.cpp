/*
 * Draws the notification entries as cards and reports which answer the user picked. The
 * constructor builds the heading and scroll area once. render() derives the entries from the
 * state's snapshot and calls _rebuild() only when they differ from the ones last drawn, and
 * _rebuild() makes a new card for each entry. Answers leave through actionChosen with the entry
 * and the action, so carrying them out is left to whoever listens.
 */
#include "app/screens/notifications_panel.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/home_state.h"
#include "app/screens/plain_label.h"
#include "app/screens/tap_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using notifications::Kind;

// There is no default case, so a compiler that checks enum switches can point out a Kind added
// without an icon. The return after the switch covers a value outside the enumerators.
QString iconFor(Kind kind) {
    switch (kind) {
    case Kind::Ownership:
        return QStringLiteral("star");
    case Kind::ChannelInvitation:
        return QStringLiteral("channels");
    case Kind::StaffInvitation:
        return QStringLiteral("person_add");
    case Kind::LinkRequest:
        return QStringLiteral("link");
    case Kind::FriendRequest:
        return QStringLiteral("friends");
    }
    return QStringLiteral("notifications");
}

// Builds an object name from a label by raising the first letter of each word: "Accept invitation"
// gives "notificationActionAcceptInvitation". Repeated spaces add nothing, as empty parts are
// skipped. Rewording a label therefore also changes the name of its widget.
QString nameFor(const QString &label) {
    QString name;
    for (const QString &word : label.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        name += word.left(1).toUpper() + word.mid(1);
    return QStringLiteral("notificationAction") + name;
}

} // namespace

NotificationsPanel::NotificationsPanel(HomeState *state, QWidget *parent) : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("notificationsPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 0, 12, 8);
    auto *title = plainLabel(tr("Notifications"), this);
    title->setObjectName(QStringLiteral("notificationsTitle"));
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    outer->addWidget(title);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("notificationsList"));
    _list = new QVBoxLayout(body);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(6);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    // Has to come after _list is set, because _rebuild() reaches the scrolled body through it.
    render();
}

void NotificationsPanel::render() {
    const QList<notifications::Entry> next =
        _state ? notifications::entries(_state->snapshot()) : QList<notifications::Entry>();
    // Unchanged entries keep their widgets, so a snapshot that changed something else does not
    // close an open answer menu. _built covers the first call: an empty list equals the initial
    // _entries, and without the flag the "No notifications" text would not be drawn.
    if (_built && next == _entries)
        return;
    _entries = next;
    _built = true;
    _rebuild();
}

void NotificationsPanel::_rebuild() {
    QWidget *body = _list->parentWidget();
    // Created before the old cards are cleared and destroyed when the function returns, so it
    // spans the whole exchange, including the new tab order.
    const FocusKeeper focus(body);
    clearRebuiltLayout(_list);
    if (_entries.isEmpty()) {
        auto *none = plainLabel(tr("No notifications"), body);
        none->setObjectName(QStringLiteral("notificationsEmpty"));
        none->setAlignment(Qt::AlignCenter);
        none->setForegroundRole(QPalette::PlaceholderText);
        none->setContentsMargins(8, 24, 8, 24);
        _list->addWidget(none);
    }
    for (int i = 0; i < _entries.size(); ++i)
        _list->addWidget(_entryWidget(_entries.at(i), i));
    _list->addStretch(1);
    orderTabs(nullptr, body);
}

QWidget *NotificationsPanel::_entryWidget(const notifications::Entry &entry, int index) {
    QWidget *body = _list->parentWidget();
    auto *card = new QFrame(body);
    // Numbered by position, so a card's name shifts when an earlier entry goes. What identifies
    // the record is entry.id.
    card->setObjectName(QStringLiteral("notificationEntry_") + QString::number(index));
    card->setFrameShape(QFrame::StyledPanel);
    card->setAccessibleName(entry.title);
    card->setAccessibleDescription(entry.text);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(12);
    auto *icon = plainLabel(card);
    icon->setPixmap(
        iconPixmap(iconFor(entry.kind), palette().color(QPalette::WindowText), 22, devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = plainLabel(entry.title, card);
    title->setObjectName(QStringLiteral("notificationTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    texts->addWidget(title);
    if (!entry.text.isEmpty()) {
        auto *text = plainLabel(entry.text, card);
        text->setObjectName(QStringLiteral("notificationText"));
        text->setWordWrap(true);
        text->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(text);
    }
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    // Entries with nothing to answer, such as ownership notices and resolved invitations, end here
    // with icon and text only.
    if (entry.actions.isEmpty())
        return card;
    // The handlers below copy entry and action, since both references point into _entries, which
    // the next changed render() overwrites.
    QPointer<NotificationsPanel> self(this);
    if (entry.menu) {
        auto *respond = new QToolButton(card);
        respond->setObjectName(QStringLiteral("notificationRespondMenu"));
        respond->setIcon(tintedIcon(QStringLiteral("more_vert"), palette().color(QPalette::ButtonText)));
        respond->setToolTip(tr("Respond to link request"));
        respond->setAccessibleName(tr("Respond to link request"));
        respond->setPopupMode(QToolButton::InstantPopup);
        respond->setFocusPolicy(Qt::StrongFocus);
        // The button is the menu's parent because QToolButton::setMenu() takes no ownership; this
        // way the menu goes with its card.
        auto *menu = new QMenu(respond);
        for (const notifications::Action &action : entry.actions) {
            QAction *item = menu->addAction(action.label);
            item->setObjectName(nameFor(action.label));
            connect(item, &QAction::triggered, this, [self, entry, action] {
                if (self)
                    Q_EMIT self->actionChosen(entry, action);
            });
        }
        respond->setMenu(menu);
        layout->addWidget(respond, 0, Qt::AlignTop);
        return card;
    }
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    for (const notifications::Action &action : entry.actions) {
        auto *button = new QPushButton(action.label, card);
        button->setObjectName(nameFor(action.label));
        // Several cards can carry the same button label, so the accessible name adds the entry's
        // title to tell them apart.
        button->setAccessibleName(action.label + QStringLiteral(": ") + entry.title);
        connect(button, &QPushButton::clicked, this, [self, entry, action] {
            if (self)
                Q_EMIT self->actionChosen(entry, action);
        });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return card;
}

} // namespace ostrel
