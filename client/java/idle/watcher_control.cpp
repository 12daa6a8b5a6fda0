#include "client/java/idle/watcher_control.h"

#include <thread>

namespace idle {

std::atomic<int> g_iIdleSeconds;
std::atomic<int> g_bNowIdle;
std::atomic<int> g_bNowLocked;
std::atomic<QuitFlag*> g_pbQuitThread;

void RetireWatcher()
{
    if (QuitFlag* quit = g_pbQuitThread.exchange(nullptr)) quit->store(1);
}

void StartWatcher(void (*body)(QuitFlag* quit))
{
    auto* quit = new QuitFlag(0);
    g_pbQuitThread = quit;
    std::thread(body, quit).detach();
}

void ReleaseQuitFlag(QuitFlag* quit)
{
    QuitFlag* current = quit;
    if (!g_pbQuitThread.compare_exchange_strong(current, nullptr)) {
        // A Java thread took the flag and sets it right after; it never touches it again once set.
        while (quit->load() == 0) std::this_thread::yield();
    }
    delete quit;
}

}  // namespace idle
