// The pool's upkeep: refilling the permanent sessions of primary servers, the sweep that closes idle
// sessions, re-binds user sessions with the default identity and abandons sessions held too long on a
// suspended server, and the PoolMonitor thread that runs the sweep.
#include <vector>

#include "server/base/files.h"
#include "server/base/threads.h"
#include "server/directory/dir_pool_internal.h"

namespace {

// Compared with "greater than" on whole seconds, so a user session is re-bound from the sixth idle
// second on.
constexpr uint32_t kUserIdleRebindSeconds = 5;

// Keeps `number`, which is part of the connection id. It neither closes the session nor corrects
// the server's counters; callers do both.
void EmptySlot(DirSlot& slot)
{
    slot.session = nullptr;
    slot.state = DIR_SLOT_FREE;
    slot.sessionClass = 0;
    slot.lastUse = 0;
}

// The counters are unsigned, and lowering 0 would wrap to a huge count.
void Lower(uint32_t& counter)
{
    if (counter) --counter;
}

uint32_t& IdleCounter(DirServer& server, uint8_t sessionClass)
{
    return (sessionClass & DIR_CLASS_USER) ? server.idleUser : server.idleDefault;
}

// A `suspendedUntil` of 0 means not suspended, and the suspension is over as soon as `now` reaches
// it.
bool Suspended(const DirServer& server, uint32_t now)
{
    return server.suspendedUntil != 0 && server.suspendedUntil > now;
}

// A decision made under the lock and carried out after it is released. The pointers lead into the
// server's slot vector, which must not be resized while such an item is waiting.
struct SlotWork {
    DirServer* server;
    DirSlot* slot;
    uint16_t action;
};

}  // namespace

RESULT DirFillServer(DirPool* pool, DirServer* server, uint32_t now, int* serverFailed)
{
    *serverFailed = 0;
    // Servers with a nonzero weight get no permanent sessions, and that counts as success.
    if (server->weight != 0) return 0;
    uint32_t target = pool->defaultConnections;
    for (DirSlot& slot : server->slots) {
        if (!(slot.sessionClass & DIR_CLASS_PERMANENT)) continue;
        // A permanent session in use cannot be replaced, so it counts towards the target: with 10
        // wanted and 3 in use, 7 are opened below.
        if (slot.state == DIR_SLOT_IN_USE && slot.session) {
            if (target) --target;
        } else if (slot.state == DIR_SLOT_FREE) {
            // Idle permanent sessions are closed rather than counted, so the second loop opens
            // fresh ones in their place.
            if (slot.session) {
                pool->backEnd->closeSession(&slot.session);
                Lower(server->openSessions);
                Lower(server->idleDefault);
            }
            EmptySlot(slot);
        }
    }
    // Running out of empty slots before the target is met is not an error.
    for (DirSlot& slot : server->slots) {
        if (target == 0) break;
        if (slot.state != DIR_SLOT_FREE || slot.session) continue;
        DirRequest request{};
        // Server number in the high half, slot number in the low half: server 2, slot 3 gives
        // 0x00020003.
        request.connectionId = (static_cast<uint32_t>(server->number) << 16) | slot.number;
        request.sessionClass = DIR_CLASS_PERMANENT | DIR_CLASS_DEFAULT;
        request.library = pool->library;
        request.serverSettings = server->settings.get();
        int expired = 0;
        RESULT rc = pool->backEnd->openSession(&request, nullptr, nullptr, 1, &expired);
        // An expired default password fails the refill although a session may have been opened,
        // which is why the error path closes it.
        if (rc == 0 && expired) rc = DIR_ERR_DEFAULT_EXPIRED;
        // Sessions opened in earlier rounds stay in their slots and remain counted; only this slot
        // is left empty.
        if (rc != 0) {
            if (request.session) pool->backEnd->closeSession(&request.session);
            *serverFailed = request.serverFailed ? 1 : 0;
            return rc;
        }
        slot.session = request.session;
        slot.state = DIR_SLOT_FREE;
        slot.sessionClass = DIR_CLASS_PERMANENT | DIR_CLASS_DEFAULT;
        slot.lastUse = now;
        ++server->openSessions;
        ++server->idleDefault;
        --target;
    }
    return 0;
}

