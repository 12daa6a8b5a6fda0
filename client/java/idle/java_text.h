// Copies texts from Java into the library's fixed buffers without overrunning them.
#pragma once

#include <jni.h>

#include <cstddef>

namespace idle {

// Copies the (modified) UTF-8 `text` into `buffer` of `size` bytes (size > 0), NUL-terminated. A text
// that does not fit is cut after its last whole character that does.
void CopyBounded(const char* text, char* buffer, std::size_t size);

// Copies a Java string as above. Returns false, leaving `buffer` as it was, when the string is null or its
// characters cannot be had.
bool CopyJavaText(JNIEnv* env, jstring text, char* buffer, std::size_t size);

}  // namespace idle
