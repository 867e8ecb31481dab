#pragma once

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace ostrel {
class Clock;
}

namespace ostrel::host {

// One running instance per user session: the first start holds a lock file in
// the session's runtime directory and listens on a local socket beside it; a
// later start sends it the activation message and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char *instanceName = "Ostrel.Desktop.Instance";
    static constexpr const char *activateMessage = "Ostrel.Desktop.Activate";
    // How often and how far apart a later start tries to reach the first one.
    static constexpr int activationAttempts = 30;
    static constexpr int attemptIntervalMs = 100;
    // A peer that has not sent the message by then is dropped.
    static constexpr int peerDeadlineMs = 2000;

    enum class Claim {
        First,          // this process holds the lock
        AlreadyRunning, // another process holds it
        Unguarded,      // the lock could not be made; start without it
    };

    // `directory` holds the lock and the socket: the user's runtime directory
    // in the program, a private folder in tests.
    SingleInstance(QString directory, Clock &clock, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultDirectory();

    Claim claim();
    // First instance: accept activation messages. False when the socket cannot be served.
    bool listen();
    // Later start: deliver the activation message. False when no running
    // instance answered within the attempts.
    QCoro::Task<bool> activateRunningInstance();

    QString serverName() const;
    QString lockPath() const;

Q_SIGNALS:
    void activationRequested();

private:
    void _acceptConnections();
    void _readMessage(QLocalSocket *socket);
    bool _sendActivation() const;

    QString _directory;
    Clock &_clock;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
};

} // namespace ostrel::host
