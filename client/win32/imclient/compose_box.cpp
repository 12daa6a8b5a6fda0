// CComposeBox.
#include "client/win32/imclient/compose_box.h"

#include <climits>
#include <string>

#include "client/win32/imclient/emoticon_codes.h"

namespace qpcl {
namespace {

constexpr LPARAM kComposeEvents = ENM_LINK | ENM_SELCHANGE | ENM_MOUSEEVENTS | ENM_KEYEVENTS;
constexpr WPARAM kComposeLimit = 1024;
constexpr WPARAM kRtfOut = SF_RTF | SF_UNICODE;

bool StreamOut(HWND window, WPARAM flags, StreamBuffer& buffer)
{
    buffer.Reset();
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&buffer), 0, &StreamOutToBuffer};
    SendMessageW(window, EM_STREAMOUT, flags, reinterpret_cast<LPARAM>(&stream));
    return stream.dwError == 0;
}

void Select(HWND window, long first, long last)
{
    CHARRANGE range{first, last};
    SendMessageW(window, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

long TextLength(HWND window)
{
    GETTEXTLENGTHEX request{GTL_NUMCHARS, 1200};
    return static_cast<long>(SendMessageW(window, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&request), 0));
}

size_t CountPictureGroups(const std::string& rtf)
{
    size_t count = 0;
    for (size_t at = rtf.find("{\\pict"); at != std::string::npos; at = rtf.find("{\\pict", at + 1))
        ++count;
    return count;
}

// Sets the insertion format of `window` to what unmarked RTF text means: no effects, automatic colours,
// no offset. Face and size are always written by the control, so they need no reset.
void SetInsertionPlain(HWND window)
{
    CHARFORMAT2W format = EmptyCharFormat(CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED |
                                          CFM_LINK | CFM_HIDDEN | CFM_SUBSCRIPT | CFM_COLOR | CFM_BACKCOLOR |
                                          CFM_OFFSET);
    format.dwEffects = CFE_AUTOCOLOR | CFE_AUTOBACKCOLOR;
    SendMessageW(window, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

// The short code of emoticon `value` (" :)", blank included); empty for a value that is no emoticon.
std::wstring ShortCodeText(long value)
{
    std::wstring code;
    if (value < 0 || value >= kEmoticonCount) return code;
    for (const char* c = EmoticonCodesOf(static_cast<int>(value)).shortCode; *c != '\0'; ++c)
        code += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return code;
}

// Reading ranges selects them; the user's selection comes back afterwards, and the owner hears of none
// of it (the event mask is off meanwhile).
class SelectionKeeper {
  public:
    explicit SelectionKeeper(HWND window) : window_(window)
    {
        SendMessageW(window_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range_));
        mask_ = SendMessageW(window_, EM_SETEVENTMASK, 0, 0);
    }
    SelectionKeeper(const SelectionKeeper&) = delete;
    SelectionKeeper& operator=(const SelectionKeeper&) = delete;
    ~SelectionKeeper()
    {
        SendMessageW(window_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range_));
        SendMessageW(window_, EM_SETEVENTMASK, 0, mask_);
    }

  private:
    HWND window_;
    CHARRANGE range_{};
    LRESULT mask_ = 0;
};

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

std::map<long, long> CComposeBox::ObjectsByPosition() const
{
    // The control puts one character in the text for an object (U+FFFC, or a blank in some versions), so
    // objects are found by their positions rather than by that character.
    std::map<long, long> objects;
    const long count = GetObjectCount();
    for (long i = 0; i < count; ++i) {
        REOBJECT object{};
        object.cbStruct = sizeof object;
        if (SUCCEEDED(OleInterface()->GetObject(i, &object, REO_GETOBJ_NO_INTERFACES)))
            objects[object.cp] = static_cast<long>(object.dwUser);
    }
    return objects;
}

std::optional<std::wstring> CComposeBox::GetTextWithEmoticonCodes() const
{
    if (GetObjectCount() < 0) return std::nullopt;
    const std::map<long, long> objects = ObjectsByPosition();
    const std::wstring text = GetText();
    std::wstring out;
    out.reserve(text.size() + 4 * objects.size());
    for (size_t k = 0; k < text.size(); ++k) {
        const auto object = objects.find(static_cast<long>(k));
        if (object == objects.end()) {
            out += text[k];
            continue;
        }
        out += ShortCodeText(object->second);  // empty for pictures that carry no emoticon number
    }
    return out;
}

bool CComposeBox::GetRtf(StreamBuffer& buffer) const
{
    if (!StreamOut(Handle(), kRtfOut, buffer)) return false;
    const long count = GetObjectCount();
    // Every object written as a picture group: the picker turns the emoticons back into codes.
    if (count <= 0 || CountPictureGroups(buffer.Text()) >= static_cast<size_t>(count)) return true;
    return GetRtfWithEmoticonCodes(buffer);
}

bool CComposeBox::GetRtfWithEmoticonCodes(StreamBuffer& buffer) const
{
    buffer.Reset();
    // The stretches are read back into one hidden control and written out from there as one document:
    // each stretch comes with its own font and colour tables, which only a reader can merge.
    qprich::HiddenRichEdit joined;
    if (!joined.Get()) return false;
    SendMessageW(joined.Get(), EM_EXLIMITTEXT, 0, LONG_MAX);
    const std::map<long, long> objects = ObjectsByPosition();
    SelectionKeeper keeper(Handle());
    StreamBuffer piece;
    const auto appendStretch = [&](long first, long last) {
        if (first >= last) return true;
        Select(Handle(), first, last);
        if (!StreamOut(Handle(), kRtfOut | SFF_SELECTION, piece)) return false;
        const long end = TextLength(joined.Get());
        Select(joined.Get(), end, end);
        // A stretch is read as the document it is: its unmarked text is plain, whatever came before it.
        SetInsertionPlain(joined.Get());
        qprich::StreamInRtfBytes(joined.Get(), piece.data ? piece.data : "", SF_RTF | SFF_SELECTION);
        return true;
    };
    long next = 0;
    for (const auto& [position, value] : objects) {
        if (!appendStretch(next, position)) return false;
        next = position + 1;
        const std::wstring code = ShortCodeText(value);
        if (code.empty()) continue;  // pictures that are no emoticon are dropped
        // The code takes the format the picture stands in, as a code put in place of its picture group would.
        CHARFORMAT2W format{};
        format.cbSize = sizeof format;
        Select(Handle(), position, position + 1);
        Send(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        const long end = TextLength(joined.Get());
        Select(joined.Get(), end, end);
        SendMessageW(joined.Get(), EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        SendMessageW(joined.Get(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(code.c_str()));
    }
    if (!appendStretch(next, GetTextLength())) return false;
    if (StreamOut(joined.Get(), kRtfOut, buffer)) return true;
    buffer.Reset();
    return false;
}

}  // namespace qpcl
