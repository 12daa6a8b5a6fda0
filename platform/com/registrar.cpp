/*
 * Carries out registry scripts and registers the type library embedded in a module. RegisterServer
 * applies the script from first to last and then registers the library. UnregisterServer takes the
 * library away first and then walks the same script backwards. The module path is handed down
 * through the calls and replaces %MODULE% when a text is written. Nothing is kept between calls,
 * so removal relies on being given the script that was applied.
 */
#include "platform/com/registrar.h"

#include <oleauto.h>

#include "platform/com/com_ptr.h"
#include "platform/com/registry_key.h"

namespace qpcom {

namespace {

std::wstring Expand(const std::wstring& text, const std::wstring& modulePath)
{
    std::wstring result = text;
    const std::wstring token = L"%MODULE%";
    // The search goes on behind the inserted path, so a path that itself holds the token is not
    // expanded again. With C:\m.dll, "%MODULE%\x" becomes "C:\m.dll\x".
    for (size_t at = result.find(token); at != std::wstring::npos; at = result.find(token, at + modulePath.size()))
        result.replace(at, token.size(), modulePath);
    return result;
}

LSTATUS SetText(HKEY key, const wchar_t* name, const std::wstring& text)
{
    // The size is in bytes and includes the terminator: "own" takes (3 + 1) * 2 = 8.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LSTATUS SetValue(HKEY key, const RegistryValue& value, const std::wstring& modulePath)
{
    if (value.type == REG_DWORD)
        return RegSetValueExW(key, value.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number),
                              sizeof value.number);
    return SetText(key, value.name.c_str(), Expand(value.text, modulePath));
}

}  // namespace

std::wstring ModulePathOf(const void* address)
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A length equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 and so on, until the path fits with room to spare.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

HRESULT ApplyRegistryScript(const std::vector<RegistryKey>& script, const std::wstring& modulePath)
{
    for (const RegistryKey& entry : script) {
        // The result is ignored, as on a first registration there is nothing to delete.
        if (entry.rule == KeyRule::kForceRemove) RegDeleteTreeW(entry.root, entry.path.c_str());
        RegistryKeyHandle key;
        LSTATUS status = RegCreateKeyExW(entry.root, entry.path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.Out(),
                                         nullptr);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        if (entry.defaultText) status = SetText(key.Get(), nullptr, Expand(entry.defaultText, modulePath));
        for (const RegistryValue& value : entry.values) {
            // Also catches a failure of the default text written before the loop.
            if (status != ERROR_SUCCESS) break;
            status = SetValue(key.Get(), value, modulePath);
        }
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    }
    return S_OK;
}

HRESULT RemoveRegistryScript(const std::vector<RegistryKey>& script)
{
    HRESULT result = S_OK;
    // Subkeys follow their parents in a script, so going backwards empties a parent before its own
    // turn comes.
    for (auto it = script.rbegin(); it != script.rend(); ++it) {
        LSTATUS status = ERROR_SUCCESS;
        switch (it->rule) {
            case KeyRule::kNoRemove:
                continue;
            case KeyRule::kForceRemove:
                status = RegDeleteTreeW(it->root, it->path.c_str());
                break;
            case KeyRule::kNormal: {
                RegistryKeyHandle key;
                // A key that cannot be opened is passed over without counting as a failure.
                if (RegOpenKeyExW(it->root, it->path.c_str(), 0, KEY_READ | KEY_WRITE, key.Out()) != ERROR_SUCCESS)
                    continue;
                if (it->defaultText) RegDeleteValueW(key.Get(), nullptr);
                for (const RegistryValue& value : it->values) RegDeleteValueW(key.Get(), value.name.c_str());
                DWORD subkeys = 0, values = 0;
                RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, nullptr);
                // Values or subkeys added by others keep the key alive: one foreign value gives
                // values == 1.
                if (subkeys == 0 && values == 0) status = RegDeleteKeyW(it->root, it->path.c_str());
                break;
            }
        }
        // The first failure is remembered, but the remaining keys are still worked through.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
            result = HRESULT_FROM_WIN32(status);
    }
    return result;
}

HRESULT RegisterModuleTypeLib(const std::wstring& modulePath, const wchar_t* helpFolder)
{
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it as a side effect.
    HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, library.Out());
    if (FAILED(hr)) return hr;
    std::wstring path = modulePath;
    std::wstring help = helpFolder != nullptr ? helpFolder : L"";
    return RegisterTypeLib(library.Get(), path.data(), helpFolder != nullptr ? help.data() : nullptr);
}

HRESULT UnregisterModuleTypeLib(const std::wstring& modulePath)
{
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, library.Out());
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
    // The attributes belong to the library, so they are given back only after their fields have
    // been used.
    library->ReleaseTLibAttr(attributes);
    return hr;
}

HRESULT RegisterServer(const std::vector<RegistryKey>& script, const std::wstring& modulePath,
                       const wchar_t* helpFolder)
{
    const HRESULT hr = ApplyRegistryScript(script, modulePath);
    return FAILED(hr) ? hr : RegisterModuleTypeLib(modulePath, helpFolder);
}

HRESULT UnregisterServer(const std::vector<RegistryKey>& script, const std::wstring& modulePath)
{
    const HRESULT typeLib = UnregisterModuleTypeLib(modulePath);
    const HRESULT keys = RemoveRegistryScript(script);
    // Both removals have run by now. A key failure takes precedence, and TYPE_E_REGISTRYACCESS
    // from the library counts as never registered.
    return FAILED(keys) ? keys : (typeLib == TYPE_E_REGISTRYACCESS ? S_OK : typeLib);
}

}  // namespace qpcom
