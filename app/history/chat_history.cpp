/*
 * Keeps an account's chat messages in memory and mirrors them in a folder as a JSON index with a
 * .jpg beside it for each photo message. _initialize finds the folder, loads the index and
 * releases _ready. upsert, deleteWhere and setLimitMb pass through _enqueue, whose work waits for
 * _ready and then hands a candidate map to _persist. That writes on a worker thread and takes over
 * the result in memory once the index is written. Failures end up in _error, and close() lets the
 * load and the queued work finish first.
 */
#include "app/history/chat_history.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history.h"
#include "app/live/live_gateway.h"
#include "bridge/voice_history_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace ostrel {

using namespace Qt::StringLiterals;

using bridge::MethodResult;
using bridge::VoiceHistoryMethod;

namespace {

const QString kIndexName = u"index.json"_s;
const QString kIndexTemp = u"index.tmp"_s;

// A disk step that failed; the reason goes to the log, the user sees the store's error text.
class ChatHistoryFailure : public std::runtime_error {
public:
    explicit ChatHistoryFailure(const QString &reason) : std::runtime_error(reason.toStdString()) {}
};

// Rethrows the pointer to get the type back, so a catch-all handler can still log the text of a
// standard exception.
QString reasonOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"Unknown failure"_s;
    }
}

// The fields that reach memory and the index. "image_base64" is not among them: _upsert decodes
// the picture into its own file, and the index keeps just the "photo" flag.
const QStringList &allowedKeys() {
    static const QStringList keys{u"message_id"_s, u"timestamp"_s,  u"station"_s, u"station_identity"_s,
                                  u"target"_s,     u"channel_id"_s, u"text"_s,    u"private"_s,
                                  u"outgoing"_s,   u"reactions"_s,  u"photo"_s};
    return keys;
}

QJsonObject allowedPart(const QJsonObject &message) {
    QJsonObject kept;
    for (const QString &key : allowedKeys()) {
        const auto it = message.constFind(key);
        if (it != message.constEnd())
            kept.insert(key, it.value());
    }
    return kept;
}

QString idOf(const QJsonObject &message) {
    return message.value("message_id"_L1).toString();
}

// Requires the JSON value true; a number 1 or the text "true" does not count as a photo.
bool hasPhoto(const QJsonObject &message) {
    return message.value("photo"_L1) == QJsonValue(true);
}

QString photoName(const QString &id) {
    return id + u".jpg"_s;
}

// QJsonObject keeps its keys sorted, so equal messages give equal bytes. _upsert relies on that to
// spot unchanged messages, and persistOnDisk uses the length to work out the index size.
QByteArray compact(const QJsonObject &message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// The id breaks ties between equal timestamps, so the order does not depend on how the messages
// arrived.
bool olderFirst(const QJsonObject &a, const QJsonObject &b) {
    const double ta = a.value("timestamp"_L1).toDouble();
    const double tb = b.value("timestamp"_L1).toDouble();
    if (ta != tb)
        return ta < tb;
    return idOf(a) < idOf(b);
}

// std::filesystem::rename replaces an existing target, which QFile::rename refuses to do.
void replaceFile(const QString &source, const QString &target) {
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(source.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), error);
    if (error)
        throw ChatHistoryFailure(u"Could not replace %1: %2"_s.arg(QFileInfo(target).fileName(),
                                                                   QString::fromStdString(error.message())));
}

// Writes to a temporary file in the same folder and renames it over the index, so a failed write
// leaves the previous index in place.
void writeIndex(const QDir &dir, const QByteArray &data) {
    const QString temp = dir.filePath(kIndexTemp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ChatHistoryFailure(u"Could not open the chat index for writing"_s);
    bool written = file.write(data) == data.size() && file.flush();
#ifdef Q_OS_UNIX
    // flush hands the data to the system and fdatasync waits for the disk. This must come before
    // the rename, or a power loss could leave the index name on incomplete data.
    written = written && ::fdatasync(file.handle()) == 0;
#endif
    file.close();
    if (!written) {
        QFile::remove(temp);
        throw ChatHistoryFailure(u"Could not write the chat index"_s);
    }
    replaceFile(temp, dir.filePath(kIndexName));
}

// Gives 0 for a value that is missing, not a number or not whole: "12" gives 12, while "12.5"
// gives 0. The caller still checks the result against the allowed limits.
int readLimit(QSettings *settings, const QString &key) {
    const QVariant value = settings->value(key);
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!value.isValid() || !ok || number != std::floor(number))
        return 0;
    return int(number);
}

