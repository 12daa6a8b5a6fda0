/*
 * Sets up the surroundings of a test and acts on them from outside: a scratch folder, a private X
 * server and a Java program that is told what to call. The folder must outlive the other two,
 * whose log files lie in it, and the server must be up before a program gets its display name.
 * Commands go to the program through its `ChildProcess`, where answers and callbacks arrive in one
 * stream and are told apart by their prefix. The X helpers work on the test's own connection and
 * sync after a change, so the server has handled it when they return.
 */
#include "client/java/idle/tests/idle_session.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace idletest {

TempFolder::TempFolder()
{
    // `mkdtemp` fills in the pattern in place, so it must be a writable array. If it fails,
    // `path_` stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/qp-idle-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
}

TempFolder::~TempFolder()
{
    // The overload with an error code reports failure without throwing, as a destructor must not
    // throw.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

XServer::XServer(const std::string& folder)
{
    // Windows of the programs under test come and go while the tests look at them: an error about a
    // window that has just gone is no failure of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Xvfb picks a free display number itself and writes it to the descriptor it is given.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
        std::vector<std::string>{}, folder + "/xvfb.log");
    // The number also tells that the server is ready to be connected to. A line "5" gives the name
    // ":5".
    auto number = process_->Take([](const std::string& l) { return !l.empty(); }, 10s);
    if (!number) return;
    name_ = ":" + *number;
    display_ = XOpenDisplay(name_.c_str());
    // Keeps the rule that a name which is not empty comes with an open connection, so tests need
    // to check only `Name()`.
    if (!display_) name_.clear();
}

XServer::~XServer()
{
    // Closed while the server still runs: Xlib ends the whole process when it finds a connection
    // broken.
    if (display_) XCloseDisplay(display_);
    process_->Stop();
}

std::string LibIdlePath() { return QP_LIBIDLE_PATH; }
std::string MacVariantPath() { return QP_IDLE_MACVARIANT_PATH; }
std::string ClassesPath() { return QP_IDLE_CLASSES; }
std::string VariantClassesPath() { return QP_IDLE_VARIANT_CLASSES; }
std::string TrayHostPath() { return QP_TRAY_HOST_PATH; }

JavaProgram::JavaProgram(const XServer& x, const std::string& folder, JavaOptions options)
{
    // Shared by all programs of the test process, so two in one folder write to `java-1.err` and
    // `java-2.err` instead of truncating each other's file.
    static std::atomic<int> programs;
    if (options.library.empty()) options.library = LibIdlePath();
    if (options.classes.empty()) options.classes = ClassesPath();
    std::vector<std::string> environment{"DISPLAY=" + x.Name()};
#ifdef QP_ASAN_RUNTIME
    // The sanitizer runtime must come first in the process; the VM's own use of SIGSEGV stays its own.
    environment.push_back(std::string("LD_PRELOAD=") + QP_ASAN_RUNTIME);
    environment.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1");
#endif
    // Added last because the child sets the entries in order and the later one wins: a test can
    // pass its own `DISPLAY` to replace the one above.
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{QP_JAVA_PROGRAM, "-Xmx64m", "-XX:TieredStopAtLevel=1", "-cp", options.classes,
                                 "com.varden.quillpost.client.IdleDriver", options.library},
        environment, folder + "/java-" + std::to_string(++programs) + ".err");
}

int JavaProgram::Call(const std::string& command)
{
    process_->Send(command);
    // Callback lines such as "onIdle 1" do not match and stay untaken for `Receives`. Answers
    // carry no command number, so commands must be sent one at a time.
    auto answer = process_->Take([](const std::string& l) { return l.rfind("= ", 0) == 0 || l.rfind("! ", 0) == 0; },
                                 20s);
    if (!answer || answer->rfind("= ", 0) != 0) return INT_MIN;
    // "= 30" gives 30. A line starting with "! " has already ended in `INT_MIN` above.
    return std::stoi(answer->substr(2));
}

Atom Intern(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

void SetRootProperty(Display* display, const char* name, const char* type, const std::vector<long>& items)
{
    // With format 32 Xlib reads the data as an array of `long`, even where that has 64 bits, hence
    // the vector of `long`. The length counts items, not bytes.
    XChangeProperty(display, DefaultRootWindow(display), Intern(display, name), Intern(display, type), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(items.data()),
                    static_cast<int>(items.size()));
    XSync(display, False);
}

void RemoveRootProperty(Display* display, const char* name)
{
    XDeleteProperty(display, DefaultRootWindow(display), Intern(display, name));
    XSync(display, False);
}

void FakeMotion(Display* display)
{
    // There and back by 3 pixels: the server sees input, yet the pointer ends where it was unless
    // a screen edge cuts the first move short.
    XTestFakeRelativeMotionEvent(display, 3, 3, CurrentTime);
    XTestFakeRelativeMotionEvent(display, -3, -3, CurrentTime);
    XSync(display, False);
}

void Click(Display* display, Window window, unsigned button, int times)
{
    // Apart from any earlier click by more than the toolkit's double-click time (250 ms), so that the
    // toolkit sees exactly the clicks asked for.
    std::this_thread::sleep_for(400ms);
    const Box box = WindowBox(display, window);
    // The middle in root coordinates: a 24-pixel-wide window at x 100 is clicked at x 112. The -1
    // means the screen the pointer is on.
    XTestFakeMotionEvent(display, -1, box.x + box.width / 2, box.y + box.height / 2, CurrentTime);
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    XSync(display, False);
}

void PressKey(Display* display, const char* keysym)
{
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

Box WindowBox(Display* display, Window window)
{
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    Box box;
    // A window that has gone gives 0 here, because the error handler set by `XServer` lets the
    // process go on; the caller gets an all-zero box. The x and y are relative to the parent, so
    // the next call works out the root position.
    if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth)) return box;
    XTranslateCoordinates(display, window, root, 0, 0, &box.x, &box.y, &child);
    box.width = static_cast<int>(width);
    box.height = static_cast<int>(height);
    return box;
}

Box ColourBox(Display* display, Window window, unsigned long rgb)
{
    const Box area = WindowBox(display, window);
    Box box;
    if (area.width <= 0 || area.height <= 0) return box;
    // Read from the root window, where the icon is seen as composed.
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image) return box;
    // Starting values that the first matching pixel replaces. `right` still being -1 after the
    // loop means that no pixel matched.
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            if ((XGetPixel(image, x, y) & 0xFFFFFF) == rgb) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    XDestroyImage(image);
    if (right < 0) return box;
    // Both edges are inclusive, hence the 1: columns 4 to 19 are 16 wide. The position is relative
    // to the window, unlike that of `WindowBox`.
    return Box{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace idletest
