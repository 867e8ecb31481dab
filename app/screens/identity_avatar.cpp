/*
 * Draws a round, clickable station avatar: the decoded picture if there is one, otherwise letters
 * on a pale disc, with an optional presence dot. The setters store state and request a repaint,
 * and paintEvent derives everything visible from that state. Pictures arrive as text and are
 * decoded through a cache shared by all avatars, so widgets can be rebuilt cheaply.
 */
#include "app/screens/identity_avatar.h"

#include "app/core/callsign.h"
#include "app/live/live_snapshot.h"
#include "app/screens/channel_presentation.h"
#include "app/screens/desktop_theme.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

IdentityAvatar::IdentityAvatar(int diameter, QWidget *parent) : QAbstractButton(parent), _diameter(diameter) {
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
}

QString IdentityAvatar::initialsFor(const QString &callsign) {
    return baseCallsign(callsign).left(2);
}

QString IdentityAvatar::imageDataFor(const LiveSnapshot &snapshot, const QString &callsign) {
    const QString exact = callsign.trimmed().toUpper();
    if (exact.isEmpty())
        return {};
    // A picture stored for the exact callsign wins, so a suffixed station can differ from its base
    // callsign.
    const QString data = snapshot.avatars().value(exact);
    return data.isEmpty() ? snapshot.avatars().value(baseCallsign(exact)) : data;
}

QImage IdentityAvatar::decodeImageData(const QString &data) {
    // Lists are rebuilt whenever one avatar arrives; each picture is decoded
    // once, not once per rebuild. The cost is in KiB of decoded pixels.
    static QCache<QString, QImage> decoded(64 * 1024);
    if (const QImage *hit = decoded.object(data))
        return *hit;
    // Unreadable data is not cached, so it is decoded again on each call. The cache owns the
    // inserted copy and may drop it at once if it is too costly, hence the return of the local
    // image. A 256x256 picture at 4 bytes per pixel costs 256 of the 65536 KiB.
    const QImage image = channels::_decodeImage(data);
    if (!image.isNull())
        decoded.insert(data, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

void IdentityAvatar::setStation(const QString &callsign, const QString &imageData) {
    if (callsign == _callsign && imageData == _imageData)
        return;
    _callsign = callsign;
    // Decoding depends on the image data alone, so a change of callsign keeps the picture already
    // decoded.
    if (imageData != _imageData) {
        _imageData = imageData;
        _image = decodeImageData(imageData);
    }
    setAccessibleName(callsign);
    update();
}

void IdentityAvatar::setPresence(const QString &status, bool connected) {
    _status = status;
    _connected = connected;
    update();
}

void IdentityAvatar::setShowsPresence(bool shows) {
    _showsPresence = shows;
    update();
}

void IdentityAvatar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The inset of 1 leaves room for the outer half of the 2-pixel focus ring drawn on this same
    // circle.
    const QRectF circle(1, 1, _diameter - 2, _diameter - 2);
    const DesktopColors colours = DesktopColors::of(palette());
    if (!_image.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.save();
        painter.setClipPath(clip);
        // The picture is scaled in device pixels until it covers the circle, then its centre is
        // cut out. With diameter 32 and ratio 2 the target is 60x60: a 200x100 picture becomes
        // 120x60 and is read from x = 30.
        const QImage square = _image.scaled(circle.size().toSize() * devicePixelRatioF(),
                                            Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(circle, square,
                          QRectF((square.width() - circle.width() * devicePixelRatioF()) / 2,
                                 (square.height() - circle.height() * devicePixelRatioF()) / 2,
                                 circle.width() * devicePixelRatioF(),
                                 circle.height() * devicePixelRatioF()));
        // Drops the clip, which would otherwise cut the focus ring and the presence dot in the
        // corner.
        painter.restore();
    } else {
        // Dark blue letters on light blue read the same on both themes.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xd6, 0xe6, 0xff));
        painter.drawEllipse(circle);
        QFont font = painter.font();
        font.setPixelSize(qMax(8, qRound(_diameter * 0.24)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(0x0b, 0x3d, 0x91));
        const QString letters = initials();
        painter.drawText(circle, Qt::AlignCenter, letters.isEmpty() ? brandInitials() : letters);
    }
    if (hasFocus() || isDown()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
    if (!_showsPresence)
        return;
    // Being disconnected outranks the status, and an unrecognised status keeps the success colour.
    QColor dot = colours.success;
    if (!_connected || _status == QLatin1String("offline"))
        dot = palette().color(QPalette::Mid);
    else if (_status == QLatin1String("busy") || _status == QLatin1String("away"))
        dot = colours.warning;
    // Diameter 32 gives a 9.6-pixel dot; small avatars keep at least 8.
    const qreal d = qMax(8.0, _diameter * 0.3);
    const QRectF dotRect(_diameter - d - 0.5, _diameter - d - 0.5, d, d);
    painter.setPen(QPen(palette().color(QPalette::Window), 2));
    painter.setBrush(dot);
    painter.drawEllipse(dotRect);
}

} // namespace ostrel
