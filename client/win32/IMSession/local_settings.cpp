/*
 * Keeps the client's local preferences as text values under HKEY_CURRENT_USER. Each getter reads
 * the registry afresh through ReadText, puts a fallback in place of a missing value and interprets
 * the text as a flag, number or string; each setter turns its value into text for WriteText.
 * Nothing is cached, so a change made by another process is seen at the next read. Sounds live
 * under a separate key, one subkey per event. A failed registry write is not reported: the setter
 * still returns S_OK.
 */
#include "client/win32/IMSession/local_settings.h"

#include <cwchar>
#include <optional>
#include <string>

#include "platform/com/registry_key.h"

namespace qpca {

namespace {

using qpcom::Guarded;
using qpcom::RegistryKeyHandle;

constexpr wchar_t kPreferencesKey[] = L"SOFTWARE\\Varden\\Quillpost";
// The place where Windows keeps the sound events of applications, so sounds set here also show in
// the system's sound settings once the events are registered there.
constexpr wchar_t kSoundEventsKey[] = L"AppEvents\\Schemes\\Apps\\Varden Quillpost";

// For QP_MessageIn this gives "AppEvents\Schemes\Apps\Varden Quillpost\QP_MessageIn\.current"; the
// default value of that key holds the sound in use.
std::wstring SoundKey(const wchar_t* event) { return std::wstring(kSoundEventsKey) + L"\\" + event + L"\\.current"; }

// A text value of HKCU `path` (null name: the default value), read into a 1000-byte buffer; none when
// the key or value is missing, is no text or does not fit.
std::optional<std::wstring> ReadText(const std::wstring& path, const wchar_t* name)
{
    RegistryKeyHandle key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buffer[500] = {};
    // The registry does not promise that a stored text ends in a zero. Of the 1000 bytes only 998
    // are offered, so unit 499 stays zero whatever is read. With its terminator a text may have
    // 498 characters; a longer one makes the query fail and counts as missing.
    DWORD size = sizeof buffer - sizeof(wchar_t);  // the last character stays the terminator
    DWORD type = 0;
    // An expandable text is accepted but not expanded: "%SystemRoot%" comes back as those
    // characters.
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // Copies up to the first zero, which drops the stored terminator.
    return std::wstring(buffer);
}

// Writes a text value (with its terminator) under HKCU `path`, creating the keys; failures are dropped.
void WriteText(const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    RegistryKeyHandle key;
    // Opens the key if it exists and creates it, with missing parents, if not. Only the right to
    // set values is asked for.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Out(), nullptr) !=
        ERROR_SUCCESS)
        return;
    // The size is in bytes and includes the terminator: "10" takes (2 + 1) * 2 = 6 bytes.
    RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring Preference(const wchar_t* name, const wchar_t* fallback)
{
    // The fallback replaces only a value that could not be read. One stored as empty text is
    // returned as empty, which is why the readers below each need their own rule for it.
    return ReadText(kPreferencesKey, name).value_or(fallback);
}

// On when the text is neither empty nor "0".
HRESULT GetFlagA(LONG* out, const wchar_t* name, const wchar_t* fallback)
{
    if (out == nullptr) return E_POINTER;
    return Guarded([&] {
        // Not a numeric test: "1", "00" and "no" are all on. A missing value is judged by the same
        // rule through its fallback.
        const std::wstring text = Preference(name, fallback);
        *out = !text.empty() && text != L"0" ? 1 : 0;
        return S_OK;
    });
}

// Off only for exactly "0" (an empty text is on).
HRESULT GetFlagB(LONG* out, const wchar_t* name, const wchar_t* fallback)
{
    if (out == nullptr) return E_POINTER;
    // Differs from GetFlagA only for empty text, which matters for a setting whose fallback is
    // empty: there a missing value means on.
    return Guarded([&] {
        *out = Preference(name, fallback) != L"0" ? 1 : 0;
        return S_OK;
    });
}

// The leading decimal digits of the text (0 when there are none); `emptyValue` for an empty text.
HRESULT GetNumber(LONG* out, const wchar_t* name, const wchar_t* fallback, LONG emptyValue)
{
    if (out == nullptr) return E_POINTER;
    return Guarded([&] {
        // wcstol also takes leading blanks and a sign, and stops at the first other character:
        // "12px" gives 12, "-5" gives -5 and "abc" gives 0. A number too large for a long is held
        // at the limit.
        const std::wstring text = Preference(name, fallback);
        *out = text.empty() ? emptyValue : static_cast<LONG>(std::wcstol(text.c_str(), nullptr, 10));
        return S_OK;
    });
}

// The caller owns the string and must free it. Empty text still gives an allocated, empty string,
// so a null output means failure and not a missing preference.
HRESULT ToBstr(const std::wstring& text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetText(BSTR* out, const wchar_t* name)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // A missing preference and one stored as empty look the same to the caller: S_OK with an empty
    // string.
    return Guarded([&] { return ToBstr(Preference(name, L""), out); });
}

HRESULT GetSound(BSTR* out, const wchar_t* event)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The null name selects the key's default value, the same one SetSound writes.
    return Guarded([&] { return ToBstr(ReadText(SoundKey(event), nullptr).value_or(L""), out); });
}

HRESULT SetFlag(const wchar_t* name, LONG value)
{
    return Guarded([&] {
        // Each nonzero value is stored as "1" and zero as "0", two texts that GetFlagA and
        // GetFlagB read alike.
        WriteText(kPreferencesKey, name, value ? L"1" : L"0");
        return S_OK;
    });
}

HRESULT SetNumber(const wchar_t* name, LONG value)
{
    return Guarded([&] {
        // Negative values survive the round trip: -1 is stored as "-1" and read back as -1 by
        // GetNumber.
        WriteText(kPreferencesKey, name, std::to_wstring(value));
        return S_OK;
    });
}

// A null BSTR is a valid way to write an empty string, so it becomes empty text and is not
// dereferenced.
std::wstring Text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

HRESULT SetText(const wchar_t* name, BSTR text)
{
    return Guarded([&] {
        // Empty or null text is stored as an empty value and does not delete the old one, so the
        // value still counts as present.
        WriteText(kPreferencesKey, name, Text(text));
        return S_OK;
    });
}

HRESULT SetSound(const wchar_t* event, BSTR text)
{
    return Guarded([&] {
        WriteText(SoundKey(event), nullptr, Text(text));
        return S_OK;
    });
}

}  // namespace

