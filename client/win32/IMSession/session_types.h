// The session library's interfaces as its type library declares them (the header widl makes from it).
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "VardenQuillpostLib.h"
