#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>

namespace ostrel {

class LiveSnapshot;

// A station's round avatar: its picture, or the first letters of its callsign,
// with a presence dot.
class IdentityAvatar : public QAbstractButton {
    Q_OBJECT
public:
    explicit IdentityAvatar(int diameter = 32, QWidget *parent = nullptr);

    void setStation(const QString &callsign, const QString &imageData);
    // "available", "busy", "away", "offline"; every dot is grey while not connected.
    void setPresence(const QString &status, bool connected);
    void setShowsPresence(bool shows);

    QString callsign() const { return _callsign; }
    QString initials() const { return initialsFor(_callsign); }
    QSize sizeHint() const override { return {_diameter, _diameter}; }

    // One or two upper-case letters of the callsign without its -L/-R suffix.
    static QString initialsFor(const QString &callsign);
    // The snapshot's image of a station: under its trimmed, upper-cased
    // callsign, else under its base callsign ("" when neither has one).
    static QString imageDataFor(const LiveSnapshot &snapshot, const QString &callsign);
    // What stands for a station without a callsign.
    static QString brandInitials() { return QStringLiteral("OS"); }
    // A data URL or bare Base64 image, decoded within bounds (a picture that
    // claims too many pixels is refused unread); null when unreadable.
    static QImage decodeImageData(const QString &data);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _diameter;
    QString _callsign;
    QString _imageData;
    QImage _image;
    QString _status = QStringLiteral("available");
    bool _connected = false;
    bool _showsPresence = true;
};

} // namespace ostrel
