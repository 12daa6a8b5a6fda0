// The console of qpwin: printed lines, kept for "expect"; input lines from a reader thread; the lost-
// connection signal; work posted to the command loop. One lock and one condition for all, so that a wait
// wakes for any of them.
#include "tools/qpwin/console.h"

#include <windows.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace qpwin {
namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::string g_printed;            // everything printed, for "expect"
std::deque<std::string> g_input;  // lines read and not taken yet
bool g_inputEnded = false;
bool g_lost = false;
std::deque<std::function<void()>> g_posted;

// Reads the standard input with the system's own call: a thread blocked in the C library's reading would
// hold the stream's lock, which the library's exit takes too.
void ReadInput()
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        std::lock_guard guard(g_lock);
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            g_input.push_back(std::move(line));
        }
        g_changed.notify_all();
    }
    std::lock_guard guard(g_lock);
    if (!pending.empty()) g_input.push_back(pending);
    g_inputEnded = true;
    g_changed.notify_all();
}

// Waits under `guard` until `ready` holds (Ready), the connection is lost (Lost, the signal taken) or the
// deadline passes, running the posted tasks meanwhile (without the lock: they print).
template <class Ready>
Wake Wait(std::unique_lock<std::mutex>& guard, Clock::time_point deadline, Ready ready)
{
    for (;;) {
        while (!g_posted.empty()) {
            const std::function<void()> task = std::move(g_posted.front());
            g_posted.pop_front();
            guard.unlock();
            task();
            guard.lock();
        }
        if (ready()) return Wake::Ready;
        if (g_lost) {
            g_lost = false;
            return Wake::Lost;
        }
        if (g_changed.wait_until(guard, deadline) == std::cv_status::timeout && !ready() && !g_lost &&
            g_posted.empty())
            return Wake::Deadline;
    }
}

}  // namespace

void Say(const std::string& line)
{
    std::lock_guard guard(g_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    g_printed += line + "\n";
    g_changed.notify_all();
}

void StartInput()
{
    // Not joined: the process ends with the thread still waiting for input that will not come.
    std::thread(ReadInput).detach();
}

Wake NextLine(std::string* line, bool* ended, Clock::time_point deadline)
{
    std::unique_lock guard(g_lock);
    const Wake wake = Wait(guard, deadline, [] { return !g_input.empty() || g_inputEnded; });
    if (wake != Wake::Ready) return wake;
    *ended = g_input.empty();
    if (!*ended) {
        *line = std::move(g_input.front());
        g_input.pop_front();
    }
    return wake;
}

Wake WaitPrinted(const std::string& text, Clock::time_point deadline)
{
    std::unique_lock guard(g_lock);
    return Wait(guard, deadline, [&] { return g_printed.find(text) != std::string::npos; });
}

void ConnectionLost()
{
    std::lock_guard guard(g_lock);
    g_lost = true;
    g_changed.notify_all();
}

void Post(std::function<void()> task)
{
    std::lock_guard guard(g_lock);
    g_posted.push_back(std::move(task));
    g_changed.notify_all();
}

void DropPosted()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(g_lock);
        dropped.swap(g_posted);
    }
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
