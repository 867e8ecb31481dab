#pragma once

// The screens start their unawaited work through the one unhandled-error log.
#include "app/live/unhandled_error.h"
