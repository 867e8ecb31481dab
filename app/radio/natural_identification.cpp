/*
 * Obtains spoken identification audio from the voice service and keeps it in two caches, one in
 * memory and one in the settings store. A request passes through the memory cache, then the stored
 * WAV, then the network, where a busy answer is retried after growing delays. Callers asking for
 * the same key while it is being prepared share one preparation and its outcome. Failures surface
 * as IdentificationError with text for the user, and a failed preparation is forgotten so that a
 * later call starts afresh. Since the object may be destroyed while a coroutine is suspended,
 * members are used after an await only where it is known to be alive.
 */
#include "app/radio/natural_identification.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/radio/identification_audio.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>

#include <exception>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

// The wait after busy attempt n is entry n - 1, so the table needs at least kMaxAttempts - 1
// entries.
constexpr int kBusyDelaysMs[] = {2000, 4000, 8000, 16000};

bool isVoice(const QString &voice) {
    return voice == "john"_L1 || voice == "jane"_L1;
}

// Only a key ending in -R, in any case and with outer spaces ignored, gives R; everything else
// gives L.
QString suffixLetter(const QString &stationKey) {
    return stationKey.trimmed().toUpper().endsWith("-R"_L1) ? u"R"_s : u"L"_s;
}

} // namespace

NaturalIdentificationAudio::NaturalIdentificationAudio(Environment environment, QObject *parent)
    : QObject(parent), _environment(std::move(environment)),
      _clock(_environment.clock ? *_environment.clock : Clock::system()) {}

NaturalIdentificationAudio::~NaturalIdentificationAudio() = default;

QString NaturalIdentificationAudio::signInText() {
    return tr("Sign in to prepare an identification voice.");
}
QString NaturalIdentificationAudio::notDeployedText() {
    return tr("Young Man and Young Lady are not available on the server yet. The voice service must be "
              "deployed. CW and External file are still available.");
}
QString NaturalIdentificationAudio::invalidResponseText() {
    return tr("The voice service returned an invalid response. Please try again later.");
}
QString NaturalIdentificationAudio::invalidAudioText() {
    return tr("The voice service returned invalid audio. Please try again.");
}
QString NaturalIdentificationAudio::failedText() {
    return tr("Voice preparation failed.");
}
QString NaturalIdentificationAudio::busyText() {
    return tr("Voice preparation is busy. Please try again shortly.");
}
QString NaturalIdentificationAudio::tooLargeText() {
    return tr("Identification audio is too large.");
}
QString NaturalIdentificationAudio::outdatedServiceText() {
    return tr("Channel announcements require the updated server voice service.");
}
QString NaturalIdentificationAudio::selectVoiceText() {
    return tr("Select Young Man or Young Lady.");
}
QString NaturalIdentificationAudio::invalidChannelText() {
    return tr("Invalid channel name.");
}

// The station contributes only its L or R, and the callsign is reduced by idBase, so callsigns
// with the same base share an entry on the same side.
QString NaturalIdentificationAudio::voiceKey(const QString &voice, const QString &callsign,
                                             const QString &stationKey) {
    return kVoicePrefix + voice + u'.' + idBase(callsign) + u'.' + suffixLetter(stationKey);
}

// No station appears in the key, so an announcement prepared for one station is reused for another
// with the same voice, event and channel name.
QString NaturalIdentificationAudio::channelKey(const QString &voice, const QString &event,
                                               const QString &channelName) {
    return kChannelPrefix + voice + u'.' + event + u'.' + normalizeChannelName(channelName);
}

// Runs of whitespace become one space and the letter case is kept, so names differing only in
// spacing share a cache key while names differing in case do not.
QString NaturalIdentificationAudio::normalizeChannelName(const QString &name) {
    static const QRegularExpression space(u"\\s+"_s);
    return name.trimmed().replace(space, u" "_s);
}

