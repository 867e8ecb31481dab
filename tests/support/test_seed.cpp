/*
 * Builds the seed JSON that tests run against and writes it to disk. testSeed() reads the
 * gateway's demo file and passes its accounts and channels through withLowCostRecords(), which
 * replaces password records by id; testSeedPath() stores the result through writeSeed(). Written
 * files share one temporary folder per process. Failures come back as an empty object or an empty
 * string, not as exceptions, so callers have to check.
 */
#include "tests/support/test_seed.h"

#include "tests/support/test_paths.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

namespace ostrel::test {

namespace {

// Made once from the demo passwords ("ostrel-club-net" for the club channel);
// tst_seed_store checks that each accepts what the demo record accepts.
const QHash<QString, QString> &lowCostRecords() {
    static const QHash<QString, QString> records{
        {QStringLiteral("acct_w1ost_demo"),
         QStringLiteral(
             "pbkdf2-sha256$1000$7BzhNieogwtKXOooS+A1LQ==$tE0hwyKkAoGbiSlCer45FbP3Vk465A54FucLIBvdL9I=")},
        {QStringLiteral("acct_k2talk_demo"),
         QStringLiteral(
             "pbkdf2-sha256$1000$7P1MqvE6U3M5RO1jf8XofA==$NbCACMYGO5HD8rR3WX5xdCXY05sv2Y5q3xEW3KdE7sU=")},
        {QStringLiteral("acct_ve3obs_demo"),
         QStringLiteral(
             "pbkdf2-sha256$1000$42grBsrU3RSHaLPCx4cJvw==$7UVoaoBhvNDRwiuxIvQxhUN5fvcdxlBd/YiiyzOw6rI=")},
        {QStringLiteral("chn_ve3obs_club"),
         QStringLiteral(
             "pbkdf2-sha256$1000$E5/t6EFp2x1W8KfqL+zdOQ==$dXbHkEkg6dgcC/zuVvFbjCyEvy1Ri1UHLXMew/g1xGc=")},
    };
    return records;
}

// Swaps the record of every entry the table knows; others stay as they are.
QJsonArray withLowCostRecords(const QJsonArray &entries, const char *idKey) {
    QJsonArray out;
    for (const auto &value : entries) {
        QJsonObject entry = value.toObject();
        const auto it = lowCostRecords().constFind(entry.value(QLatin1String(idKey)).toString());
        // Knowing the id is not enough: an entry that has no password_hash stays without one, so
        // an open channel is not turned into a protected one.
        if (it != lowCostRecords().constEnd() && entry.contains(QLatin1String("password_hash")))
            entry.insert(QStringLiteral("password_hash"), *it);
        out.append(entry);
    }
    return out;
}

// Null when the folder could not be made. The static is created on first use, and its destructor
// removes the folder and its files at normal exit.
QTemporaryDir *seedFolder() {
    static const std::unique_ptr<QTemporaryDir> folder = std::make_unique<QTemporaryDir>();
    return folder->isValid() ? folder.get() : nullptr;
}

} // namespace

QJsonObject testSeed() {
    QFile demo(sourceDir() + QStringLiteral("/gateway/demo-seed.json"));
    if (!demo.open(QIODevice::ReadOnly))
        return {};
    QJsonObject seed = QJsonDocument::fromJson(demo.readAll()).object();
    seed.insert(QStringLiteral("accounts"),
                withLowCostRecords(seed.value(QLatin1String("accounts")).toArray(), "account_id"));
    seed.insert(QStringLiteral("channels"),
                withLowCostRecords(seed.value(QLatin1String("channels")).toArray(), "channel_id"));
    return seed;
}

// The first result is kept for later calls, even an empty one, so a failed write is not retried.
QString testSeedPath() {
    static const QString path = writeSeed(testSeed(), QStringLiteral("test-seed.json"));
    return path;
}

// A second write under the same name replaces the first file, so "test-seed.json" belongs to
// testSeedPath().
QString writeSeed(const QJsonObject &seed, const QString &name) {
    QTemporaryDir *folder = seedFolder();
    if (!folder || seed.isEmpty())
        return {};
    const QString path = folder->filePath(name);
    QFile out(path);
    // The flush brings buffered write errors to light before the path is handed out.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(QJsonDocument(seed).toJson()) < 0 || !out.flush())
        return {};
    return path;
}

// " w1ost-l " becomes "W1OST-L", loses its suffix and gives "ostrel-w1ost". Upper-casing first
// lets the suffix match in either case.
QString demoPassword(const QString &station) {
    QString base = station.trimmed().toUpper();
    if (base.endsWith(QLatin1String("-L")) || base.endsWith(QLatin1String("-R")))
        base.chop(2);
    return QStringLiteral("ostrel-") + base.toLower();
}

} // namespace ostrel::test
