// Shared parts of libksift's fuzzers: the converter over the generated tables, loaded once, and a
// trap for broken invariants.
#pragma once

#include "search/convert/char_convert.h"
#include "search/tests/test_host.h"

#include <fstream>
#include <iterator>

namespace ksfuzz {

inline void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

inline KSCharConvert& Converter()
{
    static kstest::HostState host;
    static KSCharConvert* convert = [] {
        std::ifstream in(KSIFT_CHAR_TABLES_PATH, std::ios::binary);
        kstest::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto* c = new KSCharConvert(nullptr);
        c->InternalAddRef();
        kstest::MemoryStream* stream = kstest::MakeStream(host, bytes);
        Check(c->Init(0x30000, stream) == 0);
        stream->Release();
        return c;
    }();
    return *convert;
}

}  // namespace ksfuzz
