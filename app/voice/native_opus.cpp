/*
 * Loads the Opus library at run time and turns single 20 ms mono frames into packets and back.
 * `load` fills a table of function addresses, and a codec object keeps a copy and calls through
 * it. The encoder and decoder are created on first use and dropped on reset, failed set-up or
 * `dispose`; in between, their state runs on from call to call. Results are appended to the
 * caller's buffer, and an error leaves that buffer at its old length.
 */
#include "app/voice/native_opus.h"

#include "app/core/logging.h"

#include <QLibrary>
#include <QSysInfo>
#include <QtEndian>

#include <cstring>

namespace ostrel {
namespace {

constexpr int applicationVoip = 2048;
constexpr int setBitrateRequest = 4002;
constexpr int setVbrRequest = 4006;

// The cast is unchecked: the slot's type must match the library function's real signature, or
// calls through it are undefined.
template <typename F> bool bind(QLibrary &library, const char *name, F &slot) {
    slot = reinterpret_cast<F>(library.resolve(name));
    return slot != nullptr;
}

// Reading or writing qint16 through an odd address is undefined, so such buffers go through
// `_samples` instead.
bool isAligned(const void *p) {
    return reinterpret_cast<quintptr>(p) % alignof(qint16) == 0;
}

} // namespace

NativeOpus::Symbols NativeOpus::load(const QString &library) {
    QLibrary lib;
    if (library.isEmpty()) {
#ifdef Q_OS_WIN
        lib.setFileName(QStringLiteral("opus"));
#else
        // Version 0 makes the loader look for the versioned name, such as libopus.so.0 on Linux,
        // which is there even without the development package.
        lib.setFileNameAndVersion(QStringLiteral("opus"), 0);
#endif
    } else {
        lib.setFileName(library);
    }
    // Never unloaded: encoders created from it may outlive this call's QLibrary.
    if (!lib.load()) {
        qCWarning(lcAudio) << "Opus library could not be loaded:" << lib.errorString();
        throw OpusLibraryError(QStringLiteral("Opus library unavailable"));
    }
    Symbols s;
    const char *missing = nullptr;
    // The chain stops at the first function that does not resolve, so the error names just that
    // one.
    if (!bind(lib, "opus_encoder_create", s.createEncoder))
        missing = "opus_encoder_create";
    else if (!bind(lib, "opus_decoder_create", s.createDecoder))
        missing = "opus_decoder_create";
    else if (!bind(lib, "opus_encoder_destroy", s.destroyEncoder))
        missing = "opus_encoder_destroy";
    else if (!bind(lib, "opus_decoder_destroy", s.destroyDecoder))
        missing = "opus_decoder_destroy";
    else if (!bind(lib, "opus_encode", s.encode))
        missing = "opus_encode";
    else if (!bind(lib, "opus_decode", s.decode))
        missing = "opus_decode";
    else if (!bind(lib, "opus_encoder_ctl", s.ctl))
        missing = "opus_encoder_ctl";
    if (missing) {
        qCWarning(lcAudio) << "Opus library" << lib.fileName() << "lacks" << missing;
        throw OpusLibraryError(QStringLiteral("Opus library is missing %1").arg(QLatin1StringView(missing)));
    }
    return s;
}

bool NativeOpus::isTransmitBitrate(int bitrate) {
    return bitrate == 6000 || bitrate == 12000 || bitrate == 16000 || bitrate == 24000;
}

QString NativeOpus::convert(bool encode, QByteArrayView data, bool reset, QByteArray &out, int bitrate,
                            bool recording) {
    return encode ? _encode(data, reset, out, bitrate, recording) : _decode(data, reset, out);
}

QString NativeOpus::_encode(QByteArrayView data, bool reset, QByteArray &out, int bitrate, bool recording) {
    if (!isTransmitBitrate(bitrate))
        return QStringLiteral("Invalid Opus transmit bitrate");
    // One frame is 960 samples of 2 bytes, 1920 bytes in all; shorter input is not padded.
    if (data.size() != frameBytes)
        return QStringLiteral("Invalid 20 ms audio frame");
    // Reset comes after the checks, so a refused frame leaves the running stream untouched.
    if (reset)
        _destroyEncoder();
    // An existing encoder keeps its settings: a new bitrate or recording flag has no effect until
    // a reset.
    if (!_encoder) {
        int error = 0;
        _encoder = _symbols.createEncoder(sampleRate, 1, applicationVoip, &error);
        if (error != 0 || !_encoder) {
            _destroyEncoder();
            return QStringLiteral("Opus encoder initialization failed");
        }
        // A half-configured encoder is dropped so the next frame starts over.
        if (_symbols.ctl(_encoder, setBitrateRequest, qint32(bitrate)) != 0) {
            _destroyEncoder();
            return QStringLiteral("Opus bitrate configuration failed");
        }
        // With VBR off each packet has the same size, bitrate / 400 bytes for 20 ms: 15 at 6000
        // and 60 at 24000. Stored packets can then be split by size alone.
        if ((recording || bitrate == 6000) && _symbols.ctl(_encoder, setVbrRequest, qint32(0)) != 0) {
            _destroyEncoder();
            return QStringLiteral("Opus recording configuration failed");
        }
    }
    const qint16 *pcm = _samples.data();
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        if (isAligned(data.data()))
            pcm = reinterpret_cast<const qint16 *>(data.data());
        else
            std::memcpy(_samples.data(), data.data(), frameBytes);
    } else {
        // Opus takes samples in the machine's byte order, while the PCM here is little-endian.
        qFromLittleEndian<qint16>(data.data(), frameSamples, _samples.data());
    }
    const qint32 length = _symbols.encode(_encoder, pcm, frameSamples, _packet.data(), maxPacketBytes);
    if (length < 1)
        return QStringLiteral("Opus encode failed: %1").arg(length);
    // The packet goes through `_packet` first, so `out` is not touched when encoding fails.
    out.append(reinterpret_cast<const char *>(_packet.data()), length);
    return {};
}

