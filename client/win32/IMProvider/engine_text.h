// Engine texts as COM texts: reads one text of an engine object into a new BSTR through the provider's
// error translation. The engine writes UTF-16 (the provider selects it when it starts the engine).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

#include "engine/QP.h"

namespace qpcp {

// An engine function that writes a text of `handle` into a buffer of `size` units.
using EngineTextReader = QPResultCode (*)(MM_VOID handle, void* text, uint32_t size);

// Reads the text into a buffer of `units` and hands it out as a new BSTR owned by the caller. The engine
// result is translated: E_FAIL (with *out null) when it is not 0; E_POINTER for a null `out`;
// E_OUTOFMEMORY when the BSTR cannot be made.
HRESULT EngineText(EngineTextReader read, MM_VOID handle, BSTR* out, uint32_t units = 256);

// A new BSTR of the text in `buffer` (terminated), or E_OUTOFMEMORY.
HRESULT NewBstr(const wchar_t* buffer, BSTR* out);

// The text of a BSTR argument as the engine takes optional texts: null when it is empty.
inline const wchar_t* OptionalText(BSTR text) { return SysStringLen(text) == 0 ? nullptr : text; }

}  // namespace qpcp
