// CClientSettings: the three stores and the automation names.
#include "client/win32/imclient/client_settings.h"

#include <cwchar>
#include <vector>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/com_error.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// Lies under HKEY_CURRENT_USER, so the values are kept per user. UnregisterClientServer deletes
// this key whole, and with it each setting stored here.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Varden Quillpost";
constexpr wchar_t kAlwaysAccept[] = L"AlwaysAccept";
constexpr wchar_t kAskToSave[] = L"AskToSave";
constexpr wchar_t kEmoticons[] = L"Emoticons";
constexpr wchar_t kMinimized[] = L"Minimized";
constexpr wchar_t kLanguage[] = L"Language";
constexpr wchar_t kWindowsColors[] = L"Windows Colors";
// Names a subkey, not a value: its mere existence is the setting.
constexpr wchar_t kSortArrangeKey[] = L"SortArrangeKey";
constexpr wchar_t kContactsFontName[] = L"ContactsFontName";
constexpr wchar_t kContactsFontHeight[] = L"ContactsFontHeight";
constexpr wchar_t kMsgForceNoSave[] = L"MsgForceNoSave";

// Buffer sizes in bytes, terminator included.
constexpr DWORD kProductValueBytes = 1000;
// Room for 6 characters, so 5 and the terminator: "en-US" fits exactly, while a longer text is
// treated by ReadText as if there were no value.
constexpr DWORD kLanguageBytes = 12;
constexpr wchar_t kFeedbackPage[] = L"FeedbackPage";
constexpr DWORD kFeedbackPageBytes = 2048 * sizeof(wchar_t);
// Room for 5 characters. "1" takes 4 bytes and fits, but "12345" with its terminator takes 12, so
// it counts as missing and the caller's default applies.
constexpr DWORD kOnOffBytes = 10;
constexpr DWORD kRunValueBytes = 1000;
// Counted in characters, unlike the sizes above. The Run value is read with up to 1000 bytes, or
// 500 characters, so RunValueNamesProgram has to check this shorter limit itself.
constexpr size_t kRunPathChars = 280;

// A REG_SZ value of `root`\`subkey` read into a buffer of `bytes`; nothing when the key or value is
// missing or the text does not fit.
std::optional<std::wstring> ReadText(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD bytes)
{
    CRegistryKey key(root, subkey);
    // One character more than the buffer, always zero: a value stored without its terminator ends there.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = 0;
    // Goes in as the capacity and comes back as the size read. It is given as bytes and not as the
    // real buffer size, which keeps the extra zero character out of the query's reach.
    DWORD size = bytes;
    // Another type, such as REG_DWORD or REG_EXPAND_SZ, counts as missing, and the caller falls
    // back to its default.
    if (!key.QueryValue(name, &type, buffer.data(), &size) || type != REG_SZ) return std::nullopt;
    // Built from the pointer alone, so the text ends at the first zero and does not carry the
    // stored terminator: "abc" gives 3 characters, not 4.
    return std::wstring(buffer.data());
}

