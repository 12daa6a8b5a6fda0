// MakeChrEnum: the character enumerator for a document format.
#include "search/words/chr_enum.h"

#include "search/text/html_chr_enum.h"
#include "search/text/xml_chr_enum.h"

#include <new>

namespace {

// The top four bits do not take part in the choice: 0x10000011 still selects HTML, because 0x11 is
// 17.
constexpr std::uint32_t kFormatMask = 0x0FFFFFFF;
constexpr std::uint32_t kFormatHtml = 17;
constexpr std::uint32_t kFormatXml = 67;

}  // namespace

// The constructors only store the arguments' parts or get none when memory runs out, so test the
// pointer before calling Init on it.
std::unique_ptr<IKSChrEnum> MakeChrEnum(std::uint32_t format, const KSChrEnumArgs& args)
{
    switch (format & kFormatMask) {
        case kFormatHtml:
            return std::unique_ptr<IKSChrEnum>(new (std::nothrow) CKSHTMLChrEnum(args));
        case kFormatXml:
            return std::unique_ptr<IKSChrEnum>(new (std::nothrow) CKSXMLChrEnum(args));
        default:
            return std::unique_ptr<IKSChrEnum>(new (std::nothrow) CKSASCIIChrEnum(args));
    }
}
