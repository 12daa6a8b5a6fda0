// The saved password of the cached login: protected with the Windows data-protection API for the
// current user's account, the Windows logon name as extra entropy, and kept as base64 text. Only the
// same account on the same machine can read it back. Any thread.
#pragma once

#include <optional>
#include <string>

namespace qpcp {

// The stored text of `password`; nothing for a null password or when protection fails.
std::optional<std::wstring> SavedPasswordEncrypt(const std::wstring& userName, const wchar_t* password);
// The password behind a stored text; nothing for a null text and for a text that is not ours, was
// damaged or was protected for another account or logon name.
std::optional<std::wstring> SavedPasswordDecrypt(const std::wstring& userName, const wchar_t* text);

}  // namespace qpcp
