/*
 * Loads and stores the remembered login as registry values, almost all of them text, numbers
 * included. Reading picks one key, the user's or else the machine's, and fills a struct field by
 * field; writing goes to the user's key alone. The protected password is the exception: it is
 * stored as binary and removed when it is not to be kept.
 */
#include "client/win32/IMProvider/cached_login.h"

#include <windows.h>

#include <cwchar>

#include "platform/com/registry_key.h"

namespace qpcp {

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr wchar_t kLoginKey[] = L"SOFTWARE\\Varden\\Quillpost\\Login";
constexpr DWORD kValueBytes = 500;
// The protected password text is longer than the other values (a data-protection blob in base64).
constexpr DWORD kPasswordBytes = 8192;


// A value read into a cleared buffer of `bytes` (500 for the texts); false when it is missing or
// longer.
bool ReadText(HKEY key, const wchar_t* name, std::wstring& out, DWORD bytes = kValueBytes)
{
    // For the default 500 bytes this is 251 units: 250 that the registry may fill and one that
    // stays zero.
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');  // one more unit: always terminated
    DWORD size = bytes;
    // The value's type is not asked for, so the same read serves the string values and the binary
    // password text. On failure `out` keeps what the caller had in it.
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return false;
    out = buffer.c_str();
    return true;
}

void ReadNumber(HKEY key, const wchar_t* name, long& out)
{
    std::wstring text;
    // A missing value keeps the number already in `out`, while text without leading digits turns
    // it into 0.
    if (ReadText(key, name, text)) out = wcstol(text.c_str(), nullptr, 10);
}

void WriteText(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ)
{
    // The size is in bytes and counts the terminator: "1" is stored as 4 bytes.
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

void ReadCachedLogin(CachedLogin& login)
{
    qpcom::RegistryKeyHandle key;
    // The fallback is for the key as a whole: once the user's key opens, a value missing there is
    // not looked up under the machine key.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kLoginKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLoginKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
        return;
    ReadText(key.Get(), L"Address", login.address);
    ReadText(key.Get(), L"UserID", login.userId);
    ReadText(key.Get(), L"UserDN", login.userDn);
    ReadNumber(key.Get(), L"Port", login.port);
    ReadNumber(key.Get(), L"SizeOn", login.savePassword);
    ReadText(key.Get(), L"Size", login.passwordText, kPasswordBytes);
}

void WriteCachedLogin(const CachedLogin& login)
{
    qpcom::RegistryKeyHandle product, key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, product.Out(),
                        nullptr) != ERROR_SUCCESS ||
        RegCreateKeyExW(product.Get(), L"Login", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr) !=
            ERROR_SUCCESS)
        return;
    WriteText(key.Get(), L"UserID", login.userId);
    WriteText(key.Get(), L"UserDN", login.userDn);
    WriteText(key.Get(), L"Address", login.address);
    WriteText(key.Get(), L"Port", std::to_wstring(login.port));
    WriteText(key.Get(), L"SizeOn", login.savePassword ? L"1" : L"0");
    // Deleting the value keeps a password saved earlier from outliving a login that no longer
    // saves one.
    if (login.savePassword && !login.passwordText.empty())
        WriteText(key.Get(), L"Size", login.passwordText, REG_BINARY);
    else
        RegDeleteValueW(key.Get(), L"Size");
}

void ClearCachedUserDn()
{
    qpcom::RegistryKeyHandle key;
    // Opening instead of creating means a user without a cached login does not get a key just to
    // hold an empty value.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kLoginKey, 0, KEY_SET_VALUE, key.Out()) == ERROR_SUCCESS)
        WriteText(key.Get(), L"UserDN", L"");
}

}  // namespace qpcp