// The name "Main" gives "Connected to Main Channel.", while "News channel" gives "Connected to
// News channel." because the word is already there. The service's answer is compared with this
// text character by character, so a change here must match what the service speaks.
QString NaturalIdentificationAudio::expectedPhrase(const QString &channelName, bool connected) {
    const QString name = normalizeChannelName(channelName);
    QString phrase = (connected ? u"Connected to "_s : u"Disconnected from "_s) + name;
    if (!name.toLower().endsWith("channel"_L1))
        phrase += u" Channel"_s;
    return phrase + u'.';
}

QCoro::Task<QByteArray> NaturalIdentificationAudio::prepare(QString callsign, QString stationKey,
                                                            QString voice) {
    if (!isVoice(voice))
        throw IdentificationError(selectVoiceText());
    const QString key = voiceKey(voice, callsign, stationKey);
    // The empty channel name and event mark this as a plain identification; _requestOnce decides
    // by the event.
    QCoro::Task<QByteArray> preparing =
        _prepared(key, kVoicePrefix, kVoiceCacheLimit, Request{callsign, stationKey, voice, {}, {}});
    co_return co_await preparing;
}

QCoro::Task<QByteArray> NaturalIdentificationAudio::prepareChannel(QString stationKey, QString voice,
                                                                   QString channelName, bool connected) {
    if (!isVoice(voice))
        throw IdentificationError(selectVoiceText());
    const QString name = normalizeChannelName(channelName);
    // The length is checked after normalising, so surplus spaces do not count against the limit.
    if (name.isEmpty() || name.size() > kMaxChannelNameLength)
        throw IdentificationError(invalidChannelText());
    const QString event = connected ? u"connected"_s : u"disconnected"_s;
    const QString key = channelKey(voice, event, name);
    QCoro::Task<QByteArray> preparing = _prepared(
        key, kChannelPrefix, kChannelCacheLimit, Request{idBase(stationKey), stationKey, voice, name, event});
    co_return co_await preparing;
}

QCoro::Task<QByteArray> NaturalIdentificationAudio::_prepared(QString key, QLatin1StringView prefix,
                                                              int limit, Request request) {
    // An entry may still be in preparation: wait for its latch, then return its audio or throw the
    // error its first caller met. A hit does not move the key in _order, so eviction goes by
    // insertion and not by last use.
    if (const auto found = _memory.constFind(key); found != _memory.constEnd()) {
        const std::shared_ptr<Preparation> entry = *found;
        co_await entry->done.wait();
        if (!entry->pcm)
            throw IdentificationError(entry->error);
        co_return *entry->pcm;
    }
    // Before the 17th (or 33rd) entry of its kind, the oldest of that kind goes.
    QStringList sameKind;
    for (const QString &existing : std::as_const(_order))
        if (existing.startsWith(prefix))
            sameKind << existing;
    if (sameKind.size() >= limit) {
        _memory.remove(sameKind.first());
        _order.removeOne(sameKind.first());
    }
    // The entry is inserted before the first await, so a second caller for this key finds it and
    // does not start another load. Evicting it meanwhile does no harm to those waiting, who hold
    // their own shared pointer.
    auto entry = std::make_shared<Preparation>();
    _memory.insert(key, entry);
    _order << key;

    QPointer<NaturalIdentificationAudio> self(this);
    try {
        QCoro::Task<QByteArray> loading = _load(key, prefix, limit, std::move(request));
        QByteArray pcm = co_await loading;
        // The result must be set before the latch opens, because waiters read it as soon as they
        // resume.
        entry->pcm = pcm;
        entry->done.release();
        co_return pcm;
    } catch (const IdentificationError &error) {
        entry->error = error.message();
    } catch (const std::exception &error) {
        entry->error = QString::fromUtf8(error.what());
    }
    entry->done.release();
    // Dropping the failed entry lets the next call try again instead of repeating the old error.
    // The object may have gone during the load, but the entry lives on through the local pointer.
    if (self)
        _forget(key, entry);
    throw IdentificationError(entry->error);
}

