#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;

namespace ostrel {

// The channel's priority override rules: a switch and the roles it lets take
// the floor. The roles keep their values while the switch is off.
class ChannelPttEditor : public QWidget {
    Q_OBJECT
public:
    struct Flags {
        bool enabled = false;
        bool owner = false;
        bool administrators = false;
        bool users = false;
    };
    struct Handlers {
        std::function<void(bool)> onEnabledChanged;
        std::function<void(bool)> onOwnerChanged;
        std::function<void(bool)> onAdministratorsChanged;
        std::function<void(bool)> onUsersChanged;
    };

    ChannelPttEditor(Flags flags, Handlers handlers, QWidget *parent = nullptr);

    Flags flags() const;

private:
    void _updateEnabled();

    QCheckBox *_enabled;
    QCheckBox *_owner;
    QCheckBox *_administrators;
    QCheckBox *_users;
};

} // namespace ostrel