// Works in three stages: mark slots and adjust counters under the lock, show the statistics to the
// application, then carry out the marked work. A nonzero application result undoes the marks and
// is returned; otherwise the first re-bind error is.
RESULT DirPoolSweep(DirHandle* dir, uint32_t now)
{
    if (!dir || !dir->pool) return DIR_ERR_MISSING_ARGUMENT;
    DirPool* pool = dir->pool.get();
    if (now == 0) now = DirNow();
    DirPoolStats stats{};
    std::vector<SlotWork> work;
    {
        VhbMSemGuard guard(&pool->lock);
        for (auto& owned : pool->servers) {
            DirServer& server = *owned;
            // A server without sessions is tried again once its suspension has run out; an
            // explicit request is honoured even during one.
            if (server.refillRequested || (server.openSessions == 0 && !Suspended(server, now))) {
                server.refillRequested = 0;
                int failed = 0;
                const RESULT rc = DirFillServer(pool, &server, now, &failed);
                // Only a server failure starts a suspension: at time 1000 with a `poolReset` of
                // 300 it lasts until 1300. Other errors leave the time as it was.
                if (rc == 0)
                    server.suspendedUntil = 0;
                else if (failed)
                    server.suspendedUntil = now + pool->poolReset;
            }
            // Each slot is counted before it may be marked, whereas the idle counters added after
            // this loop already include the marks, so the two sets of figures can differ.
            for (DirSlot& slot : server.slots) {
                ++stats.totalSlots;
                if (slot.state == DIR_SLOT_IN_USE) {
                    if (!slot.session) ++stats.inUseNoSession;
                    else if (slot.sessionClass & DIR_CLASS_USER) ++stats.userInUse;
                    else ++stats.defaultInUse;
                } else if (slot.state != DIR_SLOT_FREE) {
                    ++stats.pendingWork;
                } else if (slot.session) {
                    // The class bit picks the figure, as in IdleCounter.
                    ++((slot.sessionClass & DIR_CLASS_USER) ? stats.idleUser : stats.idleDefault);
                } else if (slot.lastUse == 0) {
                    // EmptySlot also resets `lastUse`, so slots whose session was closed are
                    // counted here too.
                    ++stats.neverOpened;
                }

                if (slot.state == DIR_SLOT_FREE && slot.session && slot.lastUse) {
                    if (!(slot.sessionClass & DIR_CLASS_PERMANENT)) {
                        // Tested before the idle timeout, so a user session idle for 40 seconds is
                        // re-bound, not closed.
                        if ((slot.sessionClass & DIR_CLASS_USER) && now - slot.lastUse > kUserIdleRebindSeconds) {
                            // Any state but free reserves the slot until the work is done. The
                            // session stays open, so only the idle counters change.
                            slot.state = DIR_SLOT_REBIND;
                            Lower(server.idleUser);
                            ++server.idleDefault;
                            work.push_back({&server, &slot, DIR_SLOT_REBIND});
                        } else if (now - slot.lastUse > pool->idleTimeout) {
                            Lower(IdleCounter(server, slot.sessionClass));
                            Lower(server.openSessions);
                            slot.state = DIR_SLOT_CLOSE;
                            work.push_back({&server, &slot, DIR_SLOT_CLOSE});
                        }
                    } else if (Suspended(server, now)) {
                        // Permanent sessions do not age; they are closed only while their server
                        // is suspended.
                        Lower(server.idleDefault);
                        Lower(server.openSessions);
                        slot.state = DIR_SLOT_CLOSE;
                        work.push_back({&server, &slot, DIR_SLOT_CLOSE});
                    }
                } else if (slot.state == DIR_SLOT_IN_USE && slot.lastUse && now > slot.lastUse &&
                           now - slot.lastUse > pool->idleTimeout) {
                    // A session held too long first suspends the server. It is abandoned only by a
                    // later sweep that finds this suspension expired and the session still held.
                    if (server.suspendedUntil == 0) {
                        server.suspendedUntil = now + pool->poolReset;
                    } else if (server.suspendedUntil <= now && slot.session) {
                        slot.state = DIR_SLOT_ABANDON;
                        Lower(server.openSessions);
                        work.push_back({&server, &slot, DIR_SLOT_ABANDON});
                    }
                }
            }
            stats.idleUserCounters += server.idleUser;
            stats.idleDefaultCounters += server.idleDefault;
        }
    }

    // Called after the guard's scope has ended, so the application does not run under the pool
    // lock.
    const uint32_t appResult = DirCallApp(dir, DIR_CB_POOL_STATS, &stats);
    if (appResult != 0) {
        // The application skips the follow-up this time: the marked slots stay for the next sweep's owner,
        // so give them back untouched rather than leave them unreachable.
        VhbMSemGuard guard(&pool->lock);
        // Reverses exactly what marking did to the counters. Session, class and `lastUse` were not
        // touched, so the next sweep can judge the slot afresh.
        for (SlotWork& item : work) {
            if (item.action == DIR_SLOT_REBIND) {
                Lower(item.server->idleDefault);
                ++item.server->idleUser;
            } else {
                ++item.server->openSessions;
                if (item.action == DIR_SLOT_CLOSE) ++IdleCounter(*item.server, item.slot->sessionClass);
            }
            item.slot->state = item.action == DIR_SLOT_ABANDON ? DIR_SLOT_IN_USE : DIR_SLOT_FREE;
        }
        return static_cast<RESULT>(appResult);
    }

    RESULT result = 0;
    // Back-end calls run without the lock, which is taken only to write the slot. Counters for
    // closing and abandoning were already lowered when marking.
    for (SlotWork& item : work) {
        DirSlot& slot = *item.slot;
        if (item.action == DIR_SLOT_ABANDON) {
            // The holder still has the session: mark it, and its release closes it.
            pool->backEnd->markSession(slot.session);
            VhbMSemGuard guard(&pool->lock);
            EmptySlot(slot);
        } else if (item.action == DIR_SLOT_CLOSE) {
            void* session = slot.session;
            pool->backEnd->closeSession(&session);
            VhbMSemGuard guard(&pool->lock);
            EmptySlot(slot);
        } else {
            DirRequest request{};
            request.backEndType = dir->type;
            request.connectionId = (static_cast<uint32_t>(item.server->number) << 16) | slot.number;
            request.session = slot.session;
            request.library = pool->library;
            request.serverSettings = item.server->settings.get();
            const RESULT rc = pool->backEnd->reopenSession(&request);
            VhbMSemGuard guard(&pool->lock);
            // Marking had counted this session as an idle default one and left it among the open
            // ones, so both counts are lowered. The loop goes on with the remaining items.
            if (rc != 0) {
                if (request.session) pool->backEnd->closeSession(&request.session);
                EmptySlot(slot);
                Lower(item.server->idleDefault);
                Lower(item.server->openSessions);
                if (result == 0) result = rc;
            } else {
                // The call may have replaced the session, so it is taken from the request. With
                // the default class and a new `lastUse`, the ordinary idle timeout applies from
                // now on.
                slot.session = request.session;
                slot.state = DIR_SLOT_FREE;
                slot.sessionClass = DIR_CLASS_DEFAULT;
                slot.lastUse = now;
            }
        }
    }
    return result;
}

