// TCP agent framework (TcpA): the connection server the agents' client protocols run on. It accepts TCP
// connections on one port (optionally with an SSL handshake), keeps them in a connection table and watches
// them in one epoll set, each descriptor armed once (one-shot) and re-armed when a handler is done with it.
// The handler threads (1 to 99, 15 by default) wait on that set themselves: the one that takes a ready
// connection runs the SSL handshake a step at a time (never waiting on the peer) or calls the protocol's
// request callback, once more while the SSL session holds decrypted bytes that no readiness report would
// announce, then stores the session back and re-arms the connection. A connection stays open between
// requests. A protocol whose callback takes its requests from the connection's input buffer
// (TcpAReadAvailable, TCPA_REQUEST::input) never waits on a client: a silent or slow connection costs no
// handler, and one whose incomplete request takes longer than the data time-out is closed (logged), as is
// one without a session (TCPA_REQUEST::session: none before a login) that sends no request within it. A
// protocol that keeps output for its connections writes it without waiting (TcpAWriteAvailable) and asks
// for another turn when the socket has room (TCPA_REQUEST::wantWrite) or when another thread left output
// for a connection (TcpAWakeConnection). A request that waits on something slow can be finished by a
// thread of the protocol's own: the callback parks the connection (TCPA_REQUEST::park), which then holds
// no handler, and that thread hands it back (TcpAResumeConnection).
//
// Threads: "QPMA-TCP-LISTENER" (accepts, refuses when the handlers' queue of new connections is full),
// "QPMA-TCP-DISPATCHER" (the watchdog: request, idle and handshake time-outs, about once a second) and
// "QPMA-TCP-HANDLER_<n>". The request callback runs with none of the framework's locks held, and a
// connection is served by one handler at a time. One framework per process. Linux only (server programs).
#pragma once

#include <cstdint>
#include <string>

#include "server/base/types.h"
#include "server/net/socket/socket.h"

// Result codes (0x60xx).
inline constexpr RESULT TCPA_ERR_RUNNING_OPTION = 0x6011;  // the option may only be set before the start
inline constexpr RESULT TCPA_ERR_UNKNOWN_OPTION = 0x6012;
inline constexpr RESULT TCPA_ERR_ALREADY_RUNNING = 0x6013;
inline constexpr RESULT TCPA_ERR_PORT_IN_USE = 0x6014;
inline constexpr RESULT TCPA_ERR_STOPPING = 0x6015;  // no thread can be started while the framework stops

// Results of the request callback that mean the connection is finished.
inline constexpr uint32_t TCPA_RESULT_NOT_SOCKET = 88;

// Channel message kinds and codes.
inline constexpr uint32_t TCPA_KIND_STOP = 1;            // code 1
inline constexpr uint32_t TCPA_KIND_NEW_CONNECTION = 2;  // code 20, argument: the SV_SOCKET block
inline constexpr uint32_t TCPA_KIND_DATA = 3;            // code 21, argument: the table entry number
inline constexpr uint32_t TCPA_CODE_STOP = 1;
inline constexpr uint32_t TCPA_CODE_NEW_CONNECTION = 20;
inline constexpr uint32_t TCPA_CODE_DATA = 21;

// The channel message that caused a call.
struct TCPA_MESSAGE {
    uint32_t kind = 0;
    uint32_t code = 0;
    uintptr_t argument = 0;
};

// The record handed to the request callback. One record per handler thread serves all its calls.
struct TCPA_REQUEST {
    TCPA_MESSAGE message;
    MM_VOID connection = nullptr;  // memory-manager block holding the connection's SV_SOCKET
    MM_VOID thread = nullptr;      // the handler's thread record
    uint32_t threadId = 0;
    void* session = nullptr;  // the callback's value for the connection; stored back after the call
    uint8_t closed = 0;       // 1: the connection is gone (the callback clears it)
    uint32_t time = 0;        // seconds since 1970 (server time stamp) of the message
    char peerAddress[16] = {};
    uint8_t closeRequest = 0;  // set by the callback to have the connection closed after the call
    // Kept with the connection between calls, for a protocol that takes its requests from a buffer: the
    // bytes read (TcpAReadAvailable) and not yet taken, and a word of the protocol's own reading state.
    std::string* input = nullptr;
    uint32_t inputState = 0;
    // Kept beside `input` for the callback (TcpAReadAvailable sets it): when the newest bytes read into
    // `input` reached this host, in microseconds since 1970 (the system's receive time, else the time of
    // the read). Every whole request waiting in `input` arrived no later, also one that waited in the
    // system while no handler was free or the program was held up.
    int64_t inputArrived = 0;
    // Set by the callback: the request time (`time`) when the incomplete request left in `input` began, 0
    // when none is pending. The framework closes the connection (and logs it) when that request has not
    // arrived in full within the data time-out, and, while `session` is none, when no request has begun
    // within the data time-out since the connection came or its last turn ended.
    uint32_t requestStarted = 0;
    // Names the connection to TcpAWakeConnection while it is open (a closed one's token names nothing).
    uint64_t token = 0;
    // Set by the callback when output it keeps for the connection waits for room: the connection is served
    // again once the socket takes more (or the peer sends).
    uint8_t wantWrite = 0;
    // Set by the callback when it stopped reading at its budget, so more input may be waiting: the
    // framework calls it again at once (a few times in a row at most) instead of watching the connection.
    uint8_t moreInput = 0;
    // Set by the callback when another thread of its own finishes the request (work that waits on
    // something slow, such as a directory): after the turn the framework stores the session and neither
    // watches nor serves the connection until TcpAResumeConnection(token) hands it back. The other thread
    // does not read or write the connection meanwhile (it may queue output and wake it).
    uint8_t park = 0;
};

