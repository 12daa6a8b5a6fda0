// The engine's reader of agent connections on arbitrary bytes, fed in two pieces: every frame it gives is
// a well-formed field array or event, and nothing it is fed crashes it or leaks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/transport/reply_reader.h"
#include "engine/transport/wire_fields.h"
#include "server/base/field_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = MemoryInit() == 0;
    (void)started;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    qpenv::ReplyReader reader;
    for (std::string_view part : {bytes.substr(0, cut), bytes.substr(cut)}) {
        reader.Feed(part);
        for (;;) {
            qpenv::ReplyReader::Item item = reader.Next();
            if (item.kind == qpenv::ReplyReader::Kind::NeedMore) break;
            if (item.kind == qpenv::ReplyReader::Kind::Error) return 0;
            if (item.kind == qpenv::ReplyReader::Kind::Reply) {
                (void)qpenv::WireFieldsOf(item.reply);
                FreeFields(&item.reply);
            }
        }
    }
    return 0;
}
