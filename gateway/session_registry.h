#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace ostrel::gateway {

class ClientConnection;

// Session tokens issued by sign-in, and the one live connection per station
// identity. In memory only: a restarted gateway forgets every session.
class SessionRegistry : public QObject {
    Q_OBJECT
public:
    // Older tokens of an account are revoked beyond this many.
    static constexpr qsizetype maxTokensPerAccount = 64;

    using QObject::QObject;

    // A new random token for the account.
    QString issueToken(const QString &accountId);
    // The account a token belongs to; "" when unknown or revoked.
    QString accountForToken(const QString &token) const;
    void revokeToken(const QString &token);

    // The authenticated connection of a station (upper-case callsign), if any.
    ClientConnection *station(const QString &callsign) const;
    void attachStation(const QString &callsign, ClientConnection *connection);
    // Only detaches when `connection` is still the station's connection.
    void detachStation(const QString &callsign, const ClientConnection *connection);
    QList<ClientConnection *> stations() const;

private:
    QHash<QString, QString> _accountByToken;
    QHash<QString, QStringList> _tokensByAccount;
    QHash<QString, QPointer<ClientConnection>> _stations;
};

} // namespace ostrel::gateway
