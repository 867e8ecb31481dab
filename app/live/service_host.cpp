/*
 * Decides which server the program talks to and builds its URLs and TLS settings. resolve picks
 * the text with chooseText, has parse reduce it to a host, an optional port and a secure flag, and
 * adds certificates from the CA file if one is named. The URL builders all go through withScheme,
 * so a single flag switches web and socket addresses together between encrypted and plain. Bad
 * input at any step throws ServiceHostError.
 */
#include "app/live/service_host.h"

#include <QFile>
#include <QHostAddress>

namespace ostrel {

// The command line beats the environment, which beats the settings, which beat the default. A
// blank environment or settings value falls through to the next source, but an option given as
// "--service-host=" returns empty text, which parse rejects.
QString ServiceHost::chooseText(const QStringList &arguments, const QProcessEnvironment &environment,
                                const QSettings &settings) {
    const QString name = QString::fromLatin1(argumentName);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == name) {
            // A following argument that starts with "--" is taken as another option, not as the
            // URL.
            if (i + 1 >= arguments.size() || arguments.at(i + 1).startsWith(QLatin1String("--")))
                throw ServiceHostError(QStringLiteral("The --service-host option needs a URL."));
            return arguments.at(i + 1).trimmed();
        }
        if (arg.startsWith(name + QLatin1Char('=')))
            return arg.mid(name.size() + 1).trimmed();
    }
    const QString fromEnvironment = environment.value(QString::fromLatin1(environmentName)).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromSetting = settings.value(QString::fromLatin1(settingKey)).toString().trimmed();
    if (!fromSetting.isEmpty())
        return fromSetting;
    return QString::fromLatin1(defaultHost);
}

ServiceHost ServiceHost::resolve(const QStringList &arguments, const QProcessEnvironment &environment,
                                 const QSettings &settings) {
    ServiceHost host = parse(chooseText(arguments, environment, settings));
    const QString caFile = environment.value(QString::fromLatin1(caFileEnvironmentName)).trimmed();
    if (!caFile.isEmpty())
        host.addCaFile(caFile);
    return host;
}

bool ServiceHost::isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

ServiceHost ServiceHost::parse(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw ServiceHostError(QStringLiteral("The service host is empty."));
    // The scheme has to be added before parsing: in "localhost:8080" QUrl would take "localhost"
    // as the scheme.
    const QString withScheme =
        trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("https://") + trimmed;
    const QUrl url(withScheme, QUrl::StrictMode);
    const auto invalid = [&] {
        return ServiceHostError(
            QStringLiteral("The service host \"%1\" is not a valid address.").arg(trimmed));
    };
    if (!url.isValid() || url.host().isEmpty())
        throw invalid();
    // A lone "/" is tolerated because it adds nothing; other paths would be lost, as only host and
    // port are kept.
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        throw ServiceHostError(
            QStringLiteral("The service host must be given as https://host[:port] without a path."));

    ServiceHost host;
    const QString scheme = url.scheme().toLower();
    // Socket and web schemes are equivalent here, so "wss" input still gives an "https" origin.
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        host._secure = true;
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        if (!isLoopbackHost(url.host()))
            throw ServiceHostError(
                QStringLiteral(
                    "Unencrypted connections are only allowed to this computer; use https:// for %1.")
                    .arg(url.host()));
        host._secure = false;
    } else {
        throw ServiceHostError(QStringLiteral("The service host must start with https://."));
    }
    host._host = url.host();
    // -1 stands for no explicit port; withScheme then leaves it out and the scheme's default
    // applies.
    host._port = url.port(-1);
    return host;
}

void ServiceHost::addCaFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ServiceHostError(QStringLiteral("The CA file %1 could not be read.").arg(path));
    // A PEM file may hold several certificates, and all of them are taken.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        throw ServiceHostError(QStringLiteral("The CA file %1 holds no PEM certificate.").arg(path));
    _extraCa.append(certificates);
}

QUrl ServiceHost::withScheme(const QString &secure, const QString &plain, const QString &path) const {
    QUrl url;
    url.setScheme(_secure ? secure : plain);
    url.setHost(_host);
    if (_port >= 0)
        url.setPort(_port);
    url.setPath(path);
    return url;
}

QUrl ServiceHost::origin() const {
    return withScheme(QStringLiteral("https"), QStringLiteral("http"), QString());
}

QUrl ServiceHost::gatewayUrl() const {
    return withScheme(QStringLiteral("wss"), QStringLiteral("ws"), QStringLiteral("/web/ws"));
}

QUrl ServiceHost::apiRoot() const {
    return withScheme(QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("/api/v1"));
}

QUrl ServiceHost::webPage(const QString &path) const {
    return withScheme(QStringLiteral("https"), QStringLiteral("http"),
                      path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
}

QSslConfiguration ServiceHost::sslConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The extra certificates join the default authorities instead of replacing them, and peer
    // verification stays on either way.
    if (!_extraCa.isEmpty())
        configuration.addCaCertificates(_extraCa);
    return configuration;
}

} // namespace ostrel
