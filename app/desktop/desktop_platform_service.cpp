/*
 * Forwards a gateway's platform calls to the shared audio, radio and alert clients. initialize
 * hands out the callbacks and keeps the binding number the audio client returns; capture, playback
 * and dispose compare it with the client's current number and do nothing once that has moved on.
 * Radio calls throw when there is no radio client. Audio and alert coroutines hold their client in
 * a local QPointer, and those that need members after a wait first check that this object still
 * exists. The notification level is read from the settings on first use, then kept in memory.
 */
#include "app/desktop/desktop_platform_service.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/voice/alert_wav.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/desktop_notification_audio.h"

#include <QSettings>

#include <cmath>
#include <exception>

namespace ostrel {

namespace {

// NaN and both infinities become 0, so an infinite level is silent rather than full; 1.4 becomes
// 1.
double clampNotificationLevel(double level) {
    return std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
}

} // namespace

// Only stores the clients. The audio and alert pointers turn null when their objects die, but the
// radio client and the settings are plain pointers and must outlive this object.
DesktopPlatformService::DesktopPlatformService(Dependencies dependencies, QObject *parent)
    : QObject(parent), _audio(dependencies.audio), _radio(dependencies.radio),
      _notifications(dependencies.notifications), _settings(dependencies.settings),
      _openUrl(std::move(dependencies.openUrl)) {}

DesktopPlatformService::~DesktopPlatformService() = default;

QString DesktopPlatformService::radioUnavailableText() {
    return tr("The serial radio interface is not available.");
}

// Marks the status messages that playAlert sets, so that a later success clears only those and not
// a message from elsewhere.
QString DesktopPlatformService::notificationFailurePrefix() {
    return QStringLiteral("Notification audio: ");
}

PlatformCapabilities DesktopPlatformService::desktopCapabilities() {
    // The values are positional and must follow the field order of PlatformCapabilities.
    return PlatformCapabilities{true, false, false, true};
}

PlatformCapabilities DesktopPlatformService::capabilities() const {
    return desktopCapabilities();
}

// Without a binding nothing is stale, so audio calls made before initialize still go through. With
// binding 3 kept and the client now at 4, or the client destroyed, this is true.
bool DesktopPlatformService::isStale() const {
    return _audioBinding && (!_audio || _audio->binding() != *_audioBinding);
}

// Throws rather than returning null. The callers are coroutines, so the error reaches whoever
// awaits the task, not the line that makes the call.
PlatformRadioClient &DesktopPlatformService::_requireRadio() const {
    if (!_radio)
        throw PlatformServiceError(QStringLiteral("radio_unavailable"), radioUnavailableText());
    return *_radio;
}

void DesktopPlatformService::initialize(const LivePlatformCallbacks &callbacks) {
    if (_radio)
        _radio->initialize(callbacks);
    // The returned number is what isStale compares later; without an audio client it stays unset,
    // and dispose then does nothing.
    if (_audio)
        _audioBinding = _audio->initialize(callbacks);
}

void DesktopPlatformService::dispose() {
    // Only the facade of the current gateway shuts the shared clients down.
    if (!_audioBinding || isStale())
        return;
    if (_radio)
        _radio->shutdown();
    // dispose cannot wait, so the audio client closes in a detached task. It gets the binding to
    // tell it whose session is ending.
    if (_audio)
        runDetached(_audio->dispose(*_audioBinding), "Closing the audio client");
}

QCoro::Task<bool> DesktopPlatformService::startCapture() {
    // A missing or stale client reads as a capture that did not start, not as an error.
    if (isStale() || !_audio)
        co_return false;
    QPointer<DesktopAudio> audio = _audio;
    const bool started = co_await audio->startCapture();
    co_return started;
}

QCoro::Task<> DesktopPlatformService::stopCapture() {
    if (isStale() || !_audio)
        co_return;
    QPointer<DesktopAudio> audio = _audio;
    co_await audio->stopCapture();
}

// The samples are taken by value, so the coroutine owns them and can move them on to the client.
QCoro::Task<> DesktopPlatformService::queuePcm(int sequence, QByteArray pcm) {
    if (isStale() || !_audio)
        co_return;
    QPointer<DesktopAudio> audio = _audio;
    co_await audio->queuePcm(sequence, std::move(pcm));
}

QCoro::Task<> DesktopPlatformService::resetPlaybackBuffer() {
    if (isStale() || !_audio)
        co_return;
    QPointer<DesktopAudio> audio = _audio;
    co_await audio->resetPlayback();
}

QCoro::Task<> DesktopPlatformService::stopPlayback() {
    if (isStale() || !_audio)
        co_return;
    QPointer<DesktopAudio> audio = _audio;
    co_await audio->stopPlayback();
}

QCoro::Task<bool> DesktopPlatformService::requestPermission() {
    if (isStale() || !_audio)
        co_return false;
    QPointer<DesktopAudio> audio = _audio;
    const bool granted = co_await audio->requestPermission();
    co_return granted;
}

QCoro::Task<QVariantMap> DesktopPlatformService::audioDiagnostics() {
    // No stale check here: the diagnostics come from the client whichever gateway it now serves.
    if (!_audio)
        co_return QVariantMap();
    QPointer<DesktopAudio> audio = _audio;
    const QVariantMap diagnostics = co_await audio->diagnostics();
    co_return diagnostics;
}

double DesktopPlatformService::_loadNotificationLevel() {
    if (_levelLoaded)
        return _notificationLevel;
    // Set before reading, so the settings are tried once even when they hold nothing usable.
    _levelLoaded = true;
    if (_settings) {
        bool ok = false;
        const double stored = _settings->value(kNotificationLevelKey).toDouble(&ok);
        // A missing, non-numeric or non-finite entry keeps the default of 0.7; a stored 1.4 gives
        // 1.
        if (ok && std::isfinite(stored))
            _notificationLevel = std::clamp(stored, 0.0, 1.0);
    }
    return _notificationLevel;
}

QCoro::Task<QVariantMap> DesktopPlatformService::getAudioLevels() {
    QPointer<DesktopPlatformService> self(this);
    QVariantMap levels;
    if (_audio) {
        QPointer<DesktopAudio> audio = _audio;
        levels = co_await audio->getLevels();
        // The notification level is a member, so once this object is gone only the audio client's
        // own levels can be returned.
        if (!self)
            co_return levels;
    }
    levels.insert(QStringLiteral("notification"), _loadNotificationLevel());
    co_return levels;
}

QCoro::Task<> DesktopPlatformService::setAudioLevels(double microphone, double speaker) {
    if (!_audio)
        co_return;
    QPointer<DesktopAudio> audio = _audio;
    co_await audio->setLevels(microphone, speaker);
}

// The level is kept in memory even without settings; it then lasts as long as this object.
void DesktopPlatformService::setNotificationLevel(double level) {
    // A level set now wins over one still to be loaded.
    _levelLoaded = true;
    _notificationLevel = clampNotificationLevel(level);
    if (_settings)
        _settings->setValue(kNotificationLevelKey, _notificationLevel);
}

QCoro::Task<> DesktopPlatformService::playAlert(QString kind, bool withSound) {
    QPointer<DesktopPlatformService> self(this);
    // Read before the wait, so a level changed during playback counts from the next alert on.
    const double level = _loadNotificationLevel();
    QPointer<DesktopNotificationAudio> player = _notifications;
    if (!player)
        co_return;

    QString failure;
    bool failed = false;
    // Both handlers only note the failure. The members are touched after the try block, once self
    // is known to be alive.
    QCoro::Task<> playing = player->play(kind, withSound, level);
    try {
        co_await std::move(playing);
    } catch (const NotificationAudioError &error) {
        failure = error.message();
        failed = true;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
        failed = true;
    }
    if (!self || !_audio)
        co_return;
    if (failed) {
        qCWarning(lcAudio) << "alert" << kind << "failed:" << failure;
        _audio->setStatusMessage(notificationFailurePrefix() + failure);
        co_return;
    }
    // Clears an earlier alert failure only when this alert could be heard: a silent one or level 0
    // proves nothing about the output. The prefix is trimmed so that a message without its
    // trailing space still matches.
    if (withSound && level > 0 && _audio->statusMessage().startsWith(notificationFailurePrefix().trimmed()))
        _audio->setStatusMessage(QString());
}

QCoro::Task<QVariantMap> DesktopPlatformService::setRadioRts(bool active) {
    PlatformRadioClient &radio = _requireRadio();
    // GCC 12 mishandles temporaries inside co_await expressions: the task is named first.
    QCoro::Task<QVariantMap> keying = radio.setPtt(active);
    const QVariantMap state = co_await keying;
    co_return state;
}

QCoro::Task<> DesktopPlatformService::setCosMonitoring(bool enabled) {
    PlatformRadioClient &radio = _requireRadio();
    QCoro::Task<> arming = radio.setCosMonitoring(enabled);
    co_await arming;
}

// An empty device id is passed on as it is; the choice is left to the radio client.
QCoro::Task<QVariantMap> DesktopPlatformService::connectUsbRadio(std::optional<int> deviceId) {
    PlatformRadioClient &radio = _requireRadio();
    QCoro::Task<QVariantMap> connecting = radio.connect(deviceId);
    const QVariantMap state = co_await connecting;
    co_return state;
}

QCoro::Task<QVariantList> DesktopPlatformService::listUsbSerialDevices() {
    PlatformRadioClient &radio = _requireRadio();
    QCoro::Task<QVariantList> listing = radio.refresh();
    const QVariantList ports = co_await listing;
    co_return ports;
}

QCoro::Task<QVariantMap> DesktopPlatformService::getUsbRadioState() {
    PlatformRadioClient &radio = _requireRadio();
    QCoro::Task<QVariantMap> reading = radio.getState();
    const QVariantMap state = co_await reading;
    co_return state;
}

// Completes at once, as do the next three, so awaiting callers simply carry on.
QCoro::Task<> DesktopPlatformService::connectionLive() {
    co_return;
}

QCoro::Task<> DesktopPlatformService::connectionEnded() {
    co_return;
}

QCoro::Task<> DesktopPlatformService::keepAppAlive() {
    co_return;
}

QCoro::Task<> DesktopPlatformService::hideSystemOverlay() {
    co_return;
}

void DesktopPlatformService::showOverlayState(const QString &, const QString &) {}

void DesktopPlatformService::setOverlayPttBehavior(const QString &behavior) {
    // Any other word is ignored and the previous behaviour stays.
    if (behavior == QLatin1String("hold") || behavior == QLatin1String("toggle"))
        _overlayPttBehavior = behavior;
}

void DesktopPlatformService::openSystemOverlay() {}

QCoro::Task<QString> DesktopPlatformService::getClientInstanceId() {
    co_return QString();
}

QCoro::Task<bool> DesktopPlatformService::openExternalWebUrl(QString url) {
    // Trimmed first because strict parsing does not forgive stray blanks. A "file" or "mailto"
    // address fails the scheme test below, and a web address without a host is refused too.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // Only web pages: a link must never start another kind of handler.
    const bool webPage = parsed.isValid() && !parsed.host().isEmpty() &&
                         (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (!webPage || !_openUrl)
        co_return false;
    co_return _openUrl(parsed);
}

} // namespace ostrel
