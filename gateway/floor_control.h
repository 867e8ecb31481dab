#pragma once

#include "gateway/gateway_clock.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace ostrel::gateway {

class ChannelDirectory;
class ChannelService;
class ClientConnection;
class LiveHub;

// How long a leased grant lives without a keepalive, and the longest
// transmission; short values are for tests.
struct FloorOptions {
    int leaseMs = 5000;
    int limitMs = 10 * 60 * 1000;
};

// The floor of each channel: one station transmits at a time, later presses
// wait in order and get the floor when it frees, and where the channel allows
// it a station of higher priority takes the floor over. In the audio test
// channel every station has a floor of its own.
class FloorControl : public QObject {
    Q_OBJECT
public:
    FloorControl(LiveHub &hub, ChannelDirectory &directory, ChannelService &channels, FloorOptions options,
                 GatewayClock &clock, QObject *parent = nullptr);
    ~FloorControl() override;

    const FloorOptions &options() const { return _options; }
    // True while the connection holds the floor of the channel it joined.
    bool holdsFloor(const ClientConnection *connection) const;
    // 0 when the station may not override anyone; a higher value overrides a lower one.
    int overridePriority(const ClientConnection *connection, const QString &channelId) const;

Q_SIGNALS:
    void granted(ClientConnection *connection, const QString &channelId);
    // Also when the holder left the channel or went away: check membership
    // before sending to it.
    void released(ClientConnection *connection, const QString &channelId);

private:
    struct Request {
        ClientConnection *connection = nullptr;
        QString requestId;
        bool lease = false;
    };
    struct Floor {
        QString channelId;
        std::optional<Request> holder;
        QList<Request> queue;
        std::unique_ptr<GatewayTimer> lease;
        std::unique_ptr<GatewayTimer> limit;
    };

    void _start(ClientConnection *connection, const QJsonObject &message);
    void _stop(ClientConnection *connection, const QJsonObject &message);
    void _keepalive(ClientConnection *connection, const QJsonObject &message);
    void _memberJoined(ClientConnection *connection, const QString &channelId);
    void _memberLeft(ClientConnection *connection, const QString &channelId);

    QString _floorKey(const ClientConnection *connection, const QString &channelId) const;
    Floor *_find(const ClientConnection *connection) const;
    Floor &_floorFor(ClientConnection *connection, const QString &channelId);
    // Why the station may not transmit in the channel; "" when it may.
    QString _denialReason(const ClientConnection *connection, const QString &channelId) const;

    void _grant(Floor &floor, const Request &request);
    // Takes the floor from its holder; the caller hands it on.
    Request _release(Floor &floor);
    void _grantNext(Floor &floor);
    // The holder's transmission is over: tell it why, then hand the floor on.
    void _endTransmission(Floor &floor, const QString &type, const QString &reason);

    void _deny(ClientConnection *connection, const QString &channelId, const QString &requestId,
               const QString &reason) const;
    QJsonObject _reply(const QString &type, const QString &channelId, const QString &requestId) const;
    void _sendQueueState(const Floor &floor) const;
    QJsonObject _queueState(const Floor &floor) const;
    QJsonObject _pttState(const Floor &floor, const ClientConnection *station, bool active) const;
    QString _displayName(const QString &callsign) const;

    LiveHub &_hub;
    ChannelDirectory &_directory;
    ChannelService &_channels;
    FloorOptions _options;
    GatewayClock &_clock;
    std::map<QString, std::unique_ptr<Floor>> _floors;
};

} // namespace ostrel::gateway
