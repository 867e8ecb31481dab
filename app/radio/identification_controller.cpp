/*
 * Plays a station's identification, on the radio or the local speaker, through coroutines that
 * share one set of flags. A periodic tick follows the active station, notes channel activity and
 * starts a play when one is due; play() builds the samples, keys the radio if needed, plays
 * preamble and audio, then unkeys. _playToken decides ownership: a starting play and every
 * cancel() raise it, so a coroutine that resumes to a different number must leave the shared flags
 * alone. A resumed coroutine also checks a QPointer before touching members, since the controller
 * may be gone. attach() supplies the gateway callbacks; until then they are empty and count as
 * idle.
 */
#include "app/radio/identification_controller.h"

#include "app/core/callsign.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway.h"
#include "app/radio/identification_audio.h"
#include "app/radio/identification_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QtConcurrent>
#include <qcorofuture.h>

#include <algorithm>
#include <exception>

namespace ostrel {

using namespace Qt::StringLiterals;
namespace ids = identificationSettings;

namespace {

QString failureText(const std::exception &error) {
    // The two known error types carry their text as QString; anything else falls back to what(),
    // read as UTF-8.
    if (const auto *identification = dynamic_cast<const IdentificationError *>(&error))
        return identification->message();
    if (const auto *clip = dynamic_cast<const ClipPlayerError *>(&error))
        return clip->message();
    return QString::fromUtf8(error.what());
}

bool isConnected(const QVariantMap &state) {
    const QVariant value = state.value(u"connected"_s);
    // Only a real boolean true counts: a missing key, a number or the text "true" all mean not
    // connected.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

struct RecordingFile {
    QByteArray bytes;
    QString error;
};

// Off the screens' thread: a recording may be tens of megabytes.
RecordingFile readRecording(const QString &path) {
    QFile file(path);
    // Checked by path before opening, so an oversized file is never read. A missing file reports
    // size 0, passes here and fails at open().
    if (file.size() > IdentificationController::kMaxRecordingBytes)
        return {{}, IdentificationController::recordingTooLongText()};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QObject::tr("Choose a 16-bit PCM WAV recording.")};
    // Asks for one byte more than allowed, so a file that grew after the size check is told apart
    // from one exactly at the limit.
    RecordingFile read{file.read(IdentificationController::kMaxRecordingBytes + 1), {}};
    if (read.bytes.size() > IdentificationController::kMaxRecordingBytes)
        return {{}, IdentificationController::recordingTooLongText()};
    try {
        // Decoded only to validate. The original WAV bytes are what is returned, because play
        // decodes the stored recording again.
        decodeIdWav(read.bytes);
    } catch (const IdentificationError &error) {
        // The reason travels back as text in the result; chooseRecording throws it again on its
        // own thread.
        return {{}, error.message()};
    }
    return read;
}

} // namespace

IdentificationController *IdentificationController::of(const LiveGateway &gateway) {
    // Null when the gateway's identification service is some other type, so callers must check the
    // result.
    return dynamic_cast<IdentificationController *>(gateway.identification().service());
}

IdentificationController::IdentificationController(Environment environment, QObject *parent)
    : QObject(parent), _clock(environment.clock ? *environment.clock : Clock::system()),
      _store(environment.store), _player(std::move(environment.player)),
      _natural(std::move(environment.natural)), _chooseAudioFile(std::move(environment.chooseAudioFile)) {
    _tickTimer = _clock.createTimer(this);
    connect(_tickTimer, &ClockTimer::timeout, this, &IdentificationController::_tick);
    // The tick runs from construction on, before attach() may have been called, so every context
    // callback is tested before use.
    _tickTimer->start(kTickMs);
}

IdentificationController::~IdentificationController() {
    // Ends ownership for suspended coroutines but neither stops the player nor unkeys the radio;
    // dispose() does that through cancel().
    _disposed = true;
    _playToken++;
}

QString IdentificationController::invalidCallsignText() {
    return tr("Enter a valid identification callsign.");
}
QString IdentificationController::connectRadioText() {
    return tr("Connect and enable the radio gateway before playing test audio.");
}
QString IdentificationController::waitText() {
    return tr("Wait for the radio and channel to become idle.");
}
QString IdentificationController::radioGatewayDisconnectedText() {
    return tr("Radio gateway disconnected.");
}
QString IdentificationController::radioInterfaceDisconnectedText() {
    return tr("Radio interface disconnected.");
}
QString IdentificationController::announcementBusyText() {
    return tr("Channel announcement could not play while the radio was busy.");
}
QString IdentificationController::recordingTooLongText() {
    return tr("Use a WAV recording up to 60 seconds.");
}

void IdentificationController::attach(LiveIdentificationContext context) {
    _context = std::move(context);
    // The token is set before synchronizing, since a station change starts preparing a voice. It
    // is read from _context because the parameter has been moved from.
    if (_natural)
        _natural->setSessionToken(_context.sessionToken);
    _synchronizeNow();
}

bool IdentificationController::blocked() const {
    // Covers the hold-off after a play as well as the play itself; play() and cancel() set the
    // deadline.
    return _playing || _now() < _blockedUntil;
}

void IdentificationController::setBusyListener(std::function<void(bool)> listener) {
    _busyListener = std::move(listener);
}

bool IdentificationController::available() const {
    return isLinkOrRepeaterCallsign(_stationKey);
}

QString IdentificationController::output() const {
    return _radioTxEnabled() ? tr("Radio gateway") : tr("Local speaker");
}

qint64 IdentificationController::_intervalMs() const {
    // Minutes to milliseconds, multiplied in 64 bits: 10 becomes 600,000.
    return qint64(ids::integer(_settings, "interval"_L1)) * 60'000;
}

int IdentificationController::_holdOffMs() const {
    // The gateway's anti-trip time can lengthen the hold-off but not shorten it below the minimum.
    return std::max(kMinHoldOffMs, _context.antiTripMs ? _context.antiTripMs() : 0);
}

bool IdentificationController::_stationBusy() const {
    return _context.stationBusy && _context.stationBusy();
}

bool IdentificationController::_radioSignal() const {
    return _context.radioSignal && _context.radioSignal();
}

bool IdentificationController::_radioTxEnabled() const {
    return _context.radioTxEnabled && _context.radioTxEnabled();
}

bool IdentificationController::_waitBlocks(const QJsonObject &settings) const {
    // A busy station blocks in every case; a received signal blocks only when the "wait" setting
    // is on.
    return _stationBusy() || (ids::flag(settings, "wait"_L1) && _radioSignal());
}

void IdentificationController::_notify() {
    // Called on every notification, so the listener can receive the same value several times in a
    // row.
    if (_busyListener)
        _busyListener(_playing);
    Q_EMIT changed();
}

void IdentificationController::_tick() {
    if (_disposed)
        return;
    const QString active = _context.activeStation ? _context.activeStation().toUpper() : QString();
    // A station change ends this tick, because the due time and settings have just been replaced.
    if (active != _stationKey) {
        _synchronizeNow();
        return;
    }
    const bool traffic = _context.channelTraffic && _context.channelTraffic();
    // The radio signal is ignored while blocked, so our own transmission and its tail do not count
    // as activity. Channel traffic counts regardless.
    if (traffic || (!blocked() && _radioSignal()))
        _lastActivity = _now();
    if (_playing) {
        // A play gives way as soon as the station becomes busy, or when radio transmission is
        // switched off while this controller holds the key.
        if (_stationBusy() || (_radioKeyed && !_radioTxEnabled()))
            cancel();
        return;
    }
    if (!available() || _synchronizing)
        return;
    if (!ids::flag(_settings, "enabled"_L1) || _now() < _nextDue)
        return;
    if (_stationBusy())
        return;
    if (ids::flag(_settings, "wait"_L1) && _radioSignal())
        return;
    // With "idle" off, nothing plays unless there was activity since one interval before the due
    // time: due at minute 30 with a 10-minute interval, the last activity must be at minute 20 or
    // later. The due time stays put, so later activity lets an overdue identification play.
    if (!ids::flag(_settings, "idle"_L1) && _lastActivity < _nextDue - _intervalMs())
        return;
    runDetached(_playAutomatically(), "Automatic identification");
}

QCoro::Task<> IdentificationController::_playAutomatically() {
    try {
        QCoro::Task<> playing = play(false);
        co_await playing;
    } catch (const std::exception &) {
        // The status text already tells what went wrong.
    }
}

QCoro::Task<> IdentificationController::synchronize() {
    _synchronizeNow();
    QPointer<IdentificationController> self(this);
    // self is tested first on each round, because the controller can be destroyed during the
    // delay.
    while (self && _synchronizing)
        co_await delay(_clock, 10);
}

void IdentificationController::_synchronizeNow() {
    const QString key = _context.activeStation ? _context.activeStation().toUpper() : QString();
    if (_disposed || key == _stationKey || _synchronizing)
        return;
    // cancel() below notifies listeners, and one of them could call back into this method; the
    // flag turns such a call away until the new settings are in place.
    _synchronizing = true;
    // Must run before _stationKey changes, so that a play begun for the old station ends and does
    // not continue with the new station's settings.
    cancel();
    _stationKey = key;
    const QString stored = _store ? _store->value(ids::storeKey(key)).toString() : QString();
    _settings = ids::load(key, stored);
    _synchronizing = false;
    // A new station waits a full interval before its first automatic identification, and the old
    // station's activity is forgotten.
    _nextDue = _now() + _intervalMs();
    _lastActivity = 0;
    _notify();
    runDetached(prepareVoice(_settings), "Preparing the identification voice");
}

void IdentificationController::save(QJsonObject settings) {
    if (!validId(ids::text(settings, "callsign"_L1)))
        throw IdentificationError(invalidCallsignText());
    // The decoded audio is dropped; the call is here to throw on a bad recording. All checks come
    // before the first write, so a refused save leaves both the store and the settings in use
    // unchanged.
    if (ids::text(settings, "method"_L1) == "voice"_L1 && ids::text(settings, "source"_L1) == "recording"_L1)
        decodeIdWav(QByteArray::fromBase64(ids::text(settings, "recording"_L1).toLatin1()));
    if (_store)
        _store->setValue(ids::storeKey(_stationKey),
                         QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact)));
    // The store receives the object as passed, while the copy in use is the normalized one.
    _settings = ids::normalize(settings);
    _nextDue = _now() + _intervalMs();
    _status = tr("Identification settings saved.");
    _notify();
}

