/*
 * Checks message channels of both kinds, mode 1 with a fixed number of slots and mode 2 with a
 * ring of bytes, by their result codes and the fields of their structs. A send either fills the
 * node of a blocked receiver or stores the message for a later receive, and the handed, stored and
 * queued counters tell the two paths apart. Tests that need a blocked receiver poll waitingCount
 * under the channel's semaphore before they go on, so the path taken does not hang on timing. The
 * ChannelMemory tests switch the process-wide memory manager to its test model and back.
 */
#include "server/base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/tests/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls `done` until it is true or `limit` passes; true when it became true.
bool WaitFor(const std::atomic<bool>& done, milliseconds limit = milliseconds(10000))
{
    // The end is fixed once on the steady clock, so neither slow polls nor a change of the system
    // time can stretch the wait.
    const auto end = Clock::now() + limit;
    while (!done.load()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Polls the channel's waiting count (under its semaphore) until it reaches `count`.
bool WaitForWaiters(SVRIPC* ch, uint32_t count, milliseconds limit = milliseconds(10000))
{
    const auto end = Clock::now() + limit;
    for (;;) {
        uint32_t waiting = 0;
        {
            // The guard lives in its own block so that the semaphore is free again before the
            // sleep. Holding it across the sleep would keep out the very receivers this loop waits
            // for.
            VhbMSemGuard hold(&ch->semaphore);
            waiting = ch->waitingCount;
        }
        // The match is exact, not "at least". Once it holds, the receivers have entered themselves
        // as waiting, so the next send finds a node to fill instead of storing its message.
        if (waiting == count) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

// A channel and a node destroyed at the end of the test.
struct Channel {
    // Stays null when creation fails, which the destructor can take because destroying a null
    // channel is a plain QP_OK. Tests that read the struct at the end do so before this object
    // goes out of scope.
    SVRIPC* ch = nullptr;
    ~Channel() { SvripcDestroy(&ch); }
};
struct Node {
    SVRIPC_NODE* n = nullptr;
    // EXPECT and not ASSERT, because the fatal macros return from the function and cannot be used
    // in a constructor. After a failure the test runs on with the node it got.
    Node() { EXPECT_EQ(SvripcNodeCreate(&n), QP_OK); }
    ~Node() { SvripcNodeDestroy(&n); }
};

// Values above 4 GiB on a 64-bit build: a pointer-wide word must travel whole.
constexpr uintptr_t Wide(uintptr_t low)
{
    // The shift by 32 is split into 31 and 1 so that a 32-bit build, where this branch is not
    // taken but still compiled, has no shift as wide as the type. On 64 bits Wide(1) is
    // 0xA5C3F00D00000001. The argument must fit into 32 bits, or it would mix with the upper half.
    return sizeof(uintptr_t) >= 8 ? (static_cast<uintptr_t>(0xA5C3F00Du) << 31 << 1) | low : low;
}

TEST(Channel, CreateChecksItsArguments)
{
    struct Case {
        const char* what;
        uint16_t mode;
        uint32_t capacity;
        RESULT rc;
    };
    // Mode 1 counts its capacity in slots and mode 2 in bytes. Zero slots is a valid channel, one
    // that can pass messages to waiting receivers but store none. A slot count too large to
    // allocate fails as lack of memory, with a code different from that of a bad mode.
    const Case cases[] = {
        {"slots", 1, 3, QP_OK},   {"ring", 2, 64, QP_OK},   {"no slots", 1, 0, QP_OK},
        {"mode 0", 0, 3, 0x8F03}, {"mode 3", 3, 3, 0x8F03}, {"too many slots", 1, 0xFFFFFFFF, 0x8101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null dummy, so that a refused creation has to clear the caller's pointer
        // for the check at the end of the loop to hold.
        SVRIPC* ch = reinterpret_cast<SVRIPC*>(1);
        EXPECT_EQ(Svripc(&ch, c.mode, c.capacity), c.rc);
        if (c.rc == QP_OK) {
            ASSERT_NE(ch, nullptr);
            EXPECT_EQ(ch->mode, c.mode);
            EXPECT_EQ(ch->capacity, c.capacity);
            EXPECT_EQ(ch->queued, 0u);
            // Free bytes are kept for the ring alone. A slot channel reports 0 here even though
            // all its slots are free.
            EXPECT_EQ(ch->freeBytes, c.mode == 2 ? c.capacity : 0u);
            EXPECT_NE(ch->created, 0u);
            EXPECT_EQ(SvripcDestroy(&ch), QP_OK);
        }
        // Serves both outcomes: creation cleared the pointer when it was refused, and destroy
        // cleared it after a success.
        EXPECT_EQ(ch, nullptr);
    }
    EXPECT_EQ(Svripc(nullptr, 1, 3), 0x8F02);
}

TEST(Channel, NullChannelsAndNodes)
{
    // A null channel or node is an argument error for send and receive, whereas both destroy calls
    // accept null and a pointer to null, so cleanup code needs no checks of its own.
    Node node;
    EXPECT_EQ(SvripcSend(nullptr, 0, 5, 0, 0, 0, 0), 0x8F02);
    EXPECT_EQ(SvripcReceive(nullptr, 0, 0, node.n), 0x8F02);
    Channel c;
    ASSERT_EQ(Svripc(&c.ch, 1, 1), QP_OK);
    EXPECT_EQ(SvripcReceive(c.ch, 0, 0, nullptr), 0x8F02);
    SVRIPC* none = nullptr;
    EXPECT_EQ(SvripcDestroy(&none), QP_OK);
    EXPECT_EQ(SvripcDestroy(nullptr), QP_OK);
    SVRIPC_NODE* noNode = nullptr;
    EXPECT_EQ(SvripcNodeDestroy(&noNode), QP_OK);
    EXPECT_EQ(SvripcNodeCreate(nullptr), 0x8101);
}

TEST(Channel, SlotsFillUpAndKeepTheirOrder)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 1, 3), QP_OK);
    // Each field gets its own number range, so a swapped field shows. Message 2 carries kind 12,
    // length 2, reply word 102 and value word 202, the words with their upper halves set.
    for (uint32_t i = 1; i <= 3; ++i)
        EXPECT_EQ(SvripcSend(c.ch, 0, 10 + i, Wide(i), i, Wide(100 + i), Wide(200 + i)), QP_OK);
    // A full channel refuses at once with 0x8F01 and does not block the sender. The refused
    // message leaves queued at 3.
    EXPECT_EQ(SvripcSend(c.ch, 0, 99, 0, 0, 0, 0), 0x8F01);
    EXPECT_EQ(c.ch->queued, 3u);

    ASSERT_EQ(SvripcReceive(c.ch, 0, 0, node.n), QP_OK);
    EXPECT_EQ(node.n->kind, 11u);
    EXPECT_EQ(SvripcSend(c.ch, 0, 14, Wide(4), 4, Wide(104), Wide(204)), QP_OK);  // a slot is free again

    // Messages 2 and 3 must come out before 4, although 4 was sent after a slot had been given
    // back. Order follows the sends, not the place of the slot.
    for (uint32_t i = 2; i <= 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(SvripcReceive(c.ch, 0, 0, node.n), QP_OK);
        EXPECT_EQ(node.n->kind, 10 + i);
        EXPECT_EQ(node.n->data, Wide(i));
        EXPECT_EQ(node.n->length, i);
        EXPECT_EQ(node.n->reply, Wide(100 + i));
        EXPECT_EQ(node.n->value, Wide(200 + i));
    }
    // The counters are running totals, not fill levels: three sends and one more after the first
    // receive make 4. The refused send is not counted, and handed stays 0 because no receiver was
    // blocked.
    EXPECT_EQ(c.ch->stored, 4u);
    EXPECT_EQ(c.ch->taken, 4u);
    EXPECT_EQ(c.ch->handed, 0u);
}

TEST(Channel, ReceiveWithoutWaitOnAnEmptyChannelSaysNothingThere)
{
    for (uint16_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Channel c;
        Node node;
        ASSERT_EQ(Svripc(&c.ch, mode, 64), QP_OK);
        // A value that no message here uses, so the check below proves that the receive wrote the
        // node.
        node.n->kind = 77;
        // An empty channel is reported as success. The caller has to look at kind and data to tell
        // this answer from a real message, since the result code is QP_OK in both cases.
        EXPECT_EQ(SvripcReceive(c.ch, 0, 0, node.n), QP_OK);
        EXPECT_EQ(node.n->kind, SVRIPC_KIND_CHANNEL);
        EXPECT_EQ(node.n->data, SVRIPC_DATA_NOTHING);
        EXPECT_EQ(c.ch->waits, 0u);
    }
}

TEST(Channel, PointersAboveFourGiBTravelWhole)
{
    // The three words must be as wide as a pointer on every build, because callers send addresses
    // in them. A fixed 32-bit field would cut them on a 64-bit build, so this stops the compile.
    static_assert(sizeof(SVRIPC_SLOT::data) == sizeof(void*));
    static_assert(sizeof(SVRIPC_SLOT::reply) == sizeof(void*));
    static_assert(sizeof(SVRIPC_SLOT::value) == sizeof(void*));
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 1, 2), QP_OK);
    std::string payload = "owned by the receiver";
    const uintptr_t high = ~static_cast<uintptr_t>(0) - 7;  // every high bit set
    // A slot channel passes the data word through as it is, without following it or copying what
    // it points to, even with length 0. The sender's object therefore has to outlive the receive,
    // as payload does here.
    ASSERT_EQ(SvripcSend(c.ch, 0, 3, reinterpret_cast<uintptr_t>(&payload), 0, high, Wide(0x1234)), QP_OK);
    ASSERT_EQ(SvripcReceive(c.ch, 0, 0, node.n), QP_OK);
    EXPECT_EQ(reinterpret_cast<std::string*>(node.n->data), &payload);
    EXPECT_EQ(*reinterpret_cast<std::string*>(node.n->data), "owned by the receiver");
    EXPECT_EQ(node.n->reply, high);
    EXPECT_EQ(node.n->value, Wide(0x1234));
    if (sizeof(uintptr_t) >= 8) {
        EXPECT_GT(node.n->value >> 32, 0u);
    }
}

