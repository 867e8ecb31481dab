/*
 * Answers a POST that asks for a spoken station identification or channel announcement with WAV
 * audio inside JSON. handle checks the body, session, station, voice and text in turn and stops at
 * the first failure; what passes goes to _synthesize. That runs espeak-ng as a child process
 * without blocking the event loop, has completeWav repair the streamed header, and replies later
 * from the process's signals. _running counts the syntheses in progress: it rises when one starts
 * and falls once in finish, whichever signal ends it.
 */
#include "gateway/identification_voice.h"

#include "gateway/gateway_logging.h"
#include "gateway/seed_store.h"
#include "gateway/session_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtEndian>

#include <memory>

namespace ostrel::gateway {

using namespace Qt::StringLiterals;

namespace {

const char *const kDigits[] = {"Zero", "One", "Two",   "Three", "Four",
                               "Five", "Six", "Seven", "Eight", "Nine"};
// In alphabetical order, because identificationText uses the letter's distance from 'A' as the
// index.
const char *const kLetters[] = {"Alfa",   "Bravo",   "Charlie", "Delta",  "Echo",   "Foxtrot", "Golf",
                                "Hotel",  "India",   "Juliett", "Kilo",   "Lima",   "Mike",    "November",
                                "Oscar",  "Papa",    "Quebec",  "Romeo",  "Sierra", "Tango",   "Uniform",
                                "Victor", "Whiskey", "X-ray",   "Yankee", "Zulu"};

// espeak-ng voices: an American English male and female.
QString espeakVoice(const QString &voice) {
    // Any value other than "john" selects the female voice; handle lets only "john" and "jane"
    // through.
    return voice == "john"_L1 ? u"en-us+m3"_s : u"en-us+f3"_s;
}

// A missing key and a value of another type both give an empty string, so callers need not tell
// them apart.
QString stringField(const QJsonObject &body, QLatin1StringView key) {
    const QJsonValue value = body.value(key);
    return value.isString() ? value.toString() : QString();
}

HttpResponse refused(int status, const QString &message) {
    return HttpResponse::error(status, message);
}

} // namespace

IdentificationVoiceApi::IdentificationVoiceApi(const SeedStore &seed, const SessionRegistry &sessions,
                                               QObject *parent)
    : QObject(parent), _seed(seed), _sessions(sessions) {}

void IdentificationVoiceApi::install(HttpRouter &router) {
    router.route("POST", u"/api/v1/identification/voice"_s,
                 [this](const HttpRequest &request, const HttpReply &reply) { handle(request, reply); });
}

// Spells the base callsign word by word and adds the kind of station: the base "W1AW/4" with
// station "W1AW-L" gives "Whiskey One Alfa Whiskey slash Four link". Returns nothing if the base
// does not match the pattern of 2 to 16 characters.
std::optional<QString> IdentificationVoiceApi::identificationText(const QString &callsign,
                                                                  const QString &station) {
    static const QRegularExpression pattern(u"^[A-Z0-9][A-Z0-9/]{1,15}$"_s);
    const QString base = SeedStore::baseCallsign(callsign);
    if (!pattern.match(base).hasMatch())
        return std::nullopt;
    QStringList words;
    for (const QChar c : base) {
        // The last branch treats whatever is neither slash nor digit as a letter from A to Z, so a
        // character added to the pattern needs its own branch here.
        if (c == u'/')
            words << u"slash"_s;
        else if (c.isDigit())
            words << QLatin1String(kDigits[c.unicode() - u'0']);
        else
            words << QLatin1String(kLetters[c.unicode() - u'A']);
    }
    words << (station.trimmed().toUpper().endsWith("-R"_L1) ? u"repeater"_s : u"link"_s);
    return words.join(u' ');
}

// Makes the sentence to be spoken, adding "Channel" unless the name already ends that way: "Night
// Net" gives "Connected to Night Net Channel.", and "Main channel" gives "Disconnected from Main
// channel."
std::optional<QString> IdentificationVoiceApi::announcementPhrase(const QString &channelName,
                                                                  bool connected) {
    static const QRegularExpression space(u"\\s+"_s);
    static const QRegularExpression allowed(u"^[\\p{L}\\p{N}][\\p{L}\\p{N} '&(),.:/+#-]*$"_s);
    // Runs of white space shrink to one space before the length is checked, so the limit applies
    // to the cleaned name.
    const QString name = QString(channelName).trimmed().replace(space, u" "_s);
    if (name.isEmpty() || name.size() > maxChannelNameLength || !allowed.match(name).hasMatch())
        return std::nullopt;
    QString phrase = (connected ? u"Connected to "_s : u"Disconnected from "_s) + name;
    if (!name.toLower().endsWith("channel"_L1))
        phrase += u" Channel"_s;
    return phrase + u'.';
}

// Walks the chunks of a streamed WAV, keeps the format and the samples, and writes a new 44-byte
// header with sizes that match. Returns nothing when the input is cut short or has no usable
// format or samples.
std::optional<QByteArray> IdentificationVoiceApi::completeWav(const QByteArray &streamed) {
    // 44 bytes is the smallest complete header: 12 for RIFF and WAVE, 24 for the format chunk and
    // 8 for the start of the data chunk.
    if (streamed.size() < 44 || !streamed.startsWith("RIFF") || streamed.mid(8, 4) != "WAVE")
        return std::nullopt;
    qsizetype offset = 12;
    QByteArray format;
    while (offset + 8 <= streamed.size()) {
        const QByteArray id = streamed.mid(offset, 4);
        const quint32 size = qFromLittleEndian<quint32>(streamed.constData() + offset + 4);
        if (id == "data") {
            // The format has to come before the data and hold at least the 16 basic bytes copied
            // below.
            if (format.size() < 16)
                return std::nullopt;
            // The data runs to the end: espeak-ng could not know its size when it wrote the header.
            QByteArray data = streamed.mid(offset + 8);
            // Drops an odd last byte, as a 16-bit sample takes two: 1001 bytes become 1000.
            data.truncate(data.size() - data.size() % 2);
            if (data.isEmpty())
                return std::nullopt;
            // The three groups of zeros are the size fields at offsets 4, 16 and 40, filled in
            // below. Only the basic 16 format bytes are kept, so the header has a fixed length.
            QByteArray wav = "RIFF" + QByteArray(4, '\0') + "WAVEfmt " + QByteArray(4, '\0') +
                             format.left(16) + "data" + QByteArray(4, '\0');
            // The RIFF size leaves out its own first 8 bytes: 1000 bytes of samples give 1036 in a
            // file of 1044.
            qToLittleEndian<quint32>(quint32(36 + data.size()), wav.data() + 4);
            qToLittleEndian<quint32>(16, wav.data() + 16);
            qToLittleEndian<quint32>(quint32(data.size()), wav.data() + 40);
            return wav + data;
        }
        if (offset + 8 + qsizetype(size) > streamed.size())
            return std::nullopt;
        if (id == "fmt ")
            format = streamed.mid(offset + 8, size);
        // Chunks are padded to an even length: one of size 5 takes 8 + 5 + 1 = 14 bytes. The step
        // is at least 8, so the loop ends.
        offset += 8 + qsizetype(size) + (size % 2);
    }
    return std::nullopt;
}

void IdentificationVoiceApi::handle(const HttpRequest &request, const HttpReply &reply) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reply(refused(400, u"The request body must be a JSON object."_s));
        return;
    }
    const QJsonObject body = document.object();
    const QString accountId = _sessions.accountForToken(stringField(body, "session_token"_L1));
    if (accountId.isEmpty()) {
        reply(refused(401, u"Your session has expired. Sign in again."_s));
        return;
    }
    const QString station = stringField(body, "station"_L1).trimmed().toUpper();
    const SeedAccount *owner = _seed.accountByCallsign(station);
    // The owner is tested for null before it is used. A wrong suffix, an unknown station and
    // another account's station get the same answer.
    if (!(station.endsWith("-L"_L1) || station.endsWith("-R"_L1)) || !owner ||
        owner->accountId != accountId || !owner->identity(station)) {
        reply(refused(403,
                      u"Identification voices are prepared only for your own link or repeater station."_s));
        return;
    }
    const QString voice = stringField(body, "voice"_L1);
    if (voice != "john"_L1 && voice != "jane"_L1) {
        reply(refused(400, u"Select Young Man or Young Lady."_s));
        return;
    }
    // Runs for announcements too, so these also need a valid callsign even though its words are
    // not spoken then.
    const std::optional<QString> words = identificationText(stringField(body, "callsign"_L1), station);
    if (!words) {
        reply(refused(400, u"Enter a valid identification callsign."_s));
        return;
    }
    // One of the two keys is enough, so a request with only a name or only an event is refused
    // below instead of being read as an identification.
    const bool announcement = body.contains("channel_name"_L1) || body.contains("channel_event"_L1);
    QString phrase;
    if (announcement) {
        const QString event = stringField(body, "channel_event"_L1);
        const std::optional<QString> spoken =
            event == "connected"_L1 || event == "disconnected"_L1
                ? announcementPhrase(stringField(body, "channel_name"_L1), event == "connected"_L1)
                : std::nullopt;
        if (!spoken) {
            reply(refused(400, u"Invalid channel name."_s));
            return;
        }
        phrase = *spoken;
    }
    // Checked last, so a faulty request learns its own error even when the service is busy. No
    // event loop runs between this test and the increment in _synthesize, so the limit holds.
    if (_running >= _maxSyntheses) {
        qCInfo(lcServer).noquote() << "Voice synthesis busy; refused for" << station;
        QJsonObject busy{
            {u"ok"_s, false}, {u"error"_s, u"Voice preparation is busy."_s}, {u"retryable"_s, true}};
        HttpResponse response = HttpResponse::json(503, busy);
        response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("2")));
        reply(response);
        return;
    }
    // The phrase stays empty for an identification, which makes _synthesize leave it out of the
    // answer.
    _synthesize(voice, announcement ? phrase : *words, phrase, reply);
    qCInfo(lcServer).noquote() << "Voice synthesis started for" << station
                               << (announcement ? "(channel)" : "(ID)");
}