void WriteText(HKEY root, const wchar_t* subkey, const wchar_t* name, const std::wstring& text)
{
    CRegistryKey key(nullptr, nullptr);  // holds nothing until Create
    // A key that cannot be created ends the write silently; callers get no sign that the setting
    // was not stored.
    if (!key.Create(root, subkey)) return;
    key.SetValue(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// "begins with 1": on exactly when the first character is '1'; `missing` when there is no value.
bool BeginsWithOne(const wchar_t* name, bool missing)
{
    const auto text = ReadText(HKEY_CURRENT_USER, kProductKey, name, kOnOffBytes);
    // The default applies only when there is no value. An empty text is a value and means off,
    // even where missing is true.
    return text ? (!text->empty() && (*text)[0] == L'1') : missing;
}

// "not 0": on when the value exists and does not begin with '0'.
bool NotZero(const wchar_t* name)
{
    const auto text = ReadText(HKEY_CURRENT_USER, kProductKey, name, kOnOffBytes);
    // Differs from BeginsWithOne on odd texts: "0" is off, "1" and "yes" are on, an empty text is
    // on, and a missing value is off.
    return text && (text->empty() || (*text)[0] != L'0');
}

// Writes the two texts on which BeginsWithOne and NotZero agree, so a stored flag reads back the
// same through either.
void WriteOnOff(const wchar_t* name, bool on)
{
    WriteText(HKEY_CURRENT_USER, kProductKey, name, on ? L"1" : L"0");
}

// The session's local settings for one call; E_POINTER when there are none.
qpcom::ComPtr<IQPLocalSettings> LocalSettings()
{
    IQPSession* session = CClientSession::Global().Session();
    if (session == nullptr) RaiseComError(E_POINTER);
    qpcom::ComPtr<IQPLocalSettings> local;
    // A call that succeeds but yields no object is treated like a failure, so callers can use the
    // result without a null test.
    if (FAILED(session->GetLocalSettings(local.Out())) || !local) RaiseComError(E_POINTER);
    return local;
}

// Two kinds of failure differ here: without a session LocalSettings raises, while a failed read
// gives 0, which the flag getters turn into off. The pointer returned by LocalSettings is a
// temporary that lives until the whole expression ends, so the object is still held while get
// runs.
template <class Get>
LONG LocalNumber(Get get)
{
    LONG value = 0;
    if (FAILED(get(LocalSettings().Get(), &value))) return 0;
    return value;
}

// Follows the same pattern as LocalNumber, with an empty text for a failed read. The font name
// getter relies on that to choose its default.
template <class Get>
std::wstring LocalText(Get get)
{
    qpcom::Bstr text;
    if (FAILED(get(LocalSettings().Get(), text.Out()))) return L"";
    return text.Text();
}

// Hands the result back because SetConversationSavePath reports a failure; the setters made by
// QPCL_LOCAL_TEXT ignore it.
template <class Set>
HRESULT LocalSetText(Set set, const std::wstring& text)
{
    qpcom::Bstr value(text.c_str());
    return set(LocalSettings().Get(), value.Get());
}

// Reads leading decimal digits and ignores the rest: "12pt" gives 12, while "abc" and an empty
// text give 0. A number too large for long comes back as the largest or smallest long. Callers
// cannot tell a stored 0 from a text without a number.
long ParseNumber(const std::wstring& text)
{
    return std::wcstol(text.c_str(), nullptr, 10);
}

}  // namespace

CClientSettings& CClientSettings::Global()
{
    static CClientSettings settings;
    return settings;
}

std::wstring CClientSettings::ReadProductValue(const wchar_t* name, const std::wstring& fallback)
{
    // The fallback stands in for a missing value or one over the limit, not for an empty one,
    // which is returned as it is.
    return ReadText(HKEY_CURRENT_USER, kProductKey, name, kProductValueBytes).value_or(fallback);
}

void CClientSettings::WriteProductValue(const wchar_t* name, const std::wstring& text)
{
    WriteText(HKEY_CURRENT_USER, kProductKey, name, text);
}

std::wstring CClientSettings::GetLanguage()
{
    return ReadText(HKEY_CURRENT_USER, kProductKey, kLanguage, kLanguageBytes).value_or(L"");
}
void CClientSettings::SetLanguage(const std::wstring& language)
{
    WriteProductValue(kLanguage, language);
}
std::wstring CClientSettings::GetFeedbackPage()
{
    return ReadText(HKEY_CURRENT_USER, kProductKey, kFeedbackPage, kFeedbackPageBytes).value_or(L"");
}

bool CClientSettings::GetUseWindowsColors()
{
    return NotZero(kWindowsColors);
}
void CClientSettings::SetUseWindowsColors(bool on)
{
    WriteOnOff(kWindowsColors, on);
}
bool CClientSettings::GetStartMinimized()
{
    return NotZero(kMinimized);
}
void CClientSettings::SetStartMinimized(bool on)
{
    WriteOnOff(kMinimized, on);
}
bool CClientSettings::GetAskToSave()
{
    // On until a value says otherwise; a value that does not begin with 1 turns it off.
    return BeginsWithOne(kAskToSave, true);
}
void CClientSettings::SetAskToSave(bool on)
{
    WriteOnOff(kAskToSave, on);
}
bool CClientSettings::GetUseEmoticons()
{
    return BeginsWithOne(kEmoticons, true);
}
void CClientSettings::SetUseEmoticons(bool on)
{
    WriteOnOff(kEmoticons, on);
}
bool CClientSettings::GetAlwaysAccept()
{
    // Needs an explicit value beginning with 1; without one it is off.
    return BeginsWithOne(kAlwaysAccept, false);
}
void CClientSettings::SetAlwaysAccept(bool on)
{
    WriteOnOff(kAlwaysAccept, on);
}
bool CClientSettings::IsSaveForbidden()
{
    // This value is only read here, and it has no row in kAutomationSettings, so SetSetting cannot
    // change it.
    return BeginsWithOne(kMsgForceNoSave, false);
}

bool CClientSettings::GetShowArrangeNotice()
{
    CRegistryKey product(HKEY_CURRENT_USER, kProductKey);
    // Without a product key there can be no marker subkey either, so the notice is shown.
    if (product.Handle() == nullptr) return true;
    CRegistryKey hint(product.Handle(), kSortArrangeKey);
    return hint.Handle() == nullptr;
}

void CClientSettings::SetShowArrangeNotice(bool show)
{
    CRegistryKey product(nullptr, nullptr);
    if (!product.Create(HKEY_CURRENT_USER, kProductKey)) return;
    // The logic is inverted: showing the notice means deleting the marker, hiding it means
    // creating the marker below the product key. The null parent in the second call stands for the
    // key that product already holds.
    if (show) product.DeleteKey(kSortArrangeKey);
    else product.Create(nullptr, kSortArrangeKey);
}

std::wstring CClientSettings::GetContactsFontName()
{
    const std::wstring name = ReadProductValue(kContactsFontName, L"");
    // An empty stored name is treated like a missing one, so writing an empty text restores the
    // default font.
    return name.empty() ? GetDefaultFontName() : name;
}

int CClientSettings::GetContactsFontHeight()
{
    const long height = ParseNumber(ReadProductValue(kContactsFontHeight, L""));
    // 0 means not set, which covers a missing value and a text without a number. Negative heights
    // pass through unchanged: "-13" gives -13.
    return height != 0 ? static_cast<int>(height) : PointsToFontHeight(0);
}

// Tells whether a Run entry starts the program at modulePath. A quoted value is cut down to what
// stands between its quotes, so arguments after the closing quote do not matter; an unquoted value
// is compared whole, so arguments there prevent a match.
bool RunValueNamesProgram(const std::wstring& value, const std::wstring& modulePath)
{
    // Neither text fits the path buffer: no match, and nothing copied past it.
    if (value.empty() || value.size() >= kRunPathChars || modulePath.size() >= kRunPathChars) return false;
    std::wstring path = value;
    if (path[0] == L'"') {
        size_t cut = std::wstring::npos;
        // Searches from the end for the closing quote and stops at index 1, so the opening quote
        // is never taken for it. A value of one quote alone has size 1, the loop does not run, and
        // the path becomes empty.
        for (size_t i = path.size() - 1; i >= 1; --i) {
            if (path[i] == L'"') {
                cut = i;
                break;
            }
        }
        // For "C:\QP\a.exe" in quotes the closing quote is at index 12, so substr(1, 11) yields
        // the 11 characters of the path. Without a closing quote, everything after the opening one
        // is taken.
        path = cut != std::wstring::npos ? path.substr(1, cut - 1) : path.substr(1);
    }
    // Case is ignored, as Windows does for file names.
    return _wcsicmp(path.c_str(), modulePath.c_str()) == 0;
}

bool CClientSettings::GetStartWithWindows()
{
    const auto value = ReadText(HKEY_CURRENT_USER, kRunKey, kRunValue, kRunValueBytes);
    // An entry that starts a copy of the program in another folder reads as off, since the path
    // has to match the running program's.
    return value && RunValueNamesProgram(*value, ProgramPath());
}

void CClientSettings::SetStartWithWindows(bool on)
{
    if (on) {
        // The quotes keep a path with spaces together as one command; RunValueNamesProgram strips
        // them again when the setting is read.
        WriteText(HKEY_CURRENT_USER, kRunKey, kRunValue, L"\"" + ProgramPath() + L"\"");
        return;
    }
    // Opened, not created: when there is no entry to delete, nothing should be added.
    CRegistryKey run(HKEY_CURRENT_USER, kRunKey);
    run.DeleteValue(kRunValue);
}

// The local settings. Each call fetches the object, makes its call and lets it go.
#define QPCL_LOCAL_FLAG(Name)                                                                               \
    bool CClientSettings::Get##Name()                                                                       \
    {                                                                                                       \
        return LocalNumber([](IQPLocalSettings* l, LONG* v) { return l->Get##Name(v); }) != 0;             \
    }                                                                                                       \
    void CClientSettings::Set##Name(bool on)                                                                \
    {                                                                                                       \
        LocalSettings()->Set##Name(on ? 1 : 0);                                                             \
    }
// Pastes Name into both the method and the interface call, so an entry works only if
// IQPLocalSettings has a Get and a Set of exactly that name. The lambdas forward to the interface;
// the helpers take care of the object and the string memory.
#define QPCL_LOCAL_TEXT(Name)                                                                               \
    std::wstring CClientSettings::Get##Name()                                                               \
    {                                                                                                       \
        return LocalText([](IQPLocalSettings* l, BSTR* v) { return l->Get##Name(v); });                    \
    }                                                                                                       \
    void CClientSettings::Set##Name(const std::wstring& text)                                               \
    {                                                                                                       \
        LocalSetText([](IQPLocalSettings* l, BSTR v) { return l->Set##Name(v); }, text);                   \
    }

// Each entry defines one getter and one setter. Any non-zero number reads as on, and the setters
// write 1 or 0.
QPCL_LOCAL_FLAG(EnterKeyNewLine)
QPCL_LOCAL_FLAG(UseSenderFont)
QPCL_LOCAL_FLAG(PromptWhenOffline)
QPCL_LOCAL_FLAG(EmailWhenOffline)
QPCL_LOCAL_FLAG(ComposeFontBold)
QPCL_LOCAL_FLAG(ComposeFontItalic)
QPCL_LOCAL_FLAG(ComposeFontUnderline)
QPCL_LOCAL_FLAG(ShowPresenceOpenAlert)
QPCL_LOCAL_FLAG(ShowPresenceCloseAlert)
QPCL_LOCAL_FLAG(ShowFirstMessageInAlert)
QPCL_LOCAL_FLAG(QuietUnlessAvailable)
QPCL_LOCAL_TEXT(PresenceOpenSound)
QPCL_LOCAL_TEXT(PresenceCloseSound)
QPCL_LOCAL_TEXT(FirstMessageInSound)
QPCL_LOCAL_TEXT(MessageInSound)
QPCL_LOCAL_TEXT(MessageOutSound)
#undef QPCL_LOCAL_FLAG
#undef QPCL_LOCAL_TEXT

std::wstring CClientSettings::GetConversationSavePath()
{
    // Written out instead of generated because its setter, unlike those above, reports a failure
    // to the user.
    return LocalText([](IQPLocalSettings* l, BSTR* v) { return l->GetConversationSavePath(v); });
}

void CClientSettings::SetConversationSavePath(const std::wstring& path)
{
    const HRESULT hr =
        LocalSetText([](IQPLocalSettings* l, BSTR v) { return l->SetConversationSavePath(v); }, path);
    // Reported as a provider failure, when there is a provider to ask for the reason.
    if (FAILED(hr) && CClientSession::Global().Provider() != nullptr) ShowProviderError(QPErrNone);
}

long CClientSettings::GetAwayMinutes()
{
    return LocalNumber([](IQPLocalSettings* l, LONG* v) { return l->GetAwayMinutes(v); });
}

void CClientSettings::SetAwayMinutes(long minutes)
{
    LocalSettings()->SetAwayMinutes(minutes);
    // Called after the new value is stored, so a hook that reads the settings sees it. The hook
    // may be null, hence the test. It gets true whatever the away flag is, where SetSetAway passes
    // the flag itself.
    if (State().resetActivityHook != nullptr) State().resetActivityHook(true);
}

// The setting is called SetAway, which is why its accessors begin with GetSet and SetSet.
bool CClientSettings::GetSetAway()
{
    return LocalNumber([](IQPLocalSettings* l, LONG* v) { return l->GetSetAway(v); }) != 0;
}

void CClientSettings::SetSetAway(bool on)
{
    LocalSettings()->SetSetAway(on ? 1 : 0);
    if (State().resetActivityHook != nullptr) State().resetActivityHook(on);
}

std::wstring CClientSettings::GetComposeFontName()
{
    const std::wstring face = LocalText([](IQPLocalSettings* l, BSTR* v) { return l->GetComposeFontName(v); });
    // An empty face covers both an unset font and a failed read.
    return face.empty() ? GetDefaultFontName() : face;
}

void CClientSettings::SetComposeFontName(const std::wstring& face)
{
    LocalSetText([](IQPLocalSettings* l, BSTR v) { return l->SetComposeFontName(v); }, face);
}

long CClientSettings::GetComposeFontHeight()
{
    const long height = LocalNumber([](IQPLocalSettings* l, LONG* v) { return l->GetComposeFontHeight(v); });
    // As with the contacts font, 0 means not set, and a failed read also gives 0.
    return height != 0 ? height : PointsToFontHeight(0);
}

void CClientSettings::SetComposeFontHeight(long height)
{
    LocalSettings()->SetComposeFontHeight(height);
}

COLORREF CClientSettings::GetComposeFontColor()
{
    const bool defined = LocalNumber([](IQPLocalSettings* l, LONG* v) { return l->IsComposeFontDefined(v); }) != 0;
    // The stored colour wins when a compose font is defined or Windows colours are off. The
    // system's window text colour is used only when no font is defined and Windows colours are on.
    // The switch is taken from the running state, not read again from the registry as
    // GetUseWindowsColors does.
    if (defined || !State().useWindowsColors)
        return static_cast<COLORREF>(
            LocalNumber([](IQPLocalSettings* l, LONG* v) { return l->GetComposeFontColor(v); }));
    return GetSysColor(COLOR_WINDOWTEXT);
}

void CClientSettings::SetComposeFontColor(COLORREF color)
{
    LocalSettings()->SetComposeFontColor(static_cast<LONG>(color));
}

std::wstring CClientSettings::GetDefaultFirstMessageInSound()
{
    // The same file name that kSoundEvents registers for QP_FirstMessageIn; the two must change
    // together, and so must the message-in and message-out names below.
    return MakeModulePath(L"invite.wav");
}
std::wstring CClientSettings::GetDefaultMessageInSound()
{
    return MakeModulePath(L"imrcv.wav");
}
std::wstring CClientSettings::GetDefaultMessageOutSound()
{
    return MakeModulePath(L"imsend.wav");
}
std::wstring CClientSettings::GetDefaultPresenceOpenSound()
{
    // Registration gives the contact-online and contact-offline events no sound, so these two
    // presence defaults have no counterpart in kSoundEvents.
    return MakeModulePath(L"useron.wav");
}
std::wstring CClientSettings::GetDefaultPresenceCloseSound()
{
    return MakeModulePath(L"useroff.wav");
}

namespace {

// One automation setting: its name, kind and the settings calls behind it.
struct AutomationSetting {
    const wchar_t* name;
    // Plain function pointers, so the lambdas in the table must not capture anything; they get the
    // settings object as an argument. Values travel as text both ways, whatever the setting's
    // kind.
    std::wstring (*get)(CClientSettings&);
    void (*set)(CClientSettings&, const std::wstring&);
};

std::wstring Flag(bool on)
{
    return on ? L"1" : L"0";
}

// Name becomes the text used for the lookup, and the accessors are given separately. A new value
// is read as a number: "1" and "2" turn the flag on, while "0", "yes" and an empty text turn it
// off because ParseNumber gives 0.
#define QPCL_FLAG(Name, Getter, Setter)                                                                     \
    {                                                                                                       \
        L## #Name, [](CClientSettings& s) { return Flag(s.Getter()); },                                    \
            [](CClientSettings& s, const std::wstring& v) { s.Setter(ParseNumber(v) != 0); }                \
    }
// Text passes through unchanged in both directions, and the accessor names are derived from Name.
#define QPCL_TEXT(Name)                                                                                     \
    {                                                                                                       \
        L## #Name, [](CClientSettings& s) { return s.Get##Name(); },                                       \
            [](CClientSettings& s, const std::wstring& v) { s.Set##Name(v); }                               \
    }
// A text without a number sets 0, which for ComposeFontHeight brings the default height back on
// the next read.
#define QPCL_NUMBER(Name)                                                                                   \
    {                                                                                                       \
        L## #Name, [](CClientSettings& s) { return std::to_wstring(s.Get##Name()); },                      \
            [](CClientSettings& s, const std::wstring& v) { s.Set##Name(ParseNumber(v)); }                  \
    }

// Only settings with a row here can be reached by name: AlwaysAccept and PromptWhenOffline, for
// example, have accessors but no row. The rows go through the ordinary setters, so setting
// AwayMinutes by name also calls the activity hook.
const AutomationSetting kAutomationSettings[] = {
    QPCL_TEXT(Language),
    QPCL_FLAG(UseWindowsColors, GetUseWindowsColors, SetUseWindowsColors),
    QPCL_FLAG(StartMinimized, GetStartMinimized, SetStartMinimized),
    QPCL_FLAG(AskToSave, GetAskToSave, SetAskToSave),
    QPCL_FLAG(UseEmoticons, GetUseEmoticons, SetUseEmoticons),
    QPCL_FLAG(StartWithWindows, GetStartWithWindows, SetStartWithWindows),
    QPCL_TEXT(ConversationSavePath),
    QPCL_NUMBER(AwayMinutes),
    QPCL_FLAG(SetAway, GetSetAway, SetSetAway),
    QPCL_FLAG(EnterKeyNewLine, GetEnterKeyNewLine, SetEnterKeyNewLine),
    QPCL_FLAG(UseSenderFont, GetUseSenderFont, SetUseSenderFont),
    QPCL_FLAG(ShowPresenceOpenAlert, GetShowPresenceOpenAlert, SetShowPresenceOpenAlert),
    QPCL_FLAG(ShowPresenceCloseAlert, GetShowPresenceCloseAlert, SetShowPresenceCloseAlert),
    QPCL_FLAG(ShowFirstMessageInAlert, GetShowFirstMessageInAlert, SetShowFirstMessageInAlert),
    QPCL_FLAG(QuietUnlessAvailable, GetQuietUnlessAvailable, SetQuietUnlessAvailable),
    QPCL_TEXT(PresenceOpenSound),
    QPCL_TEXT(PresenceCloseSound),
    QPCL_TEXT(FirstMessageInSound),
    QPCL_TEXT(MessageInSound),
    QPCL_TEXT(MessageOutSound),
    QPCL_FLAG(EmailWhenOffline, GetEmailWhenOffline, SetEmailWhenOffline),
    QPCL_TEXT(ComposeFontName),
    QPCL_NUMBER(ComposeFontHeight),
};
#undef QPCL_FLAG
#undef QPCL_TEXT
#undef QPCL_NUMBER

const AutomationSetting* FindSetting(const std::wstring& name)
{
    // Searches from the top without regard to case, so "useemoticons" finds UseEmoticons. The
    // pointer returned leads into the static table and need not be freed.
    for (const AutomationSetting& setting : kAutomationSettings)
        if (_wcsicmp(setting.name, name.c_str()) == 0) return &setting;
    return nullptr;
}

}  // namespace

std::optional<std::wstring> CClientSettings::GetSetting(const std::wstring& name)
{
    const AutomationSetting* setting = FindSetting(name);
    // No result means an unknown name only. A known setting that was never stored gives its
    // default, and one kept in the local settings raises E_POINTER when there is no session.
    if (setting == nullptr) return std::nullopt;
    return setting->get(*this);
}

bool CClientSettings::SetSetting(const std::wstring& name, const std::wstring& value)
{
    const AutomationSetting* setting = FindSetting(name);
    if (setting == nullptr) return false;
    setting->set(*this, value);
    // Says that the name was known, not that the value was stored: the setters return nothing, so
    // a failed write also ends here.
    return true;
}

}  // namespace qpcl
