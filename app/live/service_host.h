#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <stdexcept>

namespace ostrel {

// The service host setting is unusable; the text is a user sentence.
class ServiceHostError : public std::runtime_error {
public:
    explicit ServiceHostError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The one setting that names the live service: the WebSocket gateway, the
// sign-in API and the web pages all live on this host under fixed paths.
class ServiceHost {
public:
    static constexpr const char *argumentName = "--service-host";
    static constexpr const char *environmentName = "OSTREL_SERVICE_HOST";
    static constexpr const char *settingKey = "ostrel.service.host";
    static constexpr const char *caFileEnvironmentName = "OSTREL_CA_FILE";
    // The local reference gateway that `ostrel.sh run` starts.
    static constexpr const char *defaultHost = "https://127.0.0.1:8443";

    // The first of: the command-line argument, the environment, the preference,
    // the default. The CA file, when named in the environment, is loaded too.
    static ServiceHost resolve(const QStringList &arguments, const QProcessEnvironment &environment,
                               const QSettings &settings);
    // The chosen text before parsing.
    static QString chooseText(const QStringList &arguments, const QProcessEnvironment &environment,
                              const QSettings &settings);
    // "https://host[:port]" (also wss://, or a bare host meaning https); plain
    // http:// or ws:// only for loopback addresses.
    static ServiceHost parse(const QString &text);

    // Adds the CA certificates of a PEM file to those trusted for this host.
    void addCaFile(const QString &path);

    bool isSecure() const { return _secure; }
    // https://host[:port]
    QUrl origin() const;
    // wss://host[:port]/web/ws
    QUrl gatewayUrl() const;
    // https://host[:port]/api/v1
    QUrl apiRoot() const;
    // https://host[:port] + path
    QUrl webPage(const QString &path) const;
    QUrl registrationPage() const { return webPage(QStringLiteral("/register")); }
    QUrl accountDeletionPage() const { return webPage(QStringLiteral("/account/delete")); }
    QUrl channelPlansPage() const { return webPage(QStringLiteral("/channel-subscriptions")); }

    // Peer verification always on; the system CAs plus any added ones.
    QSslConfiguration sslConfiguration() const;
    const QList<QSslCertificate> &extraCaCertificates() const { return _extraCa; }

    static bool isLoopbackHost(const QString &host);

private:
    ServiceHost() = default;
    QUrl withScheme(const QString &secure, const QString &plain, const QString &path) const;

    QString _host;
    int _port = -1;
    bool _secure = true;
    QList<QSslCertificate> _extraCa;
};

} // namespace ostrel
