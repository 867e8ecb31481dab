/*
 * Normalises callsigns for comparison and classifies them by their "-L" or "-R" suffix, using
 * plain string tests, and a regular expression for the gateway rule.
 */
#include "app/core/callsign.h"

#include <QRegularExpression>

namespace ostrel {

QString baseCallsign(const QString &callsign) {
    QString base = callsign.trimmed().toUpper();
    // At most one suffix goes: " ab1cd-l " becomes "AB1CD", but "AB1CD-L-R" becomes "AB1CD-L".
    if (base.endsWith(QLatin1String("-L")) || base.endsWith(QLatin1String("-R")))
        base.chop(2);
    return base;
}

bool sameStation(const QString &a, const QString &b) {
    return baseCallsign(a) == baseCallsign(b);
}

bool isLinkOrRepeaterCallsign(const QString &callsign) {
    // The text is tested as given, without the trimming that baseCallsign() does.
    return callsign.endsWith(QLatin1String("-L"), Qt::CaseInsensitive) ||
           callsign.endsWith(QLatin1String("-R"), Qt::CaseInsensitive);
}

QString linkOrRepeaterSuffix(const QString &callsign) {
    return isLinkOrRepeaterCallsign(callsign) ? callsign.right(2).toUpper() : QString();
}

bool isRadioGatewayIdentity(const QString &callsign) {
    static const QRegularExpression pattern(QStringLiteral("-[LR](\\b|\\d|$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(callsign).hasMatch();
}

} // namespace ostrel
