#pragma once

#include "app/core/clock.h"
#include "bridge/method_channel.h"
#include "host/radio_serial_io.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace ostrel::host {

// The host side of "ostrel/serial": keys a radio's transmitter through RTS, DTR
// or command bytes and senses its squelch (COS) on CTS, DSR or DCD. It guards
// the radio on its own: transmit time-out, hang time, COS attack, release,
// anti-trip and time-out run on its clock, and every way out of a connection
// (failure, disconnect, destruction) unkeys first.
class SerialRadioEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 50;

    SerialRadioEngine(bridge::ChannelRegistry *registry, std::unique_ptr<RadioSerialIo> io, Clock &clock,
                      QObject *parent = nullptr);
    ~SerialRadioEngine() override;

    // The audio engine lost its device: a keyed radio must not stay keyed.
    void audioFailed();

    // The state map, as sent on the channel.
    QVariantMap state() const;
    bool connected() const { return _pttHandle != 0; }
    bool pttActive() const { return _pttActive; }

    static QString invalidConfigText();

private:
    bridge::MethodTable _methods();

    QVariantList _ports();
    bridge::MethodResult _configure(const QVariant &arguments);
    void _connect();
    void _disconnect();
    void _setPtt(bool active);
    void _testPtt(bool active);
    void _setCosMonitoring(bool enabled);

    bool _setLine(bool active);
    void _setCos(bool active);
    void _disconnectWithError(const QString &message);
    void _poll();
    int _remainingSeconds(qint64 now) const;
    void _sendState();
    void _closePorts();

    Clock &_clock;
    std::unique_ptr<RadioSerialIo> _io;
    std::unique_ptr<bridge::MethodChannel> _channel;
    ClockTimer *_pollTimer = nullptr;

    // Settings.
    QString _port;
    QString _cosPort;
    QString _method = QStringLiteral("RTS");
    QString _format = QStringLiteral("HEX");
    QString _cosSignal = QStringLiteral("CTS");
    QString _onCommand = QStringLiteral("01");
    QString _offCommand = QStringLiteral("00");
    QByteArray _onBytes = QByteArray(1, '\x01');
    QByteArray _offBytes = QByteArray(1, '\x00');
    qint32 _baud = 9600;
    qint32 _timeoutSeconds = 180;
    qint32 _hangMs = 0;
    qint32 _attackMs = 0;
    qint32 _releaseMs = 0;
    qint32 _antiTripMs = 0;
    bool _invert = false;
    bool _cosActiveHigh = true;

    // Ports and state.
    RadioSerialIo::Handle _pttHandle = 0;
    RadioSerialIo::Handle _cosHandle = 0;
    bool _pttActive = false;
    bool _cosMonitoring = false;
    bool _cosActive = false;
    bool _cosCandidate = false;
    qint64 _cosCandidateSince = 0;
    bool _txTimedOut = false;
    bool _cosTimedOut = false;
    quint32 _modemStatus = 0;
    qint64 _txDeadline = 0;
    qint64 _hangDeadline = 0;
    qint64 _antiTripUntil = 0;
    qint64 _cosDeadline = 0;
    int _lastRemaining = 0;
    QString _error;
};

} // namespace ostrel::host
