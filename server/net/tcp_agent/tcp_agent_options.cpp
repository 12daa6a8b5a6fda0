// TCP agent framework: the state block, options and statistics, the framework's messages and the cheap
// time stamp of its requests.
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "server/base/dates.h"
#include "server/base/event_log.h"
#include "server/base/result_codes.h"
#include "server/net/tcp_agent/tcp_agent_internal.h"

namespace tcpa {

// Keeps the one process-wide state block and is the way callers configure and query it.
// TcpASetOption checks or clamps a value, copies some values into their own field of the block,
// and records it in the options array, which Option later reads with a fallback for numbers not
// set. TcpAGetOption answers from live fields while the framework runs; before that, a few
// settings come from the recorded options and the statistics read as 0. LogMessage depends on the
// same block: it needs the log and a message table there, and passes its number through Msg, so
// the log and language must be set before anything is logged.
State gv_TcpAData;
qp::Mutex gv_TcpATableLock;
bool gv_bTcpAPreInited = false;
bool gv_bTcpAFinalInit = false;
std::atomic<bool> gv_bTcpARunning{false};
std::atomic<uint16_t> gv_wTcpAHandlersToStart{0};

namespace {

// Pairs a number with its text, so the list below can stay sparse and in any order; the position
// in the list carries no meaning.
struct Text {
    uint16_t number;
    const char* text;
};
constexpr Text kTexts[] = {
    {TCPA_MSG_ACCEPT_FAILED, "TCP/IP accept failed"},
    {TCPA_MSG_QUEUE_CREATE_FAILED, "Error creating TCP message queue %r1"},
    {TCPA_MSG_THREAD_SEMAPHORE_FAILED, "Error creating thread semaphore %r1"},
    {TCPA_MSG_TABLE_SEMAPHORE_FAILED, "Error creating connection table semaphore %r1"},
    {TCPA_MSG_TABLE_CREATE_FAILED, "Error creating physical connection table %r1"},
    {TCPA_MSG_QUEUE_READ_FAILED, "Error getting message from message queue %r1"},
    {TCPA_MSG_STARTING, "Starting %s1"},
    {TCPA_MSG_STARTING_THREAD, "Starting %e1"},
    {TCPA_MSG_EXITING, "Exiting %s1"},
    {TCPA_MSG_EXITING_THREAD, "Exiting %e1"},
    {TCPA_MSG_LISTENER, "QPMA-TCP-LISTENER"},
    {TCPA_MSG_DISPATCHER, "QPMA-TCP-DISPATCHER"},
    {TCPA_MSG_HANDLER, "QPMA-TCP-HANDLER"},
    {TCPA_MSG_QUEUE_READER_FAILED, "Error creating reader on for message queue %r1"},
    {TCPA_MSG_SELECT_SET_FAILED, "Error allocating SELECT read descriptors %r1"},
    {TCPA_MSG_SELECT_OK, "Select returned OK"},
    {TCPA_MSG_THREAD_ALLOC_FAILED, "Error allocating thread structure %r1"},
    {TCPA_MSG_CONNECTED, "*** NEW PHYS. CONNECTION, Tbl Entry=%d1, Socket=%D2"},
    {TCPA_MSG_TABLE_FULL, "** NEW PHYSICAL CONNECTION REQUEST REJECTED, TABLE FULL **"},
    {TCPA_MSG_DISCONNECTED, "*** PHYSICAL PORT DISCONNECTED, Tbl Entry=%d1, Socket=%d2"},
    {TCPA_MSG_CLOSE_FAILED, "Error closing connection %r1"},
    {TCPA_MSG_QUEUE_PUT_FAILED, "Error putting item in queue %r1"},
    {TCPA_MSG_DISPATCHED, "Dispatched message for connection #%d1"},
    {TCPA_MSG_WAITING_FOR, "Waiting for %s1 to terminate..."},
    {TCPA_MSG_SHUTTING_DOWN, "Shutting down thread: %s1"},
    {TCPA_MSG_HANDLERS_STARTED, "*** STARTED %d1 HANDLER THREADS ***"},
    {TCPA_MSG_HANDLERS_STOPPED, "*** STOPPED %d1 HANDLER THREADS ***"},
    {TCPA_MSG_PORT_CHECK_FAILED, "Error verifying that the port is usable. %r1"},
    {TCPA_MSG_PORT_IN_USE, "Error Listen Port is already in use. %r1"},
    {TCPA_MSG_PORT_NOT_CHECKED, "Warning: Listen port not checked for already in use."},
    {TCPA_MSG_SSL_ENABLE_FAILED, "Error: SSL Enable failed %r1"},
    {TCPA_MSG_ADDRESS_MISMATCH, "Warning: Configured address may not match actual address."},
    {TCPA_MSG_CONFIGURED_ADDRESS, "Configured Address : %s1"},
    {TCPA_MSG_MACHINE_ADDRESS, "Machine Address    : %s1"},
    {TCPA_MSG_ADDRESS_UNCHECKED, "Warning: The servers address couldn't be validated. %r1"},
    {TCPA_MSG_TCPIP_MISCONFIGURED, "Machine appears to have TCP/IP incorrectly configured"},
    {TCPA_MSG_TCPIP_NOT_BOUND, "Please verify that TCP/IP is bound to the network card"},
    {TCPA_MSG_REQUEST_LATE,
     "Connection from %s1 closed: its request did not arrive in full within %d2 seconds"},
    {TCPA_MSG_IDLE_WITHOUT_LOGIN,
     "Connection from %s1 closed: it sent no request for %d2 seconds without a login"},
    {TCPA_MSG_TABLE_FREE_AGAIN,
     "New connections are taken again; %d1 were refused while the connection table was full"},
};

// The language module wants a dense table ended by null: unused numbers are empty texts.
constexpr size_t kTableLength = 1332;
// The length must stay above the highest number in kTexts, because the fill below does no bounds
// check. Today the last text is 1331, so indexes 0 to 1331 hold texts and index 1332 holds the
// ending null. Adding a message 1332 means raising kTableLength to 1333 first.
const std::array<const char*, kTableLength + 1> kTable = [] {
    std::array<const char*, kTableLength + 1> table{};
    // Value-initialised slots are null, and a null at index 0 would end the table before its first
    // text, so each slot gets an empty text before the real ones are laid over it.
    for (size_t i = 0; i < kTableLength; ++i)
        table[i] = "";
    for (const Text& t : kTexts)
        table[t.number] = t.text;
    table[kTableLength] = nullptr;
    return table;
}();

// Atomic because TcpASetMessageShift may change it while other threads are logging.
std::atomic<uint16_t> g_messageShift{0};

}  // namespace

unsigned Msg(unsigned number)
{
    // Only a caller's table can be renumbered; our own is indexed by the plain numbers, so without
    // a caller's table the shift is ignored. With one and a shift of 2000, a number 914 inside the
    // range becomes 2914, while a number outside the range passes unchanged.
    if (gv_TcpAData.language == nullptr || number < TCPA_MESSAGE_FIRST || number > TCPA_MESSAGE_LAST) return number;
    return number + g_messageShift.load();
}

const char* const* MessageTable()
{
    return kTable.data();
}

// `number` is a plain unsigned rather than uint16_t because va_start needs a last named parameter
// that default promotion leaves alone. The arguments after it are not checked by the compiler and
// must fit the placeholders of the text.
void LogMessage(uint16_t level, unsigned number, ...)
{
    State& s = gv_TcpAData;
    if (s.log == nullptr) return;
    // The caller's table wins over our own. Msg tests the same field to decide on the shift, so
    // the two choices must stay in step or numbers would be looked up in the wrong table.
    MM_VOID language = s.language != nullptr ? s.language : s.ownLanguage;
    if (language == nullptr) return;
    va_list args;
    va_start(args, number);
    ZdpLogWriteMessageV(s.log, level, "TCP", language, static_cast<uint16_t>(Msg(number)), args);
    va_end(args);
}

uint32_t Now()
{
    return KtrdateStampNow();
}

int64_t NowMicroseconds()
{
    // Wall-clock time, not a steady clock, so that it compares with the system's receive stamps; a
    // difference of two values can therefore jump when the clock is set.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The context is ignored because the stop flag is process-wide: every connection gets the same
// answer. The code is written on each call, 0 included, so no earlier value lingers.
void TcpAStopTest(uintptr_t /*context*/, uint32_t* code)
{
    *code = gv_TcpAData.stopping.load() ? 2 : 0;
}

uintptr_t Option(uint16_t option, uintptr_t fallback)
{
    const Options& o = gv_TcpAData.options;
    // The range test comes first and protects both arrays. The separate set flag keeps a stored 0
    // apart from an unset option: TCPA_OPT_WAKE_WHEN_DONE set to 0 yields 0, not its fallback of
    // 1.
    return option < 64 && o.set[option] ? o.value[option] : fallback;
}

namespace {

// The first call of any option function starts from a clean state block.
void PreInit()
{
    // Runs once, since a second reset would drop options already recorded. Only the options array
    // is cleared; the other fields of the block keep their values.
    if (gv_bTcpAPreInited) return;
    gv_TcpAData.options = Options{};
    gv_bTcpAPreInited = true;
}

void CopyText(char* target, uintptr_t value)
{
    const char* text = reinterpret_cast<const char*>(value);
    target[0] = '\0';
    // strncat appends, hence the emptied target above, and adds a null after at most 64
    // characters, which exactly fills the 65-byte address fields. Longer text is cut, and a null
    // pointer leaves the field empty.
    if (text != nullptr) std::strncat(target, text, 64);
}

uint32_t ClampHandlers(uintptr_t value)
{
    // Compares at full width before narrowing, so a huge value cannot wrap to a small one: 0 gives
    // 1, 15 stays 15, 200 gives 99.
    return value == 0 ? 1 : (value > kMaxHandlers ? kMaxHandlers : static_cast<uint32_t>(value));
}

}  // namespace

}  // namespace tcpa

using namespace tcpa;

const char* const* TcpAMessageTexts()
{
    return MessageTable();
}

void TcpASetMessageShift(uint16_t shift)
{
    g_messageShift = shift;
}

// Cases that break reach the common store at the end; cases that return either record the value
// themselves or leave the options as they were.
RESULT TcpASetOption(uint16_t option, uintptr_t value)
{
    PreInit();
    State& s = gv_TcpAData;
    const bool running = gv_bTcpARunning.load();
    switch (option) {
        case TCPA_OPT_PORT:
        case TCPA_OPT_NUMBER5:
        case TCPA_OPT_TABLE_SIZE:
            if (running) return TCPA_ERR_RUNNING_OPTION;
            // A zero size is accepted but not recorded, so an earlier size, or the default of
            // 5120, stays in force.
            if (option == TCPA_OPT_TABLE_SIZE && value == 0) return QP_OK;
            if (option == TCPA_OPT_TABLE_SIZE && value > 0xFFFF) value = 0xFFFF;
            break;
        // The clamped count is recorded before the running threads are adjusted, so it stays
        // recorded even when TcpASetHandlerCount reports an error.
        case TCPA_OPT_HANDLERS:
            value = ClampHandlers(value);
            gv_wTcpAHandlersToStart = static_cast<uint16_t>(value);
            s.options.set[option] = true;
            s.options.value[option] = value;
            return running ? TcpASetHandlerCount(static_cast<uint32_t>(value)) : QP_OK;
        // The log, language and SSL kernel are kept as plain pointers, not copied, so the caller's
        // objects must outlive their use here.
        case TCPA_OPT_LOG:
            s.log = reinterpret_cast<MM_VOID>(value);
            break;
        case TCPA_OPT_LANGUAGE:
            s.language = reinterpret_cast<MM_VOID>(value);
            break;
        // The addresses are copied into the block, while the options array records only the
        // caller's raw pointer; the copy is the text that does not depend on the caller's buffer.
        case TCPA_OPT_ALTERNATE_ADDRESS:
            CopyText(s.alternateAddress, value);
            break;
        case TCPA_OPT_BIND_ADDRESS:
            CopyText(s.bindAddress, value);
            break;
        case TCPA_OPT_SSL_KERNEL:
            s.sslKernel = reinterpret_cast<MM_VOID>(value);
            break;
        case TCPA_OPT_FLAG26:
        case TCPA_OPT_FLAG45:
            // Whatever is passed, even 0, is recorded as 1.
            value = 1;
            break;
        case TCPA_OPT_NUMBER11:
        case TCPA_OPT_NUMBER12:
        case TCPA_OPT_KEEP_BUSY_IN_SET:
        case TCPA_OPT_WAKE_WHEN_DONE:
        case TCPA_OPT_NUMBER19:
        case TCPA_OPT_SKIP_PORT_CHECK:
        case TCPA_OPT_THREAD_FLAGS:
        case TCPA_OPT_USE_ALTERNATE:
        case TCPA_OPT_NUMBER46:
        case TCPA_OPT_SSL_ON:
        case TCPA_OPT_NUMBER54:
            break;
        default:
            return TCPA_ERR_UNKNOWN_OPTION;
    }
    // There is no range check here: the switch lets through only known numbers, so a newly added
    // option constant must be below 64.
    s.options.set[option] = true;
    s.options.value[option] = value;
    return QP_OK;
}

RESULT TcpAGetOption(uint16_t option, uintptr_t* value)
{
    if (value == nullptr) return TCPA_ERR_UNKNOWN_OPTION;
    // Also needed on the reading side, since a query may be the first option call.
    PreInit();
    State& s = gv_TcpAData;
    const bool running = gv_bTcpARunning.load();
    // These answers do not go through the final running test, so they are useful before the start:
    // with nothing set, the table size reads 5120 and the handlers 15.
    switch (option) {
        case TCPA_GET_TABLE_SIZE:
            *value = running ? s.tableSize : Option(TCPA_OPT_TABLE_SIZE, kDefaultTableSize);
            return QP_OK;
        case TCPA_GET_NUMBER5:
            *value = Option(TCPA_OPT_NUMBER5, 0);
            return QP_OK;
        case TCPA_GET_HANDLERS:
            *value = running ? s.runningHandlers : Option(TCPA_OPT_HANDLERS, kDefaultHandlers);
            return QP_OK;
        case 19:
        case 20:
            return QP_OK;
        default:
            break;
    }
    // From here on a known number succeeds even when the framework is not running, but then yields
    // 0; an unknown one returns an error and leaves *value untouched.
    uintptr_t answer = 0;
    switch (option) {
        case TCPA_GET_STATE: answer = reinterpret_cast<uintptr_t>(&s); break;
        // Hands out the address of the live table, which the state block still owns; the caller
        // must not free it.
        case TCPA_GET_TABLE: answer = reinterpret_cast<uintptr_t>(s.table.get()); break;
        case 6: answer = Option(TCPA_OPT_NUMBER11, 50); break;
        case 7: answer = Option(TCPA_OPT_NUMBER12, 1680); break;
        case 8: answer = Option(TCPA_OPT_KEEP_BUSY_IN_SET, 0); break;
        case 9: answer = Option(TCPA_OPT_WAKE_WHEN_DONE, 1); break;
        case TCPA_GET_POLL_LIMIT: answer = 0; break;
        case TCPA_GET_POLL_BUILDS: answer = s.pollBuilds.load(); break;
        case 13: answer = s.pollErrors.load(); break;
        case 14: answer = s.wakeUps.load(); break;
        case 15: answer = s.dispatched.load(); break;
        case 16: answer = s.busyCount.load(); break;
        case TCPA_GET_OPEN: answer = s.open.load(); break;
        case TCPA_GET_ACCEPTED: answer = s.accepted.load(); break;
        case TCPA_GET_REFUSED: answer = s.refused.load(); break;
        case TCPA_GET_POSTED: answer = s.posted.load(); break;
        case TCPA_GET_QUEUED: answer = QueuedMessages(); break;
        case TCPA_GET_BUSY_HANDLERS: {
            // The thread list may change while the framework runs, so it is walked under its
            // semaphore. The states are atomics that threads keep changing meanwhile, so the count
            // is only a snapshot.
            VhbMSemGuard guard(&s.threadSemaphore);
            for (const auto& t : s.threads) {
                const uint8_t state = t->state.load();
                if (state == kServing || state == kInCallback || state == kCallbackDone) ++answer;
            }
            break;
        }
        case TCPA_GET_HOST_NAME: answer = reinterpret_cast<uintptr_t>(s.machineHost); break;
        case TCPA_GET_DOTTED: answer = reinterpret_cast<uintptr_t>(s.machineDotted); break;
        case 30: answer = s.highWater.load(); break;
        case TCPA_GET_PORT: answer = s.port; break;
        case 39: answer = Option(TCPA_OPT_NUMBER46, 5); break;
        case TCPA_GET_SSL_ON: answer = s.sslOn ? 1 : 0; break;
        case 47: answer = Option(TCPA_OPT_NUMBER54, 0); break;
        default: return TCPA_ERR_UNKNOWN_OPTION;
    }
    *value = running ? answer : 0;
    return QP_OK;
}
