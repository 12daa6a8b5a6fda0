// Relocation of the fixed system paths under QP_ROOT.
#include "server/base/system_paths.h"

#include <cstdlib>

std::string QpSystemPath(std::string_view fixedPath)
{
    const char* root = std::getenv("QP_ROOT");
    if (!root || !*root) return std::string(fixedPath);
    std::string path(root);
    // Trailing slashes go so that the join has just one: root "/tmp/t//" and "/etc/opt" give
    // "/tmp/t/etc/opt"; root "/" becomes empty, leaving "/etc/opt".
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (!fixedPath.empty() && fixedPath.front() != '/') path += '/';
    path += fixedPath;
    return path;
}
