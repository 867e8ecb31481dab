/*
 * Answers named voice-history calls inside the application: it reports the base folder, drives a
 * clip player, builds one WAV export at a time and copies a finished file to a place the user
 * picks. call() dispatches on the method name and turns failures into error results. An export
 * runs as start, any number of writes, then finish or cancel, with the open file in _exportFile as
 * the only state between those calls. Saving the finished file is a separate step that works from
 * a path and does not touch _exportFile.
 */
#include "app/history/desktop_history_channel.h"

#include "app/core/clock.h"
#include "app/core/latch.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/desktop_clip_audio.h"
#include "app/voice/wav_header.h"
#include "bridge/voice_history_channel.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

using bridge::MethodResult;
using bridge::VoiceHistoryError;
using bridge::VoiceHistoryKey;
using bridge::VoiceHistoryMethod;

namespace {

// Has three outcomes: a missing or null key gives the fallback, a finite integer or double gives
// its value, and anything else gives nothing. A numeric string such as "1.5" or a NaN therefore
// counts as invalid, and callers reject it instead of using the fallback.
std::optional<double> numberArgument(const QVariantMap &arguments, const QString &key, double fallback) {
    const QVariant value = arguments.value(key);
    if (!value.isValid() || value.isNull())
        return fallback;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: {
        const double number = value.toDouble();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// A host that is absent or already destroyed looks the same as a user who cancelled the dialog: no
// path.
QCoro::Task<std::optional<QString>> savePathFrom(QPointer<DesktopAudio> audio, QString name) {
    if (!audio)
        co_return std::nullopt;
    co_return co_await audio->saveAudioFile(name);
}

// Copies `source` over `target`; the reason when it failed, else empty. Written
// beside the target and moved over it, so a failed copy leaves whatever file
// the user chose to replace untouched.
QString copyToSaved(QString source, QString target) {
    QFile input(source);
    QSaveFile output(target);
    if (!input.open(QIODevice::ReadOnly))
        return input.errorString();
    if (!output.open(QIODevice::WriteOnly))
        return output.errorString();
    // Copies in chunks of 1 MiB so that memory use does not grow with the length of the recording.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = input.read(buffer.data(), buffer.size());
        if (read < 0)
            return input.errorString();
        if (read == 0)
            break;
        // Returning before commit() makes QSaveFile drop its temporary file, so the target keeps
        // its old content.
        if (output.write(buffer.constData(), read) != read)
            return output.errorString();
    }
    if (!output.commit())
        return output.errorString();
    return QString();
}

MethodResult invalid(const QString &what) {
    return MethodResult::error(VoiceHistoryError::invalidArguments(), what);
}

MethodResult playbackFailed(const QString &message) {
    return MethodResult::error(VoiceHistoryError::playbackFailed(), message);
}

QString exportFailedText() {
    return QObject::tr("The export file could not be written.");
}

} // namespace

// Fills each missing part of the environment with a default. The clock has to be settled before
// the player is built, because the player receives it by reference.
DesktopHistoryChannel::DesktopHistoryChannel(Environment environment, QObject *parent)
    : QObject(parent), _environment(std::move(environment)) {
    if (!_environment.clock)
        _environment.clock = &Clock::system();
    if (!_environment.baseDirectory)
        _environment.baseDirectory = [] { return defaultBaseDirectory(); };
    if (!_environment.chooseSavePath) {
        // Holds the audio host weakly, since the host is not owned and may be gone by the time a
        // save path is asked for.
        _environment.chooseSavePath = [audio = QPointer<DesktopAudio>(_environment.audio)](QString name) {
            return savePathFrom(audio, std::move(name));
        };
    }
    _player = std::make_unique<DesktopClipPlayer>(_environment.audio, *_environment.clock);
}

DesktopHistoryChannel::~DesktopHistoryChannel() {
    _exportCancel();
}

QString DesktopHistoryChannel::unavailableText() {
    return u"Windows application data is unavailable."_s;
}

std::optional<QString> DesktopHistoryChannel::defaultBaseDirectory() {
#ifdef Q_OS_WIN
    const QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        return std::nullopt;
    return QDir::fromNativeSeparators(base) + u"/Ostrel/voice-history"_s;
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    return base + u"/Ostrel/voice-history"_s;
#endif
}

// Arguments are normally a map, but exportWrite carries raw bytes, so it is given the untouched
// variant instead of the map made here.
QCoro::Task<MethodResult> DesktopHistoryChannel::call(QString method, QVariant arguments) {
    QPointer<DesktopHistoryChannel> self(this);
    const QVariantMap map = arguments.toMap();
    if (method == VoiceHistoryMethod::directory()) {
        const std::optional<QString> base = _environment.baseDirectory();
        if (!base)
            co_return MethodResult::error(VoiceHistoryError::unavailable(), unavailableText());
        co_return MethodResult::success(*base);
    }
    if (method == VoiceHistoryMethod::play())
        co_return co_await _play(map);
    if (method == VoiceHistoryMethod::position())
        co_return co_await _position();
    if (method == VoiceHistoryMethod::stop()) {
        co_await _player->stop();
        co_return MethodResult::success();
    }
    if (method == VoiceHistoryMethod::seek())
        co_return co_await _seek(map);
    if (method == VoiceHistoryMethod::speed()) {
        // The fallback of 0 makes a missing speed fail the check below; only "play" treats a
        // missing speed as normal speed.
        const std::optional<double> speed = numberArgument(map, VoiceHistoryKey::speed(), 0);
        if (!speed || *speed <= 0)
            co_return invalid(DesktopClipPlayer::invalidSpeedText());
        _player->setSpeed(*speed);
        co_return MethodResult::success();
    }
    if (method == VoiceHistoryMethod::exportStart())
        co_return _exportStart(map);
    if (method == VoiceHistoryMethod::exportWrite())
        co_return _exportWrite(arguments);
    if (method == VoiceHistoryMethod::exportFinish())
        co_return _exportFinish();
    if (method == VoiceHistoryMethod::exportCancel()) {
        _exportCancel();
        co_return MethodResult::success();
    }
    if (method == VoiceHistoryMethod::exportFile())
        co_return co_await _export(map);
    co_return MethodResult::notImplemented();
}

QCoro::Task<MethodResult> DesktopHistoryChannel::_play(QVariantMap arguments) {
    const QString path = arguments.value(VoiceHistoryKey::path()).toString();
    const std::optional<double> position = numberArgument(arguments, VoiceHistoryKey::positionMs(), 0);
    const std::optional<double> speed = numberArgument(arguments, VoiceHistoryKey::speed(), 1);
    if (path.isEmpty() || !position || !speed)
        co_return invalid(tr("The recording to play is not valid."));
    DesktopClipPlayer::Source source;
    source.path = path;
    // A negative start is moved to the beginning here, whereas _seek() rejects a negative
    // position.
    source.positionMs = int(std::max(0.0, *position));
    source.speed = *speed;
    try {
        co_await _player->start(source);
    } catch (const ClipPlayerError &error) {
        co_return playbackFailed(error.message());
    }
    co_return MethodResult::success();
}

QCoro::Task<MethodResult> DesktopHistoryChannel::_position() {
    // A player error takes precedence over the state, so a caller that polls the position also
    // learns that playback broke.
    if (!_player->error().isEmpty())
        co_return playbackFailed(_player->error());
    QVariantMap position;
    position.insert(VoiceHistoryKey::positionMs(), _player->positionMs());
    position.insert(VoiceHistoryKey::playing(), _player->playing());
    position.insert(VoiceHistoryKey::completed(), _player->completed());
    co_return MethodResult::success(position);
}

QCoro::Task<MethodResult> DesktopHistoryChannel::_seek(QVariantMap arguments) {
    // The fallback of -1 turns a missing position into an invalid one instead of a jump to the
    // start.
    const std::optional<double> position = numberArgument(arguments, VoiceHistoryKey::positionMs(), -1);
    if (!position || *position < 0)
        co_return invalid(tr("The playback position is not valid."));
    co_await _player->seek(int(*position));
    if (!_player->error().isEmpty())
        co_return playbackFailed(_player->error());
    co_return MethodResult::success();
}

// Begins a new export and drops the handle of an unfinished one. The file opens with a header for
// zero bytes of data, which reserves the space that _exportFinish() overwrites once the real
// length is known.
MethodResult DesktopHistoryChannel::_exportStart(const QVariantMap &arguments) {
    _exportCancel();
    const QString path = arguments.value(VoiceHistoryKey::path()).toString();
    if (path.isEmpty())
        return invalid(exportFailedText());
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file->write(pcm16WavHeader(0)) != kWavHeaderBytes) {
        qCWarning(lcAudio) << "export file could not be started:" << file->errorString();
        return MethodResult::error(VoiceHistoryError::exportFailed(), exportFailedText());
    }
    _exportFile = std::move(file);
    return MethodResult::success();
}

