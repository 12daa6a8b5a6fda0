// CMessageView: the transcript of a conversation window, a rich-edit view to which the conversation
// appends each message's header (sender name, optional time, ": "), its text and the notices between
// messages, shown in the sender's own font or in the user's compose font. The view stays below 62000
// characters by cutting its oldest 10240. Beside it, the texts printed with a transcript and the
// conversion of RTF to plain text. Main thread; the free functions on any thread with a message queue.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "client/win32/imclient/date_time.h"
#include "client/win32/imclient/rich_edit_ctl.h"

namespace qpcl {

class CMessageHistory;
class CPtrList;

// Sender-name colours (0x00BBGGRR) by the caller's colour index 0-9.
inline constexpr COLORREF kSenderColors[10] = {0x946300, 0x297321, 0x2131A5, 0x764984, 0x425273,
                                               0x006BFF, 0x00C694, 0x00A5FF, 0x6BADDE, 0xB5CE39};
inline constexpr long kTranscriptLimit = 62000;
inline constexpr COLORREF kGreyText = 0x505050;

class CMessageView : public CRichEditCtl {
  public:
    CMessageView(qpcom::MessageMap* owner, DWORD mapId) : CRichEditCtl(owner, mapId) {}
    CMessageView() = default;
    ~CMessageView() override = default;

    // After the owner made the control: its OLE interface, link notifications only, automatic URL
    // detection, the control's default text limit.
    void Initialize();
    void SetFaceName(const std::wstring& face) { CRichEditCtl::SetFaceName(face); }

    // The owner's setting: the over-limit warning is not shown (the cut still happens).
    void SetWarningSuppressed(bool suppressed) { warningSuppressed_ = suppressed; }
    bool WarningSuppressed() const { return warningSuppressed_; }

    // A message's header: [string `prefixId`] name [" (" time ")"] ": ", in the sender's colour `colorIndex`.
    void AppendNotice(const CDateTime& time, const std::wstring& name, bool showTime, int colorIndex, UINT prefixId);
    // A message's text (zero-terminated RTF received from others: embedded objects are dropped first);
    // true when appended.
    bool AppendRtf(const char* rtf);
    // `text` and the line break in the user's compose font (grey with `grey`).
    void AppendInComposeFont(const std::wstring& text, bool grey);
    // String `id`, the names (UTF-16 texts) joined by ", ", the line break: red, user-interface face.
    void AppendNameList(UINT id, CPtrList& names);
    // At the selection (the caret is not moved): `text` and the line break, user-interface face, 10 points.
    void AppendLine(const std::wstring& text);
    // Bitmap 551 and the line break; false when the bitmap is missing.
    bool AppendMarker();
    // Cell `index` of the `cells`-cell strip `bitmapId` between a space and two spaces; false when no
    // picture could be made.
    bool AppendPictureCell(UINT bitmapId, int cells, int index);
    // The format for what is inserted next: the sender's colour (or the window-text colour when the
    // sender's font is not used), bold, the compose font's face and size.
    void BeginSenderName(int colorIndex);
    // Replaces the selection of `window` (null: this view) with the RTF; true when the control read some.
    bool StreamInRtf(const char* rtf, HWND window = nullptr);
    // Inserts (`show`) or removes the time after every sender name of `history`; false for an empty view.
    bool ShowMessageTimes(CMessageHistory& history, bool show);

  private:
    void ApplyComposeFontSize();
    bool InsertPicture(HBITMAP picture, DWORD userValue);

    bool warningInProgress_ = false;
    bool warningSuppressed_ = false;
};

// Product name, string 66 and the current date and time: the first header line of a printed conversation.
std::wstring BuildTranscriptTitle();
// String 106 and the display names of the participants' contacts (CConversationParticipant items)
// joined by ", "; a participant without a contact adds only its separator. The second header line.
std::wstring FormatParticipantList(CPtrList& participants);
// The plain text of zero-terminated RTF bytes without a trailing carriage return; nothing for no text
// or when no control can be made.
std::optional<std::wstring> RichTextToPlainText(const char* rtf);

}  // namespace qpcl
