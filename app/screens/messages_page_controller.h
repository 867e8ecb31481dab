#pragma once

#include <QObject>
#include <QString>

namespace ostrel {

// Opens a conversation of the messages page from elsewhere (friends, station
// actions, the dashboard's "Open Chat"): every request counts up and notifies.
class MessagesPageController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int request() const { return _request; }
    // "private" or "channel".
    const QString &kind() const { return _kind; }
    const QString &id() const { return _id; }
    const QString &name() const { return _name; }

    void openPrivate(const QString &callsign) {
        _kind = QStringLiteral("private");
        _id = callsign;
        _name = callsign;
        ++_request;
        Q_EMIT changed();
    }
    void openChannel(const QString &id, const QString &name) {
        _kind = QStringLiteral("channel");
        _id = id;
        _name = name;
        ++_request;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    int _request = 0;
    QString _kind;
    QString _id;
    QString _name;
};

} // namespace ostrel