// Takes the settings by value, because _settings may be replaced while the coroutine is suspended.
QCoro::Task<> IdentificationController::prepareVoice(QJsonObject settings) {
    // Raised before the checks below, so that a call with nothing to prepare still keeps an
    // earlier preparation from overwriting the status.
    const int token = ++_prepareToken;
    const QString callsign = ids::text(settings, "callsign"_L1);
    if (ids::text(settings, "method"_L1) != "voice"_L1 || ids::text(settings, "source"_L1) != "natural"_L1 ||
        !validId(callsign) || !available() || !_natural)
        co_return;
    const QString station = _stationKey;
    _status = tr("Preparing voice automatically...");
    _notify();
    QPointer<IdentificationController> self(this);
    QString outcome = tr("Voice ready offline.");
    try {
        QCoro::Task<QByteArray> preparing =
            _natural->prepare(idBase(callsign), station, ids::text(settings, "voice"_L1));
        // Only the outcome matters here. The samples are dropped, and samples() asks for them
        // again when a play needs them.
        co_await preparing;
    } catch (const std::exception &error) {
        outcome = failureText(error);
    }
    // A result that arrives after a station change or a newer preparation is ignored, so its text
    // cannot replace a more recent status.
    if (!self || _disposed || token != _prepareToken || station != _stationKey)
        co_return;
    _status = outcome;
    _notify();
}

