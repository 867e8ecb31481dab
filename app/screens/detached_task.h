#pragma once

// The screens start their unawaited work through the one unhandled-error log.
#include "app/core/unhandled_error.h"
