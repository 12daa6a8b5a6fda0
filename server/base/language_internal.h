// Internals shared by the language module's source files; not for other modules.
#pragma once

namespace zdplang {

// The catalogue's translation of an English message text (default domain, messages category), or the
// text itself when there is none, when the text is empty, or in the Windows flavour. Any thread.
const char* CatalogueLookup(const char* english);

}  // namespace zdplang
