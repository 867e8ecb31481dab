/*
 * Turns passwords into self-describing text records and checks passwords against them. create()
 * and verify() share derive(), while verify(), isWellFormed() and iterations() go through parse(),
 * so a record that one of them refuses is refused by the others too. No state is kept between
 * calls: the salt and iteration count needed for a check travel in the record itself.
 */
#include "gateway/password_hash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace ostrel::gateway {

namespace {

const QString scheme = QStringLiteral("pbkdf2-sha256");
constexpr int minIterations = 1000;
constexpr int maxIterations = 10000000;
constexpr int hashBytes = 32;

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

bool parse(const QString &record, Parsed *out) {
    // Base64 text holds no '$', so a valid record splits into exactly four parts. Empty parts are
    // kept, so "pbkdf2-sha256$1000$$" also gives four and is refused later for its empty salt.
    const QStringList parts = record.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != scheme)
        return false;
    bool ok = false;
    out->iterations = parts[1].toInt(&ok);
    // toInt() clears ok for text that is no number or overflows an int. The upper bound keeps a
    // record from demanding unbounded work in derive().
    if (!ok || out->iterations < minIterations || out->iterations > maxIterations)
        return false;
    const auto salt =
        QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hash =
        QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || salt.decoded.isEmpty() || hash.decoded.size() != hashBytes)
        return false;
    out->salt = salt.decoded;
    out->hash = hash.decoded;
    return true;
}

QByteArray derive(const QString &password, const QByteArray &salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              hashBytes);
}

// Compares every byte so that the time taken does not depend on where they differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString PasswordHash::create(const QString &password, int iterations) {
    // The bytes start uninitialized and are filled as 16 / 4 = 4 words of 32 bits. A length that
    // is not a multiple of 4 would leave its last bytes unset.
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    return QStringList{scheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(derive(password, salt, iterations).toBase64())}
        .join(QLatin1Char('$'));
}

bool PasswordHash::verify(const QString &record, const QString &password) {
    Parsed parsed;
    if (!parse(record, &parsed))
        return false;
    return constantTimeEquals(derive(password, parsed.salt, parsed.iterations), parsed.hash);
}

bool PasswordHash::isWellFormed(const QString &record) {
    Parsed parsed;
    return parse(record, &parsed);
}

int PasswordHash::iterations(const QString &record) {
    Parsed parsed;
    return parse(record, &parsed) ? parsed.iterations : 0;
}

void PasswordHash::verifyDummy(const QString &password, int iterations) {
    static const QByteArray salt("ostrel-no-account");
    // The derived key is dropped, since only the time spent matters. The count is clamped to what
    // parse() accepts, so 0 runs as 1000.
    derive(password, salt, qBound(minIterations, iterations, maxIterations));
}

} // namespace ostrel::gateway
