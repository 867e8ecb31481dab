#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <functional>

namespace ostrel {

// What the voice test needs of station identification.
class AudioTestIdentification {
public:
    virtual ~AudioTestIdentification() = default;
    // Completes once the settings of the current station are loaded.
    virtual QCoro::Task<> synchronize() = 0;
    virtual QString stationKey() const = 0;
    // An identification, announcement, preview or test is in progress.
    virtual bool isPlaying() const = 0;
    // The audio of the current play has started.
    virtual bool isAudioActive() const = 0;
    virtual bool isPlaybackPaused() const = 0;
    // Plays test audio (16 kHz mono PCM16) and completes when it has ended.
    // Throws std::exception with a user sentence when it cannot.
    virtual QCoro::Task<> playTest(QByteArray pcm) = 0;
    // Pauses or resumes the current play; throws like playTest.
    virtual QCoro::Task<> pause() = 0;
    virtual void cancel() = 0;
};

// The logic of the voice test dialog ("Choose a voice"): one row per natural
// voice with play and stop, one test at a time, played through station
// identification so that a gateway station tests its radio path.
class AudioTestController : public QObject {
    Q_OBJECT
public:
    struct Voice {
        QString id;
        QString label;
    };
    // Loads and decodes the test recording of a voice (see testAssetPath) to
    // 16 kHz mono PCM16; throws std::exception with a user sentence.
    using TestAudioLoader = std::function<QCoro::Task<QByteArray>(QString voice)>;

    AudioTestController(AudioTestIdentification *identification, TestAudioLoader loadTestAudio,
                        QObject *parent = nullptr);
    ~AudioTestController() override;

    static QList<Voice> voices();
    static QString testAssetPath(const QString &voice);
    static QString title();
    static QString radioNoticeText();
    static QString waitForIdentificationText();

    // Waits for identification to synchronise; the dialog opens after it.
    QCoro::Task<> open();
    bool isOpen() const { return _open; }

    // The notice shown first for a link or repeater station; empty otherwise.
    QString radioNotice() const;
    QString playTooltip(const QString &voice) const;
    bool isLoading(const QString &voice) const;
    bool isPlayEnabled(const QString &voice) const;
    bool isStopEnabled(const QString &voice) const;
    QString currentVoice() const { return _currentVoice; }
    // The last failure, shown in the error colour; empty when none.
    QString error() const { return _error; }

    QCoro::Task<> play(QString voice);
    // Also when the application leaves the foreground and when the dialog closes.
    void stop();
    // Identification changed: a new station identity ends the running test.
    void identificationChanged();

Q_SIGNALS:
    void changed();

private:
    void _finish(int token, const QString &failure);

    AudioTestIdentification *_identification;
    TestAudioLoader _loadTestAudio;
    bool _open = false;
    QString _stationKey;
    QString _currentVoice;
    bool _loading = false;
    bool _testStarted = false;
    QString _error;
    int _token = 0;
};

} // namespace ostrel
