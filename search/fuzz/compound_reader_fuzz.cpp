// libFuzzer target for the compound-file reader: opens the bytes as a compound file and walks every
// storage (to a bounded depth) and stream, reading each stream whole. Hostile bytes must give a failure,
// never a read outside the file, a loop or a leak.
#include "search/base/com_ptr.h"
#include "search/compound/storage_on_stream.h"
#include "search/tests/test_host.h"

#include <vector>

namespace {

void Walk(IStorage* storage, int depth, int* budget)
{
    ksift::ComPtr<IEnumSTATSTG> elements;
    if (depth > 20 || storage->EnumElements(0, nullptr, 0, elements.Put()) != KS_OK || !elements) return;
    STATSTG element{};
    ULONG fetched = 0;
    while (--*budget > 0 && elements->Next(1, &element, &fetched) == KS_OK && fetched == 1) {
        if (element.type == STGTY_STREAM) {
            ksift::ComPtr<IStream> stream;
            if (storage->OpenStream(element.pwcsName, nullptr, 0x10, 0, stream.Put()) == KS_OK && stream) {
                std::vector<unsigned char> buffer(4096);
                ULONG read = 0;
                for (int blocks = 0; blocks < 256 && stream->Read(buffer.data(), 4096, &read) == KS_OK && read > 0;
                     ++blocks) {
                }
            }
        } else if (element.type == STGTY_STORAGE) {
            ksift::ComPtr<IStorage> inner;
            if (storage->OpenStorage(element.pwcsName, nullptr, 0x10, nullptr, 0, inner.Put()) == KS_OK && inner)
                Walk(inner.Get(), depth + 1, budget);
        }
        CoTaskMemFree(element.pwcsName);
        element = STATSTG{};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x40000) return 0;
    kstest::HostState host;
    kstest::MemoryStream* stream = kstest::MakeStream(host, kstest::Bytes(data, data + size));
    IStorage* root = nullptr;
    if (CreateIStorageOnIStream(stream, &root) == KS_OK && root) {
        int budget = 4096;
        Walk(root, 0, &budget);
        root->Release();
    }
    stream->Release();
    return 0;
}
