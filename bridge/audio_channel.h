#pragma once

#include <QString>

// The contract of "ostrel/audio", spoken by the host's audio engine and the
// application's audio client. Names are functions over string literals, so a
// use costs no allocation, also once per voice frame.
namespace ostrel::bridge {

struct AudioChannel {
    static QString name() { return QStringLiteral("ostrel/audio"); }
    // 20 ms of 48 kHz mono PCM16: what capture delivers and playback takes.
    static constexpr int kFrameBytes = 1920;
    // The longest "queuePcm" payload: ten frames.
    static constexpr int kMaxQueuedBytes = 19200;
};

// Calls from the application.
struct AudioMethod {
    static QString startCapture() { return QStringLiteral("startCapture"); }
    static QString stopCapture() { return QStringLiteral("stopCapture"); }
    static QString queuePcm() { return QStringLiteral("queuePcm"); }
    static QString resetPlayback() { return QStringLiteral("resetPlayback"); }
    static QString stopPlayback() { return QStringLiteral("stopPlayback"); }
    static QString setLevels() { return QStringLiteral("setLevels"); }
    static QString hasInputDevice() { return QStringLiteral("hasInputDevice"); }
    static QString devices() { return QStringLiteral("devices"); }
    static QString selectDevices() { return QStringLiteral("selectDevices"); }
    static QString diagnostics() { return QStringLiteral("diagnostics"); }
    static QString dispose() { return QStringLiteral("dispose"); }
    static QString chooseAudioFile() { return QStringLiteral("chooseAudioFile"); }
    static QString saveAudioFile() { return QStringLiteral("saveAudioFile"); }
};

// Calls from the host, answered with nothing.
struct AudioEvent {
    // {generation, pcm}: one captured frame.
    static QString microphoneFrame() { return QStringLiteral("microphoneFrame"); }
    // {generation, message}: capture has stopped.
    static QString microphoneError() { return QStringLiteral("microphoneError"); }
};

// Keys of arguments, results and events.
struct AudioKey {
    // The "startCapture" result {started, generation}; the events.
    static QString started() { return QStringLiteral("started"); }
    static QString generation() { return QStringLiteral("generation"); }
    static QString message() { return QStringLiteral("message"); }
    // "queuePcm" {pcm, sequence}.
    static QString pcm() { return QStringLiteral("pcm"); }
    static QString sequence() { return QStringLiteral("sequence"); }
    // "setLevels" {speaker, microphone}.
    static QString speaker() { return QStringLiteral("speaker"); }
    static QString microphone() { return QStringLiteral("microphone"); }
    // The "devices" result {inputs, outputs, inputId, outputId}, each device
    // {id, name}; "selectDevices" {inputId, outputId}.
    static QString inputs() { return QStringLiteral("inputs"); }
    static QString outputs() { return QStringLiteral("outputs"); }
    static QString inputId() { return QStringLiteral("inputId"); }
    static QString outputId() { return QStringLiteral("outputId"); }
    static QString id() { return QStringLiteral("id"); }
    // A device's name; the suggested file name of "saveAudioFile".
    static QString name() { return QStringLiteral("name"); }
};

// Keys of the "diagnostics" result.
struct AudioDiagnosticsKey {
    static QString sampleRate() { return QStringLiteral("sampleRate"); }
    static QString inputSampleRate() { return QStringLiteral("inputSampleRate"); }
    static QString outputSampleRate() { return QStringLiteral("outputSampleRate"); }
    static QString inputChannels() { return QStringLiteral("inputChannels"); }
    static QString outputChannels() { return QStringLiteral("outputChannels"); }
    static QString frameBytes() { return QStringLiteral("frameBytes"); }
    static QString captureActive() { return QStringLiteral("captureActive"); }
    static QString capturedFrames() { return QStringLiteral("capturedFrames"); }
    static QString playbackFrames() { return QStringLiteral("playbackFrames"); }
    static QString queuedPlaybackFrames() { return QStringLiteral("queuedPlaybackFrames"); }
    static QString droppedPlaybackFrames() { return QStringLiteral("droppedPlaybackFrames"); }
    static QString inputDevices() { return QStringLiteral("inputDevices"); }
    static QString outputDevices() { return QStringLiteral("outputDevices"); }
    static QString lastError() { return QStringLiteral("lastError"); }
};

// Error codes; each comes with one sentence for the user.
struct AudioError {
    static QString captureFailed() { return QStringLiteral("capture_failed"); }
    static QString invalidPcm() { return QStringLiteral("invalid_pcm"); }
    static QString playbackFailed() { return QStringLiteral("playback_failed"); }
    static QString audioBusy() { return QStringLiteral("audio_busy"); }
    static QString invalidDevice() { return QStringLiteral("invalid_device"); }
    static QString fileDialog() { return QStringLiteral("file_dialog"); }
};

} // namespace ostrel::bridge
