// CMessageHistory: adding records and building the conversation's text.
#include "client/win32/imclient/message_history.h"

#include "client/win32/imclient/display_length.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {
namespace {

// Date and time in the user's locale: "?" when invalid, nothing when empty.
std::wstring DateTimeText(const CDateTime& time)
{
    return time.Format(0, LOCALE_USER_DEFAULT).value_or(std::wstring());
}

}  // namespace

// CMessageView::ShowMessageTimes steps over a message's body by this length, so it must agree with
// what the transcript control counts.
int CConversationMessage::GetDisplayLength() const { return DisplayLengthOf(text_ ? text_->c_str() : nullptr); }

int CMessageHistory::Add(double time, const wchar_t* text, SharedText sender)
{
    auto record = std::make_unique<CConversationMessage>();
    // 0.0 is taken as "now", so the automation date zero itself cannot be recorded.
    if (time != 0.0)
        record->time_ = CDateTime(time);
    else
        record->time_.SetToNow();
    if (text != nullptr) record->text_ = std::make_shared<const std::wstring>(text);
    record->sender_ = std::move(sender);
    // The list holds plain pointers. Ownership passes to it only once an index came back; on a
    // negative result the unique_ptr still owns the record and frees it.
    const int index = records_.AddTail(record.get());
    if (index >= 0) record.release();
    return index;
}

const CConversationMessage* CMessageHistory::GetAt(int index)
{
    // The cast holds because Add is the only place that puts objects into this list.
    return static_cast<const CConversationMessage*>(records_.GetAt(index));
}

void CMessageHistory::BuildText(std::wstring* out)
{
    const int count = records_.Count();
    // The header below dereferences the first record, so an empty history must leave here.
    if (count == 0) return;
    *out += LoadResString(IDS_CONVERSATION_HEADER);
    *out += L'(';
    *out += DateTimeText(GetAt(0)->GetTime());
    *out += L")\r\n\r\n";
    for (int i = 0; i < count; ++i) {
        const CConversationMessage* record = GetAt(i);
        // A missing sender or text is left out, but the record keeps its brackets and line breaks,
        // as in "Ann (time)", the text, then a blank line.
        if (SharedText sender = record->GetSenderName()) *out += *sender;
        *out += L" (";
        *out += DateTimeText(record->GetTime());
        *out += L")\r\n";
        if (SharedText text = record->GetText()) *out += *text;
        *out += L"\r\n\r\n";
    }
}

}  // namespace qpcl
