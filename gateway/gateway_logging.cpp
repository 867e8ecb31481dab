/*
 * Gives the category declared in the header its single definition and name.
 */
#include "gateway/gateway_logging.h"

Q_LOGGING_CATEGORY(lcServer, "Ostrel.gateway.server")