// Reads and answers one request (closed 0) or releases what it keeps for a gone connection (closed 1).
// Results 88, 0x890F, 0x8910 and 0x8911 (or a set close request) finish the connection.
using TCPA_CALLBACK = uint32_t (*)(TCPA_REQUEST* request);

// Options of TcpASetOption.
enum : uint16_t {
    TCPA_OPT_PORT = 1,
    TCPA_OPT_HANDLERS = 3,
    TCPA_OPT_TABLE_SIZE = 4,
    TCPA_OPT_NUMBER5 = 5,
    TCPA_OPT_LOG = 7,
    TCPA_OPT_NUMBER11 = 11,
    TCPA_OPT_NUMBER12 = 12,
    TCPA_OPT_KEEP_BUSY_IN_SET = 13,
    TCPA_OPT_WAKE_WHEN_DONE = 14,
    TCPA_OPT_NUMBER19 = 19,
    TCPA_OPT_SKIP_PORT_CHECK = 20,
    TCPA_OPT_ALTERNATE_ADDRESS = 21,
    TCPA_OPT_LANGUAGE = 25,
    TCPA_OPT_FLAG26 = 26,
    TCPA_OPT_THREAD_FLAGS = 27,
    TCPA_OPT_BIND_ADDRESS = 29,
    TCPA_OPT_USE_ALTERNATE = 30,
    TCPA_OPT_FLAG45 = 45,
    TCPA_OPT_NUMBER46 = 46,
    TCPA_OPT_SSL_KERNEL = 49,
    TCPA_OPT_SSL_ON = 53,
    TCPA_OPT_NUMBER54 = 54,
};

// Options of TcpAGetOption (those not named answer as documented at TcpAGetOption). The statistics of the
// poll sets report their nearest equivalent in the epoll design: 12 (poll-set builds) counts arms of a
// descriptor in the epoll set (added or re-armed), 13 failed epoll calls, 14 readiness reports taken by
// handlers, 15 turns of the request callback, 16 entries held by a serving handler, 30 the table's
// high-water mark; 10 (poll-set limit) is 0. 22 counts new connections posted to the handlers and turns
// of the callback; 23 the messages waiting in the handlers' channel (new connections, stops). Options 13
// and 14 are stored and reported (get 8, 9): a held entry is never watched, and the re-arm at the end of
// a handler's turn is what makes it watched again.
enum : uint16_t {
    TCPA_GET_STATE = 1,
    TCPA_GET_TABLE_SIZE = 2,
    TCPA_GET_NUMBER5 = 3,
    TCPA_GET_TABLE = 4,
    TCPA_GET_POLL_LIMIT = 10,
    TCPA_GET_HANDLERS = 11,
    TCPA_GET_POLL_BUILDS = 12,
    TCPA_GET_OPEN = 17,
    TCPA_GET_ACCEPTED = 18,
    TCPA_GET_REFUSED = 21,
    TCPA_GET_POSTED = 22,
    TCPA_GET_QUEUED = 23,
    TCPA_GET_BUSY_HANDLERS = 25,
    TCPA_GET_HOST_NAME = 26,
    TCPA_GET_DOTTED = 27,
    TCPA_GET_PORT = 32,
    TCPA_GET_SSL_ON = 46,
};

// Starts the framework on `port` (replaces option 1) and `bindAddress` (null or empty: option 29, else all
// addresses). `acceptWait`: seconds of each wait of the listener; `dataTimeout`: seconds of each read and
// write on an accepted connection. 0x6013 when running; 0x6014 when the port is in use (unless option
// 20); the listening socket's bind code; the channel's, semaphores' or thread layer's codes; KTRMM_ERR_MEMORY.
RESULT TcpAStart(MM_VOID socketKernel, MM_VOID sslKernel, const char* bindAddress, uint32_t port,
                 int32_t acceptWait, int32_t dataTimeout, TCPA_CALLBACK callback);
