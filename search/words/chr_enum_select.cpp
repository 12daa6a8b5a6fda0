// MakeChrEnum: the character enumerator for a document format.
#include "search/words/chr_enum.h"

#include <new>

namespace {

constexpr std::uint32_t kFormatMask = 0x0FFFFFFF;
constexpr std::uint32_t kFormatHtml = 17;
constexpr std::uint32_t kFormatXml = 67;

}  // namespace

std::unique_ptr<IKSChrEnum> MakeChrEnum(std::uint32_t format, const KSChrEnumArgs& args)
{
    switch (format & kFormatMask) {
        // HTML and XML are read as plain text until their own enumerators are in this build.
        case kFormatHtml:
        case kFormatXml:
        default:
            return std::unique_ptr<IKSChrEnum>(new (std::nothrow) CKSASCIIChrEnum(args));
    }
}
