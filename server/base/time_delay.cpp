// The one sleep of the server code.
#include <chrono>
#include <thread>

#include "server/base/files.h"

void KtrioTimeDelay(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
