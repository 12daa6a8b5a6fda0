// The delays of the automatic reconnect while the connection is lost: the first attempt after 5 to 35
// seconds, each retryable failure (no error, a bad server answer, a busy server, a network failure)
// 20 seconds later than the last, and a delay that grows past a minute drawn anew between 45 and 75
// seconds. `random` is a value of rand().
#pragma once

#include "client/win32/IMSession/session_types.h"

namespace qpcl {

constexpr int FirstRetryDelay(int random)
{
    return 5000 + random % 30000;
}

// Whether an automatic attempt that failed with `error` is tried again.
constexpr bool IsRetryableError(long error)
{
    return error == QPErrNone || error == QPErrServerResponse || error == QPErrServerBusy ||
           error == QPErrTCPIP;
}

constexpr int NextRetryDelay(int delay, int random)
{
    delay += 20000;
    return delay > 60000 ? 45000 + random % 30000 : delay;
}

}  // namespace qpcl
