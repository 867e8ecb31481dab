/*
 * Builds the services that run after sign-in and connects them, so that a change in one refreshes
 * what the others show. Connections come in through attach; the hub then reports them online or
 * offline, and the handlers here pass that on to the services in a fixed order. Changes of
 * presence, profiles, channels and links arrive as signals and end in refreshes of channels and
 * friends.
 */
#include "gateway/live_services.h"

#include "gateway/channel_directory.h"
#include "gateway/channel_management_service.h"
#include "gateway/channel_service.h"
#include "gateway/chat_service.h"
#include "gateway/client_connection.h"
#include "gateway/friend_service.h"
#include "gateway/link_service.h"
#include "gateway/live_hub.h"
#include "gateway/preference_store.h"
#include "gateway/presence_service.h"
#include "gateway/profile_service.h"
#include "gateway/voice_relay.h"

namespace ostrel::gateway {

// Members are initialised in the order the header declares them, and each service takes references
// to ones made before it. Moving a declaration can therefore make a constructor dereference a
// pointer that is not set yet.
LiveServices::LiveServices(SeedStore &seed, FloorOptions floor, GatewayClock &clock, QObject *parent)
    : QObject(parent), _hub(new LiveHub(seed, this)), _presence(new PresenceService(*_hub, this)),
      _profiles(new ProfileService(*_hub, *_presence, this)), _preferences(new PreferenceStore(*_hub, this)),
      _directory(new ChannelDirectory(seed, this)), _friends(new FriendService(*_hub, *_profiles, this)),
      _links(new LinkService(*_hub, *_directory, this)),
      _channels(new ChannelService(*_hub, *_directory, *_links, *_profiles, *_presence, *_preferences, this)),
      _management(new ChannelManagementService(*_hub, *_directory, *_links, *_friends, *_profiles,
                                               *_preferences, this)),
      _chat(new ChatService(*_hub, *_channels, this)),
      _floor(new FloorControl(*_hub, *_directory, *_channels, floor, clock, this)),
      _voice(new VoiceRelay(*_hub, *_channels, *_floor, clock, this)) {
    // The preference store is created before the directory, so it gets the channel check as a
    // callback.
    _preferences->setKnownChannels(
        [this](const QString &channelId) { return _directory->contains(channelId); });

    connect(_hub, &LiveHub::online, this, &LiveServices::_online);
    connect(_hub, &LiveHub::offline, this,
            [this](ClientConnection *connection, const QString &accountId, const QString &) {
                _offline(connection, accountId);
            });
    // Presence belongs to one connection, but friends are refreshed by account, hence the two
    // different arguments.
    connect(_presence, &PresenceService::presenceChanged, this, [this](ClientConnection *connection) {
        _channels->refreshConnection(connection);
        _friends->refreshAccount(connection->accountId());
    });
    connect(_profiles, &ProfileService::profileChanged, this, [this](const QString &accountId) {
        _channels->refreshAccount(accountId);
        _friends->refreshAccount(accountId);
    });
    // The new channel list goes out before the stations of the changed channel are refreshed.
    connect(_directory, &ChannelDirectory::channelChanged, this, [this](const QString &channelId) {
        _channels->sendChannelList();
        _channels->refreshStations({channelId});
    });
    connect(_links, &LinkService::linksChanged, _channels, &ChannelService::refreshStations);
}

// The services are QObject children of this object, so the base destructor deletes them.
LiveServices::~LiveServices() = default;

void LiveServices::attach(ClientConnection *connection) {
    _hub->attach(connection);
    // Binary frames go straight to the relay instead of through the hub's handler table.
    connect(connection, &ClientConnection::binaryReceived, _voice,
            [this, connection](const QByteArray &data) { _voice->receive(connection, data); });
}

void LiveServices::_online(ClientConnection *connection) {
    // The channel list first: clients join their last channel as soon as it arrives.
    _channels->greet(connection);
    _friends->greet(connection);
    _management->greet(connection);
    _links->greet(connection);
    _chat->greet(connection);
    _friends->refreshAccount(connection->accountId());
}

// The hub has already dropped this connection, so lookups by account return just the remaining
// ones. The friend refresh comes last, once channels and presence have forgotten it too.
void LiveServices::_offline(ClientConnection *connection, const QString &accountId) {
    _channels->forget(connection);
    _presence->forget(connection);
    _friends->refreshAccount(accountId);
}

} // namespace ostrel::gateway
