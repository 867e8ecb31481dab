/*
 * Carries Unix termination signals into the Qt event loop. The handler writes a byte to a socket
 * pair, and a notifier on the other end emits terminationRequested. install() must run before an
 * object is constructed, since the constructor makes no notifier without the pair.
 */
#include "host/termination_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ostrel::host {

#ifdef Q_OS_UNIX
namespace {

// A signal handler may only write to a descriptor it can find without help.
int signalPipe[2] = {-1, -1};

// write() is allowed inside a signal handler. If the buffer is full the byte may be lost, but the
// unread ones still wake the notifier.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace
#endif

void TerminationSignals::install() {
#ifdef Q_OS_UNIX
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
#endif
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    if (signalPipe[0] < 0)
        return;
    _notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] {
        // Signals that pile up are read together, up to 16 bytes, and give one emission.
        char buffer[16];
        if (::read(signalPipe[0], buffer, sizeof(buffer)) > 0)
            Q_EMIT terminationRequested();
    });
#endif
}

TerminationSignals::~TerminationSignals() = default;

} // namespace ostrel::host
