/*
 * Turns Base64 text, optionally wrapped in a data URL, into a picture whose type comes from its
 * first bytes. The prefix of a data URL is cut off before the length check, and the MIME type it
 * claims is never used. A failure sets the problem and returns nothing.
 */
#include "gateway/image_data.h"

namespace ostrel::gateway {

std::optional<ImageData> ImageData::fromBase64(const QString &text, qsizetype maxBytes, bool allowDataUrl,
                                               Problem *problem) {
    *problem = Problem::None;
    QString payload = text.trimmed();
    if (allowDataUrl && payload.startsWith(QLatin1String("data:"))) {
        const qsizetype comma = payload.indexOf(QLatin1Char(','));
        if (comma < 0 || !payload.left(comma).endsWith(QLatin1String(";base64"))) {
            *problem = Problem::NotBase64;
            return std::nullopt;
        }
        payload = payload.mid(comma + 1);
    }
    // Base64 grows by 4/3: reject long text before decoding it.
    if (payload.size() > (maxBytes + 2) / 3 * 4 + 4) {
        *problem = Problem::TooLarge;
        return std::nullopt;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || payload.isEmpty() || decoded.decoded.isEmpty()) {
        *problem = Problem::NotBase64;
        return std::nullopt;
    }
    // The check on the text length leaves room for padding, so the exact limit is applied here.
    // With maxBytes 10 it lets 20 characters through, which can hold 15 bytes, so 11 to 15 bytes
    // are refused only now.
    if (decoded.decoded.size() > maxBytes) {
        *problem = Problem::TooLarge;
        return std::nullopt;
    }
    ImageData image;
    image._bytes = decoded.decoded;
    if (image._bytes.startsWith("\x89PNG\r\n\x1a\n"))
        image._mimeType = QStringLiteral("image/png");
    else if (image._bytes.startsWith("\xff\xd8\xff"))
        image._mimeType = QStringLiteral("image/jpeg");
    else {
        *problem = Problem::NotAnImage;
        return std::nullopt;
    }
    return image;
}

QString ImageData::dataUrl() const {
    return QStringLiteral("data:") + _mimeType + QStringLiteral(";base64,") + base64();
}

} // namespace ostrel::gateway
