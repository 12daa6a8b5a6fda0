// qpcl_gui_driver: drives the windows of another program for the client's shell tests. It reads commands
// from standard input, one a line (UTF-8), and answers each with one line on standard output:
//   env NAME VALUE                    sets a variable for the program started later           -> ok
//   start COMMAND-LINE                starts the program the other commands look at           -> started PID
//   windows                           its visible top-level windows: HWND CLASS "TITLE"; ...  (or none)
//   wait CLASS [TITLE] [SECONDS]      a visible top-level window of CLASS whose title has TITLE -> HWND | none
//   title HWND                        the window's title
//   text HWND ID                      the text of child control ID (0: the window itself), line breaks as \n
//   settext HWND ID TEXT              replaces that text                                     -> ok
//   command HWND ID                   posts WM_COMMAND ID to the window                       -> ok
//   key HWND ID VK                    posts a key press (virtual-key code) to the control     -> ok
//   expect HWND ID SUBSTRING SECONDS  waits until the control's text has SUBSTRING -> ok | missing: TEXT
//   close HWND                        posts WM_CLOSE                                          -> ok
//   ended SECONDS                     waits for the started program to end -> ended CODE | terminated
//   quit
// Before a program is started the windows of every process count. Failures answer "error ...". The
// program it started is ended when the driver's input ends with the program still running, so that a
// test that stops halfway leaves nothing behind.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "client/win32/tests/window_test_util.h"

namespace {

constexpr UINT kSendTimeoutMs = 10000;  // another process's window that does not answer is not waited on

PROCESS_INFORMATION g_program{};

std::wstring Wide(const std::string& text)
{
    if (text.empty()) return L"";
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) return "";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void Answer(const std::wstring& line)
{
    const std::string bytes = Utf8(line) + "\n";
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

// The first word of `rest`, taken off it.
std::wstring Word(std::wstring& rest)
{
    const size_t start = rest.find_first_not_of(L' ');
    if (start == std::wstring::npos) {
        rest.clear();
        return L"";
    }
    const size_t end = rest.find(L' ', start);
    std::wstring word = rest.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    rest = end == std::wstring::npos ? L"" : rest.substr(end + 1);
    return word;
}

// The last word of `rest` when it is a number, taken off it; `fallback` when it is not.
long TrailingNumber(std::wstring& rest, long fallback)
{
    while (!rest.empty() && rest.back() == L' ') rest.pop_back();
    const size_t space = rest.rfind(L' ');
    const std::wstring last = space == std::wstring::npos ? rest : rest.substr(space + 1);
    if (last.empty() || last.find_first_not_of(L"0123456789") != std::wstring::npos) return fallback;
    rest = space == std::wstring::npos ? L"" : rest.substr(0, space);
    while (!rest.empty() && rest.back() == L' ') rest.pop_back();
    return std::wcstol(last.c_str(), nullptr, 10);
}

std::wstring HandleText(HWND hwnd)
{
    wchar_t text[32];
    swprintf(text, 32, L"0x%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));
    return text;
}

HWND ParseHandle(const std::wstring& text)
{
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(text.c_str(), nullptr, 0)));
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[128] = {};
    GetClassNameW(hwnd, name, 128);
    return name;
}

// The text of a window, read with messages (they cross processes; GetWindowText does not for controls).
std::wstring TextOf(HWND hwnd)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) return L"";
    // Room for line breaks that a rich-edit control widens on the way out.
    std::vector<wchar_t> buffer(length * 2 + 2, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                        kSendTimeoutMs, &copied);
    return std::wstring(buffer.data());
}

std::wstring OneLine(const std::wstring& text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        if (text[i] == L'\r' || text[i] == L'\n') out += L"\\n";
        else out += text[i];
    }
    return out;
}

// Child control `id` anywhere below `parent` (controls sit in panes); the window itself for 0.
HWND Control(HWND parent, int id)
{
    return id == 0 ? parent : wintest::FindChildById(parent, id);
}

bool OfProgram(HWND hwnd)
{
    if (g_program.hProcess == nullptr) return true;
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    return owner == g_program.dwProcessId;
}

