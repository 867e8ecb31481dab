/*
 * Turns callsigns, Morse text and WAV recordings into the raw 16-bit little-endian samples that
 * identification plays. The callsign functions normalize through idBase, so they accept untrimmed,
 * lower-case or suffixed input. Morse is built as a list of integers and serialized at the end,
 * while a recording is checked chunk by chunk before a sample is converted. Both come out in the
 * same form, which is why applyIdRate needs no knowledge of the source. decodeIdWav keeps no state
 * between calls, so a worker thread can run it; the loaded preamble is cached for the process
 * without a lock.
 */
#include "app/radio/identification_audio.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace ostrel {

namespace {

QString tr(const char *text) {
    return QCoreApplication::translate("IdentificationAudio", text);
}

// About 64 % of the 16-bit maximum of 32767, so a rounded sine peak fits in qint16.
constexpr double kToneAmplitude = 21000;
// 80 samples are 5 ms. The shortest element, a dot at 30 wpm, has 640 samples, so the rising and
// falling ramps never overlap.
constexpr int kRampSamples = 80;
constexpr double kLeadInSeconds = 0.15;
constexpr int kPreambleSilenceSamples = 1920;
constexpr qint64 kMaxWavSeconds = 60;

const QHash<QChar, QLatin1StringView> &morseTable() {
    static const QHash<QChar, QLatin1StringView> table = {
        {u'A', QLatin1StringView(".-")},     {u'B', QLatin1StringView("-...")},
        {u'C', QLatin1StringView("-.-.")},   {u'D', QLatin1StringView("-..")},
        {u'E', QLatin1StringView(".")},      {u'F', QLatin1StringView("..-.")},
        {u'G', QLatin1StringView("--.")},    {u'H', QLatin1StringView("....")},
        {u'I', QLatin1StringView("..")},     {u'J', QLatin1StringView(".---")},
        {u'K', QLatin1StringView("-.-")},    {u'L', QLatin1StringView(".-..")},
        {u'M', QLatin1StringView("--")},     {u'N', QLatin1StringView("-.")},
        {u'O', QLatin1StringView("---")},    {u'P', QLatin1StringView(".--.")},
        {u'Q', QLatin1StringView("--.-")},   {u'R', QLatin1StringView(".-.")},
        {u'S', QLatin1StringView("...")},    {u'T', QLatin1StringView("-")},
        {u'U', QLatin1StringView("..-")},    {u'V', QLatin1StringView("...-")},
        {u'W', QLatin1StringView(".--")},    {u'X', QLatin1StringView("-..-")},
        {u'Y', QLatin1StringView("-.--")},   {u'Z', QLatin1StringView("--..")},
        {u'0', QLatin1StringView("-----")},  {u'1', QLatin1StringView(".----")},
        {u'2', QLatin1StringView("..---")},  {u'3', QLatin1StringView("...--")},
        {u'4', QLatin1StringView("....-")},  {u'5', QLatin1StringView(".....")},
        {u'6', QLatin1StringView("-....")},  {u'7', QLatin1StringView("--...")},
        {u'8', QLatin1StringView("---..")},  {u'9', QLatin1StringView("----.")},
        {u'-', QLatin1StringView("-....-")}, {u'/', QLatin1StringView("-..-.")},
    };
    return table;
}

const char *const kDigitWords[] = {"Zero", "One", "Two",   "Three", "Four",
                                   "Five", "Six", "Seven", "Eight", "Nine"};
const char *const kLetterWords[] = {"Alfa",   "Bravo",   "Charlie", "Delta",  "Echo",   "Foxtrot", "Golf",
                                    "Hotel",  "India",   "Juliett", "Kilo",   "Lima",   "Mike",    "November",
                                    "Oscar",  "Papa",    "Quebec",  "Romeo",  "Sierra", "Tango",   "Uniform",
                                    "Victor", "Whiskey", "X-ray",   "Yankee", "Zulu"};

// Rounds to the nearest sample: 0.15 s gives 2400.
int spanSamples(double seconds) {
    return int(std::lround(seconds * kIdSampleRate));
}

void appendSilence(QList<qint16> &out, int samples) {
    out.resize(out.size() + samples, 0);
}

void appendTone(QList<qint16> &out, int samples, int tone) {
    const qsizetype start = out.size();
    out.resize(start + samples);
    for (int i = 0; i < samples; ++i) {
        // The envelope rises from 0, holds at 1 and falls back to 0 at the last sample, which
        // avoids clicks at the edges. Sample 40 has a gain of 0.5.
        const double gain = std::min({1.0, double(i) / kRampSamples, double(samples - 1 - i) / kRampSamples});
        const double value =
            kToneAmplitude * std::sin(2 * std::numbers::pi * tone * i / kIdSampleRate) * gain;
        out[start + i] = qint16(std::lround(value));
    }
}

QByteArray toBytes(const QList<qint16> &samples) {
    // The buffer starts uninitialized, which is fine because the loop writes both bytes of every
    // sample.
    QByteArray bytes(samples.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples[i], bytes.data() + 2 * i);
    return bytes;
}

// No bounds check here or in le16: the caller must know that the bytes exist.
quint32 le32(const QByteArray &bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}
quint16 le16(const QByteArray &bytes, qsizetype at) {
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

std::optional<QByteArray> &cachedPreamble() {
    static std::optional<QByteArray> preamble;
    return preamble;
}

} // namespace

QString idBase(const QString &callsign) {
    QString base = callsign.trimmed().toUpper();
    // Removes one suffix only: " n0call-r " becomes "N0CALL", but "N0CALL-L-R" becomes "N0CALL-L",
    // which validId then rejects for its hyphen.
    if (base.endsWith(QLatin1String("-L")) || base.endsWith(QLatin1String("-R")))
        base.chop(2);
    return base;
}

QString idFull(const QString &callsign, const QString &stationKey) {
    const bool repeater = stationKey.trimmed().toUpper().endsWith(QLatin1String("-R"));
    // The suffix follows the station key, not the callsign: "N0CALL-R" with a key ending in "-L"
    // gives "N0CALL-L".
    return idBase(callsign) + (repeater ? QLatin1String("-R") : QLatin1String("-L"));
}

bool validId(const QString &callsign) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9][A-Z0-9/]{1,15}$"));
    return pattern.match(idBase(callsign)).hasMatch();
}

