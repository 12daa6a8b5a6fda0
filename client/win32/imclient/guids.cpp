// The GUIDs of the session library's and provider's interfaces that the client uses, defined once.
#include <initguid.h>

#include "client/win32/IMSession/session_types.h"
