// The message history of a conversation window: a plain record of every message and notice written into
// its transcript, in order, from which the whole-conversation text is built (saving a conversation, the
// automation's conversation text). Main thread.
#pragma once

#include <memory>
#include <string>

#include "client/win32/imclient/date_time.h"
#include "client/win32/imclient/ptr_list.h"

namespace qpcl {

// A shared text: records share the sender name object their caller holds.
using SharedText = std::shared_ptr<const std::wstring>;

class CConversationMessage : public CObjectList::Object {
  public:
    // Null when the record has none.
    SharedText GetSenderName() const { return sender_; }
    SharedText GetText() const { return text_; }
    CDateTime GetTime() const { return time_; }
    // Characters the text takes in the transcript once its emoticon codes show as pictures.
    int GetDisplayLength() const;

  private:
    friend class CMessageHistory;
    SharedText sender_;
    SharedText text_;
    CDateTime time_;
};

class CMessageHistory {
  public:
    CMessageHistory() = default;
    CMessageHistory(const CMessageHistory&) = delete;
    CMessageHistory& operator=(const CMessageHistory&) = delete;
    // Deletes every record.
    ~CMessageHistory() { records_.DeleteAll(); }

    // Appends a record of `text` (copied; null for none) from `sender` (shared), at `time`, an automation
    // date, 0.0 meaning now. The new index, or -1 when no room was left.
    int Add(double time, const wchar_t* text, SharedText sender);
    // Appends the whole conversation to *out: nothing for an empty history, else a header with the first
    // record's date-time, then each record's sender, date-time and text.
    void BuildText(std::wstring* out);

    int Count() const { return records_.Count(); }
    // Null when out of range.
    const CConversationMessage* GetAt(int index);

  private:
    CObjectList records_;
};

}  // namespace qpcl