// Stops every thread, closes every connection and frees everything; options are unset afterwards.
RESULT TcpAStop();
// Sets an option (values that are texts or handles are passed as their address). 0x6011 for an option
// that may only be set before the start, 0x6012 for an unknown option.
RESULT TcpASetOption(uint16_t option, uintptr_t value);
// Reads an option or statistic (texts as their address). Options 2, 3 and 11 answer at any time, the
// others only while running (0 otherwise). 0x6012 for an unknown option.
RESULT TcpAGetOption(uint16_t option, uintptr_t* value);
// Reads what the connection holds now onto *input without waiting for the peer (plain or through its SSL
// session), at most `most` bytes. 0 when it stopped because nothing more is there yet or at `most`;
// 0x890F when the peer closed (the bytes read before are kept); another socket-layer code on failure.
// When it read any, *arrived (when given) takes when the newest of them reached this host (microseconds
// since 1970): the system's receive time for the framework's connections, else the time of the read.
RESULT TcpAReadAvailable(SV_SOCKET* connection, std::string* input, size_t most, int64_t* arrived = nullptr);
// Has a handler serve the connection of `token` soon (a turn of the callback with nothing new to read),
// for output that another thread left for it: at once when it is watched, else right after the turn
// that holds it. Nothing for a closed connection. Never waits on the connection.
RESULT TcpAWakeConnection(uint64_t token);
// Writes output that another connection's turn left for the connection of `token`, from the calling
// handler thread and without a turn of its own, when no handler holds it: the connection is held for the
// call of `flush` (which writes what the socket takes without waiting, sets *more when some is left, and
// returns non-zero when the connection cannot take output any more) and watched again after it, for room
// to write too when *more. A failed flush ends the connection (TcpAEndConnection). A connection a handler
// holds, or one in its handshake, is woken instead (TcpAWakeConnection); a closed one is left alone. For a
// handler's turn, after its own reply: never waits on the connection.
using TCPA_FLUSH = RESULT (*)(void* context, MM_VOID connection, bool* more);
RESULT TcpAFlushConnection(uint64_t token, TCPA_FLUSH flush, void* context);
// Ends the connection of `token` from any thread, as when its peer hangs up: its socket is shut down, so
// the next turn of a handler on it (at once when it is watched, else right after the turn that holds it)
// finds the peer gone and the callback's closing call (closed = 1) follows. For a writer that found the
// connection unable to take more. Nothing for a closed connection. Never waits on the connection.
RESULT TcpAEndConnection(uint64_t token);
// Hands a connection parked by its callback (TCPA_REQUEST::park) back to the framework with the session to
// keep for it: it is watched again and served at once when output waits for it (TcpAWakeConnection) or
// input does. Called once per park, possibly before the turn that parked it has ended (then that turn
// watches it as usual). Nothing for a token that names no held connection.
RESULT TcpAResumeConnection(uint64_t token, void* session);
// Writes what the connection takes now, without waiting for the peer, into *written (plain or through its
// SSL session, which takes at least a record's bytes when it takes any). 0 also when the socket is full
// (*written may then be 0: the same bytes are offered again later, from the first not written); 0x890F
// when the peer is gone; another socket-layer code on failure.
RESULT TcpAWriteAvailable(SV_SOCKET* connection, const char* data, size_t length, size_t* written);
// Clears the session pointer of the entry that holds `connection`; nothing when none does. A handler that
// is serving the entry meanwhile on another thread does not store its session back over the clear.
RESULT TcpAClearConnectionContext(MM_VOID connection);
// Closes the entry that holds *connection unless a handler is busy on it, and then clears *connection.
// The request callback is not called.
RESULT TcpACloseConnection(MM_VOID* connection);
// The framework's built-in message texts, indexed by message number (empty where it has none), ended by
// null: a program that gives the framework its own language module (option 25) takes these into its table.
const char* const* TcpAMessageTexts();
// The block of TcpAMessageTexts that a hosting program may lay out elsewhere in its table.
inline constexpr uint16_t TCPA_MESSAGE_FIRST = 883;
inline constexpr uint16_t TCPA_MESSAGE_LAST = 946;
// The framework's messages (the block above, thread names included) stand `shift` numbers
// higher in the table of the program that hosts it; the other numbers stay. Kept across starts; set it
// before the start. Applies only to a language module given with option 25.
void TcpASetMessageShift(uint16_t shift);
