/*
 * Turns the device map fetched from DesktopAudio into drop-down entries, current values and names,
 * and sends a choice back to it. The last map fetched is the single source for the getters: a
 * choice does not edit it, but asks the host to switch and then fetches the map again. Loading
 * stays set across both steps, which keeps the selectors disabled meanwhile. After a wait, members
 * are touched only once a QPointer shows that the object still exists.
 */
#include "app/voice/desktop_audio_devices.h"

#include "app/core/json_read.h"
#include "app/core/system_texts.h"
#include "app/voice/desktop_audio.h"

#include <QJsonObject>

namespace ostrel {

namespace {
using bridge::AudioKey;
} // namespace

DesktopAudioDevicesState::DesktopAudioDevicesState(DesktopAudio *audio, QObject *parent)
    : QObject(parent), _audio(audio) {}

QString DesktopAudioDevicesState::inputTitle() {
    return tr("Audio input / Radio RX");
}
QString DesktopAudioDevicesState::outputTitle() {
    return tr("Audio output / Radio TX");
}
QString DesktopAudioDevicesState::refreshLabel() {
    return tr("Refresh audio devices");
}
QString DesktopAudioDevicesState::identificationNotice() {
    return tr("Stop identification playback before changing audio devices.");
}

// Emits even when the flag is unchanged, because the closing call of a load also announces the
// device map or error stored just before it.
void DesktopAudioDevicesState::_setLoading(bool loading) {
    _loading = loading;
    Q_EMIT changed();
}

void DesktopAudioDevicesState::setIdentificationPlaying(bool playing) {
    if (_identificationPlaying == playing)
        return;
    _identificationPlaying = playing;
    Q_EMIT changed();
}

QString DesktopAudioDevicesState::notice() const {
    return _identificationPlaying ? identificationNotice() : QString();
}

QCoro::Task<> DesktopAudioDevicesState::load() {
    _error.clear();
    co_await _reload();
}

// A failed fetch keeps the previous map, so the drop-downs still list what they had while the
// error is shown.
QCoro::Task<> DesktopAudioDevicesState::_reload() {
    QPointer<DesktopAudioDevicesState> self(this);
    if (!_audio)
        co_return;
    _setLoading(true);
    try {
        QVariantMap devices = co_await _audio->devices();
        if (!self)
            co_return;
        _devices = std::move(devices);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _error = QString::fromStdString(e.what());
    }
    _setLoading(false);
}

QCoro::Task<> DesktopAudioDevicesState::chooseInput(int id) {
    co_await _choose(true, id);
}

QCoro::Task<> DesktopAudioDevicesState::chooseOutput(int id) {
    co_await _choose(false, id);
}

// Both ids and names are read from the map before the wait, as the host takes input and output
// together. Choosing input 4 while output 2 is current sends 4 and 2, each with its listed name.
QCoro::Task<> DesktopAudioDevicesState::_choose(bool input, int id) {
    QPointer<DesktopAudioDevicesState> self(this);
    if (!_audio || !selectorsEnabled())
        co_return;
    _error.clear();
    _setLoading(true);
    // The other direction keeps what the host has now.
    const int inputId = input ? id : _currentId(AudioKey::inputId());
    const int outputId = input ? _currentId(AudioKey::outputId()) : id;
    const QString inputName = _nameFor(AudioKey::inputs(), inputId);
    const QString outputName = _nameFor(AudioKey::outputs(), outputId);
    try {
        co_await _audio->selectDevices(inputId, outputId, inputName, outputName);
    } catch (const DesktopAudioError &e) {
        if (!self)
            co_return;
        _error = e.message();
        _setLoading(false);
        co_return;
    }
    if (!self)
        co_return;
    // The values shown then come from what the host reports after the switch, not from the id
    // asked for.
    co_await _reload();
}

// An id that does not parse becomes -1, the id that _entries gives the default device.
int DesktopAudioDevicesState::_currentId(const QString &key) const {
    qint64 id = -1;
    if (!json::parseInteger(QJsonValue::fromVariant(_devices.value(key)), &id))
        return -1;
    return int(id);
}

QString DesktopAudioDevicesState::_nameFor(const QString &listKey, int id) const {
    if (id < 0)
        return {};
    for (const QJsonObject &entry : json::maps(QJsonValue::fromVariant(_devices.value(listKey)))) {
        qint64 entryId = 0;
        if (json::parseInteger(entry.value(AudioKey::id()), &entryId) && entryId == id)
            return json::str(entry.value(AudioKey::name()));
    }
    return {};
}

QList<AudioDeviceEntry> DesktopAudioDevicesState::_entries(const QString &listKey,
                                                           const QString &defaultLabel, int current) const {
    // The default comes first under -1. Host entries with a negative or unreadable id are skipped,
    // so none can collide with it.
    QList<AudioDeviceEntry> entries{{-1, defaultLabel}};
    bool currentListed = current < 0;
    for (const QJsonObject &entry : json::maps(QJsonValue::fromVariant(_devices.value(listKey)))) {
        qint64 id = 0;
        if (!json::parseInteger(entry.value(AudioKey::id()), &id) || id < 0)
            continue;
        entries.append({int(id), json::str(entry.value(AudioKey::name()))});
        currentListed = currentListed || id == current;
    }
    // With ids 3 and 5 listed and 7 current, the result is -1, 3, 5, 7, so the current value still
    // has an entry to match.
    if (!currentListed)
        entries.append({current, tr("Selected device disconnected")});
    return entries;
}

QList<AudioDeviceEntry> DesktopAudioDevicesState::inputEntries() const {
    return _entries(AudioKey::inputs(), systemText::defaultMicrophone(), inputValue());
}

QList<AudioDeviceEntry> DesktopAudioDevicesState::outputEntries() const {
    return _entries(AudioKey::outputs(), systemText::defaultSpeakers(), outputValue());
}

int DesktopAudioDevicesState::inputValue() const {
    return _currentId(AudioKey::inputId());
}

int DesktopAudioDevicesState::outputValue() const {
    return _currentId(AudioKey::outputId());
}

} // namespace ostrel