// What a save wrote; nothing in memory changes unless the index was written.
struct PersistOutcome {
    QMap<QString, QJsonObject> kept;
    QList<QJsonObject> sorted;
    qint64 usedBytes = 0;
    QString failure;
};

// Writes the candidates that fit the budget, dropping the oldest first, and
// removes every file the index does not name. Runs on a worker thread (an index
// of thousands of messages, encoded and synced to disk, must not stall the
// screens or the voice); it touches only its arguments and the folder's files.
PersistOutcome persistOnDisk(const QString &directory, const QMap<QString, QJsonObject> &candidates,
                             const QMap<QString, QByteArray> &newPhotos, qint64 budget) {
    // A store closed at sign-out and the next one for the same account may
    // overlap for a moment; their saves take turns.
    static QMutex diskTurn;
    // Held until the return. Otherwise the cleanup of one save could delete photos that the other
    // has written but not yet indexed.
    const QMutexLocker turn(&diskTurn);
    PersistOutcome outcome;
    const QDir dir(directory);
    // Photos go first, so the index does not name a picture that failed to be written. If a later
    // step fails, the photos already written stay as strays until the cleanup of a save that
    // succeeds.
    for (auto photo = newPhotos.constBegin(); photo != newPhotos.constEnd(); ++photo) {
        QSaveFile file(dir.filePath(photo.key()));
        if (!file.open(QIODevice::WriteOnly) || file.write(photo.value()) != photo.value().size() ||
            !file.commit())
            return PersistOutcome{{}, {}, 0, u"Could not write a photo"_s};
    }
    struct Item {
        QJsonObject message;
        qint64 photoBytes = 0;
        qint64 encodedBytes = 0;
    };
    QList<Item> items;
    items.reserve(candidates.size());
    qint64 photoBytes = 0;
    for (const QJsonObject &message : candidates) {
        Item item{message, 0, compact(message).size()};
        // The size is read from disk, which works for new photos because they were written above.
        // A missing file counts as 0.
        if (hasPhoto(message))
            item.photoBytes = std::max<qint64>(0, QFileInfo(dir.filePath(photoName(idOf(message)))).size());
        photoBytes += item.photoBytes;
        items.append(item);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item &a, const Item &b) { return olderFirst(a.message, b.message); });
    // The compact list is "[" + the elements joined by "," + "]".
    qint64 elementBytes = 0;
    for (const Item &item : std::as_const(items))
        elementBytes += item.encodedBytes;
    // Takes the number of elements left, while elementBytes already holds their sum. Elements of
    // 100, 120 and 80 bytes give 2 + 300 + 2 = 304; an empty list gives 2.
    const auto indexBytes = [&](qsizetype count) {
        return 2 + elementBytes + std::max<qsizetype>(0, count - 1);
    };
    qsizetype first = 0;
    // Drops from the old end until photos and index fit together. With those three elements, 900
    // photo bytes of which 500 belong to the oldest, and a budget of 1000, the total is 1204;
    // dropping the oldest leaves 400 + 203 = 603. A newest message that is too big by itself is
    // dropped as well, leaving an empty list.
    while (first < items.size() && photoBytes + indexBytes(items.size() - first) > budget) {
        photoBytes -= items.at(first).photoBytes;
        elementBytes -= items.at(first).encodedBytes;
        ++first;
    }
    QJsonArray list;
    for (qsizetype i = first; i < items.size(); ++i) {
        list.append(items.at(i).message);
        outcome.kept.insert(idOf(items.at(i).message), items.at(i).message);
        outcome.sorted.append(items.at(i).message);
    }
    const QByteArray index = QJsonDocument(list).toJson(QJsonDocument::Compact);
    try {
        // The failure leaves the worker as text in the outcome, and _persist throws it again for
        // its caller.
        writeIndex(dir, index);
    } catch (const ChatHistoryFailure &failure) {
        return PersistOutcome{{}, {}, 0, QString::fromUtf8(failure.what())};
    }
    outcome.usedBytes = photoBytes + index.size();

    // Reached after the new index is in place, so a failed save deletes nothing. The cleanup also
    // takes photos written above whose messages did not fit, and a leftover temporary index.
    QSet<QString> wanted{kIndexName};
    for (const QJsonObject &message : std::as_const(outcome.sorted))
        if (hasPhoto(message))
            wanted.insert(photoName(idOf(message)));
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : entries) {
        if (wanted.contains(info.fileName()))
            continue;
        // A link to a folder is removed as a file, so the folder it points to keeps its contents.
        // A failed removal is logged and does not fail the save.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(info.filePath()).removeRecursively()
                                                               : QFile::remove(info.filePath());
        if (!removed)
            qCWarning(lcGateway) << "chat history: could not remove" << info.fileName();
    }
    return outcome;
}

