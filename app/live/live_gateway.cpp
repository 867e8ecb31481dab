#include "app/live/live_gateway.h"

#include "app/core/logging.h"

#include <QPromise>
#include <QRegularExpression>
#include <QWebSocket>
#include <qcorofuture.h>

namespace ostrel {

namespace {
const QString kInterruptedText = QStringLiteral("Transmission interrupted—release PTT and try again.");

QCoro::Task<> done() {
    co_return;
}

template <typename T> T *orNull(std::unique_ptr<T> &slot, std::unique_ptr<T> fallback) {
    if (!slot)
        slot = std::move(fallback);
    return slot.get();
}
} // namespace

LiveGateway::LiveGateway(std::optional<AuthenticatedAccount> account, LiveGatewayCallbacks callbacks,
                         const ServiceHost &serviceHost, LiveGatewayServices services, Clock &clock,
                         QObject *parent)
    : QObject(parent), _clock(clock), _callbacks(std::move(callbacks)), _services(std::move(services)),
      _gatewayUrl(serviceHost.gatewayUrl()), _sslConfiguration(serviceHost.sslConfiguration()),
      _account(std::move(account)) {
    _notificationKinds = {QStringLiteral("chat"), QStringLiteral("ptt_start"), QStringLiteral("ptt_queue"),
                          QStringLiteral("error")};
    _notificationOutputs = _notificationKinds;

    _platform = orNull<LivePlatformService>(_services.platform, std::make_unique<NullPlatformService>());
    _avatarCache = orNull<LiveAvatarCache>(_services.avatarCache, std::make_unique<NullAvatarCache>());
    _vox = orNull<LiveVoxMonitor>(_services.vox, std::make_unique<NullVoxMonitor>());
    _identification =
        orNull<LiveIdentification>(_services.identification, std::make_unique<NullIdentification>());

    const auto makeTimer = [this](bool singleShot) {
        ClockTimer *timer = _clock.createTimer(this);
        timer->setSingleShot(singleShot);
        return timer;
    };
    _reconnectTimer = makeTimer(true);
    _watchdogTimer = makeTimer(false);
    _pingTimer = makeTimer(false);
    _authenticationTimer = makeTimer(true);
    _channelJoinTimer = makeTimer(true);
    _pttCountdownTimer = makeTimer(false);
    _pttTimeoutTimer = makeTimer(true);
    _pttKeepaliveTimer = makeTimer(false);
    _pttResponseTimer = makeTimer(true);
    _receiveTimer = makeTimer(true);
    _txLevelTimer = makeTimer(true);
    _voxAttackTimer = makeTimer(true);
    _voxReleaseTimer = makeTimer(true);
    _imageCacheSaveTimer = makeTimer(true);

    QObject::connect(_reconnectTimer, &ClockTimer::timeout, this, &LiveGateway::reconnect);
    QObject::connect(_watchdogTimer, &ClockTimer::timeout, this, &LiveGateway::_onWatchdogTick);
    QObject::connect(_pingTimer, &ClockTimer::timeout, this, &LiveGateway::_onPingTick);
    QObject::connect(_authenticationTimer, &ClockTimer::timeout, this,
                     &LiveGateway::_onAuthenticationTimeout);
    QObject::connect(_channelJoinTimer, &ClockTimer::timeout, this, &LiveGateway::_clearPendingChannelJoin);
    QObject::connect(_pttTimeoutTimer, &ClockTimer::timeout, this, &LiveGateway::_onPttLimitReached);
    QObject::connect(_pttCountdownTimer, &ClockTimer::timeout, this, &LiveGateway::_onPttCountdownTick);
    QObject::connect(_imageCacheSaveTimer, &ClockTimer::timeout, this, &LiveGateway::_saveImageCache);

    if (_account)
        _adoptAccount(*_account);

    LivePlatformCallbacks platformCallbacks;
    platformCallbacks.radioDisconnected = [self = QPointer<LiveGateway>(this)] {
        if (!self)
            return;
        self->_radioKeyedOnReceive = false;
        self->_update(self->_snapshot.copyWith(
            {.error = QStringLiteral("Radio interface disconnected. Radio PTT was released.")}));
        if (self->_callbacks.onRadioAudioDisconnected)
            self->_callbacks.onRadioAudioDisconnected();
    };
    platformCallbacks.captureStopped = [self = QPointer<LiveGateway>(this)] {
        if (!self)
            return;
        self->_vox->failed();
        self->_warnPttFailure();
        self->stopPtt();
        self->_update(self->_snapshot.copyWith(
            {.error =
                 QStringLiteral("Microphone capture stopped. Check the audio device and try PTT again.")}));
    };
    platformCallbacks.microphoneFrame = [self = QPointer<LiveGateway>(this)](const QByteArray &frame) {
        if (self)
            self->_handleMicrophoneFrame(frame);
    };
    _platform->initialize(platformCallbacks);
    _initializeVoice();

    _identification->setBusyListener([self = QPointer<LiveGateway>(this)](bool busy) {
        if (self && self->_voiceHistory)
            self->_voiceHistory->setIdentificationBusy(busy);
    });
    if (_voiceHistory)
        _voiceHistory->setIdentificationBusy(false);

    _watchdogTimer->start(15'000);
}

LiveGateway::~LiveGateway() {
    // Late socket events must not reach a half-destroyed gateway.
    for (const auto &link : std::as_const(_subscription))
        QObject::disconnect(link);
}

void LiveGateway::_adoptAccount(const AuthenticatedAccount &account) {
    _accountStorage = _services.accountStorage ? _services.accountStorage(account) : nullptr;
    if (!_accountStorage)
        _accountStorage = std::make_unique<NullAccountStorage>();
    _storage = _accountStorage.get();
    const auto onPlayback = [self = QPointer<LiveGateway>(this)](bool playing) {
        if (!self || !playing)
            return;
        self->_platform->stopPlayback();
    };
    _voiceHistory =
        _services.voiceHistory ? _services.voiceHistory(account.accountId(), onPlayback) : nullptr;
    _chatHistory = _services.chatHistory ? _services.chatHistory(account.accountId()) : nullptr;
    _loadImageCache();
    _loadSavedChannel();
}

LiveSnapshot LiveGateway::_freshSnapshot() const {
    return LiveSnapshot().copyWith(
        {.status = LiveStatus::connecting, .channels = _cachedChannels(), .avatars = _cachedAvatars()});
}

void LiveGateway::_update(LiveSnapshot next) {
    const LiveSnapshot before = _snapshot;

    if (next.transmitting() && !before.transmitting()) {
        next = next.copyWith({.pttRemainingSeconds = _pttTimeoutSeconds, .pttTimedOut = false});
        _pttTimeoutTimer->stop();
        _pttCountdownTimer->stop();
        _pttTimeoutTimer->start(_pttTimeoutSeconds * 1000);
        _pttCountdownTimer->start(1000);
    } else if (!next.transmitting()) {
        _pttTimeoutTimer->stop();
        _pttCountdownTimer->stop();
        next = next.copyWith({.pttRemainingSeconds = 0});
    }

    static const QRegularExpression listenOnlySuffix(QStringLiteral("-(L|R)$"),
                                                     QRegularExpression::CaseInsensitiveOption);
    next = next.copyWith({.listenOnly = listenOnlySuffix.match(next.activeStation()).hasMatch() &&
                                        _listenOnlyStations.contains(next.activeStation().toUpper())});

    if (before.transmitting() && next.status() != LiveStatus::connected && !_manualDisconnect) {
        _interruptTransmission();
        _pttTimeoutTimer->stop();
        _pttCountdownTimer->stop();
        next = next.copyWith({.transmitting = false,
                              .pttRemainingSeconds = 0,
                              .queued = false,
                              .txLevel = 0.0,
                              .error = kInterruptedText});
    }

    if (_voiceHistory) {
        const bool transmitting = next.transmitting();
        VoiceHistorySync sync;
        sync.active = next.status() == LiveStatus::connected && next.pendingChannelId().isEmpty() &&
                      (transmitting || next.receiving());
        sync.station = transmitting ? next.activeStation() : next.receivingStation();
        sync.channelId = next.channelId();
        sync.displayName = transmitting ? QString() : next.receivingDisplayName();
        sync.pressActive = transmitting || next.queued() || _pttHeld;
        sync.transmitting = transmitting;
        sync.receiving = next.receiving();
        sync.requestId = transmitting ? _pttRequestId.value_or(QString()) : QString();
        _voiceHistory->synchronize(sync);
    }

    // The previous publication may have been replaced while the interruption was handled.
    const LiveSnapshot &current = _snapshot;
    if (next.channelId() != current.channelId() || next.pendingChannelId() != current.pendingChannelId() ||
        next.receivingStation() != current.receivingStation())
        ++_receiveEpoch;

    const bool becameConnected =
        next.status() == LiveStatus::connected && current.status() != LiveStatus::connected;
    const bool receivingEnded = current.receiving() && !next.receiving();
    const bool receivingChanged = current.receiving() != next.receiving();
    _snapshot = next;
    const quint64 publication = ++_publication;

    const bool voxTrigger = _receiveTrigger == QLatin1String("vox");
    if (becameConnected && !_disposed && !_accountClosed && !_manualDisconnect &&
        (voxTrigger || _voxPreviewActive))
        _vox->enable();

    _sendRequestedPtt();

    if (receivingEnded && voxTrigger)
        _voxAntiTripUntil = _clock.monotonicMs() + _voxAntiTripMs;
    if (next.receiving() && voxTrigger) {
        _voxAttackTimer->stop();
        _voxReleaseTimer->stop();
    }

    if (_radioKeyedOnReceive && receivingChanged && !_identification->isOnAir())
        _platform->setRadioRts(next.receiving());

    _handOverOverlayState(next);

    // A nested publication (from a step above) is newer: never hand out an older one after it.
    if (publication == _publication && _callbacks.onSnapshot)
        _callbacks.onSnapshot(_snapshot);
}

void LiveGateway::_handOverOverlayState(const LiveSnapshot &snapshot) {
    QString state;
    if (_pttHeld && _overlayPttRequestId && _overlayPttRequestId == _pttRequestId &&
        !snapshot.transmitting() && !snapshot.queued())
        state = QStringLiteral("requesting");
    else if (snapshot.transmitting())
        state = QStringLiteral("transmitting");
    else if (snapshot.queued())
        state = QStringLiteral("queued");
    else if (snapshot.receiving())
        state = QStringLiteral("receiving");
    else
        state = QStringLiteral("idle");
    QString text;
    if (snapshot.transmitting() || snapshot.queued())
        text = snapshot.activeStation();
    else if (snapshot.receiving())
        text = snapshot.receivingStation();
    else
        text = snapshot.channelName();
    if (state == _overlayState && text == _overlayText)
        return;
    _overlayState = state;
    _overlayText = text;
    _platform->showOverlayState(state, text);
}

void LiveGateway::_onPttLimitReached() {
    if (!_snapshot.transmitting())
        return;
    stopPtt();
    _update(_snapshot.copyWith({.pttTimedOut = true}));
}

void LiveGateway::_onPttCountdownTick() {
    if (!_snapshot.transmitting()) {
        _pttCountdownTimer->stop();
        return;
    }
    const int remaining = _snapshot.pttRemainingSeconds() - 1;
    if (remaining > 0)
        _update(_snapshot.copyWith({.pttRemainingSeconds = remaining}));
}

void LiveGateway::_bumpChannelStaffRevision() {
    if (_disposed)
        return;
    Q_EMIT channelStaffRevisionChanged(++_channelStaffRevision);
}

void LiveGateway::_bumpChannelLinkRevision() {
    if (_disposed)
        return;
    Q_EMIT channelLinkRevisionChanged(++_channelLinkRevision);
}

void LiveGateway::_fail(const QString &message, bool connectionLoss) {
    const QString lower = message.toLower();
    if (connectionLoss || _connecting || lower.contains(QLatin1String("reconnect")) ||
        lower.contains(QLatin1String("trying again")))
        _notifyConnectionLoss();
    else
        _notify(QStringLiteral("error"));
    _channelJoinTimer->stop();
    _update(
        _snapshot.copyWith({.status = LiveStatus::error, .pendingChannelId = QString(), .error = message}));
}

void LiveGateway::_notifyConnectionLoss() {
    if (_outageNotified || _manualDisconnect)
        return;
    _outageNotified = true;
    if (!_snapshot.transmitting())
        _notify(QStringLiteral("error"));
}

void LiveGateway::_notify(const QString &kind) {
    if (_notificationKinds.contains(kind))
        previewNotification(kind);
}

void LiveGateway::previewNotification(const QString &kind) {
    const bool withSound = _notificationOutputs.contains(kind) && _presenceStatus != QLatin1String("busy");
    _platform->playAlert(kind, withSound);
}

void LiveGateway::setNotificationLevel(double level) {
    _platform->setNotificationLevel(level);
}

void LiveGateway::configureNotifications(const QSet<QString> &kinds) {
    _notificationKinds = kinds;
}

void LiveGateway::configureNotificationOutputs(const QSet<QString> &kinds) {
    _notificationOutputs = kinds;
}

QCoro::Task<> LiveGateway::_closeAccountStores() {
    // Each store is closed exactly where it is; a missing one counts as closed.
    QCoro::Task<> storage = _accountStorage ? _accountStorage->close() : done();
    QCoro::Task<> voice = _voiceHistory ? _voiceHistory->close() : done();
    QCoro::Task<> chat = _chatHistory ? _chatHistory->close() : done();
    std::exception_ptr failure;
    for (QCoro::Task<> *task : {&storage, &voice, &chat}) {
        try {
            co_await *task;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

namespace {
QCoro::Task<> settle(QCoro::Task<> work, std::shared_ptr<QPromise<void>> promise) {
    try {
        co_await work;
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}
} // namespace

QFuture<void> LiveGateway::stopAccountPersistence() {
    _vox->disable();
    _accountClosed = true;
    _imageCacheSaveTimer->stop();
    _imageCache.clear();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    settle(_closeAccountStores(), promise);
    return future;
}

QFuture<void> LiveGateway::dispose() {
    if (_disposing)
        return *_disposing;
    _vox->dispose();
    _identification->dispose();
    _disposed = true;
    _transmitQuality.dispose();
    QFuture<void> persistence = stopAccountPersistence();
    _reconnectTimer->stop();
    _watchdogTimer->stop();
    _imageCacheSaveTimer->stop();

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _disposing = promise->future();
    const auto teardown = [](QPointer<LiveGateway> self, QFuture<void> persistence) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await self->disconnect();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            co_await persistence;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (self) {
            if (self->_opusWorker)
                co_await self->_opusWorker->close();
            if (self)
                self->_platform->dispose();
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    settle(teardown(this, persistence), promise);
    return *_disposing;
}

} // namespace ostrel
