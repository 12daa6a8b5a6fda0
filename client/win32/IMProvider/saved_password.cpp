/*
 * Turns a password into text that can be stored, and back. Encrypting seals the characters with
 * CryptProtectData and writes the sealed bytes as base64; decrypting drops white space, decodes
 * and unseals. Both pass the user name's characters as entropy, so the name must be the same,
 * letter case included, or the unsealing fails. Refused input and a failed protection call give
 * nullopt.
 */
#include "client/win32/IMProvider/saved_password.h"

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <vector>

#include "server/base/base64.h"

namespace qpcp {

namespace {

struct LocalFreeDeleter {
    void operator()(BYTE* p) const { LocalFree(p); }
};

DATA_BLOB Blob(const void* data, size_t size)
{
    // DATA_BLOB has no const form; the cast holds only for blobs the API reads, so never pass one
    // as output.
    return DATA_BLOB{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

// Wipes a buffer that held the clear password before it is freed.
void Wipe(void* data, size_t size) { SecureZeroMemory(data, size); }

}  // namespace

std::optional<std::wstring> SavedPasswordEncrypt(const std::wstring& userName, const wchar_t* password)
{
    if (password == nullptr) return std::nullopt;
    const size_t length = (wcslen(password) + 1) * sizeof(wchar_t);  // with its NUL, as an empty one is kept too
    DATA_BLOB clear = Blob(password, length);
    DATA_BLOB entropy = Blob(userName.c_str(), userName.size() * sizeof(wchar_t));
    DATA_BLOB sealed{};
    if (!CryptProtectData(&clear, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        return std::nullopt;
    // The API allocates the output with LocalAlloc, so it must go back through LocalFree, not
    // delete.
    std::unique_ptr<BYTE, LocalFreeDeleter> owner(sealed.pbData);
    std::string text(BS64EncodeSize(sealed.cbData) + 1, '\0');
    text.resize(BS64Encode(sealed.pbData, sealed.cbData, text.data()));
    return std::wstring(text.begin(), text.end());
}

std::optional<std::wstring> SavedPasswordDecrypt(const std::wstring& userName, const wchar_t* text)
{
    if (text == nullptr) return std::nullopt;
    // White space inside the text (a line break of an editor) is skipped.
    std::string base64;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c == L'\t' || *c == L'\n' || *c == L'\f' || *c == L'\r' || *c == L' ') continue;
        // Checked before the narrowing cast, which would turn U+0141 into 0x41, a valid base64
        // letter.
        if (*c > 0x7F) return std::nullopt;
        base64 += static_cast<char>(*c);
    }
    const auto size = static_cast<uint32_t>(base64.size());
    const uint32_t decoded = BS64DecodedLength(base64.data(), size);
    if (decoded == BS64_MALFORMED || decoded == 0) return std::nullopt;
    // Room for full groups; padding makes `decoded` smaller: 8 characters with one '=' need 5 of
    // the 6 bytes.
    std::vector<BYTE> bytes(size / 4 * 3);
    if (BS64Decode(base64.data(), size, bytes.data()) == BS64_MALFORMED) return std::nullopt;
    DATA_BLOB sealed = Blob(bytes.data(), decoded);
    DATA_BLOB entropy = Blob(userName.c_str(), userName.size() * sizeof(wchar_t));
    DATA_BLOB clear{};
    if (!CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &clear))
        return std::nullopt;
    std::unique_ptr<BYTE, LocalFreeDeleter> owner(clear.pbData);
    // The password ends at its first NUL.
    std::wstring password(reinterpret_cast<const wchar_t*>(clear.pbData), clear.cbData / sizeof(wchar_t));
    // Bounded by the size, so data without a NUL is kept whole.
    password.resize(wcsnlen(password.c_str(), password.size()));
    Wipe(clear.pbData, clear.cbData);
    return password;
}

}  // namespace qpcp
