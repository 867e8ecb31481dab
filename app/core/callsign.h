#pragma once

#include <QString>

// The callsign rules. Two rules tell link and repeater identities apart, and
// they differ on purpose: most of the product looks only at the end of the
// callsign, while choosing the receive trigger for an identity (radio gateway)
// also accepts a numbered suffix such as "-L2".
namespace ostrel {

// Trimmed, upper-cased, with a trailing "-L" or "-R" (either case) removed.
QString baseCallsign(const QString &callsign);
// Two callsigns name the same station when their base callsigns are equal.
bool sameStation(const QString &a, const QString &b);

// Ends in "-L" or "-R", in either case: a link or repeater identity.
bool isLinkOrRepeaterCallsign(const QString &callsign);
// The trailing "-L" or "-R", upper-cased, of a link or repeater identity; empty otherwise.
QString linkOrRepeaterSuffix(const QString &callsign);

// Holds "-L" or "-R" (either case) followed by a word boundary, a digit or the
// end: an identity that may run as a radio gateway ("AB1CD-R", "AB1CD-L2", but
// not "AB1CD-RX").
bool isRadioGatewayIdentity(const QString &callsign);

} // namespace ostrel
