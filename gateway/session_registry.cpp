/*
 * Keeps two token maps in step: one resolves a token to its account, the other holds each
 * account's tokens in issue order so the oldest goes first. Stations map to QPointers, so the
 * entry of a destroyed connection reads as null rather than dangling.
 */
#include "gateway/session_registry.h"

#include "gateway/client_connection.h"

#include <QRandomGenerator>

namespace ostrel::gateway {

QString SessionRegistry::issueToken(const QString &accountId) {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QString token =
        QStringLiteral("ost_") +
        QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    _accountByToken.insert(token, accountId);
    QStringList &tokens = _tokensByAccount[accountId];
    tokens.append(token);
    // With the limit of 64, an account's 65th token revokes its first.
    while (tokens.size() > maxTokensPerAccount)
        _accountByToken.remove(tokens.takeFirst());
    return token;
}

QString SessionRegistry::accountForToken(const QString &token) const {
    return token.isEmpty() ? QString() : _accountByToken.value(token);
}

void SessionRegistry::revokeToken(const QString &token) {
    const QString accountId = _accountByToken.take(token);
    // An unknown token gives an empty id; skipping it keeps operator[] from adding an empty list.
    if (!accountId.isEmpty())
        _tokensByAccount[accountId].removeAll(token);
}

ClientConnection *SessionRegistry::station(const QString &callsign) const {
    return _stations.value(callsign).data();
}

void SessionRegistry::attachStation(const QString &callsign, ClientConnection *connection) {
    _stations.insert(callsign, connection);
}

void SessionRegistry::detachStation(const QString &callsign, const ClientConnection *connection) {
    const auto it = _stations.find(callsign);
    // A newer connection may already hold the callsign, and a late detach by the old one must
    // leave it in place.
    if (it != _stations.end() && (it->isNull() || it->data() == connection))
        _stations.erase(it);
}

QList<ClientConnection *> SessionRegistry::stations() const {
    QList<ClientConnection *> result;
    for (const auto &connection : _stations) {
        if (connection)
            result.append(connection.data());
    }
    return result;
}

} // namespace ostrel::gateway
