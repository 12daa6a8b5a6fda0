// Text cipher throughput: raw ECB blocks on a keyed session (the conversation files), and the text
// routines, whose every call keys a fresh session (credentials and settings), for short and long texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"

namespace {

// The conversation files' key number.
constexpr TextCipherKey kConversationKey = 2;

void BM_EncryptBlocks(benchmark::State& state)
{
    BlowFishSessionGuard session;
    // Keyed once, outside the loop, so the rate is that of the block work alone; BM_KeySchedule
    // measures the keying.
    SelectSessionKey(session, kConversationKey);
    // The sizes given by Arg must be multiples of Blowfish's 8-byte block: 64 bytes are 8 blocks,
    // 65536 are 8192.
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x41);
    for (auto _ : state) {
        // Works in place, so each round enciphers the previous round's output. The cipher does the
        // same work for any data, so the times stay comparable.
        BlowFishEncryptBlock(session.get(), buffer.data(), static_cast<uint32_t>(buffer.size()));
        // Makes the compiler treat the buffer as read, so that it cannot drop the writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncryptBlocks)->Arg(64)->Arg(4096)->Arg(65536);

void BM_DecryptBlocks(benchmark::State& state)
{
    BlowFishSessionGuard session;
    SelectSessionKey(session, kConversationKey);
    // These bytes were never enciphered, which does not matter here: every 8-byte block deciphers
    // to some block, at the same cost.
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x41);
    for (auto _ : state) {
        BlowFishDecryptBlock(session.get(), buffer.data(), static_cast<uint32_t>(buffer.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecryptBlocks)->Arg(64)->Arg(4096)->Arg(65536);

void BM_KeySchedule(benchmark::State& state)
{
    BlowFishSessionGuard session;
    SelectSessionKey(session, kConversationKey);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Sets the same key again on one session, so only the key schedule is timed and not the making
    // of a session.
    for (auto _ : state)
        benchmark::DoNotOptimize(BlowFishSetKey(session.get(), key, sizeof(key)));
}
BENCHMARK(BM_KeySchedule);

void BM_EncryptEncodeAttribute(benchmark::State& state)
{
    const std::string text(static_cast<size_t>(state.range(0)), 'p');
    for (auto _ : state) {
        char* encoded = nullptr;
        EncryptEncodeAttribute(1, text.c_str(), &encoded);
        benchmark::DoNotOptimize(encoded);
        // Each call hands back a new buffer, so it is freed in every round and the freeing is part
        // of the measured time.
        MemFree_t(&encoded);
    }
    // Counts the bytes of the plain text, not those of the encoded result, so the rates of both
    // text benchmarks can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncryptEncodeAttribute)->Arg(16)->Arg(256)->Arg(4096);

void BM_DecodeDecryptAttribute(benchmark::State& state)
{
    const std::string text(static_cast<size_t>(state.range(0)), 'p');
    char* encoded = nullptr;
    // Done once before the loop to make the input. The key number must be the same as in the
    // decoding call below.
    EncryptEncodeAttribute(1, text.c_str(), &encoded);
    for (auto _ : state) {
        char* plain = nullptr;
        DecodeDecryptAttribute(1, encoded, &plain);
        benchmark::DoNotOptimize(plain);
        MemFree_t(&plain);
    }
    MemFree_t(&encoded);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeDecryptAttribute)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace
