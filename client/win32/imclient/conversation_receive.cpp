// What arrives in a conversation window: received messages with their sounds, flashing and the time of
// the last one in the status bar; the notices of participants who joined or left, of undeliverable
// messages, auto-replies and the other party's presence; the typing notice.
#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/rich_text_rules.h"
#include "client/win32/imclient/sounds.h"

namespace qpcl {

namespace {

// UTF-16 RTF from the provider in the system code page, zero-terminated for the views.
std::string NarrowRtf(const wchar_t* rtf, UINT length)
{
    std::string narrow(static_cast<size_t>(length) + 1, '\0');
    if (length > 0)
        WideCharToMultiByte(CP_ACP, 0, rtf, static_cast<int>(length), narrow.data(), static_cast<int>(length), nullptr,
                            nullptr);
    // Cuts at the first zero byte, so the string's size agrees with what readers of c_str() see; a
    // zero inside the text ends it there.
    narrow.resize(strlen(narrow.c_str()));
    return narrow;
}

// A received message's body as the transcript takes it: the RTF bytes when it is RTF, and its plain text.
struct MessageBody {
    std::string rtf;
    bool isRtf = false;
    std::wstring plain;
};

MessageBody ReadBody(IQPReceiveInstantMessage* message)
{
    const qpcom::Bstr text = wrap::GetText(message, QPFmtRTF);
    MessageBody body;
    body.rtf = NarrowRtf(text.Text(), text.Length());
    body.isRtf = IsRtfText(body.rtf);
    // A body that is not RTF is taken from the UTF-16 original, not from the narrowed bytes, so
    // characters the code page lacks are kept. RTF that cannot be converted gives an empty plain
    // text.
    body.plain = body.isRtf ? RichTextToPlainText(body.rtf.c_str()).value_or(L"") : std::wstring(text.Text());
    return body;
}

SharedText Shared(const std::wstring& text)
{
    return std::make_shared<const std::wstring>(text);
}

}  // namespace

// Works only on the text from `start` to the end, so a caller notes the transcript's length before
// it appends, and earlier messages are not gone through again.
void CConversationWnd::PicturesFrom(long start)
{
    if (CClientSettings::Global().GetUseEmoticons() && picker_.IsWindow())
        picker_.TextToPictures(start, transcript_.GetTextLength() - start);
}

// Returns 0 without a conference or a message, else 1. That includes a message with no sender: the
// automation event has fired for it by then, but it reaches neither the transcript nor the
// history.
int CConversationWnd::ShowReceivedMessage(IQPReceiveInstantMessage* message, bool firstMessage)
{
    if (!conference_ || message == nullptr) return 0;
    const DATE time = wrap::GetDateTime(message);
    CClientObjectList::FireMessageReceived(message, this);
    const MessageBody body = ReadBody(message);
    const qpcom::Bstr sender = wrap::GetSenderID(message);
    if (sender.Empty()) return 1;
    const int i = participants_.IndexOf(sender.Text());
    const std::wstring name = participants_.GetName(i);
    history_.Add(time, body.plain.c_str(), Shared(name));
    transcript_.AppendNotice(CDateTime(time), name, showTimestamp_, participants_.ColorIndexAt(i), 0);
    // Taken after the name line and before the body, so emoticon codes in a sender's name stay
    // text.
    const long start = transcript_.GetTextLength();
    if (body.isRtf) transcript_.AppendRtf(body.rtf.c_str());
    else transcript_.AppendInComposeFont(body.plain, false);
    PicturesFrom(start);
    ShowLogged();
    // If the query fails the flag stays FALSE and the arrival time is shown. With a screen reader
    // reported, the status text is left as it was.
    BOOL screenReader = FALSE;
    SystemParametersInfoW(SPI_GETSCREENREADER, 0, &screenReader, 0);
    if (!screenReader) ShowArrivalTime(time);
    PlayIncomingSound(false, firstMessage);
    // Posted rather than sent, so this method finishes before the window handles it.
    PostMessageW(hwnd_, WM_CONV_FLASH, 0, 0);
    // SendText clears this flag once a message has gone out.
    if (IsIconic(hwnd_)) arrivedWhileMinimised_ = true;
    return 1;
}

void CConversationWnd::ShowArrivalTime(DATE time)
{
    // Date and time are formatted separately to fill two places in the resource text; one that
    // cannot be formatted leaves its place empty.
    const CDateTime when(time);
    const std::wstring date = when.Format(VAR_DATEVALUEONLY, LOCALE_USER_DEFAULT).value_or(L"");
    const std::wstring clock = when.Format(VAR_TIMEVALUEONLY, LOCALE_USER_DEFAULT).value_or(L"");
    SetStatusText(FormatText(LoadResString(IDS_CONV_LAST_MESSAGE), 256, date.c_str(), clock.c_str()));
}

// IncomingSoundFor makes the choice from the session, the own presence and the quiet setting. For
// example, while away (16) with the quiet setting on nothing plays; with it off, a first message
// gets the first-message sound.
void CConversationWnd::PlayIncomingSound(bool own, bool firstMessage)
{
    CClientSettings& settings = CClientSettings::Global();
    switch (IncomingSoundFor(CClientSession::Global().GetUser() != nullptr, own, ownPresence_,
                             settings.GetQuietUnlessAvailable(), firstMessage)) {
    case IncomingSound::kFirstMessage: PlaySoundFile(settings.GetFirstMessageInSound()); break;
    case IncomingSound::kMessage: PlaySoundFile(settings.GetMessageInSound()); break;
    case IncomingSound::kNone: break;
    }
}

LRESULT CConversationWnd::OnFlash(UINT, WPARAM, LPARAM, BOOL&)
{
    if (GetForegroundWindow() == hwnd_) return 0;
    flashOn_ = true;
    FlashWindow(hwnd_, TRUE);
    // Setting the same timer ID on the same window replaces the running timer, so several messages
    // in a row leave one. A blink time of 530 ms gives an interval of 1060 ms.
    flashTimer_ = SetTimer(hwnd_, kFlashTimer, GetCaretBlinkTime() * 2, nullptr);
    return 0;
}

// Without a conference the state becomes false. The panel is updated even when nothing changed;
// TakeLoggedState compares first.
void CConversationWnd::ShowLogged()
{
    logged_ = conference_ && wrap::IsLogged(conference_.Get()) != 0;
    statusPanel_.SetLogged(logged_);
}

void CConversationWnd::TakeLoggedState()
{
    if (conference_ && (wrap::IsLogged(conference_.Get()) != 0) != logged_) ShowLogged();
}

// The participant list supplies only the colour here; the name comes from the contact itself.
void CConversationWnd::WriteNotice(IQPContact* contact, UINT textId, DATE time)
{
    if (contact == nullptr) return;
    transcript_.AppendMarker();
    const std::wstring name = GetContactDisplayName(contact).Text();
    const int i = participants_.IndexOf(wrap::GetUserID(contact).Text());
    transcript_.AppendNotice(CDateTime(time), name, showTimestamp_, participants_.ColorIndexAt(i), 0);
    TakeLoggedState();
    const std::wstring text = LoadResString(textId);
    transcript_.AppendInComposeFont(text, true);
    transcript_.AppendMarker();
    // Notices go into the history with time 0.0, whereas a received message is stored with its own
    // time.
    history_.Add(0.0, text.c_str(), Shared(name));
}

void CConversationWnd::NoteParticipantJoined(IQPContact* contact, DATE time)
{
    WriteNotice(contact, IDS_CONV_JOINED, time);
}

// Writes a single line with no name line or markers, and files it in the history under the user's
// own name.
void CConversationWnd::NoteUndeliverable(IQPContact* contact)
{
    if (contact == nullptr) return;
    const std::wstring text =
        FormatText(LoadResString(IDS_CONV_UNDELIVERABLE), 512, GetContactDisplayName(contact).Text());
    transcript_.AppendInComposeFont(text, true);
    history_.Add(0.0, text.c_str(), ownNameText_);
}

// Shows only the plain text, so the reply's formatting is dropped. Unlike ShowReceivedMessage, it
// fires no automation event, plays no sound and does not flash the window.
void CConversationWnd::ShowAutoReply(IQPReceiveInstantMessage* message, DATE time)
{
    if (message == nullptr) return;
    const std::wstring plain = ReadBody(message).plain;
    const int i = participants_.IndexOf(wrap::GetSenderID(message).Text());
    const std::wstring name = participants_.GetName(i);
    transcript_.AppendMarker();
    // Participant 0 takes the colour of participant 1 here; the user's own messages are written
    // with colour 0.
    transcript_.AppendNotice(CDateTime(time), name, showTimestamp_, participants_.ColorIndexAt(i == 0 ? 1 : i),
                             IDS_CONV_AUTO_REPLY);
    transcript_.AppendInComposeFont(plain, false);
    transcript_.AppendMarker();
    history_.Add(0.0, plain.c_str(), Shared(name));
}

void CConversationWnd::NotePresenceChange(int state, const std::wstring& name)
{
    UINT textId = 0;
    if (state == kPrsInvalid || state == kPrsOffline) {
        // The first state reported is only remembered: an other party who is offline from the
        // start gets no notice, but the flag set below still lets a later return be announced.
        if (presenceSeen_) textId = IDS_CONV_WENT_OFFLINE;
        otherPartyOffline_ = true;
    } else if (state == kPrsBusy || state == kPrsAway || state == kPrsIdle || state == kPrsAvailable) {
        // Only a return from offline is announced; a change such as away to busy writes nothing.
        // Unknown and blocked match neither branch and leave the flag alone.
        if (otherPartyOffline_) {
            otherPartyOffline_ = false;
            textId = IDS_CONV_BACK_ONLINE;
        }
    }
    presenceSeen_ = true;
    if (textId == 0) return;
    const std::wstring clock = CurrentDateTime().Format(VAR_TIMEVALUEONLY, LOCALE_USER_DEFAULT).value_or(L"");
    const std::wstring text = FormatText(LoadResString(textId), 512, name.c_str(), clock.c_str());
    transcript_.AppendInComposeFont(text, false);
    history_.Add(0.0, text.c_str(), Shared(name));
}

void CConversationWnd::SetStatusText(const std::wstring& text)
{
    statusPanel_.SetText(text);
}

void CConversationWnd::ShowTypingNotice(IQPContact* contact)
{
    if (contact == nullptr) return;
    std::wstring name = GetContactDisplayName(contact).Text();
    // A contact without a display name is shown by user ID, so the typing notice still names
    // somebody.
    if (name.empty()) name = wrap::GetUserID(contact).Text();
    statusPanel_.ShowTypingNotice(name);
}

// The status text shown before the typing notice comes back.
void CConversationWnd::ClearTypingNotice()
{
    statusPanel_.ClearTypingNotice();
}

}  // namespace qpcl
