/*
 * Runs the voice test by loading a recording, handing it to station identification and announcing
 * state changes through changed(). Starting, stopping and destruction raise _token, so a play()
 * that resumes with an older token leaves the newer state alone. _currentVoice marks the row in
 * use, _loading covers the wait for the recording, and _testStarted tells whether there is a test
 * of ours to cancel. Because the object can be destroyed during a wait, coroutines check a
 * QPointer before touching members again.
 */
#include "app/voice/audio_test_controller.h"

#include "app/core/callsign.h"

#include <QPointer>

#include <exception>

namespace ostrel {

namespace {

QString failureText(const std::exception &error) {
    return QString::fromUtf8(error.what());
}

} // namespace

AudioTestController::AudioTestController(AudioTestIdentification *identification,
                                         TestAudioLoader loadTestAudio, QObject *parent)
    : QObject(parent), _identification(identification), _loadTestAudio(std::move(loadTestAudio)) {}

AudioTestController::~AudioTestController() {
    // Closing the dialog ends its test; the waiting play must not report back to us.
    ++_token;
    // Cancels just our own test; identification may be busy with something else.
    if (_testStarted)
        _identification->cancel();
}

QList<AudioTestController::Voice> AudioTestController::voices() {
    return {{QStringLiteral("john"), tr("Young Man")}, {QStringLiteral("jane"), tr("Young Lady")}};
}

QString AudioTestController::testAssetPath(const QString &voice) {
    return QStringLiteral("assets/identification/audio-test-") + voice + QStringLiteral(".wav");
}

QString AudioTestController::title() {
    return tr("Choose a voice");
}

QString AudioTestController::radioNoticeText() {
    return tr("This test will transmit over your connected radio.");
}

QString AudioTestController::waitForIdentificationText() {
    return tr("Wait for identification to finish.");
}

QCoro::Task<> AudioTestController::open() {
    QPointer<AudioTestController> self(this);
    co_await _identification->synchronize();
    if (!self)
        co_return;
    // This key is the baseline that identificationChanged() compares with once _open is set.
    _stationKey = _identification->stationKey();
    _open = true;
    Q_EMIT changed();
}

QString AudioTestController::radioNotice() const {
    return isLinkOrRepeaterCallsign(_identification->stationKey().trimmed()) ? radioNoticeText() : QString();
}

QString AudioTestController::playTooltip(const QString &voice) const {
    const bool playing =
        _currentVoice == voice && _identification->isPlaying() && !_identification->isPlaybackPaused();
    return playing ? tr("Pause") : tr("Play");
}

bool AudioTestController::isLoading(const QString &voice) const {
    return _loading && _currentVoice == voice;
}

// Loading disables play on all rows. After that, a test whose audio has not begun disables just
// its own row, so it cannot be paused before there is sound.
bool AudioTestController::isPlayEnabled(const QString &voice) const {
    const bool starting =
        _currentVoice == voice && _identification->isPlaying() && !_identification->isAudioActive();
    return !_loading && !starting;
}

bool AudioTestController::isStopEnabled(const QString &voice) const {
    // The empty check keeps an empty voice id from matching the idle state.
    return !_currentVoice.isEmpty() && _currentVoice == voice;
}

QCoro::Task<> AudioTestController::play(QString voice) {
    QPointer<AudioTestController> self(this);
    if (_currentVoice == voice && _testStarted && _identification->isPlaying()) {
        // The same voice again: pause or resume it.
        QString failure;
        QCoro::Task<> toggling = _identification->pause();
        try {
            co_await std::move(toggling);
        } catch (const std::exception &error) {
            failure = failureText(error);
        }
        if (self && !failure.isEmpty()) {
            _error = failure;
            Q_EMIT changed();
        }
        co_return;
    }

    // Must run before the fields are set, since stop() clears them and cancels a test of another
    // voice.
    stop();
    const int token = ++_token;
    _currentVoice = voice;
    _loading = true;
    _error.clear();
    Q_EMIT changed();

    QByteArray pcm;
    QString failure;
    // A copy: the loader must outlive this wait even if we do not.
    const TestAudioLoader loader = _loadTestAudio;
    QCoro::Task<QByteArray> loading = loader(voice);
    try {
        pcm = co_await std::move(loading);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // A stop or a newer play took over during loading; its fields must not be overwritten.
    if (!self || token != _token)
        co_return;
    // Checked after loading because an identification may have begun meanwhile. The test then
    // gives way instead of interrupting it.
    if (failure.isEmpty() && _identification->isPlaying())
        failure = waitForIdentificationText();
    if (!failure.isEmpty()) {
        _finish(token, failure);
        co_return;
    }

    _loading = false;
    // Set before playTest() is called, so that a stop() from here on also cancels the playback.
    _testStarted = true;
    Q_EMIT changed();
    QCoro::Task<> testing = _identification->playTest(pcm);
    try {
        co_await std::move(testing);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!self || token != _token)
        co_return;
    _finish(token, failure);
}

// An empty failure leaves _error as it is; play() cleared it at the start.
void AudioTestController::_finish(int token, const QString &failure) {
    if (token != _token)
        return;
    _testStarted = false;
    _loading = false;
    _currentVoice.clear();
    if (!failure.isEmpty())
        _error = failure;
    Q_EMIT changed();
}

void AudioTestController::stop() {
    ++_token;
    // The old state is copied and cleared before cancel(), so code that cancel() runs
    // synchronously finds the controller idle. The copies then decide whether to cancel and
    // whether to signal.
    const bool started = _testStarted;
    const bool active = started || _loading || !_currentVoice.isEmpty();
    _testStarted = false;
    _loading = false;
    _currentVoice.clear();
    if (started)
        _identification->cancel();
    if (active)
        Q_EMIT changed();
}

void AudioTestController::identificationChanged() {
    const QString key = _identification->stationKey();
    // Before the dialog has opened, a different key is just stored.
    if (_open && key != _stationKey)
        stop();
    _stationKey = key;
    Q_EMIT changed();
}

} // namespace ostrel
