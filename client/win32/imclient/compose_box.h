// CComposeBox: the rich-edit control a conversation window types its messages in, with the operations
// beyond CRichEditCtl's that the window needs: its set-up (events, 1024-character limit, links), the
// line break that keeps the format, the plain text with emoticon pictures as their codes, and the RTF of
// the whole content. Main thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "client/win32/imclient/rich_edit_ctl.h"

namespace qpcl {

class CComposeBox : public CRichEditCtl {
  public:
    // The control's messages go to `owner`'s map `mapId`.
    CComposeBox(qpcom::MessageMap* owner, DWORD mapId) : CRichEditCtl(owner, mapId) {}
    CComposeBox() = default;

    // Takes the control's OLE interface and sets the event mask (links, selection, mouse and keys), the
    // text limit of 1024 characters, automatic link detection and the bidirectional edit style.
    void Initialize();
    // The colour of the selection, or without one of the word at the caret.
    void SetTextColor(COLORREF color);
    // Replaces the selection by a line break (undoable) that keeps the face, size, bold, italic, underline
    // and colour at the caret.
    void InsertLineBreak();
    // The number of embedded objects, or -1 without the OLE interface.
    long GetObjectCount() const;
    // The plain text with every emoticon picture as its short code (" :)", blank included); pictures that
    // are no emoticon are dropped. Nothing when the object count is negative.
    std::optional<std::wstring> GetTextWithEmoticonCodes() const;
    // The content as RTF (SF_RTF | SF_UNICODE) in `buffer`; true when the stream ended without error.
    // When the control's writer leaves an embedded picture out (a writer may write pictures only for
    // objects offering a metafile, and stop at the first it skips), the RTF is built instead from the
    // stretches between the objects, each emoticon picture as its short code in the object's format and
    // other pictures dropped: the whole text arrives either way. The selection is kept. False (and
    // `buffer` empty) when a stream failed or no hidden control could be made for the join.
    bool GetRtf(StreamBuffer& buffer) const;

  private:
    // Each embedded object's position in the text and its user value.
    std::map<long, long> ObjectsByPosition() const;
    // The join above, into `buffer`.
    bool GetRtfWithEmoticonCodes(StreamBuffer& buffer) const;
};

}  // namespace qpcl