// clang-format off
STDMETHODIMP LocalSettings::GetShowTimestamps(LONG* v) { return GetFlagA(v, L"ShowTimestamps", L"0"); }
STDMETHODIMP LocalSettings::SetShowTimestamps(LONG v) { return SetFlag(L"ShowTimestamps", v); }
STDMETHODIMP LocalSettings::GetConversationSavePath(BSTR* v) { return GetText(v, L"SaveConversationPath"); }
STDMETHODIMP LocalSettings::SetConversationSavePath(BSTR v) { return SetText(L"SaveConversationPath", v); }
// The default is given twice because GetNumber has two cases: a missing value is read from "10",
// an empty one takes the last argument. A stored "0" stays 0.
STDMETHODIMP LocalSettings::GetAwayMinutes(LONG* v) { return GetNumber(v, L"AwayMinutes", L"10", 10); }
STDMETHODIMP LocalSettings::SetAwayMinutes(LONG v) { return SetNumber(L"AwayMinutes", v); }
STDMETHODIMP LocalSettings::GetSetAway(LONG* v) { return GetFlagA(v, L"SetAway", L"1"); }
STDMETHODIMP LocalSettings::SetSetAway(LONG v) { return SetFlag(L"SetAway", v); }
STDMETHODIMP LocalSettings::GetUseSenderFont(LONG* v) { return GetFlagA(v, L"UseSenderFont", L"1"); }
STDMETHODIMP LocalSettings::SetUseSenderFont(LONG v) { return SetFlag(L"UseSenderFont", v); }
STDMETHODIMP LocalSettings::GetComposeFontName(BSTR* v) { return GetText(v, L"ComposeFontName"); }
STDMETHODIMP LocalSettings::SetComposeFontName(BSTR v) { return SetText(L"ComposeFontName", v); }
STDMETHODIMP LocalSettings::GetComposeFontHeight(LONG* v) { return GetNumber(v, L"ComposeFontHeight", L"0", 0); }
STDMETHODIMP LocalSettings::SetComposeFontHeight(LONG v) { return SetNumber(L"ComposeFontHeight", v); }
STDMETHODIMP LocalSettings::GetEnterKeyNewLine(LONG* v) { return GetFlagA(v, L"EnterKeyNewLine", L"0"); }
STDMETHODIMP LocalSettings::SetEnterKeyNewLine(LONG v) { return SetFlag(L"EnterKeyNewLine", v); }
STDMETHODIMP LocalSettings::GetPresenceOpenSound(BSTR* v) { return GetSound(v, L"QP_ContactOnline"); }
// Getter and setter of a sound must name the same event, since the name is part of the registry
// path.
STDMETHODIMP LocalSettings::SetPresenceOpenSound(BSTR v) { return SetSound(L"QP_ContactOnline", v); }
STDMETHODIMP LocalSettings::GetPresenceCloseSound(BSTR* v) { return GetSound(v, L"QP_ContactOffline"); }
STDMETHODIMP LocalSettings::SetPresenceCloseSound(BSTR v) { return SetSound(L"QP_ContactOffline", v); }
STDMETHODIMP LocalSettings::GetFirstMessageInSound(BSTR* v) { return GetSound(v, L"QP_FirstMessageIn"); }
STDMETHODIMP LocalSettings::SetFirstMessageInSound(BSTR v) { return SetSound(L"QP_FirstMessageIn", v); }
STDMETHODIMP LocalSettings::GetMessageInSound(BSTR* v) { return GetSound(v, L"QP_MessageIn"); }
STDMETHODIMP LocalSettings::SetMessageInSound(BSTR v) { return SetSound(L"QP_MessageIn", v); }
STDMETHODIMP LocalSettings::GetMessageOutSound(BSTR* v) { return GetSound(v, L"QP_MessageOut"); }
STDMETHODIMP LocalSettings::SetMessageOutSound(BSTR v) { return SetSound(L"QP_MessageOut", v); }
// With no stored value the empty fallback is on under GetFlagB; GetFlagA would make it off. Only a
// stored "0" turns the prompt off.
STDMETHODIMP LocalSettings::GetPromptWhenOffline(LONG* v) { return GetFlagB(v, L"PromptWhenOffline", L""); }
STDMETHODIMP LocalSettings::SetPromptWhenOffline(LONG v) { return SetFlag(L"PromptWhenOffline", v); }
STDMETHODIMP LocalSettings::GetEmailWhenOffline(LONG* v) { return GetFlagB(v, L"EmailWhenOffline", L"1"); }
STDMETHODIMP LocalSettings::SetEmailWhenOffline(LONG v) { return SetFlag(L"EmailWhenOffline", v); }
// The value name has no "Alert", unlike the method. Renaming it to match would lose the choices
// users have already stored.
STDMETHODIMP LocalSettings::GetShowPresenceOpenAlert(LONG* v) { return GetFlagA(v, L"ShowPresenceOpen", L"1"); }
STDMETHODIMP LocalSettings::SetShowPresenceOpenAlert(LONG v) { return SetFlag(L"ShowPresenceOpen", v); }
STDMETHODIMP LocalSettings::GetShowPresenceCloseAlert(LONG* v) { return GetFlagA(v, L"ShowPresenceClose", L"1"); }
STDMETHODIMP LocalSettings::SetShowPresenceCloseAlert(LONG v) { return SetFlag(L"ShowPresenceClose", v); }
STDMETHODIMP LocalSettings::GetShowFirstMessageInAlert(LONG* v) { return GetFlagA(v, L"ShowFirstMessageIn", L"1"); }
STDMETHODIMP LocalSettings::SetShowFirstMessageInAlert(LONG v) { return SetFlag(L"ShowFirstMessageIn", v); }
STDMETHODIMP LocalSettings::GetQuietUnlessAvailable(LONG* v) { return GetFlagA(v, L"QuietUnlessAvailable", L"0"); }
STDMETHODIMP LocalSettings::SetQuietUnlessAvailable(LONG v) { return SetFlag(L"QuietUnlessAvailable", v); }
STDMETHODIMP LocalSettings::GetComposeFontColor(LONG* v) { return GetNumber(v, L"ComposeFontColor", L"0", 0); }
STDMETHODIMP LocalSettings::SetComposeFontColor(LONG v) { return SetNumber(L"ComposeFontColor", v); }
// Bold, italic and underline are kept as numbers and not as flags: a stored 700 comes back as 700,
// where SetFlag would have reduced it to 1.
STDMETHODIMP LocalSettings::GetComposeFontBold(LONG* v) { return GetNumber(v, L"ComposeFontBold", L"0", 0); }
STDMETHODIMP LocalSettings::SetComposeFontBold(LONG v) { return SetNumber(L"ComposeFontBold", v); }
STDMETHODIMP LocalSettings::GetComposeFontItalic(LONG* v) { return GetNumber(v, L"ComposeFontItalic", L"0", 0); }
STDMETHODIMP LocalSettings::SetComposeFontItalic(LONG v) { return SetNumber(L"ComposeFontItalic", v); }
STDMETHODIMP LocalSettings::GetComposeFontUnderline(LONG* v) { return GetNumber(v, L"ComposeFontUnderline", L"0", 0); }
STDMETHODIMP LocalSettings::SetComposeFontUnderline(LONG v) { return SetNumber(L"ComposeFontUnderline", v); }
// clang-format on

STDMETHODIMP LocalSettings::IsComposeFontDefined(LONG* pbSet)
{
    if (pbSet == nullptr) return E_FAIL;
    // The stored color stands for the whole compose font. This tells a color of 0 that was set
    // from one never set, since GetComposeFontColor gives 0 for both. Storing only a font name
    // leaves the answer at 0.
    return Guarded([&] {
        *pbSet = ReadText(kPreferencesKey, L"ComposeFontColor").has_value() ? 1 : 0;
        return S_OK;
    });
}

}  // namespace qpca
