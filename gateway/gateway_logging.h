#pragma once

#include <QLoggingCategory>

// The reference gateway's own log tag (connections, sign-in, protocol).
Q_DECLARE_LOGGING_CATEGORY(lcServer)