TEST(Channel, BlockedReceiverIsHandedTheMessageIntoItsNode)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 1, 4), QP_OK);
    std::atomic<bool> done{false};
    // A value that is not QP_OK, so a receive that did not finish cannot pass for a good one. It
    // is a plain variable, and the test reads it after the join, which orders the thread's write
    // before the read.
    RESULT received = 0xFFFF;
    std::thread receiver([&] {
        received = SvripcReceive(c.ch, 0, 1, node.n);
        done = true;
    });
    // Without this wait the send could come first, and the message would be stored and then
    // received. The node would look the same, but handed, stored and waits would differ from the
    // values checked below.
    ASSERT_TRUE(WaitForWaiters(c.ch, 1));
    EXPECT_FALSE(done.load());
    ASSERT_EQ(SvripcSend(c.ch, 0, 42, Wide(1), 2, Wide(3), Wide(4)), QP_OK);
    ASSERT_TRUE(WaitFor(done));
    receiver.join();
    EXPECT_EQ(received, QP_OK);
    EXPECT_EQ(node.n->kind, 42u);
    EXPECT_EQ(node.n->data, Wide(1));
    EXPECT_EQ(node.n->length, 2u);
    EXPECT_EQ(node.n->reply, Wide(3));
    EXPECT_EQ(node.n->value, Wide(4));
    EXPECT_EQ(c.ch->queued, 0u);  // handed over, never stored
    EXPECT_EQ(c.ch->handed, 1u);
    EXPECT_EQ(c.ch->stored, 0u);
    EXPECT_EQ(c.ch->waits, 1u);
    EXPECT_EQ(c.ch->waitingCount, 0u);
}

