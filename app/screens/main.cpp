/*
 * Puts the root of the screens into a window the host supplies. It sets the widget style, resolves
 * the service host from arguments, environment and settings, and hands the new root either that
 * host or the text of the error.
 */
#include "app/screens/main.h"

#include "app/live/service_host.h"
#include "app/screens/app_root.h"

#include <QApplication>
#include <QLayout>
#include <QProcessEnvironment>
#include <QSettings>
#include <QVBoxLayout>

namespace ostrel {

AppRoot *runApplication(const QStringList &arguments, bridge::ChannelRegistry *registry,
                        QWidget *hostWindow) {
    if (!hostWindow)
        return nullptr;
    QApplication::setStyle(QStringLiteral("Fusion"));

    AppRoot::Setup setup;
    const QSettings preferences(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"));
    // A ServiceHostError does not stop startup: the root is still built and receives the message
    // in place of a host.
    try {
        setup.host = ServiceHost::resolve(arguments, QProcessEnvironment::systemEnvironment(), preferences);
        setup.serviceHost = setup.host->origin().toString();
    } catch (const ServiceHostError &error) {
        setup.serviceHostError = error.message();
    }

    auto *root = new AppRoot(std::move(setup), registry, hostWindow);
    QLayout *layout = hostWindow->layout();
    if (!layout) {
        layout = new QVBoxLayout(hostWindow);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(root);
    return root;
}

} // namespace ostrel
