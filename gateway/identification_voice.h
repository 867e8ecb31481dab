#pragma once

#include "gateway/http_router.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace ostrel::gateway {

class SeedStore;
class SessionRegistry;

// POST /api/v1/identification/voice: a station's spoken identification (its
// callsign spelled out, then "link" or "repeater") or a channel announcement
// ("Connected to Lobby Channel."), synthesised by espeak-ng and answered as
// {"ok": true, "audio": base64 WAV[, "phrase"]}. Only a few syntheses run at
// once; beyond them the answer is 503 with "retryable". The client's text never
// reaches a command line: it is validated first and handed to espeak-ng on its
// standard input.
class IdentificationVoiceApi : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultMaxSyntheses = 2;
    static constexpr int synthesisTimeoutMs = 20'000;
    static constexpr qsizetype maxAudioBytes = 2'000'000;
    static constexpr qsizetype maxChannelNameLength = 120;

    IdentificationVoiceApi(const SeedStore &seed, const SessionRegistry &sessions, QObject *parent = nullptr);

    void install(HttpRouter &router);
    void handle(const HttpRequest &request, const HttpReply &reply);

    void setMaxSyntheses(int count) { _maxSyntheses = qMax(1, count); }
    int running() const { return _running; }

    // The words spoken for an identification; nothing for a callsign outside
    // ^[A-Z0-9][A-Z0-9/]{1,15}$ (after trimming, upper-casing and removing -L/-R).
    static std::optional<QString> identificationText(const QString &callsign, const QString &station);
    // "Connected to NAME Channel." (no second "Channel"); nothing for a name
    // that is empty, too long or holds anything but letters, digits, spaces and
    // simple punctuation.
    static std::optional<QString> announcementPhrase(const QString &channelName, bool connected);
    // espeak-ng's streamed WAV (whose sizes are placeholders) as a WAV with true sizes.
    static std::optional<QByteArray> completeWav(const QByteArray &streamed);

private:
    void _synthesize(const QString &voice, const QString &text, const QString &phrase,
                     const HttpReply &reply);

    const SeedStore &_seed;
    const SessionRegistry &_sessions;
    int _maxSyntheses = defaultMaxSyntheses;
    int _running = 0;
};

} // namespace ostrel::gateway
