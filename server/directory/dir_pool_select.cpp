// Choosing a server and a slot for a request, and taking the request back: weights, suspension of failed
// servers, reuse of idle sessions by class.
#include <optional>
#include <vector>

#include "server/base/files.h"
#include "server/directory/dir_pool_internal.h"

namespace {

// Idle sessions of `server` that a request of class `wanted` may reuse (cached until the next pass).
uint32_t Reusable(DirServer& server, uint8_t wanted)
{
    // A value of -1 means not counted yet. The cache does not record the class it was counted for,
    // so it holds only within one pass for one class; ChooseServer resets it before the first use.
    if (server.reusable >= 0) return static_cast<uint32_t>(server.reusable);
    uint32_t count = 0;
    if (wanted == DIR_CLASS_DEFAULT) {
        // The counter already holds this number, so no walk over the slots is needed for the
        // default class.
        count = server.idleDefault;
    } else {
        // A user request may also take over an idle default session unless that is permanent,
        // which no single counter tells. Idle slots of USER, DEFAULT and DEFAULT with PERMANENT
        // give 2.
        for (const DirSlot& slot : server.slots)
            if (slot.state == DIR_SLOT_FREE && slot.session &&
                ((slot.sessionClass & DIR_CLASS_USER) ||
                 ((slot.sessionClass & DIR_CLASS_DEFAULT) && !(slot.sessionClass & DIR_CLASS_PERMANENT))))
                ++count;
    }
    server.reusable = static_cast<int32_t>(count);
    return count;
}

bool HasCapacity(DirServer& server, uint8_t wanted)
{
    // While there is room for a new session the count is skipped, so `reusable` may still be -1
    // after this call.
    return server.openSessions < server.slotCount || Reusable(server, wanted) != 0;
}

// One pass over the servers from the class's cursor; the best server, or null.
DirServer* ChooseServer(DirPool& pool, uint8_t wanted, uint32_t now, size_t* chosenIndex)
{
    const size_t count = pool.servers.size();
    // A reference, so the update at the end moves the pool's own cursor. Each class has its own,
    // and user requests do not disturb the rotation of default ones.
    size_t& cursor = wanted == DIR_CLASS_USER ? pool.userCursor : pool.defaultCursor;
    if (cursor >= count) cursor = 0;
    DirServer* best = nullptr;
    size_t bestIndex = 0;
    // A suspension ends by the clock alone: a time in the past counts as not suspended although
    // the field is still nonzero.
    auto suspended = [now](const DirServer& s) { return s.suspendedUntil != 0 && s.suspendedUntil > now; };
    for (size_t step = 0; step < count; ++step) {
        const size_t index = (cursor + step) % count;
        DirServer& server = *pool.servers[index];
        server.reusable = -1;
        // A suspended server stays a candidate until a working one is found, so it can still be
        // chosen when no other has capacity.
        if (suspended(server) && best && !suspended(*best)) continue;
        if (!HasCapacity(server, wanted)) continue;
        bool replace = false;
        // Being out of suspension goes before weight, and then the lower weight wins: a working
        // server of weight 5 replaces a suspended one of weight 1.
        if (!best || (suspended(*best) && !suspended(server)) || best->weight > server.weight) {
            replace = true;
        } else if (best->weight == server.weight) {
            const uint32_t mine = Reusable(server, wanted);
            const uint32_t theirs = Reusable(*best, wanted);
            // At equal weight more reusable sessions win, then fewer open sessions or fewer
            // acquisitions. On a full tie the server met first stays, which is where the cursor
            // takes effect.
            replace = mine > theirs || (mine == theirs && (server.openSessions < best->openSessions ||
                                                           server.acquisitions < best->acquisitions));
        }
        if (replace) {
            best = &server;
            bestIndex = index;
        }
    }
    // The next pass starts behind the chosen server. With three equal servers and the cursor at 2,
    // the order is 2, 0, 1; server 2 is taken and the cursor becomes 0.
    if (best) cursor = (bestIndex + 1) % count;
    *chosenIndex = bestIndex;
    return best;
}

DirSlot* ChooseSlot(DirServer& server, uint8_t wanted)
{
    DirSlot* fallback = nullptr;
    for (DirSlot& slot : server.slots) {
        if (slot.state != DIR_SLOT_FREE) continue;
        if (wanted == DIR_CLASS_USER) {
            if (slot.sessionClass & DIR_CLASS_PERMANENT) continue;
            if (slot.session && (slot.sessionClass & DIR_CLASS_USER)) return &slot;
            // The first free slot that is not permanent, either empty or holding a default session
            // that Acquire then relabels.
            if (!fallback) fallback = &slot;
        } else {
            if (slot.session && (slot.sessionClass & DIR_CLASS_PERMANENT) &&
                (slot.sessionClass & DIR_CLASS_DEFAULT))
                return &slot;
            // The first free slot serves until one with a default session turns up; the search
            // goes on because a permanent default session is still preferred.
            if (!fallback || (slot.session && (slot.sessionClass & DIR_CLASS_DEFAULT))) fallback = &slot;
        }
    }
    return fallback;
}

}  // namespace

