// The native build has no memory-test mode of its own: the sanitizers watch its memory.
#include "engine/session/engine_memory.h"

namespace qpenv {

RESULT StartEngineMemory()
{
    return 0;
}

void StopEngineMemory() {}

}  // namespace qpenv
