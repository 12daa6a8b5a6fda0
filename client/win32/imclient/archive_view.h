// CArchiveView: the archive search window's view of one archived conversation. A CMessageView that
// refuses a message once it holds more than 62000 characters (instead of cutting its oldest text) and
// that marks every occurrence of the searched text. Beside it, the participants line of an archived
// session. Main thread.
#pragma once

#include <string>
#include <vector>

#include "client/win32/imclient/message_view.h"
#include "client/win32/IMSession/session_types.h"

namespace qpcl {

class CArchiveView : public CMessageView {
  public:
    using CMessageView::CMessageView;
    ~CArchiveView() override = default;

    // After the owner made the control: its OLE interface and the control's default text limit (no link
    // notifications, no URL detection).
    void ResetTextLimit();
    // A message's text (zero-terminated RTF, embedded objects dropped). With more than 62000 characters
    // already shown: string 909 (information icon) and false; nothing appended, nothing cut.
    bool AppendRtf(const char* rtf);
    // Marks every occurrence of `text` (not case-sensitive) in the highlight colours and puts the caret,
    // scrolled into view, at the first one; without an occurrence nothing changes. The number marked.
    int HighlightText(const std::wstring& text);
};

// The participants' display forms of `summary` in order; a failed call gives fewer or empty entries.
std::vector<std::wstring> SessionParticipantIds(IQPArcSessionSummary* summary);
// String 106 followed by the participants joined by ", ".
std::wstring FormatSessionParticipants(IQPArcSessionSummary* summary);

}  // namespace qpcl
