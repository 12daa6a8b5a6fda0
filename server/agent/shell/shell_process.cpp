// Daemon start, signals, and the pid and error files of the agent that links the shell.
#include "server/agent/shell/shell_process.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/agent/shell/agent_shell.h"
#include "server/agent/shell/shell_switches.h"
#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/system_paths.h"

// Set by the signal handler and polled by the main loop; volatile makes the loop read it afresh
// each time.
volatile int g_fExiting = 0;

namespace {

std::atomic<bool> g_daemonMode{false};
// Read by the signal handler: set before the handlers are installed.
const char* g_signalPrefix = "";
// Points to the profile's slot, not to the module, so the handler sees null once the module is
// destroyed and then prints nothing.
MM_VOID* g_signalLanguage = nullptr;

// One list serves both blocking and unblocking, so no signal can be left blocked by a change to
// only one of them.
constexpr int kShutdownSignals[] = {SIGPIPE, SIGTERM, SIGINT, SIGABRT};

sigset_t ShutdownSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kShutdownSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

RESULT ShellStartMemory()
{
    const char* prefix = AppShellProfile().prefix;
    if (RESULT rc = KtrmmTestUInit(__FILE__, __LINE__); rc != 0) {
        // Printed directly, because memory starts before the language module and no message text
        // can be looked up yet.
        std::printf("\r\n%s: Memory management initialization failure [0x%04X]", prefix, unsigned(rc));
        return rc;
    }
    if (MemoryInit() != 0) {
        std::printf("\r\n%s: Memory management pointer initialization failure", prefix);
        // The second stage failed, so the first is undone here; the caller does not call
        // ShellStopMemory after a failed start.
        KtrmmTestUCleanup(__FILE__, __LINE__);
        return KTRMM_ERR_MEMORY;
    }
    return 0;
}

void ShellStopMemory()
{
    MemoryCleanup();
    KtrmmTestUCleanup(__FILE__, __LINE__);
}

void ShellBlockSignals()
{
    // Blocked signals are not lost: they stay pending until AppInstallSignalHandlers unblocks
    // them.
    const sigset_t set = ShutdownSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Returns 1 in the detached child, 0 when no daemon word is given and -1 on failure. The mode is
// set only after the detaching succeeded, and the parent never returns from AppDaemonize.
int ShellDetachIfAsked(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!IsDaemonWord(argv[i])) continue;
        if (AppDaemonize() != 0) return -1;
        AppSetDaemonMode(true);
        return 1;
    }
    return 0;
}

int AppDaemonize()
{
    if (geteuid() != 0) {
        std::printf("You must be root to run as a daemon.\n");
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::printf("fork() failed. Unable to run as daemon.\n");
        return -1;
    }
    // The parent leaves without running exit handlers or flushing output buffers, which the child
    // has copies of and would otherwise write a second time.
    if (child > 0) std::_Exit(0);
    // setsid fails for a process group leader; the forked child is not one.
    if (setsid() < 0) {
        std::printf("setsid() failed. Unable to run as daemon.\n");
        return -1;
    }
    // Relative paths resolve from the root folder from here on, and the daemon does not keep its
    // starting folder's file system in use.
    if (chdir("/") != 0) {
        std::printf("chdir() failed. Unable to run as daemon.\n");
        return -1;
    }
    // The inherited mask is replaced by one of our own that keeps whatever the agent makes (log folder and
    // files, queue and store files, error and pid files) to its owner.
    umask(077);
    // The standard descriptors point at /dev/null so that later opens never take their numbers.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    // If a standard descriptor was closed at the start, open may itself return 0, 1 or 2; that one
    // is in use now and must stay open.
    if (null > 2) close(null);
    return 0;
}

void AppShutdownHandler(int signal)
{
    // The handler only asks for the stop; the main loop sees the flag and AgentShellMain does the
    // clean-up outside signal context.
    g_fExiting = 1;
    const char* text = signal == SIGINT ? "Ctrl-C pressed!\r\n" : signal == SIGABRT ? "Aborting!!!!!!!!!!\r\n"
                                                                                      : "Unload requested!\r\n";
    if (g_signalLanguage != nullptr && *g_signalLanguage != nullptr && !AppIsDaemon()) {
        // Only async-signal-safe output here: the message texts are the built-in ones.
        (void)!write(STDOUT_FILENO, "\r\n", 2);
        (void)!write(STDOUT_FILENO, g_signalPrefix, std::strlen(g_signalPrefix));
        (void)!write(STDOUT_FILENO, ": ", 2);
        (void)!write(STDOUT_FILENO, text, std::strlen(text));
    }
}

void AppInstallSignalHandlers()
{
    g_signalPrefix = AppShellProfile().prefix;
    g_signalLanguage = AppShellProfile().language;
    struct sigaction action {};
    action.sa_handler = &AppShutdownHandler;
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGABRT, SIGTERM}) sigaction(s, &action, nullptr);
    // With SIGPIPE ignored, writing to a connection the peer has closed fails with EPIPE instead
    // of ending the process.
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = ShutdownSignals();
    // Must come last: a signal left pending from the start-up is delivered at once, and without
    // the handler its default action would end the process without clean-up.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void AppSetDaemonMode(bool daemon)
{
    g_daemonMode = daemon;
}

bool AppIsDaemon()
{
    return g_daemonMode;
}

// "/opt/agent/main" gives "/opt/agent", "/main" gives "/", and a name without a slash gives an
// empty string.
std::string ShellProgramFolder(const char* argument0)
{
    const std::string path = argument0 != nullptr ? argument0 : "";
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

bool ShellWriteOwnerOnlyFile(const char* path, const std::string& text)
{
    const std::string full = QpSystemPath(path);
    // Creates each missing parent folder in turn; for "/a/b/c" these are "/a" and "/a/b". Results
    // of mkdir are ignored, since the folder usually exists, and a real failure shows in the open
    // below.
    for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1))
        mkdir(full.substr(0, slash).c_str(), 0700);
    // Text is appended, so callers that want a fresh file remove it first. The mode 0600 applies
    // only when the file is created.
    const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop continues from `done`; the result is
        // true only when all of it was written.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    return done == text.size();
}

void ShellWritePidFile()
{
    if (geteuid() != 0) return;
    // Removed first because the writer appends; otherwise a pid left by an earlier run would stay
    // in front of the new one.
    std::remove(QpSystemPath(AppShellProfile().pidFile).c_str());
    ShellWriteOwnerOnlyFile(AppShellProfile().pidFile, std::to_string(getpid()) + "\n");
}

void ShellRemovePidFile()
{
    // The same root test as in ShellWritePidFile, so a run that wrote no pid file does not try to
    // remove one.
    if (geteuid() == 0) std::remove(QpSystemPath(AppShellProfile().pidFile).c_str());
}

void ShellRemoveErrorFile()
{
    // AgentShellMain calls this at a daemon's start, so the file then holds only reports of the
    // present run.
    std::remove(QpSystemPath(AppShellProfile().errorFile).c_str());
}
