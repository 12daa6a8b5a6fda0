// Hostile conversation records through the session summary and the XML tag routines: no crash, no read
// beyond the record, an extract never longer than its limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/aa/archive/session_summary.h"
#include "server/aa/archive/xml_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string record(reinterpret_cast<const char*>(data), size);
    if (ArcMessageExtract(record).size() > ARC_EXTRACT_MAX) std::abort();
    std::string summary;
    ArcBuildSummary("[sid]", "[aid]", record, static_cast<uint32_t>(size), "/store/1.maf", &summary);
    const std::string text(record.c_str());  // the C routines read up to the first NUL
    const char* value = nullptr;
    uint32_t length = 0;
    XmlGetAttribute(text.c_str(), "conv", "sid", &value, &length);
    char buffer[300];
    length = sizeof buffer;
    XmlGetElementText(text.c_str(), "txt", buffer, &length);
    length = sizeof buffer;
    XmlCopyElement(text.c_str(), "part", buffer, &length);
    XmlHitItemInfoLength(text.c_str(), 1, &length);
    XmlHitItemInfo(text.c_str(), 1, buffer, sizeof buffer);
    return 0;
}