RESULT DirPoolAcquire(DirHandle* dir, uint32_t now, DirRequest* request)
{
    if (!dir || !request) return DIR_ERR_MISSING_ARGUMENT;
    // An application that supplies its own callbacks replaces the pool entirely; nothing below
    // runs for it.
    if (dir->applicationTable) return static_cast<RESULT>(DirCallApp(dir, DIR_CB_GET_CONNECTION, request));
    DirPool* pool = dir->pool.get();
    if (!pool || pool->servers.empty()) return DIR_ERR_NOT_AVAILABLE;
    if (now == 0) now = DirNow();
    const uint32_t maxAttempts = pool->maxAttempts ? pool->maxAttempts : 10;
    const uint32_t wait = pool->attemptWait ? pool->attemptWait : 1000;
    // Any class other than exactly DIR_CLASS_USER is treated as default.
    const uint8_t wanted = request->sessionClass == DIR_CLASS_USER ? DIR_CLASS_USER : DIR_CLASS_DEFAULT;

    for (uint32_t failedPasses = 0;;) {
        {
            // The guard ends with this block, before the delay, so that other threads can return
            // sessions while this one waits.
            VhbMSemGuard guard(&pool->lock);
            size_t index = 0;
            DirServer* server = ChooseServer(*pool, wanted, now, &index);
            if (server) {
                if (server->openSessions >= server->slotCount && Reusable(*server, wanted) == 0)
                    return DIR_ERR_NO_SLOT;
                DirSlot* slot = ChooseSlot(*server, wanted);
                if (!slot) return DIR_ERR_NO_SLOT;
                slot->state = DIR_SLOT_IN_USE;
                slot->lastUse = now;
                if (slot->session) {
                    uint32_t& idle = (slot->sessionClass & DIR_CLASS_USER) ? server->idleUser : server->idleDefault;
                    if (idle) --idle;
                    // The caller gets the class the session had until now, so this must come
                    // before the slot is relabelled on the next line.
                    request->sessionClass = slot->sessionClass;
                    if (!(slot->sessionClass & DIR_CLASS_PERMANENT)) slot->sessionClass = wanted;
                } else {
                    // The slot is counted as open before a session exists, which keeps other
                    // callers from exceeding slotCount. Release takes the count back if no session
                    // comes of it.
                    ++server->openSessions;
                }
                ++server->acquisitions;
                request->backEndType = dir->type;
                // Server number in the high 16 bits, slot number in the low 16: server 3, slot 5
                // gives 0x00030005. Release splits it the same way.
                request->connectionId = (static_cast<uint32_t>(server->number) << 16) | slot->number;
                request->session = slot->session;
                request->library = pool->library;
                request->serverSettings = server->settings.get();
                request->serverFailed = 0;
                return 0;
            }
        }
        // No delay follows the last pass: 10 attempts mean at most 9 waits.
        if (++failedPasses >= maxAttempts) return DIR_ERR_NO_SERVER;
        KtrioTimeDelay(wait);
        // The time is read again so that a suspension which ran out during the wait is seen as
        // over.
        now = DirNow();
    }
}

