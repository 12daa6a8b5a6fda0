// What every libidle test runs in: a folder of its own, a private X server (Xvfb on a free display
// number, stopped by its process id), and a Java program that loads the library under test and calls its
// natives line by line (IdleDriver). Helpers drive the X server as a user would.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/java/idle/tests/child_process.h"

namespace idletest {

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

class XServer {
  public:
    explicit XServer(const std::string& folder);
    ~XServer();
    // ":<n>", or empty when the server did not start.
    const std::string& Name() const { return name_; }
    // The test's own connection.
    Display* Connection() const { return display_; }

  private:
    std::unique_ptr<ChildProcess> process_;
    std::string name_;
    Display* display_ = nullptr;
};

struct JavaOptions {
    std::string library;                   // default: the libidle.so of the build
    std::string classes;                   // default: the test classes with every callback
    std::vector<std::string> environment;  // NAME=value for the program
};

class JavaProgram {
  public:
    JavaProgram(const XServer& x, const std::string& folder, JavaOptions options = {});
    // Runs one command and answers its result, or INT_MIN when it threw or no answer came.
    int Call(const std::string& command);
    ChildProcess& Process() { return *process_; }
    // Waits for a callback line, e.g. "onIdle 1".
    bool Receives(const std::string& line, std::chrono::milliseconds timeout = 5s)
    {
        return process_->Take(line, timeout).has_value();
    }

  private:
    std::unique_ptr<ChildProcess> process_;
};

// Build paths of the libraries and classes the tests load.
std::string LibIdlePath();
std::string MacVariantPath();
std::string ClassesPath();
std::string VariantClassesPath();
std::string TrayHostPath();

// X helpers on the test's own connection.
void SetRootProperty(Display* display, const char* name, const char* type, const std::vector<long>& items);
void RemoveRootProperty(Display* display, const char* name);
Atom Intern(Display* display, const char* name);
void FakeMotion(Display* display);
// Clicks `times` in quick succession (2: a double click) in the middle of the window.
void Click(Display* display, Window window, unsigned button, int times = 1);
void PressKey(Display* display, const char* keysym);

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};
// The window's area in root coordinates.
Box WindowBox(Display* display, Window window);
// The box around the window's pixels of colour 0xRRGGBB (empty when there are none).
Box ColourBox(Display* display, Window window, unsigned long rgb);

}  // namespace idletest
