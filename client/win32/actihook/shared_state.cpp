// The shared data section of QPCH32 and the per-process hook handles.
#include "client/win32/actihook/shared_state.h"

namespace qpch {

namespace {
// One copy for all processes (the section is marked shared); zero when the first process maps it.
__attribute__((section(".SHARDAT"), shared)) SharedState g_shared = {};
ProcessHooks g_hooks;
}  // namespace

SharedState& Shared()
{
    return g_shared;
}

ProcessHooks& Hooks()
{
    return g_hooks;
}

}  // namespace qpch
