#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace ostrel {

// What starts a press from the radio side ("manual", "vox" or "cos") and whether
// the radio is keyed while the channel is heard. It decides; the gateway acts on
// the platform. The VOX levels and times are the VoxDetector's.
class LiveReceiveTrigger : public QObject {
public:
    explicit LiveReceiveTrigger(QObject *parent = nullptr) : QObject(parent) {}

    const QString &receiveTrigger() const { return _receiveTrigger; }
    // False for anything but "manual", "vox" or "cos"; the trigger is then unchanged.
    bool setReceiveTrigger(const QString &trigger);
    bool isVox() const { return _receiveTrigger == QLatin1String("vox"); }

    bool voxPreviewActive() const { return _voxPreviewActive; }
    void setVoxPreviewActive(bool active) { _voxPreviewActive = active; }

    // VOX or its preview shares the microphone capture: a press leaves it running,
    // and a new session starts it.
    bool captureNeededByVox() const { return isVox() || _voxPreviewActive; }

    // Radio TX: the radio is keyed while channel audio is received.
    bool radioKeyedOnReceive() const { return _radioKeyedOnReceive; }
    void setRadioKeyedOnReceive(bool keyed) { _radioKeyedOnReceive = keyed; }
    // The last COS the radio reported (identification waits for a quiet channel).
    bool radioCosActive() const { return _radioCosActive; }
    void setRadioCosActive(bool active) { _radioCosActive = active; }
    // The radio's new key state when reception changed, unless identification keys it itself.
    std::optional<bool> radioKeyFor(bool wasReceiving, bool receiving, bool identificationOnAir) const;

private:
    QString _receiveTrigger = QStringLiteral("manual");
    bool _voxPreviewActive = false;
    bool _radioKeyedOnReceive = false;
    bool _radioCosActive = false;
};

} // namespace ostrel
