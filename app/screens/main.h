#pragma once

#include <QStringList>

class QWidget;

namespace ostrel {
class AppRoot;
namespace bridge {
class ChannelRegistry;
}

// The application's entry point, called by the host once its window and
// channels exist: builds the root of the screens inside `hostWindow` (which
// keeps it) with the program's command-line arguments (after the program
// name). Returns nothing when there is no window to build into.
AppRoot *runApplication(const QStringList &arguments, bridge::ChannelRegistry *registry, QWidget *hostWindow);

} // namespace ostrel