namespace {

// Checks for the stop command once per round, after the delay, so a stop may have to wait for a
// running sweep. The handle and its pool must outlive the thread.
uint32_t PoolMonitor(MM_VOID thread, uintptr_t, uintptr_t handle, uintptr_t sweepSeconds)
{
    auto* dir = reinterpret_cast<DirHandle*>(handle);
    DirPool* pool = dir->pool.get();
    const uint32_t every = sweepSeconds ? static_cast<uint32_t>(sweepSeconds) : 10;
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    for (uint32_t seconds = 0;;) {
        pool->monitorState = 3;
        KtrioTimeDelay(1000);
        uint32_t command = 0;
        VhbThrdGetCommand(thread, &command);
        if (command & VHB_THREAD_CMD_STOP) {
            pool->monitorState = 2;
            VhbThrdSetStatus(thread, VHB_THREAD_STATUS_STOPPING);
            return 0;
        }
        // Counts rounds, not clock time: the duration of a sweep comes on top of the interval.
        if (++seconds % every == 0) {
            pool->monitorState = 4;
            DirPoolSweep(dir, 0);
        }
    }
}

}  // namespace

// The handle must already have its pool, which receives the thread handle that DirStopMonitor
// needs.
RESULT DirStartMonitor(DirHandle* dir, uint32_t sweepSeconds)
{
    return VhbThrdCreate(&dir->pool->monitor, 0, "PoolMonitor", PoolMonitor, nullptr, 0x8000, 0,
                         reinterpret_cast<uintptr_t>(dir), sweepSeconds);
}

// Do not call this with the pool lock held: a sweep waiting for that lock could not finish, and
// the thread would not see the stop command.
void DirStopMonitor(DirPool* pool)
{
    if (!pool->monitor) return;
    VhbThrdSetCommand(pool->monitor, VHB_THREAD_CMD_STOP);
    // At most 600 waits of 100 ms, about a minute. A failed status query ends the wait as well.
    for (int i = 0; i < 600; ++i) {
        uint32_t status = 0;
        if (VhbThrdGetStatus(pool->monitor, &status) != 0 || (status & VHB_THREAD_STATUS_ENDED)) break;
        KtrioTimeDelay(100);
    }
    VhbThrdDestroy(&pool->monitor);
}