TEST(Channel, TheReceiverThatWaitedLastIsServedFirst)
{
    Channel c;
    ASSERT_EQ(Svripc(&c.ch, 1, 0), QP_OK);  // no slots: sends succeed only into waiting nodes
    Node first, second;
    std::atomic<bool> firstDone{false}, secondDone{false};
    std::thread a([&] {
        SvripcReceive(c.ch, 0, 1, first.n);
        firstDone = true;
    });
    // The second thread may start after the first is known to wait. Otherwise either of them could
    // be the later one, and the order under test would be left to the scheduler.
    ASSERT_TRUE(WaitForWaiters(c.ch, 1));
    std::thread b([&] {
        SvripcReceive(c.ch, 0, 1, second.n);
        secondDone = true;
    });
    ASSERT_TRUE(WaitForWaiters(c.ch, 2));
    ASSERT_EQ(SvripcSend(c.ch, 0, 7, 1, 0, 0, 0), QP_OK);
    ASSERT_TRUE(WaitFor(secondDone));
    // The first receiver has to be still blocked here: one send wakes one receiver. The data words
    // 1 and 2 then show which send reached which node.
    EXPECT_FALSE(firstDone.load());
    ASSERT_EQ(SvripcSend(c.ch, 0, 7, 2, 0, 0, 0), QP_OK);
    ASSERT_TRUE(WaitFor(firstDone));
    a.join();
    b.join();
    EXPECT_EQ(second.n->data, 1u);
    EXPECT_EQ(first.n->data, 2u);
    EXPECT_EQ(SvripcSend(c.ch, 0, 7, 3, 0, 0, 0), 0x8F01);  // nobody waits, no slot
}

