/*
 * Makes the first process of a user the running one and turns later starts into a message to it.
 * claim() tries a lock file, which decides who is first. The holder calls listen() and emits
 * activationRequested when a connection delivers the right line; a later start awaits
 * activateRunningInstance(), which retries a blocking connect and write. Both names derive from
 * the directory, so both processes must be given the same one. listen() needs the lock to be held,
 * because it removes an existing socket of that name.
 */
#include "host/single_instance.h"

#include "app/core/clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace ostrel::host {
namespace {

// A peer that has sent more than this without a newline is dropped.
constexpr qint64 maxMessageBytes = 256;
constexpr int socketWaitMs = 1000;

} // namespace

SingleInstance::SingleInstance(QString directory, Clock &clock, QObject *parent)
    : QObject(parent), _directory(std::move(directory)), _clock(clock) {}

SingleInstance::~SingleInstance() = default;

// The fallback matters because an empty directory would make the lock path relative to the working
// directory.
QString SingleInstance::defaultDirectory() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString SingleInstance::lockPath() const {
    return QDir(_directory).filePath(QLatin1String(instanceName) + QLatin1String(".lock"));
}

// Cleaning and lowercasing the path first makes two spellings of one Windows directory give the
// same pipe name.
QString SingleInstance::serverName() const {
#ifdef Q_OS_WIN
    // Pipe names are machine-wide; the directory makes it the user's own.
    const QByteArray tag =
        QCryptographicHash::hash(QDir::cleanPath(_directory).toLower().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QLatin1String(instanceName) + QLatin1Char('.') + QString::fromLatin1(tag);
#else
    // A full path keeps the socket inside the private runtime directory.
    return QDir(_directory).filePath(QLatin1String(instanceName));
#endif
}

// A repeated call by the holder answers First again. The lock lives in _lock, so it is released
// with this object.
SingleInstance::Claim SingleInstance::claim() {
    if (_lock)
        return Claim::First;
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Held for the whole run: only a dead owner makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        _lock = std::move(lock);
        return Claim::First;
    }
    // LockFailedError means that another process holds the lock. Other errors, such as a directory
    // that cannot be written, say nothing about a second instance.
    return lock->error() == QLockFile::LockFailedError ? Claim::AlreadyRunning : Claim::Unguarded;
}

// A second call reports how the first one went and does not try again.
bool SingleInstance::listen() {
    if (_server)
        return _server->isListening();
    _server = new QLocalServer(this);
    // Only this user may send the activation message.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_acceptConnections);
    // We hold the lock, so a socket left behind belongs to a dead instance.
    QLocalServer::removeServer(serverName());
    return _server->listen(serverName());
}

void SingleInstance::_acceptConnections() {
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        ClockTimer *deadline = _clock.createSingleShot(socket);
        // The socket is the context object, so the handler cannot run once the socket is deleted.
        connect(deadline, &ClockTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(peerDeadlineMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no signal would follow for
        // them.
        _readMessage(socket);
    }
}

void SingleInstance::_readMessage(QLocalSocket *socket) {
    // An incomplete line stays buffered, and the next readyRead comes back here.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessageBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray line = socket->readLine(maxMessageBytes).trimmed();
    // One message per connection; anything else is ignored.
    socket->disconnectFromServer();
    if (line == activateMessage)
        Q_EMIT activationRequested();
}

bool SingleInstance::_sendActivation() const {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(socketWaitMs))
        return false;
#ifdef Q_OS_WIN
    // Let the running instance take the foreground when it comes forward.
    qint64 pid = 0;
    QString hostName;
    QString application;
    if (QLockFile(lockPath()).getLockInfo(&pid, &hostName, &application) && pid > 0)
        AllowSetForegroundWindow(DWORD(pid));
#endif
    // The newline is what the receiver's canReadLine() waits for.
    socket.write(QByteArray(activateMessage) + '\n');
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(socketWaitMs))
            return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(socketWaitMs);
    // True means the bytes were handed over; no reply is read.
    return true;
}

// The first instance may hold the lock and not listen yet, so a refused attempt is repeated. With
// 30 attempts there are 29 pauses of 100 ms, about 2.9 seconds plus the time spent connecting.
QCoro::Task<bool> SingleInstance::activateRunningInstance() {
    QPointer<SingleInstance> self(this);
    for (int attempt = 1; attempt <= activationAttempts; ++attempt) {
        if (_sendActivation())
            co_return true;
        if (attempt == activationAttempts)
            break;
        co_await delay(_clock, attemptIntervalMs);
        // The object may be destroyed while the coroutine is suspended, so this check must come
        // before the loop touches a member again.
        if (!self)
            co_return false;
    }
    co_return false;
}

} // namespace ostrel::host
