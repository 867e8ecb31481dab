#pragma once

#include <QLoggingCategory>

// The two developer-log tags: connection and protocol, codec and audio.
Q_DECLARE_LOGGING_CATEGORY(lcGateway)
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
