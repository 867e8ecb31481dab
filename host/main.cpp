/*
 * Starts the host: it settles whether this process may run, builds the window with its services
 * and content, then runs the event loop. The store is read before the instance claim is judged,
 * because an option decides whether a second process may stay. Requests from a later start and
 * termination signals are both connected to the window, and the exit status is returned once the
 * window is gone.
 */
#include "app/screens/main.h"
#include "app/core/clock.h"
#include "bridge/method_channel.h"
#include "host/accessibility_gate.h"
#include "host/host_options.h"
#include "host/host_registry.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "host/termination_signals.h"

#include <QApplication>
#include <qcorotask.h>

using namespace ostrel;
using namespace ostrel::host;

int main(int argc, char **argv) {
    TerminationSignals::install();
    const bool accessibilityForced =
        AccessibilityGate::isForcedOn(qgetenv(AccessibilityGate::environmentName));
    AccessibilityGate::prepareEnvironment(accessibilityForced);

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    // The main window decides when the program ends, not the last visible window.
    QApplication::setQuitOnLastWindowClosed(false);

    const HostRegistry registry = HostRegistry::forCurrentUser();
    const HostOptions options = HostOptions::read(*registry.open());

    SingleInstance instance(SingleInstance::defaultDirectory(), Clock::system());
    const SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::AlreadyRunning && !options.allowMultipleInstances) {
        // Found or not, a later start leaves quietly.
        QCoro::waitFor(instance.activateRunningInstance());
        return 0;
    }
    // Only the first process listens; a second one allowed to stay takes no activation requests.
    if (claim == SingleInstance::Claim::First)
        instance.listen();

    AccessibilityGate accessibility(accessibilityForced, AccessibilityGate::systemScreenReader());
    accessibility.install();

    // Declared before the window so the channels outlive everything that speaks on them.
    bridge::ChannelRegistry channels;
    int status = 0;
    {
        MainWindow window(registry, Clock::system());
        // Needed because quitting on the last closed window is off: without it, closing the window
        // would leave the event loop running.
        window.setQuitOnClose(true);
        window.prepare(options);
        window.createServices(&channels);
        if (!runApplication(QApplication::arguments().mid(1), &channels, &window))
            return 1;

        QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] {
            // Posted as an event, not called directly, so that event filters on the window see the
            // request before MainWindow::event() does. The event queue takes ownership of the new
            // event.
            QCoreApplication::postEvent(&window, new QEvent(MainWindow::activateEventType()));
        });
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &window, [&window] {
            window.savePlacement();
            QCoreApplication::quit();
        });

        window.showOnFirstFrame();
        status = application.exec();
    } // services, content and window go while the application object still exists
    return status;
}
