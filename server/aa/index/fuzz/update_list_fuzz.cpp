// The update list reader over arbitrary bytes: every record is read or passed over, nothing is read twice
// for ever, and nothing crashes.
#include <cstdint>
#include <vector>

#include "server/aa/index/host_stream.h"
#include "server/aa/index/update_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    auto* stream = new CKSIStrmBuff(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    auto* jobs = new KSIdxJobs();
    jobs->Attach(stream);
    stream->Release();
    jobs->Rewind();
    // Every call consumes at least one byte, so the records end within `size` calls.
    for (size_t calls = 0; calls <= size + 1; ++calls) {
        UpdateRecord record;
        const IndexLayerStatus rc = jobs->ReadRecord(&record);
        if (rc == 1) break;
        if (rc == 0 && record.kind != updlist::kAdd && record.kind != updlist::kRemove) __builtin_trap();
        if (calls == size + 1) __builtin_trap();
    }
    jobs->Release();
    return 0;
}
