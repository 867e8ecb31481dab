#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

class QSettings;

namespace ostrel {

// The transmit bitrate the user chose for voice. Changing it republishes the
// live state (change callback); the diagnostic event is for developer tooling.
class TransmitQuality {
public:
    static constexpr int defaultBitrate = 12000;
    // Device-wide preference, not per account.
    static constexpr QLatin1StringView bitrateKey{"ostrel.audio.voiceBitrate"};

    using ChangeCallback = std::function<void()>;
    using DiagnosticCallback = std::function<void(const QString &event, const QVariantMap &details)>;

    explicit TransmitQuality(ChangeCallback onChange = {}, DiagnosticCallback onDiagnostic = {});

    static bool isAllowed(int bitrate);
    // The stored bitrate; 12000 when absent, unreadable or not allowed.
    static int storedBitrate(const QSettings *store);
    // Writes the preference; false when the store reports an error.
    static bool storeBitrate(QSettings *store, int bitrate);

    int bitrate() const { return _bitrate; }
    QString networkTransport() const { return _networkTransport; }

    // Ignored unless allowed.
    void select(int bitrate);
    QVariantMap diagnostics() const;
    // What the settings screen shows while sending at `sendingBitrate`.
    QString label(int sendingBitrate, bool transmitting) const;

    // Drops both callbacks; the owner is going away.
    void dispose();

private:
    ChangeCallback _onChange;
    DiagnosticCallback _onDiagnostic;
    int _bitrate = defaultBitrate;
    QString _networkTransport = QStringLiteral("unknown");
};

} // namespace ostrel