QCoro::Task<QByteArray> IdentificationController::samples(QJsonObject settings) {
    const QString callsign = ids::text(settings, "callsign"_L1);
    if (!validId(callsign))
        throw IdentificationError(invalidCallsignText());
    // Anything but "voice" is sent as Morse, which includes the -L or -R suffix and ignores the
    // "rate" setting.
    if (ids::text(settings, "method"_L1) != "voice"_L1)
        co_return cwIdPcm(idFull(callsign, _stationKey), ids::integer(settings, "speed"_L1),
                          ids::integer(settings, "tone"_L1));
    QByteArray pcm;
    if (ids::text(settings, "source"_L1) == "recording"_L1) {
        pcm = decodeIdWav(QByteArray::fromBase64(ids::text(settings, "recording"_L1).toLatin1()));
    } else {
        if (!_natural)
            throw IdentificationError(NaturalIdentificationAudio::notDeployedText());
        QCoro::Task<QByteArray> preparing =
            _natural->prepare(idBase(callsign), _stationKey, ids::text(settings, "voice"_L1));
        pcm = co_await preparing;
    }
    // Only locals are read after the wait above, so no check for a destroyed controller is needed.
    co_return applyIdRate(pcm, ids::number(settings, "rate"_L1));
}

QJsonObject IdentificationController::_testDefaults() const {
    // play() takes only the volume and the "wait" flag from these, as a test brings its own
    // samples.
    QJsonObject settings = ids::defaults(_stationKey);
    settings.insert(u"method"_s, u"voice"_s);
    settings.insert(u"rate"_s, 1.0);
    settings.insert(u"volume"_s, 100);
    return settings;
}

