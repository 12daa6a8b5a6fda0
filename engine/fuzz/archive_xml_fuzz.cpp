// The decoders of the archive's answers on arbitrary text: nothing they are fed crashes them or leaks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/archive/archive_xml.h"
#include "server/base/field_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = MemoryInit() == 0;
    (void)started;
    const std::string text(reinterpret_cast<const char*>(data), size);  // up to the first zero byte
    FIELD* fields = nullptr;
    (void)QPArcDecodeResults(text.c_str(), &fields);
    (void)QPArcDecodeSession(text.c_str(), &fields);
    FreeFields(&fields);
    N_FIELD* participants = nullptr;
    (void)QPArcReadParticipants(text.c_str(), &participants);
    N_FreeFields(&participants);
    char buffer[40];
    uint32_t length = sizeof buffer;
    (void)QPArcGetXmlAttribute(text.c_str(), "<conv>", "cid", buffer, sizeof buffer, &length);
    length = sizeof buffer;
    (void)QPArcGetXmlText(text.c_str(), "<iteminfo>", buffer, &length);
    return 0;
}
