#pragma once

#include "gateway/floor_control.h"

#include <QObject>

namespace ostrel::gateway {

class ChannelDirectory;
class ChannelManagementService;
class ChannelService;
class ChatService;
class ClientConnection;
class FriendService;
class LinkService;
class LiveHub;
class PreferenceStore;
class PresenceService;
class ProfileService;
class SeedStore;
class VoiceRelay;

// The server side of the live protocol after sign-in: every service, and the
// wiring of what one service's change means for the others.
class LiveServices : public QObject {
    Q_OBJECT
public:
    LiveServices(SeedStore &seed, FloorOptions floor, GatewayClock &clock, QObject *parent = nullptr);
    ~LiveServices() override;

    // Takes a new connection (GatewayServer::clientConnected).
    void attach(ClientConnection *connection);

    LiveHub &hub() { return *_hub; }
    ChannelDirectory &directory() { return *_directory; }
    ChannelService &channels() { return *_channels; }
    LinkService &links() { return *_links; }
    VoiceRelay &voice() { return *_voice; }

private:
    void _online(ClientConnection *connection);
    void _offline(ClientConnection *connection, const QString &accountId);

    LiveHub *_hub;
    PresenceService *_presence;
    ProfileService *_profiles;
    PreferenceStore *_preferences;
    ChannelDirectory *_directory;
    FriendService *_friends;
    LinkService *_links;
    ChannelService *_channels;
    ChannelManagementService *_management;
    ChatService *_chat;
    FloorControl *_floor;
    VoiceRelay *_voice;
};

} // namespace ostrel::gateway