QString idVoiceWords(const QString &callsign, const QString &stationKey) {
    QStringList words;
    // Letters and digits index the word tables by their distance from 'A' or '0', so 'C' is entry
    // 2, "Charlie". A character outside both ranges is kept as a word of its own.
    for (const QChar c : idBase(callsign)) {
        if (c == u'/')
            words << QStringLiteral("slash");
        else if (c >= u'0' && c <= u'9')
            words << QLatin1String(kDigitWords[c.unicode() - u'0']);
        else if (c >= u'A' && c <= u'Z')
            words << QLatin1String(kLetterWords[c.unicode() - u'A']);
        else
            words << QString(c);
    }
    const bool repeater = stationKey.trimmed().toUpper().endsWith(QLatin1String("-R"));
    words << (repeater ? QStringLiteral("repeater") : QStringLiteral("link"));
    return words.join(u' ');
}

QByteArray cwIdPcm(const QString &text, int speed, int tone) {
    const int wpm = std::clamp(speed, 5, 30);
    // Dot length in seconds: at 20 wpm it is 0.06 s, or 960 samples, and a dash is 2880.
    const double dot = 1.2 / wpm;
    const int dotSamples = spanSamples(dot);
    const int dashSamples = spanSamples(3 * dot);
    QList<qint16> out;
    appendSilence(out, spanSamples(kLeadInSeconds));
    for (const QChar c : text.toUpper()) {
        const auto code = morseTable().constFind(c);
        // A character without a code, such as a space, is skipped together with its gap, so "A B"
        // sounds like "AB".
        if (code == morseTable().constEnd())
            continue;
        for (qsizetype e = 0; e < code->size(); ++e) {
            if (e > 0)
                appendSilence(out, dotSamples);
            appendTone(out, code->at(e) == '.' ? dotSamples : dashSamples, tone);
        }
        // Elements leave no gap behind them, so the pause between letters is exactly three dots.
        // The last letter gets one too: "E" at 20 wpm is 2400 + 960 + 2880 samples.
        appendSilence(out, dashSamples);
    }
    return toBytes(out);
}