// The store can be destroyed while this waits, and the work it is given captures a plain `this`,
// so the pointer is checked again before the work runs. An empty directory means the load failed
// before there was a folder; after a damaged index the directory is set and the work goes ahead.
QCoro::Task<> runWhenReady(QPointer<ChatHistory> self, std::function<QCoro::Task<>()> work) {
    if (!self)
        co_return;
    co_await self->ready();
    if (!self)
        co_return;
    if (self->directory().isEmpty())
        throw ChatHistoryFailure(u"History unavailable"_s);
    co_await work();
}

QCoro::Task<> nothing() {
    co_return;
}

} // namespace

ChatHistory::ChatHistory(Environment environment, QObject *parent)
    : QObject(parent), _accountId(std::move(environment.accountId)), _preferences(environment.preferences),
      _channel(std::move(environment.channel)) {
    if (!_channel)
        _channel = std::make_unique<DesktopHistoryChannel>(DesktopHistoryChannel::Environment{});
    // Loading starts here without the constructor waiting for it; callers that need the result
    // await ready().
    runDetached(_initialize(), "Opening the chat history");
}

ChatHistory::~ChatHistory() {
    _closed = true;
}

// Null when the session's history is absent or of another type.
ChatHistory *ChatHistory::of(const LiveGateway &gateway) {
    return dynamic_cast<ChatHistory *>(gateway.session().chatHistory());
}

// Completes after a failed load too, so it does not tell whether the history was read.
QCoro::Task<> ChatHistory::ready() const {
    return _ready.wait();
}

const QList<int> &ChatHistory::allowedLimitsMb() {
    return VoiceHistory::allowedLimitsMb();
}

QString ChatHistory::limitKey(const QString &accountId) {
    return u"chatHistoryLimitMb:"_s + accountId;
}

// The id becomes part of a photo's file name, so the pattern admits no separators or dots. The
// timestamp must be a number because the sorting, and with it the choice of what to drop, depends
// on it.
bool ChatHistory::isValid(const QJsonObject &message) {
    // Anchored as a whole: "$" alone would let a trailing newline into a file name.
    static const QRegularExpression idPattern(QRegularExpression::anchoredPattern(u"[A-Za-z0-9_-]{8,64}"_s));
    const QJsonValue id = message.value("message_id"_L1);
    return id.isString() && idPattern.match(id.toString()).hasMatch() &&
           message.value("timestamp"_L1).isDouble();
}

QString ChatHistory::loadErrorText() {
    return tr("Could not load local text/photo history");
}

QString ChatHistory::saveErrorText() {
    return tr("Could not save local text/photo history");
}

// Usage can exceed the budget between lowering the limit and the end of the save that trims to it:
// 70 used of 50 gives 0, not -20.
qint64 ChatHistory::remainingBytes() const {
    const qint64 budget = limitBytes();
    return std::clamp<qint64>(budget - _usedBytes, 0, budget);
}

// Builds the path without looking whether the file exists; empty for an invalid message, one
// without a photo, or a store that has no folder.
QString ChatHistory::photoPath(const QJsonObject &message) const {
    if (_directory.isEmpty() || !isValid(message) || !hasPhoto(message))
        return QString();
    return QDir(_directory).filePath(photoName(idOf(message)));
}

QJsonArray ChatHistory::messagesWithId(const QString &messageId) const {
    const auto it = _messages.constFind(messageId);
    return it == _messages.constEnd() ? QJsonArray() : QJsonArray{*it};
}

void ChatHistory::_changed() {
    if (!_closed && !_closing)
        emit changed();
}

