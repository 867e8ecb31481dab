/*
 * Holds the selected voice bitrate in memory and, through separate static functions, reads and
 * writes it in a settings store. select() changes the value, then calls the diagnostic callback
 * and after it the change callback. It saves nothing, and a new object starts at 12000, so loading
 * and keeping the choice is up to the caller.
 */
#include "app/voice/transmit_quality.h"

#include <QSettings>

namespace ostrel {

TransmitQuality::TransmitQuality(ChangeCallback onChange, DiagnosticCallback onDiagnostic)
    : _onChange(std::move(onChange)), _onDiagnostic(std::move(onDiagnostic)) {}

bool TransmitQuality::isAllowed(int bitrate) {
    return bitrate == 12000 || bitrate == 16000 || bitrate == 24000;
}

int TransmitQuality::storedBitrate(const QSettings *store) {
    if (!store)
        return defaultBitrate;
    bool ok = false;
    const int stored = store->value(bitrateKey).toInt(&ok);
    // Text that is no number leaves `ok` false, and a number such as 20000 parses but is not
    // allowed; both give 12000.
    return ok && isAllowed(stored) ? stored : defaultBitrate;
}

bool TransmitQuality::storeBitrate(QSettings *store, int bitrate) {
    if (!store)
        return false;
    store->setValue(bitrateKey, bitrate);
    // Flushes now, so that status() covers this write.
    store->sync();
    return store->status() == QSettings::NoError;
}

void TransmitQuality::select(int bitrate) {
    if (!isAllowed(bitrate))
        return;
    _bitrate = bitrate;
    if (_onDiagnostic)
        _onDiagnostic(QStringLiteral("voiceQualityChanged"), diagnostics());
    if (_onChange)
        _onChange();
}

QVariantMap TransmitQuality::diagnostics() const {
    return {
        {QStringLiteral("transmitQualityMode"), QStringLiteral("manual")},
        {QStringLiteral("networkTransport"), _networkTransport},
        {QStringLiteral("pendingTransmitBitrate"), _bitrate},
        {QStringLiteral("receiveBitrateLimit"), _bitrate},
    };
}

QString TransmitQuality::label(int sendingBitrate, bool transmitting) const {
    const int selected = _bitrate / 1000;
    // With 24000 selected while 12000 is still being sent: "Sending 12 kbps · Next 24 kbps ·
    // Receive limit 24 kbps".
    if (transmitting && sendingBitrate != _bitrate)
        return QStringLiteral("Sending %1 kbps · Next %2 kbps · Receive limit %2 kbps")
            .arg(sendingBitrate / 1000)
            .arg(selected);
    return QStringLiteral("Send %1 kbps · Receive limit %1 kbps").arg(selected);
}

void TransmitQuality::dispose() {
    _onChange = nullptr;
    _onDiagnostic = nullptr;
}

} // namespace ostrel
