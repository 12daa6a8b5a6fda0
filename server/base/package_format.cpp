// The one rule for entry names of the client package, used by its writer and its reader.
#include "server/base/package_format.h"

#include <algorithm>

bool PackageEntryNameIsSafe(std::string_view name)
{
    if (name.empty() || name.size() > PACKAGE_MAX_NAME) return false;
    if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view step = name.substr(start, end - start);
        if (step.empty() || step == "..") return false;
        if (end == name.size()) return true;
        start = end + 1;
    }
}
