// Words for results whose code alone does not tell a user what happened or what to change: the engine
// notes them where it knows more (a refused agent certificate: which settings file and entry decide the
// trust), per thread, so that an application asks right after the call that failed on the same thread.
#pragma once

#include <cstdint>
#include <string>

namespace qpenv {

// Keeps `text` as this thread's words for `code`, in place of any earlier ones. Any thread.
void NoteResultDetail(uint32_t code, std::string text);
// This thread's words for `code`: those noted for it last when `code` is the code they were noted for,
// else the engine's standing words for it; empty when it has none. Any thread.
std::string ResultDetail(uint32_t code);

}  // namespace qpenv