// Appends raw PCM to the file opened by _exportStart(). A short write ends the export, so later
// writes and the finish fail until a new start.
MethodResult DesktopHistoryChannel::_exportWrite(const QVariant &arguments) {
    if (!_exportFile)
        return MethodResult::error(VoiceHistoryError::exportFailed(), exportFailedText());
    if (arguments.typeId() != QMetaType::QByteArray)
        return invalid(exportFailedText());
    const QByteArray pcm = arguments.toByteArray();
    if (_exportFile->write(pcm) != pcm.size()) {
        qCWarning(lcAudio) << "export file could not be written:" << _exportFile->errorString();
        _exportCancel();
        return MethodResult::error(VoiceHistoryError::exportFailed(), exportFailedText());
    }
    return MethodResult::success();
}

MethodResult DesktopHistoryChannel::_exportFinish() {
    if (!_exportFile)
        return MethodResult::error(VoiceHistoryError::exportFailed(), exportFailedText());
    // Taking the file out of the member first means that no export is open afterwards, whether
    // finishing works or not.
    std::unique_ptr<QFile> file = std::move(_exportFile);
    const qint64 length = file->size();
    // A WAV's sizes are 32-bit: longer data cannot be described by the header.
    const qint64 dataBytes = length - kWavHeaderBytes;
    // The RIFF size field counts the data plus 36 header bytes, so the data may be at most
    // 4294967295 - 36 = 4294967259 bytes. The checks run left to right: nothing is overwritten
    // unless the length fits and the buffered samples have been flushed.
    bool written = dataBytes >= 0 && dataBytes <= qint64(0xFFFFFFFFu) - 36 && file->flush() &&
                   file->seek(0) && file->write(pcm16WavHeader(dataBytes)) == kWavHeaderBytes &&
                   file->flush();
    file->close();
    if (!written || file->error() != QFileDevice::NoError) {
        qCWarning(lcAudio) << "export file could not be finished:" << file->errorString();
        return MethodResult::error(VoiceHistoryError::exportFailed(), exportFailedText());
    }
    return MethodResult::success();
}

