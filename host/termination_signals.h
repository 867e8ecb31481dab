#pragma once

#include <QObject>

class QSocketNotifier;

namespace ostrel::host {

// SIGTERM, SIGINT and SIGHUP end the program the orderly way (placement saved,
// audio devices stopped before the application object goes) instead of
// killing it mid-stream. Windows has no such signals; nothing is emitted there.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers. Call first thing in main: a signal that arrives
    // before the event loop runs is kept and delivered once it does.
    static void install();

    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested();

private:
    QSocketNotifier *_notifier = nullptr;
};

} // namespace ostrel::host
