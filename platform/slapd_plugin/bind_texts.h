// The bind check of the plug-in: a simple bind to an entry of the tree whose password does not match, or
// whose password has expired, is refused with invalid credentials and the text clients read to tell the
// two apart.
#pragma once

#include "platform/slapd_plugin/slapi.h"

namespace qpslapi {

inline constexpr char kBadPasswordText[] = "ARX error: bad password (-222)";
inline constexpr char kExpiredPasswordText[] = "ARX error: password expired (-223)";

// The pre-operation bind function: SLAPI_BIND_SUCCESS to let the server go on, or -1 after it sent the
// refusal itself.
int CheckBind(Slapi_PBlock* pb);

}  // namespace qpslapi
