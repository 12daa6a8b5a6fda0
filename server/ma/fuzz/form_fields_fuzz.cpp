// Fuzzes the request body reader: the bytes as one body line read into a field array (nested counts,
// types, lengths and URL coding as a peer may send them), the transaction ID taken out, and the result
// written back as reply records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/agent/wire/wire_format.h"
#include "server/base/field_allocator.h"
#include "server/engine/engine_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        MemoryInit();
        return true;
    }();
    (void)ready;
    const std::string body(reinterpret_cast<const char*>(data), size);
    SmplForm form("?" + body);
    engine_fields::FieldArray fields;
    size_t index = 1;
    SmplReadFormFields(form, -1, &index, fields.out());
    char transaction[32];
    SmplGetTransactionId(fields.out(), transaction, sizeof transaction);
    std::string reply;
    WriteReplyRecords(fields.get(), &reply);
    SmplNormalizePath(body);
    SmplContentType(body);
    return 0;
}
