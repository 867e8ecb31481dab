#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcorotask.h>

namespace ostrel {

class DesktopAudio;

// One entry of a device drop-down: the host's id and the text to show.
struct AudioDeviceEntry {
    int id = -1;
    QString label;
    friend bool operator==(const AudioDeviceEntry &, const AudioDeviceEntry &) = default;
};

// The decisions of the audio devices section of the settings: what the two
// drop-downs list and show as current, when they are enabled, which notice and
// error it shows, and what choosing an entry does. The widgets only render it.
class DesktopAudioDevicesState : public QObject {
    Q_OBJECT
public:
    explicit DesktopAudioDevicesState(DesktopAudio *audio, QObject *parent = nullptr);

    static QString inputTitle();
    static QString outputTitle();
    static QString refreshLabel();
    static QString identificationNotice();

    // Asks the host for the device lists ("Refresh audio devices" does the same).
    QCoro::Task<> load();
    QCoro::Task<> chooseInput(int id);
    QCoro::Task<> chooseOutput(int id);

    // Station identification audio is playing: devices must not change meanwhile.
    void setIdentificationPlaying(bool playing);

    QList<AudioDeviceEntry> inputEntries() const;
    QList<AudioDeviceEntry> outputEntries() const;
    int inputValue() const;
    int outputValue() const;
    bool isLoading() const { return _loading; }
    bool selectorsEnabled() const { return !_loading && !_identificationPlaying; }
    bool refreshEnabled() const { return !_loading; }
    // "Stop identification playback..." while identification plays, else empty.
    QString notice() const;
    // Shown in the error colour; empty when there is none.
    QString errorText() const { return _error; }
    const QVariantMap &deviceMap() const { return _devices; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _reload();
    QCoro::Task<> _choose(bool input, int id);
    QList<AudioDeviceEntry> _entries(const QString &listKey, const QString &defaultLabel, int current) const;
    int _currentId(const QString &key) const;
    QString _nameFor(const QString &listKey, int id) const;
    void _setLoading(bool loading);

    QPointer<DesktopAudio> _audio;
    QVariantMap _devices;
    bool _loading = false;
    bool _identificationPlaying = false;
    QString _error;
};

} // namespace ostrel
