// The caller's source file and line, taken automatically as a default argument:
//     void* KtrmmLock(MM_VOID h, SourcePlace at = SourcePlace::Current());
// Works with every compiler the project uses (std::source_location needs a newer clang than the
// fuzzing builds have).
#pragma once

struct SourcePlace {
    const char* file;
    int line;

    static constexpr SourcePlace Current(const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return {file, line};
    }
};
