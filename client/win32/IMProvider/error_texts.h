// The text of each QPErrorCode, as the type library's enumeration names it (widl cannot attach help
// strings to enumeration values, so the texts live here), for clients that show an error in words.
#pragma once

namespace qpcp {

// The text of a QPErrorCode (GetLastError's value): "Invalid or missing login credentials" for 43, ...;
// null for a value the enumeration does not define. Static text, any thread.
const char* ErrorCodeText(long error);

}  // namespace qpcp