TEST(Channel, DestroyWakesEveryBlockedReceiverWithClosed)
{
    SVRIPC* ch = nullptr;
    ASSERT_EQ(Svripc(&ch, 1, 2), QP_OK);
    Node nodes[2];
    std::atomic<int> woken{0};
    RESULT results[2] = {0xFFFF, 0xFFFF};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value, because i changes while the threads start. Each thread
        // writes to its own result and node, so these need no lock.
        threads.emplace_back([&, i] {
            results[i] = SvripcReceive(ch, 0, 1, nodes[i].n);
            woken++;
        });
    }
    ASSERT_TRUE(WaitForWaiters(ch, 2));
    // Destroy clears the pointer it is given. It gets a copy, so that ch, which the threads
    // captured by reference, is not written while they run.
    SVRIPC* ref = ch;
    EXPECT_EQ(SvripcDestroy(&ref), QP_OK);
    EXPECT_EQ(ref, nullptr);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(woken.load(), 2);
    for (int i = 0; i < 2; ++i) {
        // Closing is not an error code. A woken receiver gets QP_OK and finds the closing in its
        // node, which belongs to the caller and so can still be read after the channel is gone.
        EXPECT_EQ(results[i], QP_OK);
        EXPECT_EQ(nodes[i].n->kind, SVRIPC_KIND_CHANNEL);
        EXPECT_EQ(nodes[i].n->data, SVRIPC_DATA_CLOSED);
    }
}

TEST(Channel, TimedReceiveGivesUpAndLeavesTheWaitingList)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 1, 2), QP_OK);
    const auto start = Clock::now();
    EXPECT_EQ(SvripcReceiveTimed(c.ch, 0, 50, node.n), VHB_ERR_SEM_NOT_OBTAINED);
    // The limit is 50 ms, but 40 is accepted, as the timed wait and the steady clock need not
    // agree to the millisecond.
    EXPECT_GE(Clock::now() - start, milliseconds(40));
    // Giving up must take the node off the list. A node left there would be filled by the next
    // send although its owner had stopped waiting and might have destroyed it.
    EXPECT_EQ(c.ch->waitingCount, 0u);
    EXPECT_EQ(c.ch->waiting, nullptr);
    // The channel works as before: a later send is stored, not handed to the departed node.
    ASSERT_EQ(SvripcSend(c.ch, 0, 5, 6, 7, 8, 9), QP_OK);
    EXPECT_EQ(c.ch->queued, 1u);
    // The stored message satisfies the timed receive at once, so the limit of 50 ms does not come
    // into play.
    ASSERT_EQ(SvripcReceiveTimed(c.ch, 0, 50, node.n), QP_OK);
    EXPECT_EQ(node.n->kind, 5u);
    EXPECT_EQ(node.n->value, 9u);
    // Time limit 0 is a receive without wait.
    EXPECT_EQ(SvripcReceiveTimed(c.ch, 0, 0, node.n), QP_OK);
    EXPECT_EQ(node.n->data, SVRIPC_DATA_NOTHING);
}

TEST(Channel, TimedReceiveGetsAMessageSentInTime)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 2, 256), QP_OK);
    RESULT rc = 0xFFFF;
    std::thread receiver([&] { rc = SvripcReceiveTimed(c.ch, 0, 10000, node.n); });
    ASSERT_TRUE(WaitForWaiters(c.ch, 1));
    const char text[] = "in time";
    // The length counts the closing zero byte, 8 for "in time", so the copy in the node's buffer
    // can be compared as a C string.
    ASSERT_EQ(SvripcSend(c.ch, 0, 8, reinterpret_cast<uintptr_t>(text), sizeof text, 0, 0), QP_OK);
    receiver.join();
    EXPECT_EQ(rc, QP_OK);
    EXPECT_EQ(node.n->length, sizeof text);
    EXPECT_STREQ(reinterpret_cast<const char*>(node.n->data), "in time");
}

