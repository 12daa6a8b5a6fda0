// libFuzzer target for the conversation XML reader: the input, terminated, is read as a conversation
// record. Traps (as a crash) on a result the reader does not promise; AddressSanitizer catches any read
// outside the text and LeakSanitizer any field left behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/conversation/conversation_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);  // c_str() ends it
    FIELD* out = nullptr;
    const RESULT rc = ReadConversationXml(text.c_str(), &out);
    if (rc != QP_OK && rc != XML_END && rc != XML_BAD_CLOSING_TAG && rc != FLD_ERR_TOO_MANY_FIELDS) __builtin_trap();
    FreeFields(&out);
    return 0;
}