QCoro::Task<> IdentificationController::_setRadioPtt(bool active) {
    if (!_context.setRadioPtt) {
        // Keying without a radio interface is an error, but releasing without one has nothing to
        // do and succeeds.
        if (active)
            throw IdentificationError(radioInterfaceDisconnectedText());
        co_return;
    }
    QCoro::Task<QVariantMap> keying = _context.setRadioPtt(active);
    const QVariantMap state = co_await keying;
    // A host reply that does not confirm a connection fails the keying; the reply to a release is
    // not examined.
    if (active && !isConnected(state))
        throw IdentificationError(radioInterfaceDisconnectedText());
}

QCoro::Task<> IdentificationController::_releaseRadio() {
    try {
        // Failures are logged and not passed on, so a cleanup path can await this without losing
        // the error it is already handling.
        QCoro::Task<> releasing = _setRadioPtt(false);
        co_await releasing;
    } catch (const std::exception &error) {
        qCWarning(lcAudio) << "Releasing the radio after identification failed:" << error.what();
    }
}

QCoro::Task<> IdentificationController::playTest(QByteArray pcm) {
    QCoro::Task<> playing = play(false, std::nullopt, pcm, false);
    co_await playing;
}

QCoro::Task<> IdentificationController::play(bool preview, std::optional<QJsonObject> value,
                                             std::optional<QByteArray> testPcm, bool channelAnnouncement) {
    // A second play, or one without a suitable station, returns quietly and does not throw.
    // Supplied samples lift the station requirement.
    if (_disposed || _playing || (!testPcm && !available()))
        co_return;
    // Explicit settings win, then the saved ones; supplied samples without settings use the test
    // defaults.
    const QJsonObject settings = value ? *value : (!testPcm ? _settings : _testDefaults());
    const bool test = testPcm && !channelAnnouncement;
    if (test && isRadioGatewayIdentity(_stationKey) && !_radioTxEnabled())
        throw IdentificationError(connectRadioText());
    // Refused before the token and flags change, so there is nothing to clean up.
    if (_waitBlocks(settings))
        throw IdentificationError(waitText());

    QPointer<IdentificationController> self(this);
    const int token = ++_playToken;
    _playing = true;
    _notify();
    // The order matters: members may be read only once self is known to be alive.
    const auto stale = [&] { return !self || _disposed || token != _playToken; };
    const double volume = ids::number(settings, "volume"_L1) / 100.0;
    // Keyed by this play, and handed over as radioKeyed (whoever ends the play then releases it).
    bool keyedByThis = false;
    bool markedKeyed = false;
    QString failure;
    try {
        QByteArray pcm;
        if (testPcm) {
            pcm = *testPcm;
        } else {
            QCoro::Task<QByteArray> building = samples(settings);
            pcm = co_await building;
        }
        if (!stale()) {
            // Tests and channel announcements bring their own samples and get no "DE"; a preview
            // does get it.
            const QByteArray preamble = testPcm ? QByteArray() : idDePreamble();
            // Checked again because preparing a voice can take long enough for the channel to
            // become busy.
            if (_waitBlocks(settings))
                throw IdentificationError(waitText());
            // A preview stays local. Supplied samples go on the air only when the station is a
            // radio gateway identity.
            const bool radio =
                !preview && _radioTxEnabled() && (!testPcm || isRadioGatewayIdentity(_stationKey));
            if (radio) {
                keyedByThis = true;
                // Counts key requests still awaiting an answer. If this play is cancelled and a
                // newer one is keying, the older one sees a count above zero and does not unkey
                // the radio under it.
                ++_keysInFlight;
                std::exception_ptr keyFailure;
                try {
                    QCoro::Task<> keying = _setRadioPtt(true);
                    co_await keying;
                } catch (...) {
                    // Held back so that the count is lowered on success and on failure alike.
                    keyFailure = std::current_exception();
                }
                if (self)
                    --_keysInFlight;
                if (keyFailure)
                    std::rethrow_exception(keyFailure);
                if (!stale()) {
                    // From here on cancel() and pause() know that there is a key to release;
                    // before this point only the play itself does.
                    _radioKeyed = true;
                    markedKeyed = true;
                    // Gives the transmitter time to come up before the first sound.
                    co_await delay(_clock, kKeyUpMs);
                }
            }
            if (!stale()) {
                if (channelAnnouncement)
                    _status = tr("Playing channel announcement");
                else if (test)
                    _status = tr("Playing audio test");
                else if (preview)
                    _status = tr("Previewing locally…");
                else
                    _status = radio ? tr("Identifying over the radio…") : tr("Identifying on local speaker…");
                // Before the notice, so that listeners see Pause become possible.
                _audioActive = true;
                _notify();
                if (!preamble.isEmpty()) {
                    QCoro::Task<> preambling = _playAudio(token, preamble, volume);
                    co_await preambling;
                    // The station can become busy during the preamble; throwing here leads to the
                    // normal cleanup.
                    if (!stale() && _stationBusy())
                        throw IdentificationError(waitText());
                }
            }
            if (!stale()) {
                QCoro::Task<> playingId = _playAudio(token, pcm, volume);
                co_await playingId;
                // Only a completed real identification restarts the interval. A cancelled one
                // leaves the due time where it was.
                if (!stale() && !preview && !testPcm)
                    _nextDue = _now() + _intervalMs();
            }
        }
    } catch (const std::exception &error) {
        // Only the text is kept: co_await is not allowed inside a catch block, so the cleanup has
        // to follow after it.
        failure = failureText(error);
    }
    if (!self)
        co_return;
    if (token != _playToken || _disposed) {
        // A newer play or a cancel took over and cleans up, except a key that
        // was still on its way when it did. A newer play that holds the radio,
        // or is keying it, releases it itself.
        if (keyedByThis && !markedKeyed && !_radioKeyed && _keysInFlight == 0 && !_stationBusy()) {
            // Reached when cancel() ran while the key request was pending: it saw _radioKeyed
            // still false and released nothing, so the release falls to this play.
            QCoro::Task<> releasing = _releaseRadio();
            co_await releasing;
        }
        co_return;
    }
    if (!failure.isEmpty()) {
        _status = failure;
        // Puts off the next automatic attempt, so a lasting fault is not retried on every tick.
        _nextDue = _now() + kFailureDelayMs;
    }
    // Cleared before the wait below, so that a cancel() during it does not send a second release.
    _radioKeyed = false;
    if (keyedByThis && !_stationBusy()) {
        QCoro::Task<> releasing = _releaseRadio();
        co_await releasing;
        // A cancel meanwhile has ended this play; a newer one may be running.
        if (!self || token != _playToken)
            co_return;
    }
    // _playing stays true until the radio is released, which keeps another play from starting on a
    // key that is about to drop. The hold-off therefore counts from after the release.
    _playing = _audioActive = _playbackPaused = _keyedBeforePause = false;
    _blockedUntil = _now() + _holdOffMs();
    _notify();
    // Thrown last, when the flags are already reset, so a caller may start again at once.
    if (!failure.isEmpty())
        throw IdentificationError(failure);
}

