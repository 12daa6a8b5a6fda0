// Installs the crash reporter while the program starts, before main, and removes it at exit. Linked
// into programs directly (not through the client library, whose unreferenced objects the linker drops).
#include <cstdlib>

#include "client/win32/imclient/crash_report.h"

namespace {

const bool installed = [] {
    qpcl::InstallCrashHandler();
    std::atexit(&qpcl::RemoveCrashHandler);
    return true;
}();

}  // namespace
