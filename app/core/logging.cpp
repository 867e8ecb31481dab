/*
 * Defines the two Qt logging categories, with the names that log filter rules match.
 */
#include "app/core/logging.h"

Q_LOGGING_CATEGORY(lcGateway, "Ostrel.gateway")
Q_LOGGING_CATEGORY(lcAudio, "Ostrel.audio")
