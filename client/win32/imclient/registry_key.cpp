// CRegistryKey.
#include "client/win32/imclient/registry_key.h"

namespace qpcl {

// Wraps one registry handle and passes each system result through Result, which records it and
// turns it into true or false. A call refused for want of a key never reaches the system, so
// LastError then still holds the earlier code.
CRegistryKey::CRegistryKey(HKEY root, const wchar_t* subkey)
{
    if (subkey == nullptr || *subkey == L'\0') {
        key_ = root;
        return;
    }
    HKEY key = nullptr;
    // The read-only attempt runs only if full access fails, and its result then replaces the first
    // error. If both fail, key_ stays null.
    if (Result(RegOpenKeyExW(root, subkey, 0, KEY_ALL_ACCESS, &key)) ||
        Result(RegOpenKeyExW(root, subkey, 0, KEY_READ, &key)))
        key_ = key;
}

CRegistryKey::~CRegistryKey()
{
    Close();
}

void CRegistryKey::Close()
{
    if (key_ != nullptr && key_ != HKEY_CLASSES_ROOT) RegCloseKey(key_);
    key_ = nullptr;
}

bool CRegistryKey::QueryValue(const wchar_t* name, DWORD* type, void* data, DWORD* size)
{
    if (key_ == nullptr) return false;
    return Result(RegQueryValueExW(key_, name, nullptr, type, static_cast<BYTE*>(data), size));
}

bool CRegistryKey::SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    if (key_ == nullptr) return false;
    return Result(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size));
}

bool CRegistryKey::DeleteValue(const wchar_t* name)
{
    if (key_ == nullptr) return false;
    return Result(RegDeleteValueW(key_, name));
}

bool CRegistryKey::DeleteKey(const wchar_t* subkey)
{
    if (key_ == nullptr) return false;
    return Result(RegDeleteKeyW(key_, subkey));
}

bool CRegistryKey::EnumKey(DWORD index, wchar_t* name, DWORD nameChars)
{
    if (key_ == nullptr) return false;
    return Result(RegEnumKeyW(key_, index, name, nameChars));
}

// *nameChars goes in as the buffer size and comes back as the name's length, so set it, like
// *size, again before each call.
bool CRegistryKey::EnumValue(DWORD index, wchar_t* name, DWORD* nameChars, DWORD* type, void* data, DWORD* size)
{
    if (key_ == nullptr) return false;
    return Result(RegEnumValueW(key_, index, name, nameChars, nullptr, type, static_cast<BYTE*>(data), size));
}

bool CRegistryKey::Create(HKEY root, const wchar_t* subkey)
{
    HKEY parent = root != nullptr ? root : key_;
    HKEY created = nullptr;
    const bool ok = parent != nullptr && Result(RegCreateKeyExW(parent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                                KEY_ALL_ACCESS, nullptr, &created, nullptr));
    // The old key is closed only now because it may be the parent of the new one. After a failure
    // the object holds no key.
    Close();
    if (ok) key_ = created;
    return ok;
}

}  // namespace qpcl