// Takes the session back into its slot or closes it; when the pool keeps it, request->session
// becomes null. A nonzero `lockHeld` says the caller already holds the pool lock, so it is not
// taken here.
RESULT DirPoolRelease(DirHandle* dir, uint32_t now, DirRequest* request, int lockHeld)
{
    if (!dir || !request) return DIR_ERR_MISSING_ARGUMENT;
    if (dir->applicationTable) return static_cast<RESULT>(DirCallApp(dir, DIR_CB_FREE_CONNECTION, request));
    DirPool* pool = dir->pool.get();
    if (!pool || pool->servers.empty()) return DIR_ERR_NOT_AVAILABLE;
    if (now == 0) now = DirNow();
    const DirBackEnd* backEnd = pool->backEnd;
    std::vector<void*> deadSessions;
    {
        std::optional<VhbMSemGuard> guard;
        if (!lockHeld) guard.emplace(&pool->lock);
        DirServer* server = pool->FindServer(static_cast<uint16_t>(request->connectionId >> 16));
        const uint32_t slotNumber = request->connectionId & 0xFFFF;
        DirSlot* slot = nullptr;
        if (server) {
            // Slot number 0 stands for a session without a slot of its own; it gets the first free
            // empty one. Real numbers start at 1, so slot 5 is at index 4.
            if (slotNumber == 0) {
                for (DirSlot& s : server->slots)
                    if (s.state == DIR_SLOT_FREE && !s.session) {
                        slot = &s;
                        break;
                    }
            } else if (slotNumber <= server->slotCount) {
                slot = &server->slots[slotNumber - 1];
            }
        }
        const bool marked = request->session && backEnd->isSessionMarked(request->session);
        if (server && slot && !marked) {
            auto empty = [&](DirSlot& s) {
                s.session = nullptr;
                s.state = DIR_SLOT_FREE;
                s.sessionClass = 0;
                s.lastUse = 0;
                if (server->openSessions) --server->openSessions;
            };
            if (request->serverFailed) {
                // The end is set only while the field is 0, so several requests failing together
                // do not keep pushing it back.
                if (server->suspendedUntil == 0) {
                    server->suspendedUntil = now + pool->poolReset;
                    server->refillRequested = 0;
                }
                // The idle sessions of a failed server are dead as well: close them now rather than hand
                // them to the next callers once the suspension ends.
                for (DirSlot& idle : server->slots) {
                    // Slots in use belong to other requests, which return them themselves; this
                    // request's own slot is handled after the loop.
                    if (idle.state != DIR_SLOT_FREE || !idle.session || &idle == slot) continue;
                    if (server->openSessions) --server->openSessions;
                    uint32_t& counter = (idle.sessionClass & DIR_CLASS_USER) ? server->idleUser : server->idleDefault;
                    if (counter) --counter;
                    deadSessions.push_back(idle.session);
                    idle = DirSlot{idle.number};
                }
                // The second case is a slot acquired empty whose session never opened. A free
                // empty slot found for number 0 is left alone, since it was never counted in
                // openSessions.
                if ((slot->session && slot->session == request->session) ||
                    (slot->state == DIR_SLOT_IN_USE && !slot->session))
                    empty(*slot);
            } else if (!slot->session || slot->session == request->session) {
                if (!request->session) {
                    empty(*slot);
                } else {
                    // A numbered slot was counted when it was acquired; only a session that came
                    // without one adds to the count here.
                    if (!slot->session && slotNumber == 0) ++server->openSessions;
                    slot->session = request->session;
                    slot->lastUse = now;
                    slot->state = DIR_SLOT_FREE;
                    slot->sessionClass = request->sessionClass;
                    ++((slot->sessionClass & DIR_CLASS_USER) ? server->idleUser : server->idleDefault);
                    // The slot owns the session now. Without this the close at the end would
                    // destroy a session the pool still offers.
                    request->session = nullptr;
                    // A session returned without a failure ends the suspension early.
                    if (server->suspendedUntil != 0) {
                        server->suspendedUntil = 0;
                        server->refillRequested = 1;
                    }
                    if (backEnd->discardUserSession && backEnd->discardUserSession(&slot->session)) {
                        // The idle count just added is undone before empty(), which clears the
                        // class that selects the counter.
                        uint32_t& idle =
                            (slot->sessionClass & DIR_CLASS_USER) ? server->idleUser : server->idleDefault;
                        if (idle) --idle;
                        slot->session = nullptr;
                        empty(*slot);
                    }
                }
            }
        }
    }
    // Closing waits until the guard is gone, so other callers are not held up by it unless the
    // caller holds the lock itself.
    if (request->session) backEnd->closeSession(&request->session);
    for (void* session : deadSessions) backEnd->closeSession(&session);
    return 0;
}
