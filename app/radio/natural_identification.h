#pragma once

#include "app/core/clock.h"
#include "app/core/latch.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace ostrel {

// Spoken identifications and channel announcements, prepared by the service's
// voice endpoint and kept on the device: in memory (pending or finished, so two
// askers share one request) and as the received WAV in the device-wide store,
// so that an identification plays without the network once prepared.
class NaturalIdentificationAudio : public QObject {
    Q_OBJECT
public:
    static constexpr int kVoiceCacheLimit = 16;
    static constexpr int kChannelCacheLimit = 32;
    static constexpr int kMaxAttempts = 5;
    static constexpr int kConnectTimeoutMs = 15'000;
    static constexpr int kResponseTimeoutMs = 60'000;
    static constexpr int kChunkTimeoutMs = 15'000;
    static constexpr qint64 kMaxBodyBytes = 2'700'000;
    static constexpr int kMaxChannelNameLength = 120;
    static constexpr QLatin1StringView kVoicePrefix{"ostrel.identification.audio.v3."};
    static constexpr QLatin1StringView kChannelPrefix{"ostrel.channel.audio.v1."};

    struct Environment {
        // The sign-in API root, https://host[:port]/api/v1.
        QUrl apiRoot;
        QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
        // The device-wide store for the persistent caches; none keeps them in memory only.
        QSettings *store = nullptr;
        Clock *clock = nullptr;
        std::function<QString()> sessionToken;
    };

    explicit NaturalIdentificationAudio(Environment environment, QObject *parent = nullptr);
    ~NaturalIdentificationAudio() override;

    // Where the session token comes from when the environment named none.
    void setSessionToken(std::function<QString()> sessionToken) {
        if (!_environment.sessionToken)
            _environment.sessionToken = std::move(sessionToken);
    }

    // 16 kHz mono PCM16 of the spoken identification of idBase(callsign) for a
    // link ("-L") or repeater ("-R") station key; voice "john" or "jane".
    // Throws IdentificationError with a sentence for the panel.
    QCoro::Task<QByteArray> prepare(QString callsign, QString stationKey, QString voice);
    // "Connected to ... Channel." or "Disconnected from ... Channel.".
    QCoro::Task<QByteArray> prepareChannel(QString stationKey, QString voice, QString channelName,
                                           bool connected);

    static QString voiceKey(const QString &voice, const QString &callsign, const QString &stationKey);
    static QString channelKey(const QString &voice, const QString &event, const QString &channelName);
    // Trimmed, every run of white space one space.
    static QString normalizeChannelName(const QString &name);
    static QString expectedPhrase(const QString &channelName, bool connected);

    static QString signInText();
    static QString notDeployedText();
    static QString invalidResponseText();
    static QString invalidAudioText();
    static QString failedText();
    static QString busyText();
    static QString tooLargeText();
    static QString outdatedServiceText();
    static QString selectVoiceText();
    static QString invalidChannelText();

    // Memory entries, oldest first (for tests and diagnostics).
    QStringList memoryKeys() const { return _order; }

private:
    struct Preparation {
        Latch done;
        std::optional<QByteArray> pcm;
        QString error;
    };
    struct Request {
        QString callsign;
        QString station;
        QString voice;
        QString channelName;
        QString event;
    };
    struct Answer {
        bool busy = false;
        QByteArray wav;
    };

    QCoro::Task<QByteArray> _prepared(QString key, QLatin1StringView prefix, int limit, Request request);
    QCoro::Task<QByteArray> _load(QString key, QLatin1StringView prefix, int limit, Request request);
    QCoro::Task<QByteArray> _request(Request request);
    QCoro::Task<Answer> _requestOnce(Request request);
    void _storePersistent(const QString &key, QLatin1StringView prefix, int limit, const QByteArray &wav);
    void _forget(const QString &key, const std::shared_ptr<Preparation> &entry);

    Environment _environment;
    Clock &_clock;
    QHash<QString, std::shared_ptr<Preparation>> _memory;
    QStringList _order;
};

} // namespace ostrel
