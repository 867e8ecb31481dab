/*
 * Assembles the services a LiveGateway runs with, and adapts AccountScopedStorage to the interface
 * the gateway expects. Some services are built at once, others are stored as functions that build
 * one per account when called. What gets built depends on the environment: a preference store
 * brings account storage, a platform brings the capture monitor, and audio brings voice history
 * and identification. The order matters, since parts of the environment are moved out along the
 * way.
 */
#include "app/screens/live_services_factory.h"

#include "app/history/chat_history.h"
#include "app/history/desktop_history_channel.h"
#include "app/history/voice_history.h"
#include "app/radio/identification_controller.h"
#include "app/radio/vox_capture_monitor.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/live_opus_codec.h"

namespace ostrel {

// Takes sole ownership; the methods below dereference the storage without a check, so it must not
// be null.
LiveScopedStorageAdapter::LiveScopedStorageAdapter(std::unique_ptr<AccountScopedStorage> storage)
    : _storage(std::move(storage)) {}

// The storage answers this read directly, so the coroutine only wraps the value in a task.
QCoro::Task<QString> LiveScopedStorageAdapter::loadLastChannel() {
    co_return _storage->loadLastChannel();
}

// Hands back the storage's own task, so its result reaches the caller with no extra coroutine in
// between.
QCoro::Task<bool> LiveScopedStorageAdapter::saveLastChannel(QString channelId) {
    return _storage->saveLastChannel(channelId);
}

QCoro::Task<LiveImageCacheEntries> LiveScopedStorageAdapter::loadImageCache() {
    co_return _storage->loadImageCache();
}

QCoro::Task<bool> LiveScopedStorageAdapter::saveImageCache(LiveImageCacheEntries entries) {
    // Encoded now, so later changes to the gateway's cache cannot reach this write.
    return _storage->saveImageCache(entries);
}

QCoro::Task<QString> LiveScopedStorageAdapter::getClientInstanceId() {
    return _storage->getClientInstanceId();
}

QCoro::Task<> LiveScopedStorageAdapter::close() {
    return _storage->close();
}

LiveGatewayServices createDefaultLiveGatewayServices(LiveServicesEnvironment environment) {
    LiveGatewayServices services;
    // The gateway keeps the platform in its services, which outlive the account
    // storage it creates; the storage may therefore ask the platform directly.
    LivePlatformService *platform = environment.platform.get();
    // The plain pointer had to be taken before this move, which leaves environment.platform null.
    services.platform = std::move(environment.platform);
    // A copy, because the original is moved into the account storage function below. Later code
    // must use services.preferences.
    services.preferences = environment.preferenceStore;
    services.opusWorker = [] { return LiveOpusWorkerCodec::start(Clock::system()); };
    if (environment.preferenceStore) {
        services.accountStorage = [preferenceStore = std::move(environment.preferenceStore),
                                   writeString = std::move(environment.writeString),
                                   platform](const AuthenticatedAccount &account) {
            // The store provider and writer are copied for each account, so the function can be
            // called again for the next one. The instance id source starts empty and is set only
            // when there is a platform.
            AccountScopedStorage::Environment storageEnvironment{preferenceStore, writeString, {}};
            if (platform)
                storageEnvironment.clientInstanceId = [platform] { return platform->getClientInstanceId(); };
            auto storage = std::make_unique<AccountScopedStorage>(account, std::move(storageEnvironment));
            return std::unique_ptr<LiveAccountStorage>(
                std::make_unique<LiveScopedStorageAdapter>(std::move(storage)));
        };
    }
    if (environment.audio) {
        // The clock is settled once, when the services are made, while the store is asked for each
        // time a history is created. With no provider the history gets a null store.
        services.voiceHistory = [preferenceStore = services.preferences, audio = environment.audio,
                                 clock = environment.clock ? environment.clock : &Clock::system()](
                                    const QString &accountId, std::function<void(bool)> onReviewing) {
            DesktopHistoryChannel::Environment channel;
            channel.audio = audio;
            channel.clock = clock;
            VoiceHistory::Environment history;
            history.accountId = accountId;
            history.onReviewing = std::move(onReviewing);
            history.preferences = preferenceStore ? preferenceStore() : nullptr;
            history.clock = clock;
            history.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
            return std::unique_ptr<LiveVoiceHistory>(std::make_unique<VoiceHistory>(std::move(history)));
        };
    }
    // Needs no audio client, so it is set up in every case; its channel is given a clock and
    // nothing else.
    services.chatHistory = [preferenceStore = services.preferences,
                            clock = environment.clock ? environment.clock
                                                      : &Clock::system()](const QString &accountId) {
        DesktopHistoryChannel::Environment channel;
        channel.clock = clock;
        ChatHistory::Environment history;
        history.accountId = accountId;
        history.preferences = preferenceStore ? preferenceStore() : nullptr;
        history.channel = std::make_unique<DesktopHistoryChannel>(std::move(channel));
        return std::unique_ptr<LiveChatHistory>(std::make_unique<ChatHistory>(std::move(history)));
    };
    services.avatarCache = std::make_unique<LiveAvatarWireCacheAdapter>();
    // Without a platform there is nothing to capture from, and services.vox stays empty.
    if (platform) {
        // Declared after the platform, so it goes before it.
        VoxCaptureMonitor::Capture capture{[platform] { return platform->startCapture(); },
                                           [platform] { return platform->stopCapture(); }};
        services.vox = std::make_unique<VoxCaptureMonitor>(
            std::move(capture), environment.clock ? *environment.clock : Clock::system());
    }
    if (environment.audio) {
        Clock *clock = environment.clock ? environment.clock : &Clock::system();
        IdentificationController::Environment identification;
        identification.clock = clock;
        // Unlike the histories, identification asks for the store right now, so the provider must
        // already be able to answer when this function runs.
        identification.store = services.preferences ? services.preferences() : nullptr;
        identification.player = std::make_unique<ClipIdentificationPlayer>(environment.audio, *clock);
        identification.chooseAudioFile = [audio = environment.audio] { return audio->chooseAudioFile(); };
        // The natural voice needs a host to talk to. It shares the store and clock chosen above,
        // so it has to be built before identification is moved into its controller.
        if (environment.serviceHost) {
            NaturalIdentificationAudio::Environment natural;
            natural.apiRoot = environment.serviceHost->apiRoot();
            natural.sslConfiguration = environment.serviceHost->sslConfiguration();
            natural.store = identification.store;
            natural.clock = clock;
            identification.natural = std::make_unique<NaturalIdentificationAudio>(std::move(natural));
        }
        services.identification = std::make_unique<IdentificationController>(std::move(identification));
    }
    return services;
}

} // namespace ostrel