QCoro::Task<> IdentificationController::_playAudio(int token, QByteArray pcm, double volume) {
    QPointer<IdentificationController> self(this);
    QCoro::Task<> starting = _player->start(pcm, kIdSampleRate, volume);
    co_await starting;
    if (!self)
        co_return;
    // A cancel during start() may have sent its stop before the audio began, so this late start is
    // stopped here.
    if (token != _playToken) {
        QCoro::Task<> stopping = _player->stop();
        co_await stopping;
        co_return;
    }
    // A paused player may report that it is not playing; the flag keeps the loop, and with it the
    // play, alive until it is resumed.
    while (self && token == _playToken && (_player->playing() || _playbackPaused))
        co_await delay(_clock, kPollMs);
    if (!self || token != _playToken)
        co_return;
    // Copied before the wait, after which no member is touched because the controller may be gone.
    const QString error = _player->error();
    QCoro::Task<> stopping = _player->stop();
    co_await stopping;
    if (!error.isEmpty())
        throw IdentificationError(error);
}

// Works as a toggle: one call pauses the audio and unkeys the radio, the next keys it again and
// resumes.
QCoro::Task<> IdentificationController::pause() {
    // A second press while the first is still pausing or resuming would act on a
    // half-changed state (the audio resumed into a radio the first press unkeys).
    if (!_playing || !_audioActive || _pauseInFlight)
        co_return;
    QPointer<IdentificationController> self(this);
    const int token = _playToken;
    _pauseInFlight = true;
    // Clears the flag on every way out, exceptions included, and skips it if the controller has
    // been destroyed.
    struct InFlight {
        QPointer<IdentificationController> owner;
        ~InFlight() {
            if (owner)
                owner->_pauseInFlight = false;
        }
    } inFlight{self};
    if (!_playbackPaused) {
        // Set before the player is asked to pause; otherwise the loop in _playAudio could see it
        // silent and finish the play.
        _playbackPaused = true;
        try {
            QCoro::Task<> pausing = _player->pause();
            co_await pausing;
        } catch (...) {
            if (self)
                _playbackPaused = false;
            throw;
        }
        if (!self || token != _playToken || !_playing)
            co_return;
        // Tells the resume whether to key again; a play on the local speaker resumes without
        // touching the radio.
        _keyedBeforePause = _radioKeyed;
        if (_radioKeyed) {
            // Cleared before the release, so neither the tick nor cancel() treats the radio as
            // still held.
            _radioKeyed = false;
            QCoro::Task<> releasing = _releaseRadio();
            co_await releasing;
            if (!self)
                co_return;
        }
        _status = tr("Identification paused.");
        _notify();
        co_return;
    }

    // Stricter than play(): a received signal blocks a resume whatever "wait" says. Being outside
    // the try, this refusal leaves the play paused.
    if (_stationBusy() || _radioSignal())
        throw IdentificationError(waitText());
    try {
        if (_keyedBeforePause) {
            if (!_radioTxEnabled())
                throw IdentificationError(radioGatewayDisconnectedText());
            try {
                QCoro::Task<> keying = _setRadioPtt(true);
                co_await keying;
            } catch (...) {
                // Detached because a catch block cannot co_await. The failed request may still
                // have reached the radio, hence the release.
                if (self)
                    runDetached(_releaseRadio(), "Releasing the radio after a failed resume");
                throw;
            }
            if (!self)
                co_return;
            // The play was cancelled while keying. cancel() found _radioKeyed false, so the key
            // just obtained must be released here.
            if (token != _playToken || !_playing) {
                QCoro::Task<> releasing = _releaseRadio();
                co_await releasing;
                co_return;
            }
            _radioKeyed = true;
            co_await delay(_clock, kKeyUpMs);
            if (!self || token != _playToken)
                co_return;
        }
        QCoro::Task<> resuming = _player->resume();
        co_await resuming;
        if (!self || token != _playToken)
            co_return;
        // Cleared only once the player runs again, for the sake of the loop in _playAudio.
        _playbackPaused = false;
        _status = tr("Identification resumed.");
        _notify();
    } catch (...) {
        // A failed resume ends the whole play, but only if it is still this one; a newer play is
        // left running.
        if (self && token == _playToken)
            cancel();
        throw;
    }
}

