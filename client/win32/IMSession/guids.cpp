// The GUIDs of the session library's type library, defined once for the library and its tests.
#include <initguid.h>

#include "VardenQuillpostLib.h"