QByteArray decodeIdWav(const QByteArray &bytes) {
    // 44 bytes is the smallest usual PCM header: 12 for RIFF/WAVE, 24 for the format chunk and 8
    // for the data chunk's header.
    if (bytes.size() < 44)
        throw IdentificationError(tr("Choose a 16-bit PCM WAV recording."));
    if (!bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        throw IdentificationError(tr("Choose a PCM WAV recording."));
    int channels = 0;
    qint64 rate = 0;
    qsizetype dataOffset = -1;
    qint64 dataSize = 0;
    qint64 offset = 12;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        // Held in 64 bits so that a chunk size near 4 GiB cannot wrap in the sum checked below.
        const qint64 size = le32(bytes, offset + 4);
        const qint64 body = offset + 8;
        if (body + size > bytes.size())
            throw IdentificationError(tr("Incomplete WAV recording."));
        if (id == "fmt ") {
            // The size test comes first because the fields read here reach up to byte 16 of the
            // chunk. Tag 1 is plain PCM, so other encodings are refused even at 16 bits.
            if (size < 16 || le16(bytes, body) != 1 || le16(bytes, body + 14) != 16)
                throw IdentificationError(tr("Use 16-bit PCM WAV audio."));
            channels = le16(bytes, body + 2);
            rate = le32(bytes, body + 4);
        } else if (id == "data") {
            dataOffset = body;
            dataSize = size;
        }
        // RIFF chunks are padded to an even length: a size of 5 advances by 6. Unknown chunks are
        // stepped over in the same way.
        offset = body + size + (size % 2);
    }
    // The channel test must stay first, since it keeps the remainder below from dividing by zero.
    // The initial values make a missing format or data chunk fail here. For 48 kHz stereo the size
    // limit is 11,520,000 bytes.
    const bool usable = (channels == 1 || channels == 2) && rate >= 8000 && rate <= 96000 &&
                        dataOffset >= 0 && dataSize > 0 && dataSize % (2 * channels) == 0 &&
                        dataSize <= kMaxWavSeconds * channels * rate * 2;
    if (!usable)
        throw IdentificationError(tr("Use mono/stereo PCM WAV, up to 60 seconds."));

    const qint64 frames = dataSize / (2 * channels);
    // Rounds down: 48,000 frames at 48 kHz give 16,000 samples, and 2 frames give none.
    const qint64 count = frames * kIdSampleRate / rate;
    QByteArray out(count * 2, Qt::Uninitialized);
    const char *data = bytes.constData() + dataOffset;
    for (qint64 i = 0; i < count; ++i) {
        // Takes the nearest lower frame without interpolation: at 44.1 kHz output sample 1 reads
        // frame 2 (2.76 rounded down).
        const qint64 frame = std::min(frames - 1, i * rate / kIdSampleRate);
        // Summed as int, because two 16-bit samples can exceed qint16 before the division brings
        // the mean back into range.
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += qFromLittleEndian<qint16>(data + 2 * (frame * channels + c));
        qToLittleEndian<qint16>(qint16(sum / channels), out.data() + 2 * i);
    }
    return out;
}

QByteArray applyIdRate(const QByteArray &pcm, double rate) {
    // A rate that is not a positive number would divide by zero or run backwards.
    if (rate == 1.0 || !std::isfinite(rate) || rate <= 0)
        return pcm;
    const qint64 n = pcm.size() / 2;
    // Rate 2.0 turns 16,000 samples into 8,000 and 0.5 into 32,000, so the pitch moves with the
    // speed.
    const qint64 count = qint64(std::floor(n / rate));
    QByteArray out(count * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 from = std::min(n - 1, qint64(std::floor(i * rate)));
        std::copy_n(pcm.constData() + 2 * from, 2, out.data() + 2 * i);
    }
    return out;
}

QByteArray idDePreamble() {
    std::optional<QByteArray> &cached = cachedPreamble();
    if (cached)
        return *cached;
    QFile file(QString::fromLatin1(kIdDePreamblePath));
    if (!file.open(QIODevice::ReadOnly))
        throw IdentificationError(tr("Choose a 16-bit PCM WAV recording."));
    // A decoding error leaves the cache empty, so a later call tries the file again.
    QByteArray pcm = decodeIdWav(file.readAll());
    pcm.append(QByteArray(kPreambleSilenceSamples * 2, '\0'));
    cached = pcm;
    return pcm;
}

} // namespace ostrel
