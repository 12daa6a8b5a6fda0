// The fixed system paths of the product ("/opt/varden/quillpost/...", "/var/opt/varden/...",
// "/etc/opt/varden/...") are the defaults. The environment variable QP_ROOT, when set to a folder,
// relocates every one of them under that folder, so that a private instance or a test never touches the
// machine's real installation. Code asks for a fixed path through QpSystemPath and never builds its own.
#pragma once

#include <string>
#include <string_view>

// The path to use for the fixed path `fixedPath` (an absolute path): QP_ROOT + fixedPath when QP_ROOT is
// set and not empty, else fixedPath itself. Read on every call, so a test may change it. Any thread.
std::string QpSystemPath(std::string_view fixedPath);
