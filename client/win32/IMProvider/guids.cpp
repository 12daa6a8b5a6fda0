// The GUIDs of the provider's type library, defined once for the library and its tests.
#include <initguid.h>

#include "VardenQuillpostProvider.h"
