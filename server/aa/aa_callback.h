// The messaging engine's application callback of the archive agent: the directory pool's counters, the
// failover address and diagnostics. The archive agent runs no user or conference service, so the
// engine's session codes change nothing here.
#pragma once

#include <cstdint>

// Always 0.
uint32_t AppCallback(uintptr_t context, uint16_t code, void* data);