TEST(Channel, HeldSendsAndReceivesUseTheCallersHold)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 1, 4), QP_OK);
    // From here on the test itself holds the semaphore, and the second argument 1 tells each call
    // so. With 0 the call would try to take the semaphore that its own caller holds.
    ASSERT_EQ(VhbMSemWait(&c.ch->semaphore, VHB_WAIT_FOREVER), QP_OK);
    // The channel does not treat this kind and data word as special when they are sent. They are
    // queued and come out first, like any other message.
    EXPECT_EQ(SvripcSend(c.ch, 1, SVRIPC_KIND_CHANNEL, SVRIPC_DATA_CLOSED, 0, 0, 0), QP_OK);
    EXPECT_EQ(SvripcSend(c.ch, 1, 9, 2, 0, 0, 0), QP_OK);
    EXPECT_EQ(SvripcReceive(c.ch, 1, 0, node.n), QP_OK);  // wait = 0: the hold is kept
    EXPECT_EQ(node.n->data, SVRIPC_DATA_CLOSED);
    // A zero time limit makes this a probe. It fails even for the thread that holds the semaphore,
    // so the result shows that the receive before it kept the hold.
    EXPECT_EQ(VhbMSemWait(&c.ch->semaphore, 0), VHB_ERR_SEM_NOT_OBTAINED);  // still held
    EXPECT_EQ(SvripcReceive(c.ch, 1, 1, node.n), QP_OK);                    // wait = 1: released on return
    EXPECT_EQ(node.n->kind, 9u);
    // The same probe now succeeds, which proves the release. It also takes the semaphore, so the
    // next line has to give it back.
    EXPECT_EQ(VhbMSemWait(&c.ch->semaphore, 0), QP_OK);
    EXPECT_EQ(VhbMSemSignal(&c.ch->semaphore), QP_OK);
}

// Reads the ring's bytes at an offset (for checking the record layout).
std::vector<uint8_t> RingBytes(const SVRIPC* ch, uint32_t offset, uint32_t n)
{
    // Offsets wrap by the capacity, so a record that runs over the end reads as one piece. The
    // bytes are read without the semaphore, which is fine while no other thread uses the channel.
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(ch->buffer[(offset + i) % ch->capacity]);
    return out;
}

TEST(Channel, RingStoresHeaderAndCopiedBytes)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 2, 64), QP_OK);
    char text[] = "hello";
    ASSERT_EQ(SvripcSend(c.ch, 0, 0x0102, reinterpret_cast<uintptr_t>(text), 5, Wide(1), Wide(2)), QP_OK);
    std::strcpy(text, "XXXXX");  // the ring holds its own copy
    // A record is a header of 12 bytes, made of a 4-byte marker, the length and the kind, followed
    // by the data. Here 12 + 5 = 17 bytes are taken, and the data starts at offset 12.
    EXPECT_EQ(c.ch->freeBytes, 64u - 17u);
    const std::vector<uint8_t> header = RingBytes(c.ch, 0, 4);
    EXPECT_EQ(header, (std::vector<uint8_t>{0xFF, 'Q', 'Z', 'V'}));
    uint32_t length = 0, kind = 0;
    // Length and kind lie in the ring in the machine's own byte order, so a plain copy into an
    // integer reads them back.
    std::memcpy(&length, c.ch->buffer + 4, 4);
    std::memcpy(&kind, c.ch->buffer + 8, 4);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(kind, 0x0102u);

    ASSERT_EQ(SvripcReceive(c.ch, 0, 0, node.n), QP_OK);
    EXPECT_EQ(node.n->kind, 0x0102u);
    EXPECT_EQ(node.n->length, 5u);
    // In ring mode data points into the node's own buffer, not into the ring. The bytes stay
    // readable after the record's space is given back, until the node is used again or destroyed.
    EXPECT_EQ(node.n->data, reinterpret_cast<uintptr_t>(node.n->buffer));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(node.n->data), 5), "hello");
    EXPECT_EQ(node.n->reply, 0u);  // the ring carries kind, length and bytes only
    EXPECT_EQ(node.n->value, 0u);
    EXPECT_EQ(node.n->bufferCapacity, SVRIPC_NODE_MIN_BUFFER);
    EXPECT_EQ(c.ch->freeBytes, 64u);
}

