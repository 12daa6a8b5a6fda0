// The one table that turns a provider error code into the message the user sees.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/IMSession/session_types.h"

namespace qpcl {

// What ShowProviderError shows for a code other than 0: the text and the box style (icon).
struct ProviderErrorMessage {
    std::wstring text;
    UINT style;
};
// Codes of the table give their string; every other code string 147 formatted with the product name
// and `lastErrorValue`, with the information icon.
ProviderErrorMessage ProviderErrorMessageFor(long code, long lastErrorValue);

// Shows the message of `code`; 0 takes the session's last error (whose E_POINTER, raised when the
// session holds no provider, passes to the caller), and a last error of 0 shows nothing.
void ShowProviderError(QPErrorCode code);

}  // namespace qpcl
