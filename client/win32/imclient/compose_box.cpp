// CComposeBox.
#include "client/win32/imclient/compose_box.h"

#include <map>

#include "client/win32/imclient/emoticon_codes.h"

namespace qpcl {
namespace {

constexpr LPARAM kComposeEvents = ENM_LINK | ENM_SELCHANGE | ENM_MOUSEEVENTS | ENM_KEYEVENTS;
constexpr WPARAM kComposeLimit = 1024;

}  // namespace

void CComposeBox::Initialize()
{
    GetOleInterface();
    Send(EM_SETEVENTMASK, 0, kComposeEvents);
    Send(EM_LIMITTEXT, kComposeLimit, 0);
    Send(EM_AUTOURLDETECT, TRUE, 0);
    Send(EM_SETEDITSTYLE, SES_BIDI, 0);
}

void CComposeBox::SetTextColor(COLORREF color) { CRichEditCtl::SetTextColor(color, SCF_SELECTION); }

void CComposeBox::InsertLineBreak()
{
    bool bold = false, italic = false, underline = false;
    std::wstring face;
    long twips = 0;
    BYTE pitchAndFamily = 0, charSet = 0;
    GetCharFormat(&bold, &italic, &underline, &face, &twips, &pitchAndFamily, &charSet);
    const COLORREF color = GetTextColor();
    ReplaceSel(L"\r\n", true);
    // One format for the caret, exact to the twip, and for the caret only (never the word beside it).
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_FACE | CFM_SIZE | CFM_CHARSET | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR;
    format.dwEffects = (bold ? CFE_BOLD : 0) | (italic ? CFE_ITALIC : 0) | (underline ? CFE_UNDERLINE : 0);
    format.yHeight = twips;
    format.crTextColor = color;
    format.bCharSet = charSet;
    format.bPitchAndFamily = pitchAndFamily;
    lstrcpynW(format.szFaceName, face.c_str(), LF_FACESIZE);
    Send(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

long CComposeBox::GetObjectCount() const
{
    IRichEditOle* ole = OleInterface();
    return ole != nullptr ? ole->GetObjectCount() : -1;
}

std::optional<std::wstring> CComposeBox::GetTextWithEmoticonCodes() const
{
    const long count = GetObjectCount();
    if (count < 0) return std::nullopt;
    // Each object's place in the text and its user value. The control puts one character in the text for
    // an object (U+FFFC, or a blank in some versions), so objects are found by their positions rather than
    // by that character.
    std::map<long, long> objects;
    for (long i = 0; i < count; ++i) {
        REOBJECT object{};
        object.cbStruct = sizeof object;
        if (SUCCEEDED(OleInterface()->GetObject(i, &object, REO_GETOBJ_NO_INTERFACES)))
            objects[object.cp] = static_cast<long>(object.dwUser);
    }
    const std::wstring text = GetText();
    std::wstring out;
    out.reserve(text.size() + 4 * objects.size());
    for (size_t k = 0; k < text.size(); ++k) {
        const auto object = objects.find(static_cast<long>(k));
        if (object == objects.end()) {
            out += text[k];
            continue;
        }
        // Pictures that carry no emoticon number are dropped.
        const long value = object->second;
        if (value < 0 || value >= kEmoticonCount) continue;
        for (const char* code = EmoticonCodesOf(static_cast<int>(value)).shortCode; *code != '\0'; ++code)
            out += static_cast<wchar_t>(static_cast<unsigned char>(*code));
    }
    return out;
}

bool CComposeBox::GetRtf(StreamBuffer& buffer) const
{
    buffer.Reset();
    EDITSTREAM stream{};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&buffer);
    stream.pfnCallback = StreamOutToBuffer;
    Send(EM_STREAMOUT, SF_RTF | SF_UNICODE, reinterpret_cast<LPARAM>(&stream));
    return stream.dwError == 0;
}

}  // namespace qpcl