void IdentificationVoiceApi::_synthesize(const QString &voice, const QString &text, const QString &phrase,
                                         const HttpReply &reply) {
    ++_running;
    auto *process = new QProcess(this);
    auto *timeout = new QTimer(process);
    timeout->setSingleShot(true);
    // Shared with the callbacks below, which run after this function has returned.
    auto output = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    // Answers once and frees the slot; later calls do nothing. The process is deleted later
    // because this runs inside one of its own signals.
    const auto finish = [this, process, reply, answered](const HttpResponse &response) {
        if (*answered)
            return;
        *answered = true;
        --_running;
        reply(response);
        process->deleteLater();
    };
    // Killing does not answer by itself: the process then ends abnormally, and the finished
    // handler sends the 500. The size limit below works the same way.
    connect(timeout, &QTimer::timeout, process, [process] { process->kill(); });
    connect(process, &QProcess::readyReadStandardOutput, process, [process, output] {
        output->append(process->readAllStandardOutput());
        if (output->size() > maxAudioBytes)
            process->kill();
    });
    connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
        // After a failed start, finished is not emitted, so the answer has to come from here.
        // Other errors are left to the finished handler.
        if (error != QProcess::FailedToStart)
            return;
        qCWarning(lcServer) << "espeak-ng could not start";
        finish(refused(503, u"The voice service is not available."_s));
    });
    connect(process, &QProcess::finished, process,
            [finish, process, output, phrase](int exitCode, QProcess::ExitStatus status) {
                // Collects output that is still unread when the process ends; the size is checked
                // again afterwards because this may push it over the limit.
                output->append(process->readAllStandardOutput());
                const std::optional<QByteArray> wav =
                    status == QProcess::NormalExit && exitCode == 0 && output->size() <= maxAudioBytes
                        ? completeWav(*output)
                        : std::nullopt;
                if (!wav) {
                    qCWarning(lcServer) << "espeak-ng failed with exit code" << exitCode;
                    finish(refused(500, u"Voice preparation failed."_s));
                    return;
                }
                // JSON cannot carry raw bytes, so the audio is sent as Base64.
                QJsonObject answer{{u"ok"_s, true}, {u"audio"_s, QString::fromLatin1(wav->toBase64())}};
                if (!phrase.isEmpty())
                    answer.insert(u"phrase"_s, phrase);
                finish(HttpResponse::json(200, answer));
            });
    // Fixed arguments only; the validated text goes in on standard input.
    process->start(u"espeak-ng"_s, {u"-v"_s, espeakVoice(voice), u"-s"_s, u"140"_s, u"--stdout"_s});
    process->write(text.toUtf8() + '\n');
    // Closes once the text has been written. The end of input tells espeak-ng that no more text
    // follows; without it the process would wait until the timeout.
    process->closeWriteChannel();
    timeout->start(synthesisTimeoutMs);
}

} // namespace ostrel::gateway