TEST(Channel, RingRecordsWrapAtTheEnd)
{
    // Ring of 40 bytes. A first record of 12 + 20 bytes moves the positions to 32; the next header
    // (12 bytes) straddles the end; its data then starts at offset 4.
    struct Case {
        const char* what;
        uint32_t firstLength;
        uint32_t secondLength;
    };
    // Positions move on by 12 plus the length. After 10 bytes they stand at 22, so the next data
    // starts at 34, with 6 bytes before the end and 8 from offset 0. After 16 they stand at 28,
    // and the header fills 28 to 39. After 22 they stand at 34, and the header is split 6 and 6.
    const Case cases[] = {
        {"header straddles the end", 20, 6},
        {"data straddles the end", 10, 14},
        {"header ends exactly at the end", 16, 8},
        {"zero-length record", 22, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Channel ch;
        Node node;
        ASSERT_EQ(Svripc(&ch.ch, 2, 40), QP_OK);
        std::string first(c.firstLength, 'a');
        std::string second;
        // Different letters in a row, so a byte copied to or from the wrong side of the end shows
        // up. A single repeated letter would hide that.
        for (uint32_t i = 0; i < c.secondLength; ++i)
            second.push_back(static_cast<char>('A' + i));
        ASSERT_EQ(SvripcSend(ch.ch, 0, 1001, reinterpret_cast<uintptr_t>(first.data()), c.firstLength, 0, 0),
                  QP_OK);
        ASSERT_EQ(SvripcReceive(ch.ch, 0, 0, node.n), QP_OK);
        ASSERT_EQ(
            SvripcSend(ch.ch, 0, 1002, reinterpret_cast<uintptr_t>(second.data()), c.secondLength, 0, 0),
            QP_OK);
        ASSERT_EQ(SvripcReceive(ch.ch, 0, 0, node.n), QP_OK);
        EXPECT_EQ(node.n->kind, 1002u);
        EXPECT_EQ(node.n->length, c.secondLength);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(node.n->data), node.n->length), second);
        // Equal positions alone could mean an empty or a completely full ring. The free byte count
        // settles that it is empty.
        EXPECT_EQ(ch.ch->freeBytes, 40u);
        EXPECT_EQ(ch.ch->readPosition, ch.ch->writePosition);
    }
}

TEST(Channel, RingRefusesARecordLargerThanItsFreeBytes)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 2, 40), QP_OK);
    std::string data(29, 'x');
    EXPECT_EQ(SvripcSend(c.ch, 0, 5, reinterpret_cast<uintptr_t>(data.data()), 29, 0, 0), 0x8F01);  // 41 > 40
    ASSERT_EQ(SvripcSend(c.ch, 0, 5, reinterpret_cast<uintptr_t>(data.data()), 20, 0, 0), QP_OK);   // 32
    EXPECT_EQ(SvripcSend(c.ch, 0, 6, reinterpret_cast<uintptr_t>(data.data()), 0, 0, 0), 0x8F01);   // 12 > 8
    EXPECT_EQ(c.ch->queued, 1u);  // nothing queued is lost
    ASSERT_EQ(SvripcReceive(c.ch, 0, 0, node.n), QP_OK);
    EXPECT_EQ(node.n->length, 20u);
    // With null data the given length is ignored and the record is a bare header. Taken at its
    // word, the length would need 4000000012 bytes and be refused in a ring of 40.
    EXPECT_EQ(SvripcSend(c.ch, 0, 5, 0, 4000000000u, 0, 0), QP_OK);  // null data: no bytes
    ASSERT_EQ(SvripcReceive(c.ch, 0, 0, node.n), QP_OK);
    EXPECT_EQ(node.n->length, 0u);
}

TEST(Channel, RingDetectsADamagedRecord)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 2, 64), QP_OK);
    const char text[] = "abc";
    ASSERT_EQ(SvripcSend(c.ch, 0, 5, reinterpret_cast<uintptr_t>(text), 3, 0, 0), QP_OK);
    // Breaks the second byte of the record's marker. The first record of a new ring starts at
    // offset 0, so this is buffer[1].
    c.ch->buffer[1] = 'X';
    EXPECT_EQ(SvripcReceive(c.ch, 0, 0, node.n), 0x8101);
    // A failed receive takes nothing away. The record stays queued and the read position stays
    // put, which is why the same receive succeeds once the byte is restored.
    EXPECT_EQ(c.ch->queued, 1u);
    c.ch->buffer[1] = 'Q';
    EXPECT_EQ(SvripcReceive(c.ch, 0, 0, node.n), QP_OK);
}

TEST(Channel, RingHandsLargeMessagesIntoAGrowingNodeBuffer)
{
    Channel c;
    Node node;
    ASSERT_EQ(Svripc(&c.ch, 2, 4096), QP_OK);
    // One node serves all four sizes in rising order, so its buffer has to grow along the way. The
    // last size needs 5012 bytes with its header, more than the ring's 4096.
    for (uint32_t size : {10u, 300u, 3000u, 5000u}) {
        SCOPED_TRACE(size);
        // The fill letters are k, o, k and i, so neighbouring rounds differ and bytes left over
        // from the round before would be noticed.
        std::string data(size, static_cast<char>('a' + size % 26));
        RESULT rc = 0xFFFF;
        std::thread receiver([&] { rc = SvripcReceive(c.ch, 0, 1, node.n); });
        ASSERT_TRUE(WaitForWaiters(c.ch, 1));
        // A waiting receiver takes even what the ring could never hold.
        ASSERT_EQ(SvripcSend(c.ch, 0, 4, reinterpret_cast<uintptr_t>(data.data()), size, 0, 0), QP_OK);
        receiver.join();
        EXPECT_EQ(rc, QP_OK);
        EXPECT_EQ(node.n->length, size);
        EXPECT_GE(node.n->bufferCapacity, std::max<uint32_t>(size, 256));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(node.n->data), size), data);
    }
    EXPECT_EQ(c.ch->handed, 4u);
}

