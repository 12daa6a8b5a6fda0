// The cached login of the provider in the registry: HKCU "SOFTWARE\Varden\Quillpost\Login" (read from
// the same key under HKLM when the user has none). Registry failures are silent: a value that cannot
// be read leaves its field as it was, a write that fails is not reported.
#pragma once

#include <string>

namespace qpcp {

struct CachedLogin {
    std::wstring address;
    std::wstring passwordText;  // the saved-password text, never the password itself
    std::wstring userId;
    std::wstring userDn;
    long port = 0;
    long savePassword = 0;
};

// Reads the values present into `login`.
void ReadCachedLogin(CachedLogin& login);
// Writes every value; "Size" holds the password text only while the save flag is set and the text
// is not empty, else it is deleted.
void WriteCachedLogin(const CachedLogin& login);
// Empties "UserDN" of the user's key when that key exists (after a failed login with a DN).
void ClearCachedUserDn();

}  // namespace qpcp
