/*
 * Wires the live gateway together, publishes its state changes and shuts it down. The constructor
 * fills absent services with null versions, connects the parts and gives the platform callbacks
 * that lead back into the gateway. A new state goes through _update(), which adjusts the proposed
 * snapshot, syncs the voice history, stores the result, then drives VOX, radio keying and the
 * overlay before telling the listener. Those steps can publish again from inside, so a counter
 * decides which call reports. dispose() stops new work, disconnects and waits for the account
 * stores.
 */
#include "app/live/live_gateway.h"
#include "app/live/live_gateway_voice_host.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <QPromise>
#include <QWebSocket>
#include <qcorofuture.h>

namespace ostrel {

namespace {
QCoro::Task<> keyRadio(LivePlatformService *platform, bool active) {
    // GCC 12 mishandles temporaries inside co_await expressions: the task is named first.
    QCoro::Task<QVariantMap> keying = platform->setRadioRts(active);
    co_await keying;
}

// The success flag is dropped, so a capture that does not start goes unreported here; an exception
// still reaches the caller.
QCoro::Task<> enableVox(LiveVoxMonitor *vox) {
    QCoro::Task<bool> enabling = vox->enable();
    co_await enabling;
}

// The slot keeps ownership and the returned pointer is borrowed from it. The fallback is built by
// the caller in either case and is discarded when the slot is already filled.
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
      _session(std::move(account)), _requests(clock) {
    _connection = new LiveConnection(_clock, serviceHost.gatewayUrl(), serviceHost.sslConfiguration(), this);
    _channelJoin = new LiveChannelJoin(_clock, this);
    _images = new LiveImageCache(
        _clock,
        [this](const LiveImageCacheEntries &entries) {
            // A failed save only costs the next session its head start.
            const auto save = [](LiveAccountStorage *storage,
                                 LiveImageCacheEntries entries) -> QCoro::Task<> {
                // Storage and entries come in as parameters because those live in the coroutine
                // frame; captures would die with the local lambda while the save is still running.
                co_await storage->saveImageCache(std::move(entries));
            };
            if (LiveAccountStorage *storage = _session.storage())
                runDetached(save(storage, entries), "Saving the image cache");
        },
        this);

    // From here on _platform, _avatarCache and _vox are non-null, so the rest of the gateway calls
    // them without checks. They point into _services, which must keep its slots filled.
    _platform = orNull<LivePlatformService>(_services.platform, std::make_unique<NullPlatformService>());
    _avatarCache = orNull<LiveAvatarCache>(_services.avatarCache, std::make_unique<NullAvatarCache>());
    // Must be read before the next line, which fills an empty slot and would make this true in
    // every case.
    _voxProvided = _services.vox != nullptr;
    _vox = orNull<LiveVoxMonitor>(_services.vox, std::make_unique<NullVoxMonitor>());
    _identification = std::make_unique<LiveIdentificationHooks>(std::move(_services.identification));
    _createVoiceParts();

    _connectParts();

    if (_session.account())
        _adoptAccount(*_session.account());

    LivePlatformCallbacks platformCallbacks;
    // The callbacks hold a QPointer instead of a plain this, so one that fires after the gateway
    // is gone does nothing.
    platformCallbacks.radioDisconnected = [self = QPointer<LiveGateway>(this)] {
        if (self)
            self->_handleRadioDisconnected();
    };
    platformCallbacks.radioCosChanged = [self = QPointer<LiveGateway>(this)](bool active) {
        if (self)
            self->_handleRadioCos(active);
    };
    platformCallbacks.captureStopped = [self = QPointer<LiveGateway>(this)] {
        if (!self)
            return;
        self->_vox->failed();
        self->_floor->warnPttFailure();
        self->stopPtt();
        // Reads _snapshot only after stopPtt(), so the error is added to the state that the
        // release left behind and does not undo it.
        self->_update(self->_snapshot.copyWith(
            {.error =
                 QStringLiteral("Microphone capture stopped. Check the audio device and try PTT again.")}));
    };
    platformCallbacks.microphoneFrame = [self = QPointer<LiveGateway>(this)](const QByteArray &frame) {
        if (self)
            self->_handleMicrophoneFrame(frame);
    };
    _platform->initialize(platformCallbacks);
    _vox->setCaptureRestoredListener([self = QPointer<LiveGateway>(this)] {
        if (self)
            self->_voxCaptureRestored();
    });
    _initializeVoice();

    _identification->attach(_identificationContext());
    _identification->setBusyListener([self = QPointer<LiveGateway>(this)](bool busy) {
        if (self && self->_session.voiceHistory())
            self->_session.voiceHistory()->setIdentificationBusy(busy);
    });
    // A history opened by _adoptAccount() above existed before the busy listener did, so it gets
    // its starting value here.
    if (LiveVoiceHistory *history = _session.voiceHistory())
        history->setIdentificationBusy(false);

    _connection->startWatchdog();
}

// Defaulted here because destroying the VoiceHost pointer needs the complete type, which the
// header only declares. Destruction does not call dispose().
LiveGateway::~LiveGateway() = default;

LiveIdentificationContext LiveGateway::_identificationContext() {
    // Identification lives inside the gateway, so the callbacks never outlive it.
    LiveIdentificationContext context;
    context.activeStation = [this] { return _snapshot.activeStation(); };
    context.channelTraffic = [this] {
        return _snapshot.receiving() || _snapshot.transmitting() || _snapshot.queued();
    };
    // Wider than channelTraffic: a held press, a press requested by the trigger and a recording
    // being played also count. The history is looked up on each call, since stores can open or
    // close after the context is built.
    context.stationBusy = [this] {
        const LiveVoiceHistory *history = _session.voiceHistory();
        return _snapshot.receiving() || _snapshot.transmitting() || _snapshot.queued() || _floor->pttHeld() ||
               _floor->triggerPttRequested() || (history && history->isPlaybackActive());
    };
    // Either source is enough, and a level equal to the threshold counts. With activation at -40
    // dB, -40 and -35 are a signal while -45 is one only if COS is active.
    context.radioSignal = [this] {
        return _trigger->radioCosActive() || _snapshot.voxLevelDb() >= _voxDetector->settings().activationDb;
    };
    context.radioTxEnabled = [this] { return _trigger->radioKeyedOnReceive(); };
    context.setRadioPtt = [this](bool active) { return _platform->setRadioRts(active); };
    context.antiTripMs = [this] { return _voxDetector->settings().antiTripMs; };
    // An adopted account's token takes precedence; the session's own token serves only while there
    // is no account.
    context.sessionToken = [this] {
        return _session.account() ? _session.account()->sessionToken() : _session.sessionToken();
    };
    return context;
}

void LiveGateway::_adoptAccount(const AuthenticatedAccount &account) {
    // Only the start of a recording matters: it silences live audio so the two do not overlap. The
    // end of playback is ignored.
    const auto onPlayback = [self = QPointer<LiveGateway>(this)](bool playing) {
        if (!self || !playing)
            return;
        runDetached(self->_platform->stopPlayback(), "Stopping live playback for a recording");
    };
    _session.openStores(account, _services, onPlayback);
    runDetached(_loadImageCache(), "Loading the image cache");
    runDetached(_loadSavedChannel(), "Loading the saved channel");
}

// Everything but the cached channels and avatars falls back to its default, so state from an
// earlier connection does not carry over.
LiveSnapshot LiveGateway::_freshSnapshot() const {
    return LiveSnapshot().copyWith({.status = LiveStatus::connecting,
                                    .channels = _images->cachedChannels(),
                                    .avatars = _images->cachedAvatars()});
}

void LiveGateway::_update(LiveSnapshot next) {
    // A copy, because the steps below can publish again and replace _snapshot while this call
    // still needs the old state.
    const LiveSnapshot before = _snapshot;

    next = _floor->applyTransmitLimit(before, std::move(next));

    // Worked out anew for each publication, so a listenOnly value set by the caller is
    // overwritten.
    next = next.copyWith({.listenOnly = _presence.isListenOnly(next.activeStation())});

    // Covers a connection lost while talking; a manual disconnect is left out.
    if (before.transmitting() && next.status() != LiveStatus::connected && !_connection->manualDisconnect())
        next = _floor->interruptForConnectionLoss(std::move(next));

    if (LiveVoiceHistory *history = _session.voiceHistory()) {
        const bool transmitting = next.transmitting();
        VoiceHistorySync sync;
        // A pending channel change makes the history inactive even while audio flows, so voice is
        // not filed under a channel being left.
        sync.active = next.status() == LiveStatus::connected && next.pendingChannelId().isEmpty() &&
                      (transmitting || next.receiving());
        // Transmitting wins when both flags are set: the station is then our own and the display
        // name stays empty.
        sync.station = transmitting ? next.activeStation() : next.receivingStation();
        sync.channelId = next.channelId();
        sync.displayName = transmitting ? QString() : next.receivingDisplayName();
        sync.pressActive = transmitting || next.queued() || _floor->pttHeld();
        sync.transmitting = transmitting;
        sync.receiving = next.receiving();
        sync.requestId = transmitting ? _floor->pttRequestId().value_or(QString()) : QString();
        history->synchronize(sync);
    }

    // The previous publication may have been replaced while the interruption was handled.
    const LiveSnapshot &current = _snapshot;
    _receive->followSnapshot(current, next);

    // current refers to _snapshot itself, so the transitions must be taken before the assignment
    // below; afterwards old and new would be equal.
    const bool becameConnected =
        next.status() == LiveStatus::connected && current.status() != LiveStatus::connected;
    const bool wasReceiving = current.receiving();
    _snapshot = next;
    // If this call gets 7 and a step below publishes 8, the nested call reports 8 and this one
    // finds 7 != 8 and stays silent.
    const quint64 publication = ++_publication;

    // Runs only on the change to connected, so later updates on the same connection do not start
    // capture again.
    if (becameConnected && _session.isOpen() && !_connection->manualDisconnect() &&
        _trigger->captureNeededByVox())
        runDetached(enableVox(_vox), "Starting VOX capture");

    _floor->sendRequestedPtt();
    _voxDetector->followReception(wasReceiving, next.receiving());
    // No value means the radio is left as it is; true keys it and false releases it.
    if (const std::optional<bool> key =
            _trigger->radioKeyFor(wasReceiving, next.receiving(), _identification->isOnAir()))
        runDetached(keyRadio(_platform, *key), "Keying the radio");

    _handOverOverlayState(next);

    // A nested publication (from a step above) is newer: never hand out an older one after it.
    if (publication == _publication && _callbacks.onSnapshot)
        _callbacks.onSnapshot(_snapshot);
}

void LiveGateway::_handOverOverlayState(const LiveSnapshot &snapshot) {
    QString state;
    // Checked first, so an overlay press shows as requesting even if the snapshot also says
    // receiving.
    if (_floor->overlayRequesting(snapshot))
        state = QStringLiteral("requesting");
    else if (snapshot.transmitting())
        state = QStringLiteral("transmitting");
    else if (snapshot.queued())
        state = QStringLiteral("queued");
    else if (snapshot.receiving())
        state = QStringLiteral("receiving");
    else
        state = QStringLiteral("idle");
    // Chosen from the snapshot flags and not from the state above, so "requesting" can appear with
    // the channel name or the receiving station.
    QString text;
    if (snapshot.transmitting() || snapshot.queued())
        text = snapshot.activeStation();
    else if (snapshot.receiving())
        text = snapshot.receivingStation();
    else
        text = snapshot.channelName();
    // Snapshots are published far more often than these two values change, so an equal pair is not
    // sent to the platform again.
    if (state == _overlayState && text == _overlayText)
        return;
    _overlayState = state;
    _overlayText = text;
    _platform->showOverlayState(state, text);
}

void LiveGateway::_bumpChannelStaffRevision() {
    if (_session.disposed())
        return;
    Q_EMIT channelStaffRevisionChanged(++_channelStaffRevision);
}

void LiveGateway::_bumpChannelLinkRevision() {
    if (_session.disposed())
        return;
    Q_EMIT channelLinkRevisionChanged(++_channelLinkRevision);
}

// The wording of the message matters: text such as "Trying again in 5 s" is handled as a
// connection loss even when the flag is false. Rewording a message can therefore change which
// alert rule applies.
void LiveGateway::_fail(const QString &message, bool connectionLoss) {
    const QString lower = message.toLower();
    if (connectionLoss || _connection->connecting() || lower.contains(QLatin1String("reconnect")) ||
        lower.contains(QLatin1String("trying again")))
        _notifyConnectionLoss();
    else
        _notify(QStringLiteral("error"));
    _channelJoin->stopJoinTimer();
    _update(
        _snapshot.copyWith({.status = LiveStatus::error, .pendingChannelId = QString(), .error = message}));
}

void LiveGateway::_notifyConnectionLoss() {
    if (!_connection->takeOutageNotice())
        return;
    // _fail() calls this before it publishes the error, so the snapshot still tells whether the
    // station was talking when the connection failed. In that case no alert is played here.
    if (!_snapshot.transmitting())
        _notify(QStringLiteral("error"));
}

void LiveGateway::_notify(const QString &kind) {
    if (_presence.announces(kind))
        previewNotification(kind);
}

void LiveGateway::previewNotification(const QString &kind) {
    runDetached(_platform->playAlert(kind, _presence.withSound(kind)), "Playing an alert");
}

void LiveGateway::setNotificationLevel(double level) {
    _platform->setNotificationLevel(level);
}

void LiveGateway::configureNotifications(const QSet<QString> &kinds) {
    _presence.configureNotifications(kinds);
}

void LiveGateway::configureNotificationOutputs(const QSet<QString> &kinds) {
    _presence.configureNotificationOutputs(kinds);
}

namespace {
// Bridges a coroutine to a QFuture. Callers drop the returned task: the coroutine has already
// started and its frame keeps the promise alive. The future finishes on both paths and carries the
// exception if there was one.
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
    _session.markAccountClosed();
    // Closed before the stores, because the cache's save callback writes through the session's
    // storage.
    _images->close();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    settle(_session.closeStores(), promise);
    return future;
}

QFuture<void> LiveGateway::dispose() {
    if (_session.disposing())
        return *_session.disposing();
    _vox->dispose();
    _identification->dispose();
    _session.markDisposed();
    _transmitQuality.dispose();
    // Store closing starts now and runs alongside the disconnect; teardown only waits for its
    // result.
    QFuture<void> persistence = stopAccountPersistence();
    // Reconnecting and the watchdog stop before the disconnect, so neither can bring the
    // connection back during teardown.
    _connection->cancelReconnect();
    _connection->stopWatchdog();

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Stored before teardown starts, so a dispose() call made while it runs gets this same future.
    _session.setDisposing(promise->future());
    const auto teardown = [](QPointer<LiveGateway> self, QFuture<void> persistence) -> QCoro::Task<> {
        // A failed disconnect must not skip the remaining steps, so the first exception is kept
        // and rethrown at the end, where settle() puts it into the future. A later store failure
        // is dropped if one is already held.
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
        // The gateway may have been destroyed while the stores were closing, so the pointer is
        // tested again.
        if (self) {
            if (self->_opusWorker)
                co_await self->_opusWorker->close();
            // Closing the codec is another suspension, hence a second test before the platform is
            // touched.
            if (self)
                self->_platform->dispose();
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    settle(teardown(this, persistence), promise);
    return *_session.disposing();
}

} // namespace ostrel
