// The GUIDs of the protocol handler's type library and of the client's automation class it creates.
#include <initguid.h>

#include "QPProtocol.h"
#include "VardenQuillpostClient.h"