// Several senders and receivers across threads, bounded in count and time: every message arrives once.
TEST(Channel, SeveralSendersAndReceiversLoseNothing)
{
    for (uint16_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Channel c;
        // Small capacities let the senders run into a full channel. On a 64-bit build a ring
        // record is 12 + 8 = 20 bytes, so 256 bytes hold twelve of them.
        ASSERT_EQ(Svripc(&c.ch, mode, mode == 1 ? 8 : 256), QP_OK);
#if defined(_WIN32)
        constexpr int kPerSender = 200;  // every semaphore operation is a round trip to Wine's server
#else
        constexpr int kPerSender = 2000;
#endif
        constexpr int kSenders = 4, kReceivers = 3;
        // Receivers and senders both check this time in their retry loops, so a lost message ends
        // in failed counts and not in a test that hangs.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::atomic<int> received{0};
        // One list for each receiver, created before the threads start. Each thread appends to its
        // own list, so no lock is needed, and the lists are read after the joins.
        std::vector<std::vector<uintptr_t>> got(kReceivers);
        std::vector<std::thread> threads;
        for (int r = 0; r < kReceivers; ++r) {
            threads.emplace_back([&, r] {
                Node node;
                for (;;) {
                    if (SvripcReceiveTimed(c.ch, 0, 100, node.n) != QP_OK) {
                        if (Clock::now() > deadline) return;
                        continue;
                    }
                    if (node.n->kind == SVRIPC_KIND_CHANNEL) return;  // stop
                    uintptr_t id = node.n->value;
                    // The ring drops the value word, so there the id is taken from the copied
                    // bytes. In slot mode data is the address of the sender's local variable,
                    // which may be gone by now, so it must not be followed.
                    if (mode == 2) std::memcpy(&id, reinterpret_cast<const void*>(node.n->data), sizeof id);
                    got[r].push_back(id);
                    received++;
                }
            });
        }
        std::atomic<int> refusedRetries{0};
        for (int s = 0; s < kSenders; ++s) {
            threads.emplace_back([&, s] {
                for (int i = 0; i < kPerSender; ++i) {
                    // Sender and index together give each message its own id. With 2000 for each
                    // sender, sender 1 at index 5 sends the low word 2005.
                    const uintptr_t id = Wide(static_cast<uintptr_t>(s) * kPerSender + i);
                    for (;;) {
                        RESULT rc =
                            SvripcSend(c.ch, 0, 50, reinterpret_cast<uintptr_t>(&id), sizeof id, 0, id);
                        if (rc == QP_OK) break;
                        ASSERT_EQ(rc, 0x8F01);
                        refusedRetries++;
                        if (Clock::now() > deadline) return;
                        std::this_thread::yield();
                    }
                }
            });
        }
        // The receivers fill the first places of the vector and the senders come after them. All
        // senders are joined before the first stop message goes out, so no receiver can be stopped
        // ahead of data still to be sent.
        for (int s = 0; s < kSenders; ++s)
            threads[kReceivers + s].join();
        // One stop message per receiver, sent with retries as the channel may be full.
        for (int r = 0; r < kReceivers; ++r) {
            while (SvripcSend(c.ch, 0, SVRIPC_KIND_CHANNEL, SVRIPC_DATA_CLOSED, 0, 0, 0) == 0x8F01 &&
                   Clock::now() < deadline)
                std::this_thread::yield();
        }
        for (int r = 0; r < kReceivers; ++r)
            threads[r].join();
        EXPECT_EQ(received.load(), kSenders * kPerSender);
        std::set<uintptr_t> all;
        for (const auto& list : got)
            all.insert(list.begin(), list.end());
        // The set drops repeats. Together with the count above, its full size shows that no id was
        // lost and none came twice.
        EXPECT_EQ(all.size(), static_cast<size_t>(kSenders * kPerSender));
        // Each accepted message is counted once, as stored or as handed. With 2000 for each sender
        // that is 8000 and the three stop messages, 8003; refused sends do not count.
        EXPECT_EQ(c.ch->stored + c.ch->handed, static_cast<uint32_t>(kSenders * kPerSender + kReceivers));
    }
}

