#pragma once

#include "app/live/account_storage.h"
#include "app/live/avatar_wire_cache.h"
#include "app/live/live_gateway_services.h"
#include "app/live/service_host.h"

#include <memory>

namespace ostrel {

class Clock;
class DesktopAudio;

// The gateway's view of one account's AccountScopedStorage.
class LiveScopedStorageAdapter final : public LiveAccountStorage {
public:
    explicit LiveScopedStorageAdapter(std::unique_ptr<AccountScopedStorage> storage);

    AccountScopedStorage &storage() { return *_storage; }

    QCoro::Task<QString> loadLastChannel() override;
    QCoro::Task<bool> saveLastChannel(QString channelId) override;
    QCoro::Task<LiveImageCacheEntries> loadImageCache() override;
    QCoro::Task<bool> saveImageCache(LiveImageCacheEntries entries) override;
    QCoro::Task<QString> getClientInstanceId() override;
    QCoro::Task<> close() override;

private:
    std::unique_ptr<AccountScopedStorage> _storage;
};

// The gateway's view of the avatar wire cache.
class LiveAvatarWireCacheAdapter final : public LiveAvatarCache {
public:
    const AvatarWireCache &cache() const { return _cache; }

    QJsonValue decode(const QJsonValue &value) override { return _cache.decode(value); }
    QStringList reconnectHashes() override { return _cache.reconnectHashes(); }
    void clear() override { _cache.clear(); }

private:
    AvatarWireCache _cache;
};

// What the default services are built from.
struct LiveServicesEnvironment {
    // The process-wide preference store; it must outlive every gateway built
    // with these services. Without one, per-account data is neither read nor written.
    PreferenceStoreProvider preferenceStore;
    // Defaults to writeStringSetting.
    StringWriter writeString;
    // The platform service. Its client storage facet also gives the client
    // instance id to the account storage. Null: the gateway uses its own fallback.
    std::unique_ptr<LivePlatformService> platform;
    // The audio client voice history replays and export dialogs go through; it
    // must outlive every gateway built with these services. Without one no
    // voice history is kept.
    DesktopAudio *audio = nullptr;
    // Times voice history recordings and replays, and the VOX capture checks. Default: the system clock.
    Clock *clock = nullptr;
    // Where the voice service of station identification is; without one only
    // CW and the user's recordings identify.
    std::optional<ServiceHost> serviceHost;
};

// The services a gateway of a signed-in account runs with: per-account storage
// and the avatar wire cache over the real classes, the voice history when an
// audio client is given, station identification on that audio client, plus
// the given platform and, with it, the VOX capture monitor.
// Members without a real class yet stay empty, so the gateway falls back to
// its Null collaborators for them.
LiveGatewayServices createDefaultLiveGatewayServices(LiveServicesEnvironment environment);

} // namespace ostrel