std::vector<HWND> VisibleWindows()
{
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND hwnd, LPARAM context) -> BOOL {
            if (IsWindowVisible(hwnd) && OfProgram(hwnd)) reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

HWND WaitForWindow(const std::wstring& className, const std::wstring& title, long seconds)
{
    for (long waited = 0;; waited += 100) {
        for (HWND hwnd : VisibleWindows()) {
            if (ClassOf(hwnd) == className && TextOf(hwnd).find(title) != std::wstring::npos) return hwnd;
        }
        if (waited >= seconds * 1000) return nullptr;
        Sleep(100);
    }
}

std::wstring Expect(HWND control, const std::wstring& substring, long seconds)
{
    std::wstring text;
    for (long waited = 0;; waited += 100) {
        text = TextOf(control);
        if (text.find(substring) != std::wstring::npos) return L"ok";
        if (waited >= seconds * 1000 || !IsWindow(control)) return L"missing: " + OneLine(text);
        Sleep(100);
    }
}

std::wstring Start(std::wstring commandLine)
{
    if (g_program.hProcess != nullptr) return L"error a program was started already";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &g_program)) {
        g_program = {};
        return L"error CreateProcess " + std::to_wstring(GetLastError());
    }
    CloseHandle(g_program.hThread);
    g_program.hThread = nullptr;
    return L"started " + std::to_wstring(g_program.dwProcessId);
}

// Waits for the started program to end; one that does not end in time is terminated.
std::wstring Ended(long seconds)
{
    if (g_program.hProcess == nullptr) return L"error no program was started";
    if (WaitForSingleObject(g_program.hProcess, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(g_program.hProcess, 9);
        WaitForSingleObject(g_program.hProcess, 5000);
        return L"terminated";
    }
    DWORD code = 0;
    GetExitCodeProcess(g_program.hProcess, &code);
    return L"ended " + std::to_wstring(code);
}

std::wstring Run(std::wstring line)
{
    const std::wstring verb = Word(line);
    if (verb == L"env") {
        const std::wstring name = Word(line);
        return _wputenv_s(name.c_str(), line.c_str()) == 0 ? L"ok" : L"error env";
    }
    if (verb == L"start") return Start(line);
    if (verb == L"ended") return Ended(TrailingNumber(line, 30));
    if (verb == L"windows") {
        std::wstring list;
        for (HWND hwnd : VisibleWindows())
            list += (list.empty() ? L"" : L"; ") + HandleText(hwnd) + L" " + ClassOf(hwnd) + L" \"" + TextOf(hwnd) + L"\"";
        return list.empty() ? L"none" : list;
    }
    if (verb == L"wait") {
        const std::wstring className = Word(line);
        const long seconds = TrailingNumber(line, 30);
        HWND found = WaitForWindow(className, line, seconds);
        return found != nullptr ? HandleText(found) : L"none";
    }
    const HWND window = ParseHandle(Word(line));
    if (!IsWindow(window)) return L"error no such window";
    if (verb == L"title") return OneLine(TextOf(window));
    if (verb == L"close") return PostMessageW(window, WM_CLOSE, 0, 0) ? L"ok" : L"error close";
    if (verb == L"command") {
        const WPARAM id = static_cast<WPARAM>(std::wcstol(Word(line).c_str(), nullptr, 10));
        return PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0) ? L"ok" : L"error command";
    }
    const std::wstring id = Word(line);
    const HWND control = Control(window, static_cast<int>(std::wcstol(id.c_str(), nullptr, 10)));
    if (control == nullptr) return L"error no control " + id;
    if (verb == L"text") return OneLine(TextOf(control));
    if (verb == L"settext") {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(line.c_str()), SMTO_ABORTIFHUNG,
                                   kSendTimeoutMs, &result) && result
                   ? L"ok"
                   : L"error settext";
    }
    if (verb == L"key") {
        const UINT vk = static_cast<UINT>(std::wcstol(Word(line).c_str(), nullptr, 0));
        const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
        PostMessageW(control, WM_KEYDOWN, vk, 1 | (scan << 16));
        if (const UINT ch = MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR)) PostMessageW(control, WM_CHAR, ch, 1 | (scan << 16));
        PostMessageW(control, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
        return L"ok";
    }
    if (verb == L"expect") {
        const long seconds = TrailingNumber(line, 30);
        return Expect(control, line, seconds);
    }
    return L"error unknown command " + verb;
}

}  // namespace

int main()
{
    // Lines end in LF both ways, as the shell reads and writes them.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    char buffer[8192];
    while (fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        if (line == "quit") break;
        Answer(Run(Wide(line)));
    }
    // The program it started is its own to end when nobody drives it any more.
    if (g_program.hProcess != nullptr) {
        if (WaitForSingleObject(g_program.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(g_program.hProcess, 9);
        CloseHandle(g_program.hProcess);
    }
    return 0;
}