using qptest::SetEnv;

// Under the memory manager's test model every block is checked on each use: a whole life of both kinds of
// channel, with hand-overs and a growing node buffer, reports no fault and leaves no block behind.
TEST(ChannelMemory, EveryBlockIsCheckedAndFreed)
{
    // The manager has to be shut down before the change, because the environment variable takes
    // effect when it is started again. The check after the start makes sure that the test model is
    // really in use.
    KtrmmTestUCleanup(__FILE__, __LINE__);
    SetEnv("ENG_MEMTST", "on");
    ASSERT_EQ(KtrmmTestUInit(__FILE__, __LINE__), 0);
    ASSERT_EQ(KtrmmTestIsTestModel(), 1);
    testing::internal::CaptureStderr();
    for (uint16_t mode : {1, 2}) {
        SVRIPC* ch = nullptr;
        SVRIPC_NODE* node = nullptr;
        ASSERT_EQ(Svripc(&ch, mode, 64), QP_OK);
        ASSERT_EQ(SvripcNodeCreate(&node), QP_OK);
        const std::string small(10, 's'), large(300, 'l');
        EXPECT_EQ(SvripcSend(ch, 0, 5, reinterpret_cast<uintptr_t>(small.data()), 10, 0, 0), QP_OK);
        EXPECT_EQ(SvripcReceive(ch, 0, 0, node), QP_OK);
        // The same node is used again while blocked, so the send below hands it 300 bytes. In ring
        // mode this is more than its first buffer and more than the whole ring of 64.
        std::thread receiver([&] { SvripcReceive(ch, 0, 1, node); });
        ASSERT_TRUE(WaitForWaiters(ch, 1));
        EXPECT_EQ(SvripcSend(ch, 0, 6, reinterpret_cast<uintptr_t>(large.data()), 300, 0, 0), QP_OK);
        receiver.join();
        EXPECT_EQ(node->kind, 6u);
        if (mode == 2) {
            EXPECT_EQ(node->bufferCapacity, 300u);  // grown from 256 by a resize
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(node->data), 300), large);
        }
        EXPECT_EQ(SvripcSend(ch, 0, 7, 0, 0, 0, 0), QP_OK);  // left queued: destroy frees it with the buffer
        EXPECT_EQ(SvripcDestroy(&ch), QP_OK);
        EXPECT_EQ(SvripcNodeDestroy(&node), QP_OK);
    }
    EXPECT_EQ(KtrmmTestCheckMem("channels"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A second capture for the shutdown alone. Blocks still allocated at that point would be
    // listed in its output, each with the place of its allocation, and the text searched for below
    // is part of such a line.
    testing::internal::CaptureStderr();
    KtrmmTestUCleanup(__FILE__, __LINE__);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.find("(re-)allocated at"), std::string::npos) << report;
    SetEnv("ENG_MEMTST", nullptr);
    // The model is shared by the whole process, so the real one is chosen and started again for
    // the tests that run after this one.
    KtrmmTestSetRealModel();
    KtrmmTestUInit(__FILE__, __LINE__);
}

TEST(ChannelMemory, NoMemoryGives0x8101AndLeavesNothing)
{
    // The test model chosen but not started allocates nothing.
    KtrmmTestUCleanup(__FILE__, __LINE__);
    KtrmmTestSetTestModel();
    ASSERT_EQ(KtrmmTestIsTestModel(), 1);
    testing::internal::CaptureStderr();
    // Both pointers start as non-null dummies, so a failed creation has to clear them and cannot
    // leave the caller with something to destroy.
    SVRIPC* ch = reinterpret_cast<SVRIPC*>(1);
    EXPECT_EQ(Svripc(&ch, 1, 4), KTRMM_ERR_MEMORY);
    EXPECT_EQ(ch, nullptr);
    SVRIPC_NODE* node = reinterpret_cast<SVRIPC_NODE*>(1);
    EXPECT_EQ(SvripcNodeCreate(&node), KTRMM_ERR_MEMORY);
    EXPECT_EQ(node, nullptr);
    // Ends the capture and drops the text. What the manager prints about the failed allocations is
    // not part of this check.
    testing::internal::GetCapturedStderr();
    KtrmmTestSetRealModel();
}

}  // namespace
