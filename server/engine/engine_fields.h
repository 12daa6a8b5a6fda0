// The messaging engine's and the agents' name for the base library's field-array owner and helpers
// (server/base/field_owner.h). Code outside the server programs includes that header and says qpfields.
#pragma once

#include "server/base/field_owner.h"

namespace engine_fields = qpfields;