// Closes the file but leaves it on disk; removing it is up to whoever chose the path. Does nothing
// when no export is open.
void DesktopHistoryChannel::_exportCancel() {
    if (_exportFile)
        _exportFile->close();
    _exportFile.reset();
}

// Success carries true when the file was saved and false when no path was chosen. The source is
// checked before the dialog opens, so the user is not asked where to put a file that does not
// exist.
QCoro::Task<MethodResult> DesktopHistoryChannel::_export(QVariantMap arguments) {
    QPointer<DesktopHistoryChannel> self(this);
    const QString source = arguments.value(VoiceHistoryKey::path()).toString();
    const QString name = arguments.value(VoiceHistoryKey::name()).toString();
    if (source.isEmpty() || !QFile::exists(source))
        co_return invalid(tr("The file to save does not exist."));
    std::optional<QString> target;
    try {
        target = co_await _environment.chooseSavePath(name);
    } catch (const DesktopAudioError &error) {
        co_return MethodResult::error(VoiceHistoryError::fileDialog(), error.message());
    }
    // The dialog can stay open for long, and this object may be destroyed meanwhile; nothing is
    // copied in that case.
    if (!self)
        co_return MethodResult::success(false);
    if (!target)
        co_return MethodResult::success(false);
    // Off the event loop: a long export is hundreds of megabytes.
    QFuture<QString> copying = QtConcurrent::run(&copyToSaved, source, *target);
    // The worker got its own copies of both paths, so the copy does not depend on this object
    // staying alive.
    const QString failure = co_await copying;
    if (!failure.isEmpty()) {
        qCWarning(lcAudio) << "export could not be saved:" << failure;
        co_return MethodResult::error(VoiceHistoryError::saveFailed(),
                                      tr("The recording could not be saved."));
    }
    co_return MethodResult::success(true);
}

} // namespace ostrel
