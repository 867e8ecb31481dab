#pragma once

#include "app/core/latch.h"
#include "app/core/storage_queue.h"
#include "app/live/live_gateway_services.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace ostrel {

class DesktopHistoryChannel;
class LiveGateway;

// The text and photo messages of one signed-in account, kept on disk next to
// the voice history within a storage budget: an index of the messages and one
// JPEG per photo message. All disk work runs one task at a time; every task
// and the start-up announce themselves with changed().
class ChatHistory : public QObject, public LiveChatHistory {
    Q_OBJECT
public:
    static constexpr int kDefaultLimitMb = 64;
    static constexpr qint64 kMaxPhotoBytes = 307'200;

    using MessageTest = std::function<bool(const QJsonObject &message)>;

    struct Environment {
        QString accountId;
        // The device-wide preference store; without one the default limit stays and is not stored.
        QSettings *preferences = nullptr;
        // Answers "directory"; the store owns it. Default: one on the platform's base folder.
        std::unique_ptr<DesktopHistoryChannel> channel;
    };

    explicit ChatHistory(Environment environment, QObject *parent = nullptr);
    ~ChatHistory() override;

    // The store of a signed-in gateway's session, or null.
    static ChatHistory *of(const LiveGateway &gateway);

    // Released once the store has loaded its index (or failed to).
    QCoro::Task<> ready() const;

    // Stored messages, by "timestamp", then "message_id".
    const QList<QJsonObject> &messages() const { return _sorted; }
    QCoro::Task<> upsert(QList<QJsonObject> messages);
    QCoro::Task<> deleteWhere(MessageTest test);
    // The photo file of a valid photo message, else a null string.
    QString photoPath(const QJsonObject &message) const;
    QCoro::Task<> setLimitMb(int mb);

    // LiveChatHistory
    QCoro::Task<> upsert(QJsonObject message) override;
    QJsonArray messagesWithId(const QString &messageId) const override;
    // Stops further work once what was queued has finished.
    QCoro::Task<> close() override;

    int limitMb() const { return _limitMb; }
    qint64 limitBytes() const { return qint64(_limitMb) * 1048576; }
    qint64 usedBytes() const { return _usedBytes; }
    qint64 remainingBytes() const;
    // The user-facing failure text, or a null string.
    const QString &error() const { return _error; }
    bool isReady() const { return _ready.isReleased(); }
    bool isClosed() const { return _closed; }
    // The account's chat folder; empty until ready, or when unavailable.
    const QString &directory() const { return _directory; }
    DesktopHistoryChannel *channel() const { return _channel.get(); }

    static const QList<int> &allowedLimitsMb();
    static QString limitKey(const QString &accountId);
    // A storable message: "message_id" of 8 to 64 letters, digits, "_" or "-", and a numeric "timestamp".
    static bool isValid(const QJsonObject &message);
    static QString loadErrorText();
    static QString saveErrorText();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _initialize();
    QCoro::Task<> _enqueue(std::function<QCoro::Task<>()> work);
    QCoro::Task<> _upsert(QList<QJsonObject> messages);
    QCoro::Task<> _deleteMatching(MessageTest test);
    QCoro::Task<> _applyLimit(int mb);
    QCoro::Task<> _persist(QMap<QString, QJsonObject> candidates, QMap<QString, QByteArray> newPhotos = {});
    void _changed();

    QString _accountId;
    QSettings *_preferences = nullptr;
    std::unique_ptr<DesktopHistoryChannel> _channel;
    StorageQueue _queue;
    Latch _ready;
    QString _directory;

    QMap<QString, QJsonObject> _messages;
    QList<QJsonObject> _sorted;
    QSet<QString> _deletedIds;
    int _limitMb = kDefaultLimitMb;
    qint64 _usedBytes = 0;
    QString _error;
    bool _closing = false;
    bool _closed = false;
    std::optional<Latch> _closeDone;
};

} // namespace ostrel
