// The text conversions the engine exports under their own names.
#include "engine/text/qp_text.h"

size_t QPExportUnicodeToUTF8(const uint16_t* text, char* out)
{
    return UnicodeToUTF8(text, out);
}

size_t QPExportUTF8ToUnicode(const char* text, uint16_t* out)
{
    return UTF8ToUnicode(text, out);
}
