#pragma once

#include "app/core/latch.h"
#include "app/voice/voice_services.h"
#include "bridge/audio_channel.h"
#include "bridge/method_channel.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

namespace ostrel {

// A device selection that failed; the message is a sentence for the screen.
class DesktopAudioError : public std::runtime_error {
public:
    explicit DesktopAudioError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// The application's client of the host audio engine ("ostrel/audio"): capture
// with its generation, playback with its counter, levels and devices kept
// across runs (devices by name), and a status message for audio problems.
// One per process. Counters and the binding replace locks: every step re-checks
// them after each wait and drops work that was superseded.
class DesktopAudio : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kSpeakerKey{"ostrel.desktop.audio.speaker"};
    static constexpr QLatin1StringView kMicrophoneKey{"ostrel.desktop.audio.microphone"};
    static constexpr QLatin1StringView kInputNameKey{"ostrel.desktop.audio.inputName"};
    static constexpr QLatin1StringView kOutputNameKey{"ostrel.desktop.audio.outputName"};

    // `channel` is the application side of "ostrel/audio"; `settings` holds the
    // device-wide preferences. Neither is owned.
    DesktopAudio(bridge::MethodChannel *channel, QSettings *settings, QObject *parent = nullptr);
    ~DesktopAudio() override;

    // The last audio problem to show; a null string when there is none.
    QString statusMessage() const { return _statusMessage; }
    // For other audio users that report through the same message (alert playback).
    void setStatusMessage(const QString &message) { _setStatus(message); }
    bool isCapturing() const { return _capturing; }
    std::optional<int> captureGeneration() const { return _captureGeneration; }
    int binding() const { return _binding; }
    double speakerLevel() const { return _speakerLevel; }
    double microphoneLevel() const { return _microphoneLevel; }

    // Binds to a gateway's callbacks and starts restoring levels and devices.
    int initialize(LivePlatformCallbacks callbacks);
    QCoro::Task<bool> startCapture();
    QCoro::Task<> stopCapture();
    QCoro::Task<> queuePcm(int sequence, QByteArray pcm);
    // For clip playback: sent only if `stillWanted` passes once setup and any
    // device change are over.
    QCoro::Task<> queueLocalPcm(QByteArray pcm, std::function<bool()> stillWanted);
    QCoro::Task<> resetPlayback();
    QCoro::Task<> stopPlayback();
    QCoro::Task<bool> requestPermission();
    QCoro::Task<QVariantMap> getLevels();
    QCoro::Task<> setLevels(double microphone, double speaker);
    QCoro::Task<QVariantMap> devices();
    // Throws DesktopAudioError with the sentence to show.
    QCoro::Task<> selectDevices(int inputId, int outputId, QString inputName, QString outputName);
    QCoro::Task<QVariantMap> diagnostics();
    // The host's save dialog for a WAV named `name`: the chosen path, or
    // nothing when cancelled. Throws DesktopAudioError with the sentence to show.
    QCoro::Task<std::optional<QString>> saveAudioFile(QString name);
    // The host's open dialog for a WAV file: the chosen path, or nothing when
    // cancelled. Throws DesktopAudioError with the sentence to show.
    QCoro::Task<std::optional<QString>> chooseAudioFile();
    QCoro::Task<> dispose(int binding);

    static QString bridgeUnavailableText();
    static QString microphoneNotStartedText();

Q_SIGNALS:
    void statusMessageChanged(const QString &message);

private:
    QCoro::Task<> _runSetup(int binding, Latch done);
    QCoro::Task<> _loadLevels(int binding);
    QCoro::Task<bool> _restoreDefaults(int binding);
    QVariantMap _restoredDeviceIds(const QVariantMap &devices) const;
    QCoro::Task<> _waitForSetup();
    // A host call answered with a map; a failure sets the status and gives an empty map.
    QCoro::Task<QVariantMap> _callForMap(QString method);
    QCoro::Task<> _waitForDeviceChange();
    bool _isCurrentCapture(const QVariantMap &event) const;
    void _handleMicrophoneFrame(const QVariant &arguments);
    void _handleMicrophoneError(const QVariant &arguments);
    void _setStatus(const QString &message);
    QString _readName(QLatin1StringView key) const;
    double _readLevel(QLatin1StringView key) const;
    QVariantMap _levelsArguments() const;

    QPointer<bridge::MethodChannel> _channel;
    bool _handlerInstalled = false;
    QSettings *_settings;
    QString _statusMessage;
    std::optional<LivePlatformCallbacks> _callbacks;
    bool _capturing = false;
    std::optional<int> _captureGeneration;
    int _captureRequest = 0;
    int _playbackCounter = 0;
    int _binding = 0;
    double _speakerLevel = 1.0;
    double _microphoneLevel = 1.0;
    // The "future" of the running setup and of a running device change.
    std::optional<Latch> _setup;
    std::optional<Latch> _deviceChange;
};

} // namespace ostrel