QCoro::Task<> ChatHistory::_initialize() {
    QPointer<ChatHistory> self(this);
    // Read before the messages, because the save at the end of loading already trims to this
    // limit. A value that is not allowed leaves _limitMb as it was.
    if (_preferences) {
        const int limit = readLimit(_preferences, limitKey(_accountId));
        if (allowedLimitsMb().contains(limit))
            _limitMb = limit;
    }
    try {
        if (_accountId.isEmpty())
            throw ChatHistoryFailure(u"No account"_s);
        const MethodResult base = co_await _channel->call(VoiceHistoryMethod::directory());
        if (!self)
            co_return;
        if (!base.isSuccess())
            throw ChatHistoryFailure(base.message());
        const QString directory =
            base.value().toString() + u"/chat_history/"_s + VoiceHistory::accountFolderName(_accountId);
        if (!QDir().mkpath(directory))
            throw ChatHistoryFailure(u"Could not create the chat history folder"_s);
        // A damaged index still leaves a usable store: new messages are kept from here on.
        _directory = directory;
        const QDir dir(directory);
        QMap<QString, QJsonObject> kept;
        QFile index(dir.filePath(kIndexName));
        if (index.exists()) {
            if (!index.open(QIODevice::ReadOnly))
                throw ChatHistoryFailure(u"Could not read the chat index"_s);
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(index.readAll(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isArray())
                throw ChatHistoryFailure(u"The chat index is not a JSON list"_s);
            // Entries that are unusable, or whose photo file is gone, are skipped one by one
            // without failing the load. If an id occurs twice, the later entry replaces the
            // earlier one.
            for (const QJsonValue &value : document.array()) {
                const QJsonObject message = allowedPart(value.toObject());
                if (!value.isObject() || !isValid(message))
                    continue;
                if (hasPhoto(message) && !QFileInfo(dir.filePath(photoName(idOf(message)))).isFile())
                    continue;
                kept.insert(idOf(message), message);
            }
        }
        // Saves even when nothing was skipped: this fills _messages, _sorted and _usedBytes,
        // applies the limit and removes stray files.
        co_await _persist(kept);
        if (!self)
            co_return;
    } catch (...) {
        if (!self)
            co_return;
        qCWarning(lcGateway) << "chat history:" << reasonOf(std::current_exception());
        _error = loadErrorText();
    }
    // Released after a failure as well, or the queued work and close() would keep waiting.
    _ready.release();
    _changed();
}

// Handles failures itself, so the returned task ends normally and callers learn of an error from
// the error text and `changed`. Work handed in once closing has begun is dropped silently.
QCoro::Task<> ChatHistory::_enqueue(std::function<QCoro::Task<>()> work) {
    QPointer<ChatHistory> self(this);
    if (_closing || _closed)
        co_return;
    // The queue may run this after the store is gone, so it holds the guarded pointer and leaves
    // the check to runWhenReady.
    std::function<QCoro::Task<>()> operation = [self, work = std::move(work)] {
        return runWhenReady(self, work);
    };
    try {
        co_await _queue.run<void>(std::move(operation));
        if (!self)
            co_return;
        // A success also clears an earlier load error.
        _error.clear();
    } catch (const StorageQueueStopped &) {
        co_return;
    } catch (...) {
        if (!self)
            co_return;
        qCWarning(lcGateway) << "chat history:" << reasonOf(std::current_exception());
        _error = saveErrorText();
    }
    _changed();
}

QCoro::Task<> ChatHistory::upsert(QJsonObject message) {
    return upsert(QList<QJsonObject>{message});
}

QCoro::Task<> ChatHistory::upsert(QList<QJsonObject> messages) {
    return _enqueue([this, messages = std::move(messages)] { return _upsert(messages); });
}

QCoro::Task<> ChatHistory::_upsert(QList<QJsonObject> incoming) {
    const QDir dir(_directory);
    // Works on a copy, so an exception further down leaves _messages as it was.
    QMap<QString, QJsonObject> candidates = _messages;
    // Photos are written with the index, off this thread, under the names they will have.
    QMap<QString, QByteArray> newPhotos;
    bool changed = false;
    for (const QJsonObject &message : incoming) {
        // Ids that an earlier save removed are refused, so a repeated delivery does not bring back
        // a deleted or trimmed message.
        if (!isValid(message) || _deletedIds.contains(idOf(message)))
            continue;
        const QString id = idOf(message);
        const QJsonObject kept = allowedPart(message);
        if (hasPhoto(kept)) {
            const QString path = dir.filePath(photoName(id));
            const QJsonValue image = message.value("image_base64"_L1);
            if (image.isString()) {
                const auto decoded = QByteArray::fromBase64Encoding(image.toString().toLatin1(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                // Malformed base64 becomes an empty array and is refused like an oversized
                // picture. The exception ends the whole call, so the other messages of the same
                // list are not stored either.
                const QByteArray photo = decoded ? *decoded : QByteArray();
                if (photo.isEmpty() || photo.size() > kMaxPhotoBytes)
                    throw ChatHistoryFailure(u"Photo too large"_s);
                // The first picture for an id stays: neither a file on disk nor one from earlier
                // in the list is replaced.
                if (!newPhotos.contains(photoName(id)) && !QFileInfo::exists(path))
                    newPhotos.insert(photoName(id), photo);
            }
            // A photo message is kept only if its picture is at hand or already on disk.
            if (!newPhotos.contains(photoName(id)) && !QFileInfo(path).isFile())
                continue;
        }
        const auto stored = candidates.constFind(id);
        if (stored != candidates.constEnd() && compact(*stored) == compact(kept))
            continue;
        candidates.insert(id, kept);
        changed = true;
    }
    // New photos alone are reason enough to save: if a stored message arrives unchanged but its
    // file had vanished, `changed` stays false and the picture still has to be written.
    if (changed || !newPhotos.isEmpty())
        co_await _persist(candidates, newPhotos);
}

QCoro::Task<> ChatHistory::deleteWhere(MessageTest test) {
    return _enqueue([this, test = std::move(test)] { return _deleteMatching(test); });
}

// The test sees stored messages, which hold just the allowed fields. The photos of erased messages
// are deleted by the cleanup in persistOnDisk.
QCoro::Task<> ChatHistory::_deleteMatching(MessageTest test) {
    QMap<QString, QJsonObject> candidates = _messages;
    for (auto it = candidates.begin(); it != candidates.end();) {
        if (test(*it))
            it = candidates.erase(it);
        else
            ++it;
    }
    co_await _persist(candidates);
}

// A limit outside the list is ignored: the task returned is already complete and no error is set.
QCoro::Task<> ChatHistory::setLimitMb(int mb) {
    if (!allowedLimitsMb().contains(mb))
        return nothing();
    return _enqueue([this, mb] { return _applyLimit(mb); });
}

// The preference is written and checked first, so a failed write leaves the limit in memory
// unchanged. Saving the same messages again then drops the oldest if the new limit is lower.
QCoro::Task<> ChatHistory::_applyLimit(int mb) {
    if (_preferences) {
        _preferences->setValue(limitKey(_accountId), mb);
        _preferences->sync();
        if (_preferences->status() != QSettings::NoError)
            throw ChatHistoryFailure(u"Preference write failed"_s);
    }
    _limitMb = mb;
    co_await _persist(_messages);
}

// The worker gets its own copies of the maps, the folder and the budget, so it does not touch the
// store, which may be destroyed while the files are being written.
QCoro::Task<> ChatHistory::_persist(QMap<QString, QJsonObject> candidates,
                                    QMap<QString, QByteArray> newPhotos) {
    QPointer<ChatHistory> self(this);
    QFuture<PersistOutcome> writing =
        QtConcurrent::run(&persistOnDisk, _directory, candidates, newPhotos, limitBytes());
    PersistOutcome outcome = co_await writing;
    if (!self)
        co_return;
    if (!outcome.failure.isEmpty())
        throw ChatHistoryFailure(outcome.failure);
    // Must run before _messages is replaced, since it compares the old messages with the kept
    // ones. A new message that did not fit was not in _messages, so its id is not recorded here.
    for (auto it = _messages.constBegin(); it != _messages.constEnd(); ++it)
        if (!outcome.kept.contains(it.key()))
            _deletedIds.insert(it.key());
    _messages = std::move(outcome.kept);
    _sorted = std::move(outcome.sorted);
    _usedBytes = outcome.usedBytes;
}

// _closing is set before the first wait, so no new work is accepted and `changed` is no longer
// emitted, while work already queued can finish. A second call finds _closeDone and waits for the
// first to end.
QCoro::Task<> ChatHistory::close() {
    QPointer<ChatHistory> self(this);
    if (_closeDone) {
        const Latch done = *_closeDone;
        co_await done.wait();
        co_return;
    }
    const Latch done;
    _closeDone = done;
    _closing = true;
    co_await ready();
    if (self) {
        const Latch queued = _queue.mark();
        co_await queued.wait();
    }
    if (self)
        _closed = true;
    // Released through the local copy, so other callers of close() wake even if the store was
    // destroyed during the waits.
    done.release();
}

} // namespace ostrel
