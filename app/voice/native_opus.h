#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <array>
#include <stdexcept>

namespace ostrel {

// libopus is reached only through these opaque handles and the seven bound functions.
struct OpusNativeEncoder;
struct OpusNativeDecoder;

// The library is missing or lacks one of the functions the codec needs.
class OpusLibraryError : public std::runtime_error {
public:
    explicit OpusLibraryError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// One Opus encoder and one decoder for 48 kHz mono 20 ms frames, bound at run time.
// Not thread-safe: it belongs to the one thread that drives it.
class NativeOpus {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int frameSamples = 960;
    static constexpr int frameBytes = frameSamples * 2;
    static constexpr int maxPacketBytes = 1275;
    static constexpr int defaultBitrate = 24000;

    // The addresses of the seven libopus functions, by role.
    struct Symbols {
        OpusNativeEncoder *(*createEncoder)(qint32 rate, int channels, int application, int *error) = nullptr;
        OpusNativeDecoder *(*createDecoder)(qint32 rate, int channels, int *error) = nullptr;
        void (*destroyEncoder)(OpusNativeEncoder *encoder) = nullptr;
        void (*destroyDecoder)(OpusNativeDecoder *decoder) = nullptr;
        qint32 (*encode)(OpusNativeEncoder *encoder, const qint16 *pcm, int frameSize, uchar *data,
                         qint32 maxBytes) = nullptr;
        int (*decode)(OpusNativeDecoder *decoder, const uchar *data, qint32 length, qint16 *pcm,
                      int frameSize, int decodeFec) = nullptr;
        int (*ctl)(OpusNativeEncoder *encoder, int request, ...) = nullptr;
    };

    // The platform's libopus when `library` is empty, else that file or name.
    // Throws OpusLibraryError when it cannot be opened or a function is missing.
    // The library stays loaded for the life of the process.
    static Symbols load(const QString &library = QString());

    explicit NativeOpus(const Symbols &symbols) : _symbols(symbols) {}
    ~NativeOpus() { dispose(); }
    NativeOpus(const NativeOpus &) = delete;
    NativeOpus &operator=(const NativeOpus &) = delete;

    // Encodes one 1920-byte frame or decodes one packet and appends the result
    // to `out`. Returns a null string on success, else the error text (and `out`
    // is left as it was). The codec state carries over between calls; `reset`
    // starts a new stream. Bitrate and VBR are fixed when the encoder is created.
    QString convert(bool encode, QByteArrayView data, bool reset, QByteArray &out,
                    int bitrate = defaultBitrate, bool recording = false);

    // Appends one 20 ms frame standing in for a packet that did not come in
    // time: the decoder's loss concealment, or silence before any packet.
    QString conceal(QByteArray &out);

    // Destroys the encoder and decoder; the next call creates fresh ones.
    void dispose();

    static bool isTransmitBitrate(int bitrate);

private:
    QString _encode(QByteArrayView data, bool reset, QByteArray &out, int bitrate, bool recording);
    QString _decode(QByteArrayView data, bool reset, QByteArray &out);
    void _destroyEncoder();
    void _destroyDecoder();

    Symbols _symbols;
    OpusNativeEncoder *_encoder = nullptr;
    OpusNativeDecoder *_decoder = nullptr;
    // Scratch kept for the life of the codec so a frame costs no allocation here.
    std::array<qint16, frameSamples> _samples{};
    std::array<uchar, maxPacketBytes> _packet{};
};

} // namespace ostrel
