// CRegistryKey: one open registry key for the life of a local object, opened with full access or else
// read-only, never created by the constructor. Every operation keeps the system's result as the last
// error and answers true on success; without a key every operation but Create answers false at once.
#pragma once

#include <windows.h>

namespace qpcl {

class CRegistryKey {
  public:
    // A null or empty `subkey` holds `root` itself.
    CRegistryKey(HKEY root, const wchar_t* subkey);
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    // Closes the key (HKEY_CLASSES_ROOT itself is never closed).
    virtual ~CRegistryKey();

    // True only when the whole value fitted; ERROR_MORE_DATA leaves the needed size in *size. A null
    // `data` asks for type and size.
    bool QueryValue(const wchar_t* name, DWORD* type, void* data, DWORD* size);
    bool SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size);
    bool DeleteValue(const wchar_t* name);
    bool DeleteKey(const wchar_t* subkey);
    bool EnumKey(DWORD index, wchar_t* name, DWORD nameChars);
    bool EnumValue(DWORD index, wchar_t* name, DWORD* nameChars, DWORD* type, void* data, DWORD* size);
    // Creates (or opens) `subkey` under `root`, or under the held key when `root` is null, with full
    // access, and holds it instead; the key held before is closed either way.
    bool Create(HKEY root, const wchar_t* subkey);

    HKEY Handle() const { return key_; }
    LONG LastError() const { return lastError_; }

  private:
    bool Result(LONG code)
    {
        lastError_ = code;
        return code == ERROR_SUCCESS;
    }
    void Close();

    HKEY key_ = nullptr;
    DWORD reserved_ = 0;
    LONG lastError_ = 0;
};

}  // namespace qpcl
