// Reading the command line.
#include "client/win32/imclient/startup_options.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

namespace qpcl {

namespace {

// `at` must not exceed the text's size, or the unsigned subtraction would wrap around.
// ParseCommandLine keeps to this: the position behind a slash is at most the size.
bool StartsWithNoCase(const std::wstring& text, size_t at, const wchar_t* name)
{
    const size_t length = std::wcslen(name);
    return text.size() - at >= length && _wcsnicmp(text.c_str() + at, name, length) == 0;
}

// An option's value: from `at` up to the first tab, blank, "-" or "/".
std::wstring ValueAt(const std::wstring& text, size_t at)
{
    // An option at the end of the line may ask for a position behind the text, where substr would
    // throw.
    if (at >= text.size()) return L"";
    // For "/U-jane /Multi" and `at` behind "U-", the blank ends the value and the result is
    // "jane".
    const size_t end = text.find_first_of(L"\t -/", at);
    return text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

// Up to two characters at `at`.
std::wstring TwoAt(const std::wstring& text, size_t at)
{
    return at < text.size() ? text.substr(at, 2) : L"";
}

}  // namespace

bool IsQpimCommandText(const std::wstring& text)
{
    return StartsWithNoCase(text, 0, L"qpim:");
}

ParsedCommandLine ParseCommandLine(const std::wstring& line)
{
    ParsedCommandLine parsed;
    // The whole line is the default; only "import" replaces it further down.
    parsed.commandText = line;
    if (line.empty()) return parsed;
    if (_wcsicmp(line.c_str(), L"-Embedding") == 0 || _wcsicmp(line.c_str(), L"/Embedding") == 0) {
        parsed.options.startedByAutomation = true;
        return parsed;
    }
    StartOptions& o = parsed.options;
    CommandLineValues& v = parsed.values;
    // A link's command text may carry anything after "qpim:": none of it is taken as an option.
    if (IsQpimCommandText(line)) {
        o.command = true;
        return parsed;
    }
    // The search goes on right behind each slash, not behind the option's value, so options need
    // no blanks between them: "/Multi/Back" sets both. A slash followed by no known name is passed
    // over, and a name matches as a prefix.
    for (size_t slash = line.find(L'/'); slash != std::wstring::npos; slash = line.find(L'/', slash + 1)) {
        const size_t at = slash + 1;
        if (StartsWithNoCase(line, at, L"UnregServer")) {
            o.unregisterServer = true;
            // The options that clear `run` return at once, so what follows them on the line is not
            // read.
            parsed.run = false;
            return parsed;
        }
        if (StartsWithNoCase(line, at, L"RegServer")) {
            o.registerServer = true;
            parsed.run = false;
            return parsed;
        }
        if (StartsWithNoCase(line, at, L"KeepAlive")) {
            // Nine letters and one separator, whichever it is, are skipped: "/KeepAlive:15" gives
            // "15". Without a value the text is empty and wcstol converts nothing.
            const std::wstring value = ValueAt(line, at + 10);
            wchar_t* end = nullptr;
            const long minutes = std::wcstol(value.c_str(), &end, 10);
            // Text that is not a number leaves the interval not given.
            if (end != value.c_str() && minutes >= 0 && minutes <= 63999)
                v.keepAliveMinutes = static_cast<int>(minutes);
        } else if (StartsWithNoCase(line, at, L"Clean")) {
            o.clean = true;
            parsed.run = false;
            return parsed;
        } else if (StartsWithNoCase(line, at, L"import")) {
            // After the six letters one separator is skipped, and the rest of the line, with its
            // blanks and slashes, is the file name: "/import a b.txt" becomes
            // "qpim:import?filename=a b.txt". A line that ends right after "import" has no file
            // and does not run.
            const size_t after = at + 6;
            if (after >= line.size()) {
                parsed.run = false;
                return parsed;
            }
            o.command = true;
            parsed.commandText =
                L"qpim:import?filename=" + (after + 1 < line.size() ? line.substr(after + 1) : L"");
            return parsed;
        } else if (StartsWithNoCase(line, at, L"L-")) {
            // "/L-enUS" gives language "en" and country "US". With "/L-en" or "/L-en /Multi" the
            // country stays empty.
            v.language = TwoAt(line, at + 2);
            const size_t next = at + 4;
            if (next < line.size() && line[next] != L' ' && line[next] != L'/') v.country = TwoAt(line, next);
        } else if (StartsWithNoCase(line, at, L"Multi")) {
            o.multi = true;
        } else if (StartsWithNoCase(line, at, L"Back")) {
            o.startHidden = true;
        } else if (StartsWithNoCase(line, at, L"U-") || StartsWithNoCase(line, at, L"@U-")) {
            // The form with "@" is one character longer, so "/@U-jane" and "/U-jane" both give
            // "jane".
            const std::wstring value = ValueAt(line, at + (line[at] == L'@' ? 3 : 2));
            // A value beginning with "?" only asks for the log-in; the user ID stays as it was.
            if (!value.empty() && value[0] == L'?') o.askForLogin = true;
            else if (!value.empty()) v.userId = value;
        } else if (StartsWithNoCase(line, at, L"P-")) {
            std::wstring value = ValueAt(line, at + 2);
            if (!value.empty()) {
                // A repeated "/P-" replaces the earlier password. Its characters are overwritten
                // first, as the assignment might move to a new buffer and leave the old one in
                // freed memory.
                WipeText(v.password);
                v.password = value;
            }
            // The local copy is wiped too, before its destructor gives the memory back.
            WipeText(value);
        } else if (StartsWithNoCase(line, at, L"IPA-")) {
            const std::wstring value = ValueAt(line, at + 4);
            if (!value.empty()) v.serverAddress = value;
        } else if (StartsWithNoCase(line, at, L"IPP-")) {
            const std::wstring value = ValueAt(line, at + 4);
            int port = 0;
            // Leading digits are enough; a value that does not begin with a number leaves the port
            // at 0, which means not given.
            if (!value.empty() && swscanf(value.c_str(), L"%d", &port) == 1) v.serverPort = port;
        } else if (StartsWithNoCase(line, at, L"lab")) {
            o.labMode = true;
        }
    }
    return parsed;
}

CommandLineValues& StartupValues()
{
    static CommandLineValues values;
    return values;
}

void WipeText(std::wstring& text)
{
    // Unlike a plain memset, this call is not optimised away. It must come before clear(), which
    // sets the size to 0.
    SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

}  // namespace qpcl
