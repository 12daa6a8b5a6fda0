// What the messaging engine tells both agents alike through their engine callback: the directory pool's
// counters, the failover address and its status bits, a bad scope context and diagnostics; and the run
// time stamps the consoles read.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

// An agent's record fields that the directory codes change.
struct ShellDirectoryStatus {
    std::mutex& lock;                           // guards `address`
    std::span<char> address;                    // the failover address (65 bytes)
    std::atomic<uint32_t>& flags;               // bit value 1 failover in use, 2 primary connection failed
    std::span<std::atomic<uint16_t>, 8> pool;   // the pool's eight counter words
};

// Handles the engine codes 1, 21, 23-26 and 1000 (logging with the agent's numbers for a bad scope
// context and a failed primary connection); false for any other code. Safe from the engine's threads.
bool ShellEngineStatus(const ShellDirectoryStatus& status, uint16_t code, const void* data, uint16_t scopeMessage,
                       uint16_t primaryFailedMessage);

// Stamps the current time in seconds and, on the first call, the start time too.
void ShellTimerTick(std::atomic<uint32_t>& startTime, std::atomic<uint32_t>& currentTime);
