// Self-registration of a COM server from its registry script: a table of keys, each with its default
// text, named values (texts, or DWORD numbers) and a removal rule, in which "%MODULE%" stands for the server's file path;
// and the registration of the type library embedded in the server (TYPELIB resource 1). What
// DllRegisterServer and DllUnregisterServer run.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qpcom {

enum class KeyRule {
    kNormal,       // unregistration removes the values written and the key when it is then empty
    kForceRemove,  // a key of the server's own: registration replaces it, unregistration removes it whole
    kNoRemove,     // a shared key: unregistration leaves it and its values
};

struct RegistryValue {
    std::wstring name;
    std::wstring text;  // REG_SZ; "%MODULE%" is replaced by the module path
    DWORD type = REG_SZ;  // REG_DWORD: the value is `number` and `text` is not read
    DWORD number = 0;

    // A REG_DWORD value.
    static RegistryValue Dword(std::wstring name, DWORD number) { return {std::move(name), {}, REG_DWORD, number}; }
};

struct RegistryKey {
    HKEY root;
    std::wstring path;
    const wchar_t* defaultText;  // null: no default value
    KeyRule rule;
    std::vector<RegistryValue> values;
};

// The path of the module (DLL or EXE) that holds `address`.
std::wstring ModulePathOf(const void* address);

// Writes every key in order; stops at the first failure and returns it (as an HRESULT).
HRESULT ApplyRegistryScript(const std::vector<RegistryKey>& script, const std::wstring& modulePath);
// Removes in reverse order as each key's rule says; keys already gone are no failure.
HRESULT RemoveRegistryScript(const std::vector<RegistryKey>& script);

// Registers and unregisters the type library embedded in the module at `modulePath`; `helpFolder`
// (null: none) is registered as the library's help folder.
HRESULT RegisterModuleTypeLib(const std::wstring& modulePath, const wchar_t* helpFolder = nullptr);
HRESULT UnregisterModuleTypeLib(const std::wstring& modulePath);

// What a server's DllRegisterServer and DllUnregisterServer run for the module at `modulePath`: the
// script, then its embedded type library; removal of both (a type library never registered is no
// failure).
HRESULT RegisterServer(const std::vector<RegistryKey>& script, const std::wstring& modulePath,
                       const wchar_t* helpFolder = nullptr);
HRESULT UnregisterServer(const std::vector<RegistryKey>& script, const std::wstring& modulePath);

}  // namespace qpcom