QCoro::Task<> IdentificationController::_stopPlayer() {
    try {
        QCoro::Task<> stopping = _player->stop();
        co_await stopping;
    } catch (const std::exception &) {
        // Without an audio channel there is nothing to stop.
    }
}

void IdentificationController::cancel() {
    _playbackPaused = _keyedBeforePause = _audioActive = false;
    // Makes every suspended play, poll loop and resume stale, so none of them writes the flags
    // reset here.
    _playToken++;
    // Both values are saved before the reset, because they decide which cleanup is started below.
    const bool wasPlaying = _playing;
    const bool wasKeyed = _radioKeyed;
    _playing = _radioKeyed = false;
    if (wasPlaying) {
        _blockedUntil = _now() + _holdOffMs();
        runDetached(_stopPlayer(), "Stopping identification audio");
    }
    // A paused play has already released its key, so nothing is sent for it.
    if (wasKeyed && !_stationBusy())
        runDetached(_releaseRadio(), "Releasing the radio after a cancelled identification");
    if (!_disposed)
        _notify();
}

QCoro::Task<> IdentificationController::announceChannel(QString channelName, bool connected,
                                                        std::function<bool()> stillCurrent) {
    if (_disposed)
        co_return;
    QPointer<IdentificationController> self(this);
    // A later announcement replaces this one at its next check.
    const int token = ++_announceToken;
    QCoro::Task<> synchronizing = synchronize();
    co_await synchronizing;
    const QString station = _stationKey;
    // Evaluated again after waits: the channel may have changed, a newer announcement may have
    // started, or the station may be another one.
    const auto current = [&] {
        return self && !_disposed && token == _announceToken && (!stillCurrent || stillCurrent()) &&
               station == _stationKey;
    };
    if (!current() || !available())
        co_return;
    const QString voice = ids::text(_settings, "voice"_L1);
    try {
        if (!_natural)
            throw IdentificationError(NaturalIdentificationAudio::notDeployedText());
        QCoro::Task<QByteArray> preparing = _natural->prepareChannel(station, voice, channelName, connected);
        const QByteArray audio = co_await preparing;
        if (!current())
            co_return;
        // The time limit starts once the audio is ready, so slow preparation does not use it up.
        const qint64 waitUntil = _now() + kAnnouncementWaitMs;
        // play() would return silently during another play, so the wait comes first. Here a
        // received signal holds the announcement back even with "wait" off.
        while (_playing || _stationBusy() || _radioSignal()) {
            if (_now() >= waitUntil)
                throw IdentificationError(announcementBusyText());
            co_await delay(_clock, 100);
            if (!current())
                co_return;
        }
        // A changed copy: the saved settings stay as they are, while their volume still applies to
        // the announcement.
        QJsonObject settings = _settings;
        settings.insert(u"method"_s, u"voice"_s);
        settings.insert(u"source"_s, u"natural"_s);
        QCoro::Task<> playing = play(false, settings, audio, true);
        co_await playing;
        // After a connect announcement the matching disconnect one is prepared ahead of time, in
        // the background.
        if (self && connected)
            runDetached(_prepareQuietly(station, voice, channelName, false),
                        "Preparing the channel's disconnect announcement");
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // Failures end as status text and are not passed on to the caller.
        _status = failureText(error);
        _notify();
    }
}

