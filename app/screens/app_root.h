#pragma once

#include "bridge/method_channel.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace ostrel {

// The root of the application's screens inside the host window. Until the
// sign-in and home screens exist it says which service it will use.
class AppRoot : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        // "https://host[:port]" as resolved, or empty with `serviceHostError` set.
        QString serviceHost;
        QString serviceHostError;
    };

    AppRoot(Setup setup, bridge::ChannelRegistry *registry, QWidget *parent = nullptr);

    const Setup &setup() const { return _setup; }
    bridge::ChannelRegistry *channelRegistry() const { return _registry; }

private:
    Setup _setup;
    QPointer<bridge::ChannelRegistry> _registry;
};

} // namespace ostrel
