#pragma once

#include "app/core/clock.h"
#include "app/live/live_gateway_services.h"
#include "app/radio/identification_player.h"
#include "app/radio/natural_identification.h"
#include "app/voice/audio_test_controller.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace ostrel {

class LiveGateway;

// Station identification of a radio gateway (a -L or -R identity): decides
// when the ID is due, builds its audio, keys the radio for its length, plays
// it to the sound card and unkeys; plays channel announcements, previews and
// the voice test; and keeps the station off the channel while and shortly
// after it plays. One per live gateway, which hands it its context.
class IdentificationController : public QObject, public LiveIdentification, public AudioTestIdentification {
    Q_OBJECT
public:
    // The controller of a session; null when it was built without one (no audio client).
    static IdentificationController *of(const LiveGateway &gateway);

    static constexpr int kTickMs = 250;
    static constexpr int kMinHoldOffMs = 2000;
    static constexpr int kFailureDelayMs = 30'000;
    static constexpr int kKeyUpMs = 200;
    static constexpr int kPollMs = 20;
    static constexpr int kAnnouncementWaitMs = 15'000;
    static constexpr qint64 kMaxRecordingBytes = 24'000'044;

    struct Environment {
        Clock *clock = nullptr;
        // The device-wide store the settings live in.
        QSettings *store = nullptr;
        // Plays every identification audio; required.
        std::unique_ptr<IdentificationPlayer> player;
        // The voice service and its caches; none: natural voices are unavailable.
        std::unique_ptr<NaturalIdentificationAudio> natural;
        // The host's file-open dialog for WAV files: the chosen path or nothing.
        std::function<QCoro::Task<std::optional<QString>>()> chooseAudioFile;
    };

    explicit IdentificationController(Environment environment, QObject *parent = nullptr);
    ~IdentificationController() override;

    // LiveIdentification.
    void attach(LiveIdentificationContext context) override;
    bool isOnAir() const override { return _radioKeyed; }
    bool blocked() const override;
    void setBusyListener(std::function<void(bool busy)> listener) override;
    QCoro::Task<> announceChannel(QString channelName, bool connected,
                                  std::function<bool()> stillCurrent) override;
    void dispose() override;

    // AudioTestIdentification.
    QCoro::Task<> synchronize() override;
    QString stationKey() const override { return _stationKey; }
    bool isPlaying() const override { return _playing; }
    bool isAudioActive() const override { return _audioActive; }
    bool isPlaybackPaused() const override { return _playbackPaused; }
    QCoro::Task<> playTest(QByteArray pcm) override;
    QCoro::Task<> pause() override;
    void cancel() override;

    // The station key ends in -L or -R.
    bool available() const;
    // "Radio gateway" when Radio TX is on, else "Local speaker".
    QString output() const;
    const QJsonObject &settings() const { return _settings; }
    QString status() const { return _status; }
    bool isRadioKeyed() const { return _radioKeyed; }
    bool isSynchronizing() const { return _synchronizing; }
    qint64 nextDue() const { return _nextDue; }
    qint64 lastActivity() const { return _lastActivity; }
    qint64 blockedUntil() const { return _blockedUntil; }

    // Validates, stores and adopts the settings; throws IdentificationError.
    void save(QJsonObject settings);
    QCoro::Task<> prepareVoice(QJsonObject settings);
    // An ID (or, with `testPcm`, a test or an announcement). Throws
    // IdentificationError with the status text when it could not play.
    QCoro::Task<> play(bool preview = false, std::optional<QJsonObject> value = std::nullopt,
                       std::optional<QByteArray> testPcm = std::nullopt, bool channelAnnouncement = false);
    // The audio of an ID with these settings, 16 kHz mono PCM16.
    QCoro::Task<QByteArray> samples(QJsonObject settings);
    // {"recording": base64 WAV, "filename"} of a WAV the user picks, or nothing.
    QCoro::Task<std::optional<QJsonObject>> chooseRecording();

    static QString invalidCallsignText();
    static QString connectRadioText();
    static QString waitText();
    static QString radioGatewayDisconnectedText();
    static QString radioInterfaceDisconnectedText();
    static QString announcementBusyText();
    static QString recordingTooLongText();

Q_SIGNALS:
    void changed();

private:
    void _tick();
    QCoro::Task<> _playAutomatically();
    QCoro::Task<> _stopPlayer();
    void _synchronizeNow();
    void _notify();
    qint64 _now() const { return _clock.monotonicMs(); }
    qint64 _intervalMs() const;
    int _holdOffMs() const;
    bool _stationBusy() const;
    bool _radioSignal() const;
    bool _radioTxEnabled() const;
    bool _waitBlocks(const QJsonObject &settings) const;
    QCoro::Task<> _setRadioPtt(bool active);
    QCoro::Task<> _releaseRadio();
    QCoro::Task<> _playAudio(int token, QByteArray pcm, double volume);
    QJsonObject _testDefaults() const;
    QCoro::Task<> _prepareQuietly(QString station, QString voice, QString channelName, bool connected);

    Clock &_clock;
    QSettings *_store;
    std::unique_ptr<IdentificationPlayer> _player;
    std::unique_ptr<NaturalIdentificationAudio> _natural;
    std::function<QCoro::Task<std::optional<QString>>()> _chooseAudioFile;
    LiveIdentificationContext _context;
    std::function<void(bool)> _busyListener;
    ClockTimer *_tickTimer = nullptr;

    QJsonObject _settings;
    QString _stationKey;
    QString _status;
    bool _playing = false;
    bool _radioKeyed = false;
    bool _playbackPaused = false;
    bool _keyedBeforePause = false;
    bool _pauseInFlight = false;
    bool _audioActive = false;
    bool _synchronizing = false;
    bool _disposed = false;
    int _playToken = 0;
    int _prepareToken = 0;
    int _announceToken = 0;
    // Plays whose key request has not been answered yet.
    int _keysInFlight = 0;
    qint64 _nextDue = 0;
    qint64 _lastActivity = 0;
    qint64 _blockedUntil = 0;
};

} // namespace ostrel
