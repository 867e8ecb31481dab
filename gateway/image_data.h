#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ostrel::gateway {

// A PNG or JPEG picture received as Base64 text (optionally as a data URL),
// recognised by its signature so that nothing else is stored or relayed as an
// image.
class ImageData {
public:
    enum class Problem { None, NotBase64, TooLarge, NotAnImage };

    // Decodes and checks; `problem` says why nothing came back.
    static std::optional<ImageData> fromBase64(const QString &text, qsizetype maxBytes, bool allowDataUrl,
                                               Problem *problem);

    const QByteArray &bytes() const { return _bytes; }
    // "image/png" or "image/jpeg".
    const QString &mimeType() const { return _mimeType; }
    QString dataUrl() const;
    QString base64() const { return QString::fromLatin1(_bytes.toBase64()); }

private:
    QByteArray _bytes;
    QString _mimeType;
};

} // namespace ostrel::gateway
