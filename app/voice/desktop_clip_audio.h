#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

class QFile;

namespace ostrel {

class Clock;
class DesktopAudio;

// A clip that could not start; the message is a sentence for the screen.
class ClipPlayerError : public std::runtime_error {
public:
    explicit ClipPlayerError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// Plays longer mono PCM16 (history replays, identification audio) through the
// host's playback queue: one 20 ms frame of 48 kHz output every 20 ms, with the
// source resampled by nearest lower sample for its rate and the speed. A token,
// renewed by every start, pause, resume and stop, retires a pump at its next step.
class DesktopClipPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kOutputRate = 48000;
    static constexpr int kFrameSamples = 960;
    static constexpr int kFrameMs = 20;
    // A pump further behind its schedule than this restarts the schedule rather than burst.
    static constexpr int kMaxLagMs = 100;

    struct Source {
        // A mono PCM16 WAV file with a 44-byte header, read as it plays...
        QString path;
        // ...or mono PCM16 samples in memory (used when `path` is empty).
        QByteArray pcm;
        int positionMs = 0;
        int rate = kOutputRate;
        double speed = 1.0;
        double volume = 1.0;
    };

    // `audio` and `clock` are not owned and must outlive the player's pumps.
    DesktopClipPlayer(DesktopAudio *audio, Clock &clock, QObject *parent = nullptr);
    ~DesktopClipPlayer() override;

    // Stops what plays, then plays `source`. Throws ClipPlayerError for a file
    // that cannot be opened or a rate or speed that is not a positive number.
    QCoro::Task<> start(Source source);
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    QCoro::Task<> stop();
    QCoro::Task<> seek(int ms);
    // Takes effect at once; a running clip continues from where it is.
    void setSpeed(double speed);

    int positionMs() const;
    bool playing() const { return _playing; }
    bool completed() const { return _completed; }
    bool hasSource() const { return _hasSource; }
    // The last playback failure; a null string when there is none.
    QString error() const { return _error; }
    double speed() const { return _speed; }
    double volume() const { return _volume; }
    qint64 totalSamples() const { return _totalSamples; }

    static QString openFailedText();
    static QString invalidRateText();
    static QString invalidSpeedText();
    static QString readFailedText();

private:
    QCoro::Task<> _pump(int token);
    QCoro::Task<> _waitForDrain(int token);
    QByteArray _nextFrame(double step);
    QByteArray _readSamples(qint64 from, qint64 count);
    bool _isCurrent(int token) const { return token == _token && _playing; }
    void _dropSource();

    QPointer<DesktopAudio> _audio;
    Clock &_clock;
    std::unique_ptr<QFile> _file;
    QByteArray _pcm;
    bool _hasSource = false;
    int _rate = kOutputRate;
    qint64 _totalSamples = 0;
    double _position = 0;
    double _speed = 1.0;
    double _volume = 1.0;
    bool _playing = false;
    bool _completed = false;
    QString _error;
    int _token = 0;
    int _startRequest = 0;
};

} // namespace ostrel
