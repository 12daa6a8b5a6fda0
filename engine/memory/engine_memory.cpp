// The library's engine start and stop run the memory manager in the mode its options ask for.
#include "engine/memory/qp_memory.h"
#include "engine/session/engine_memory.h"

namespace qpenv {

RESULT StartEngineMemory()
{
    return KtrmmTestInit();
}

void StopEngineMemory()
{
    KtrmmTestCleanup(__FILE__, __LINE__);
}

}  // namespace qpenv
