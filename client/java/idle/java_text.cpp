#include "client/java/idle/java_text.h"

#include <cstring>

namespace idle {

void CopyBounded(const char* text, char* buffer, std::size_t size)
{
    std::size_t length = std::strlen(text);
    if (length >= size) {
        length = size - 1;
        // text[length] is the first byte left out; a continuation byte there means the character before
        // it would be cut in two, so leave that one out too.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

bool CopyJavaText(JNIEnv* env, jstring text, char* buffer, std::size_t size)
{
    if (!text) return false;
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (!chars) {
        env->ExceptionClear();
        return false;
    }
    CopyBounded(chars, buffer, size);
    env->ReleaseStringUTFChars(text, chars);
    return true;
}

}  // namespace idle
