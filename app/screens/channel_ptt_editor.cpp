/*
 * Builds a small form of four checkboxes, one main switch and three roles under it, and passes
 * each change on to a callback given by the caller. The checkboxes are the only copy of the state,
 * so flags() reads them directly. Toggling the main switch first greys or frees the role boxes and
 * then runs its callback.
 */
#include "app/screens/channel_ptt_editor.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

QCheckBox *box(const QString &name, const QString &text, bool checked, std::function<void(bool)> handler,
               QWidget *parent) {
    auto *check = new QCheckBox(text, parent);
    check->setObjectName(name);
    check->setAccessibleName(text);
    // Set before the signal is connected, so the starting value calls no handler. With the order
    // reversed, a checked main switch would run _updateEnabled() while the box members are still
    // unassigned.
    check->setChecked(checked);
    QObject::connect(check, &QCheckBox::toggled, parent, [handler = std::move(handler)](bool on) {
        if (handler)
            handler(on);
    });
    return check;
}

} // namespace

ChannelPttEditor::ChannelPttEditor(Flags flags, Handlers handlers, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("channelPttEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *title = plainLabel(tr("PTT Priority & Queue"), this);
    title->setObjectName(QStringLiteral("pttTitle"));
    title->setFont(desktopFont(TextRole::TitleSmall, this));
    layout->addWidget(title);
    auto *text = plainLabel(tr("Priority PTT Override lets selected roles take the floor from an equal- or "
                               "lower-priority station."),
                            this);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text);

    // Wraps the caller's handler so that the role boxes already match the switch when that handler
    // runs.
    auto onEnabled = [this, handler = std::move(handlers.onEnabledChanged)](bool on) {
        _updateEnabled();
        if (handler)
            handler(on);
    };
    _enabled = box(QStringLiteral("pttOverrideEnabled"), tr("Allow priority PTT Override"), flags.enabled,
                   onEnabled, this);
    _owner = box(QStringLiteral("pttOverrideOwner"), tr("Owner"), flags.owner,
                 std::move(handlers.onOwnerChanged), this);
    _administrators = box(QStringLiteral("pttOverrideAdmins"), tr("Administrators"), flags.administrators,
                          std::move(handlers.onAdministratorsChanged), this);
    _users = box(QStringLiteral("pttOverrideUsers"), tr("Users"), flags.users,
                 std::move(handlers.onUsersChanged), this);
    layout->addWidget(_enabled);
    for (QCheckBox *role : {_owner, _administrators, _users}) {
        auto *row = new QHBoxLayout;
        row->addSpacing(24);
        row->addWidget(role);
        row->addStretch(1);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    // No toggled signal came from the starting values, so the role boxes are matched to the switch
    // here.
    _updateEnabled();
}

// A role can read true while enabled is false: with the switch off and only Owner ticked the
// result is {false, true, false, false}.
ChannelPttEditor::Flags ChannelPttEditor::flags() const {
    return {_enabled->isChecked(), _owner->isChecked(), _administrators->isChecked(), _users->isChecked()};
}

void ChannelPttEditor::_updateEnabled() {
    const bool on = _enabled->isChecked();
    for (QCheckBox *role : {_owner, _administrators, _users})
        role->setEnabled(on);
}

} // namespace ostrel
