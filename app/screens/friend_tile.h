#pragma once

#include "app/screens/tap_frame.h"

#include <QJsonObject>
#include <QString>

namespace ostrel {

class LiveSnapshot;

// A card of one person (friend, request or search result): avatar with a
// presence dot, name, details and the page's control at the end. Tapping it
// opens the person's profile; the secondary tap is the page's.
class FriendTile : public TapFrame {
    Q_OBJECT
public:
    FriendTile(const QJsonObject &record, const LiveSnapshot &snapshot, QWidget *trailing,
               QWidget *parent = nullptr);

    // "callsign", else "name", else "".
    static QString nameOf(const QJsonObject &record);
    // The non-blank "display_name" and "location" joined with " · ".
    static QString details(const QJsonObject &record);
    // "available", "busy" or "offline" for the dot: amber for busy or away,
    // green for available or online, grey otherwise.
    static QString presence(const QJsonObject &record);
};

} // namespace ostrel