// The entry is compared as well as the key: this one may have been evicted and the key taken by a
// newer preparation, which must stay.
void NaturalIdentificationAudio::_forget(const QString &key, const std::shared_ptr<Preparation> &entry) {
    if (_memory.value(key) != entry)
        return;
    _memory.remove(key);
    _order.removeOne(key);
}

QCoro::Task<QByteArray> NaturalIdentificationAudio::_load(QString key, QLatin1StringView prefix, int limit,
                                                          Request request) {
    // A stored voice is used without asking the service, so it needs neither a session token nor a
    // connection.
    if (QSettings *store = _environment.store; store && store->contains(key)) {
        const QByteArray wav = QByteArray::fromBase64(store->value(key).toString().toLatin1());
        try {
            co_return decodeIdWav(wav);
        } catch (const IdentificationError &) {
            qCInfo(lcAudio).noquote() << "Dropping an identification voice that no longer decodes:" << key;
            // With the unreadable value removed, control falls through to a fresh request.
            store->remove(key);
        }
    }
    QPointer<NaturalIdentificationAudio> self(this);
    QCoro::Task<QByteArray> requesting = _request(std::move(request));
    const QByteArray wav = co_await requesting;
    // Decoding comes before storing, so audio that does not decode throws here and never reaches
    // the store.
    QByteArray pcm = decodeIdWav(wav);
    if (self)
        _storePersistent(key, prefix, limit, wav);
    co_return pcm;
}

// Saves the WAV as base64 text, the form _load reads back. Only keys with the given prefix count
// towards the limit, and at the limit one of them makes room for the new value.
void NaturalIdentificationAudio::_storePersistent(const QString &key, QLatin1StringView prefix, int limit,
                                                  const QByteArray &wav) {
    QSettings *store = _environment.store;
    if (!store)
        return;
    QStringList keys;
    for (const QString &existing : store->allKeys())
        if (existing.startsWith(prefix))
            keys << existing;
    if (keys.size() >= limit)
        store->remove(keys.first());
    store->setValue(key, QString::fromLatin1(wav.toBase64()));
}

// Only a busy answer is retried; any other failure is thrown by _requestOnce and passes straight
// through to the caller.
QCoro::Task<QByteArray> NaturalIdentificationAudio::_request(Request request) {
    QPointer<NaturalIdentificationAudio> self(this);
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        QCoro::Task<Answer> asking = _requestOnce(request);
        const Answer answer = co_await asking;
        if (!answer.busy)
            co_return answer.wav;
        // The last attempt ends without a further wait. The check on self also guards _clock, a
        // member used just below.
        if (!self || attempt == kMaxAttempts)
            break;
        qCInfo(lcAudio) << "Voice service busy; attempt" << attempt + 1 << "in" << kBusyDelaysMs[attempt - 1]
                        << "ms";
        co_await delay(_clock, kBusyDelaysMs[attempt - 1]);
        // The object can be destroyed during the delay, and the next attempt would read its
        // environment.
        if (!self)
            break;
    }
    throw IdentificationError(busyText());
}

