// The GUIDs of the session library's and provider's interfaces that the client uses and of its own
// automation library, defined once.
#include <initguid.h>

#include "VardenQuillpostClient.h"
#include "client/win32/IMSession/session_types.h"
