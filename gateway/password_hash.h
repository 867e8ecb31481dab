#pragma once

#include <QString>

namespace ostrel::gateway {

// Salted PBKDF2-SHA256 password records: "pbkdf2-sha256$ITERATIONS$SALT$HASH"
// with salt and hash in standard Base64.
class PasswordHash {
public:
    static constexpr int defaultIterations = 120000;

    // A new record with a random 16-byte salt.
    static QString create(const QString &password, int iterations = defaultIterations);
    // True when the record is well formed and matches the password.
    static bool verify(const QString &record, const QString &password);
    // Well formed: known scheme, sane iteration count, non-empty salt and 32-byte hash.
    static bool isWellFormed(const QString &record);
    // The iteration count the record carries; 0 when it is not well formed.
    static int iterations(const QString &record);
    // Costs about as much as verifying a record of `iterations`; used for
    // unknown accounts so that timing does not tell which identifiers exist.
    static void verifyDummy(const QString &password, int iterations);
};

} // namespace ostrel::gateway
