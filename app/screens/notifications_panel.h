#pragma once

#include "app/screens/notifications_presentation.h"

#include <QList>
#include <QSet>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace ostrel {

class HomeState;

// The notifications behind the bell: ownership transfers, channel and staff
// invitations, link requests and friend requests, each answered in place.
// It follows the home state's snapshot while it is open.
class NotificationsPanel : public QWidget {
    Q_OBJECT
public:
    explicit NotificationsPanel(HomeState *state, QWidget *parent = nullptr);

    void render();
    const QList<notifications::Entry> &shown() const { return _entries; }

Q_SIGNALS:
    void actionChosen(const ostrel::notifications::Entry &entry, const ostrel::notifications::Action &action);

private:
    void _rebuild();
    QWidget *_entryWidget(const notifications::Entry &entry, int index);

    HomeState *_state;
    QVBoxLayout *_list = nullptr;
    QList<notifications::Entry> _entries;
    bool _built = false;
};

} // namespace ostrel