QCoro::Task<NaturalIdentificationAudio::Answer> NaturalIdentificationAudio::_requestOnce(Request request) {
    const QString token = _environment.sessionToken ? _environment.sessionToken() : QString();
    if (token.isEmpty())
        throw IdentificationError(signInText());

    QUrl url = _environment.apiRoot;
    QString root = url.path();
    // Trailing slashes go first, so a root path of "/api/" gives "/api/identification/voice"
    // without a double slash.
    while (root.endsWith(u'/'))
        root.chop(1);
    url.setPath(root + u"/identification/voice"_s);
    QJsonObject body{{u"session_token"_s, token},
                     {u"callsign"_s, request.callsign},
                     {u"station"_s, request.station},
                     {u"voice"_s, request.voice}};
    const bool announcement = !request.event.isEmpty();
    if (announcement) {
        body.insert(u"channel_name"_s, request.channelName);
        body.insert(u"channel_event"_s, request.event);
    }

    QNetworkRequest post(url);
    post.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    post.setSslConfiguration(_environment.sslConfiguration);
    // Redirects are not followed, so the session token in the body is not sent on to another
    // address; a redirect answer fails the status check or the JSON check below.
    post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // One client per request, gone on every path with this frame.
    auto network = std::make_unique<QNetworkAccessManager>();
    QPointer<QNetworkReply> reply = network->post(post, QJsonDocument(body).toJson(QJsonDocument::Compact));
    Latch finished;
    finished.releaseOn(reply.data(), &QNetworkReply::finished);
    // Waiting on destruction too lets the coroutine resume if the reply is deleted before it
    // finishes; the null check after the wait handles that case.
    finished.releaseOn(reply.data(), &QObject::destroyed);
    bool tooLarge = false;
    ClockTimer *timer = _clock.createSingleShot(reply);
    connect(timer, &ClockTimer::timeout, reply, [reply] { reply->abort(); });
    // Connecting, then the wait for the answer to begin, then each chunk of it.
    timer->start(kConnectTimeoutMs);
    connect(reply, &QNetworkReply::requestSent, timer, [timer] { timer->start(kResponseTimeoutMs); });
    connect(reply, &QNetworkReply::readyRead, timer, [timer, reply, &tooLarge] {
        timer->start(kChunkTimeoutMs);
        // Nothing is read until the reply has finished, so bytesAvailable is the size of the whole
        // body so far. The flag is set before abort, which itself emits finished.
        if (reply->bytesAvailable() > kMaxBodyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    co_await finished.wait();
    if (!reply)
        throw IdentificationError(failedText());
    timer->stop();
    reply->disconnect(timer);
    // Checked ahead of the status, so that an abort for size is not reported as a connection
    // failure or a broken answer.
    if (tooLarge)
        throw IdentificationError(tooLargeText());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    // Without a status code no HTTP answer arrived, as after a refused connection or a timeout
    // while connecting.
    if (!status.isValid()) {
        qCWarning(lcAudio).noquote() << "Voice request failed:" << reply->errorString();
        throw IdentificationError(failedText());
    }
    if (bytes.size() > kMaxBodyBytes)
        throw IdentificationError(tooLargeText());
    const int code = status.toInt();
    // Tested before parsing, since a 404 page need not be JSON.
    if (code == 404)
        throw IdentificationError(notDeployedText());
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw IdentificationError(invalidResponseText());
    const QJsonObject answer = document.object();
    // A 503 without the retryable flag is an ordinary refusal and falls through to the error
    // below.
    if (code == 503 && json::isTrue(answer, "retryable"_L1))
        co_return Answer{true, {}};
    // Success needs both status 200 and a true "ok". Otherwise the service's own error text is
    // shown, or the general one when it sent none.
    if (code != 200 || !json::isTrue(answer, "ok"_L1)) {
        const QString error = json::text(answer, "error"_L1);
        qCInfo(lcAudio) << "Voice request refused with status" << code;
        throw IdentificationError(error.isEmpty() ? failedText() : error);
    }
    // Strict decoding rejects text with invalid characters, which the default mode would skip
    // over.
    const auto decoded = QByteArray::fromBase64Encoding(json::str(answer, "audio"_L1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw IdentificationError(invalidAudioText());
    // An announcement is accepted only if the service names the exact phrase it spoke. Throwing
    // here keeps audio with other words from being played or cached under this channel's key.
    if (announcement && json::str(answer, "phrase"_L1) !=
                            expectedPhrase(request.channelName, request.event == "connected"_L1))
        throw IdentificationError(outdatedServiceText());
    co_return Answer{false, decoded.decoded};
}

} // namespace ostrel
