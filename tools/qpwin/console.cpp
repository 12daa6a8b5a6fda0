// The console of qpwin: printed lines, kept for "expect".
#include "tools/qpwin/console.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace qpwin {
namespace {

std::mutex g_printLock;
std::condition_variable g_printed;
std::string g_lines;  // everything printed, for "expect"

}  // namespace

void Say(const std::string& line)
{
    std::lock_guard guard(g_printLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    g_lines += line + "\n";
    g_printed.notify_all();
}

bool Expect(const std::string& text)
{
    std::unique_lock guard(g_printLock);
    return g_printed.wait_for(guard, std::chrono::seconds(30),
                              [&] { return g_lines.find(text) != std::string::npos; });
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Hex(unsigned long code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", code);
    return text;
}

}  // namespace qpwin