QString NativeOpus::_decode(QByteArrayView data, bool reset, QByteArray &out) {
    if (data.isEmpty() || data.size() > maxPacketBytes)
        return QStringLiteral("Invalid 20 ms audio frame");
    if (reset)
        _destroyDecoder();
    if (!_decoder) {
        int error = 0;
        _decoder = _symbols.createDecoder(sampleRate, 1, &error);
        if (error != 0 || !_decoder) {
            _destroyDecoder();
            return QStringLiteral("Opus decoder initialization failed");
        }
    }
    // Decode straight into the caller's buffer; a failure trims it back.
    const qsizetype start = out.size();
    // Growing may move the buffer, so the target address is taken after this. Its alignment also
    // depends on how many bytes `out` already held.
    out.resize(start + frameBytes);
    char *target = out.data() + start;
    const bool direct = QSysInfo::ByteOrder == QSysInfo::LittleEndian && isAligned(target);
    qint16 *pcm = direct ? reinterpret_cast<qint16 *>(target) : _samples.data();
    const int samples = _symbols.decode(_decoder, reinterpret_cast<const uchar *>(data.data()),
                                        qint32(data.size()), pcm, frameSamples, 0);
    // Negative values are library errors; a smaller count is a packet shorter than 20 ms. Both are
    // refused, so a success adds exactly 1920 bytes.
    if (samples != frameSamples) {
        out.truncate(start);
        return QStringLiteral("Expected 20 ms decoded audio: %1").arg(samples);
    }
    if (!direct)
        qToLittleEndian<qint16>(_samples.data(), frameSamples, target);
    return {};
}

QString NativeOpus::conceal(QByteArray &out) {
    const qsizetype start = out.size();
    if (!_decoder) {
        // No decoder is created for silence; the first real packet does that.
        out.resize(start + frameBytes, '\0');
        return {};
    }
    out.resize(start + frameBytes);
    char *target = out.data() + start;
    const bool direct = QSysInfo::ByteOrder == QSysInfo::LittleEndian && isAligned(target);
    qint16 *pcm = direct ? reinterpret_cast<qint16 *>(target) : _samples.data();
    // A null packet of length 0 asks Opus to conceal a loss. This moves the decoder's state on by
    // one frame, so the next packet follows smoothly.
    const int samples = _symbols.decode(_decoder, nullptr, 0, pcm, frameSamples, 0);
    if (samples != frameSamples) {
        out.truncate(start);
        return QStringLiteral("Expected 20 ms concealed audio: %1").arg(samples);
    }
    if (!direct)
        qToLittleEndian<qint16>(_samples.data(), frameSamples, target);
    return {};
}

void NativeOpus::dispose() {
    _destroyEncoder();
    _destroyDecoder();
}

void NativeOpus::_destroyEncoder() {
    if (_encoder)
        _symbols.destroyEncoder(_encoder);
    // Clearing the handle makes a second call harmless and tells the next encode to create a new
    // one.
    _encoder = nullptr;
}

void NativeOpus::_destroyDecoder() {
    if (_decoder)
        _symbols.destroyDecoder(_decoder);
    _decoder = nullptr;
}

} // namespace ostrel