QCoro::Task<> IdentificationController::_prepareQuietly(QString station, QString voice, QString channelName,
                                                        bool connected) {
    // Works through its own guarded pointer, so it does not depend on the controller once it has
    // started.
    QPointer<NaturalIdentificationAudio> natural = _natural.get();
    if (!natural)
        co_return;
    try {
        QCoro::Task<QByteArray> preparing = natural->prepareChannel(station, voice, channelName, connected);
        co_await preparing;
    } catch (const std::exception &) {
        // Prepared again when it is needed.
    }
}

QCoro::Task<std::optional<QJsonObject>> IdentificationController::chooseRecording() {
    // An empty result means that there is no file chooser or nothing was chosen; an unusable file
    // throws instead.
    if (!_chooseAudioFile)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> choosing = _chooseAudioFile();
    const std::optional<QString> path = co_await choosing;
    if (!path || path->isEmpty())
        co_return std::nullopt;
    // The worker gets its own copy of the path and touches no member of the controller.
    QFuture<RecordingFile> reading = QtConcurrent::run(readRecording, *path);
    const RecordingFile file = co_await reading;
    if (!file.error.isEmpty())
        throw IdentificationError(file.error);
    static const QRegularExpression separator(u"[\\\\/]"_s);
    // Accepts both kinds of slash. Without a separator lastIndexOf gives -1, so the whole path is
    // kept as the name.
    const QString filename = path->mid(path->lastIndexOf(separator) + 1);
    // Nothing is saved here; the caller merges these two values into the settings it later passes
    // to save().
    co_return QJsonObject{{u"recording"_s, QString::fromLatin1(file.bytes.toBase64())},
                          {u"filename"_s, filename}};
}

void IdentificationController::dispose() {
    if (_disposed)
        return;
    // Set before cancel(), which then stops the audio and releases the radio without notifying
    // listeners. A second call does nothing.
    _disposed = true;
    _tickTimer->stop();
    cancel();
}

} // namespace ostrel
