// The archive view: its refusal past the limit, the highlighting, and the participants line.
#include "client/win32/imclient/archive_view.h"

#include <richedit.h>

#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/archive_rules.h"
#include "client/win32/imclient/rich_text_rules.h"
#include "client/win32/imclient/text_codepage.h"

namespace qpcl {

// Shows an archived conversation in a rich edit control and marks the searched text in it.
// AppendRtf answers false once the limit is passed, so its caller can tell that a message was not
// added. HighlightText searches what the control holds, so it belongs after the messages. The
// participant helpers read from the summary alone and need no view.
void CArchiveView::ResetTextLimit()
{
    GetOleInterface();
    Send(EM_LIMITTEXT, 0, 0);
}

bool CArchiveView::AppendRtf(const char* rtf)
{
    // Tested before the append: at 61990 characters a message of 500 still goes in whole, and the
    // next one is refused.
    if (GetTextLength() > kTranscriptLimit) {
        ShowMessageByIdEx(IDS_ARCHIVE_VIEW_FULL, MB_ICONINFORMATION);
        return false;
    }
    // The archive may keep a message as plain text, which the control would not read as RTF.
    if (rtf != nullptr && !IsRtfText(rtf)) {
        AppendInComposeFont(CodePageToWide(rtf, CP_ACP), false);
        return true;
    }
    return CMessageView::AppendRtf(rtf);
}

int CArchiveView::HighlightText(const std::wstring& text)
{
    if (text.empty()) return 0;
    long first = -1;
    int marked = 0;
    for (long p = 0;;) {
        FINDTEXTEXW find{};
        // Searches from p to the end of the text, and p moves past each match. In "aaaa" the text
        // "aa" is therefore marked twice, at 0 and 2, not at 1.
        find.chrg = {p, -1};
        find.lpstrText = text.c_str();
        if (Send(EM_FINDTEXTEXW, FR_DOWN, reinterpret_cast<LPARAM>(&find)) < 0) break;
        // An empty match would never move on.
        if (find.chrgText.cpMax <= find.chrgText.cpMin) break;
        Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&find.chrgText));
        HighlightSelection();
        ++marked;
        if (first < 0) first = find.chrgText.cpMin;
        p = find.chrgText.cpMax;
    }
    if (first >= 0) {
        CHARRANGE caret{first, first};
        Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
        Send(EM_SCROLLCARET, 0, 0);
    }
    return marked;
}

std::vector<std::wstring> SessionParticipantIds(IQPArcSessionSummary* summary)
{
    std::vector<std::wstring> ids;
    const long count = wrap::GetParticipantCount(summary);
    for (long i = 0; i < count; ++i) ids.emplace_back(wrap::GetParticipantID(summary, i).Text());
    return ids;
}

std::wstring FormatSessionParticipants(IQPArcSessionSummary* summary)
{
    return LoadResString(IDS_PARTICIPANTS) + JoinTexts(SessionParticipantIds(summary), L", ");
}

}  // namespace qpcl
