// Test helper: writes small compound files (version 3, 512-byte sectors, streams under 4096 bytes
// in the mini stream) from a list of storages and streams, for the reader's and the compound-word
// stream's tests.
#pragma once

#include "search/tests/test_host.h"

#include <string>
#include <vector>

namespace kstest {

struct CompoundNode {
    std::u16string name;
    bool storage = false;
    int parent = 0;  // index of the parent node + 1; 0 = the root storage
    Bytes data;      // a stream's bytes
};

// The file's bytes. Children are listed by the format's order (shorter names first, then by the
// upper-cased name), which is the order a reader enumerates them in.
Bytes BuildCompoundFile(const std::vector<CompoundNode>& nodes);

}  // namespace kstest
