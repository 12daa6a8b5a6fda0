// Sending from a conversation window: the checks of a composed text in their order, the message made
// on the conference, the echo into the transcript and the history, the out sound, the case where
// nobody can receive, and the keys of the compose box (Enter, typing).
#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/ptr_list.h"
#include "client/win32/imclient/sounds.h"

namespace qpcl {

namespace {

constexpr int kComposeLimit = 1024;

// RTF bytes of the system code page as UTF-16 text for the provider.
std::wstring WidenRtf(const std::string& rtf)
{
    if (rtf.empty()) return L"";
    const int chars = MultiByteToWideChar(CP_ACP, 0, rtf.data(), static_cast<int>(rtf.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(chars, 0)), L'\0');
    if (chars > 0)
        MultiByteToWideChar(CP_ACP, 0, rtf.data(), static_cast<int>(rtf.size()), wide.data(), chars);
    return wide;
}

}  // namespace

int CConversationWnd::SendComposedMessage()
{
    const long length = compose_.GetTextLength();
    if (length == 0) {
        MessageBeep(MB_OK);
        return 0;
    }
    if (length > kComposeLimit) {
        ShowMessageByIdEx(IDS_CONV_TOO_LONG, MB_ICONHAND);
        return 0;
    }
    StreamBuffer buffer;
    if (!compose_.GetRtf(buffer)) return 0;
    if (picker_.IsWindow()) picker_.PicturesToText(buffer);
    const std::string rtf = buffer.Text();
    const std::wstring plain = compose_.GetTextWithEmoticonCodes().value_or(compose_.GetText());
    StopTyping();
    if (SendText(rtf, plain)) {
        ClearTypingNotice();
        if (!composeFace_.empty()) compose_.SetFontFace(composeFace_, DEFAULT_PITCH, DEFAULT_CHARSET, true);
        compose_.SetFontSize(composePoints_, true);
        ShowLogged();
    }
    return 1;
}

bool CConversationWnd::SendText(const std::string& rtf, const std::wstring& plain)
{
    if (CClientSession::Global().GetUser() == nullptr || !conference_ || rtf.empty()) return false;
    if (participants_.Count() < 2) {
        ShowMessageByIdEx(IDS_CONV_NOBODY_ELSE, MB_ICONINFORMATION);
        return false;
    }
    if (wrap::GetParticipantCount(conference_.Get()) == 1) {
        ShowMessageByIdEx(IDS_CONV_OTHER_LEFT, MB_ICONINFORMATION);
        return false;
    }
    if (ownPresence_ == QPPrsOffline) {
        ShowMessageByIdEx(IDS_CONV_SEND_OFFLINE, MB_ICONINFORMATION);
        return false;
    }
    CPtrList offline;
    participantsPane_.CollectOffline(offline);
    const int b = offline.Count(), a = participants_.Count();
    bool sent = false;
    if (SomebodyCanReceive(b, a)) {
        CClientObjectList::FireMessageSending(this);
        sent = SendInstantMessage(rtf, plain);
        if (sent) arrivedWhileMinimised_ = false;
    }
    if (b > 0) {
        if (!SomebodyCanReceive(b, a)) EchoUnsentText(rtf, 0);
        transcript_.AppendNameList(IDS_CONV_CANNOT_RECEIVE, offline);
    }
    while (offline.Count() > 0) delete[] static_cast<wchar_t*>(offline.RemoveHead());
    return sent;
}

bool CConversationWnd::SendInstantMessage(const std::string& rtf, const std::wstring& plain)
{
    if (!conference_ || CClientSession::Global().GetUser() == nullptr) return false;
    qpcom::ComPtr<IQPSendInstantMessage> message;
    if (FAILED(wrap::CreateMessage(conference_.Get(), message.Out())) || !message) return false;
    if (FAILED(wrap::SetText(message.Get(), QPFmtRTF, WidenRtf(rtf).c_str()))) return false;
    // Nothing is shown or emptied before the provider took the message: a refusal leaves the text where
    // the user can send it again.
    if (FAILED(wrap::Send(message.Get()))) return false;
    message.Reset();
    const CDateTime now = CurrentDateTime();
    transcript_.AppendNotice(now, ownName_, showTimestamp_, 0, 0);
    const long start = transcript_.GetTextLength();
    transcript_.AppendRtf(rtf.c_str());
    InvalidateRect(transcript_.Handle(), nullptr, FALSE);
    if (CClientSettings::Global().GetUseEmoticons() && picker_.IsWindow())
        picker_.TextToPictures(start, transcript_.GetTextLength() - start);
    PlayOutSound();
    compose_.ClearKeepFormat();
    InvalidateRect(compose_.Handle(), nullptr, FALSE);
    history_.Add(now.Value(), plain.c_str(), ownNameText_);
    ShowLogged();
    return true;
}

void CConversationWnd::EchoUnsentText(const std::string& rtf, DATE time)
{
    const std::wstring plain = compose_.GetTextWithEmoticonCodes().value_or(compose_.GetText());
    history_.Add(0.0, plain.c_str(), ownNameText_);
    transcript_.AppendNotice(time != 0 ? CDateTime(time) : CurrentDateTime(), ownName_, showTimestamp_, 0, 0);
    const long start = transcript_.GetTextLength();
    transcript_.StreamInRtf(rtf.c_str());
    if (CClientSettings::Global().GetUseEmoticons() && picker_.IsWindow())
        picker_.TextToPictures(start, transcript_.GetTextLength() - start);
    compose_.ClearKeepFormat();
    if (CClientSession::Global().GetUser() != nullptr) PlayOutSound();
}

void CConversationWnd::PlayOutSound()
{
    CClientSettings& settings = CClientSettings::Global();
    if (OutSoundPlays(ownPresence_, settings.GetQuietUnlessAvailable())) PlaySoundFile(settings.GetMessageOutSound());
}

void CConversationWnd::NotifyTyping(long state)
{
    if (!conference_) return;
    typingNotifier_.Queue(conference_.Get(), state);
    typingNotifier_.Signal();
}

void CConversationWnd::StopTyping()
{
    if (typingTimer_ == 0) return;
    KillTimer(hwnd_, kTypingTimer);
    typingTimer_ = 0;
    NotifyTyping(0);
}

LRESULT CConversationWnd::OnSendCommand(WORD, WORD, HWND, BOOL&)
{
    SendComposedMessage();
    return 0;
}

// Enter: sends from the compose box (or breaks the line), applies the toolbar box it is pressed in, shows
// the properties of the participant selected in the participants pane; elsewhere it is not handled.
LRESULT CConversationWnd::OnEnterCommand(WORD, WORD, HWND, BOOL& handled)
{
    const HWND focus = GetFocus();
    if (focus == compose_.Handle()) {
        if (CClientSettings::Global().GetEnterKeyNewLine()) compose_.InsertLineBreak();
        else SendComposedMessage();
    } else if (toolbar_ && (focus == toolbar_->FontBox() || focus == toolbar_->SizeBox())) {
        toolbar_->CommitComboSelection(focus);
        BOOL boxHandled = TRUE;
        OnToolbarBox(CBN_SELCHANGE, static_cast<WORD>(GetDlgCtrlID(focus)), focus, boxHandled);
    } else if (WhereIsFocus() == FocusPlace::kParticipants) {
        participantsPane_.List().ShowProperties();
    } else {
        handled = FALSE;
    }
    return 0;
}

// A carriage return typed without Shift sends (unless Enter makes new lines): the character is
// swallowed, the line break the control already inserted is taken back, and the text goes.
bool CConversationWnd::OnComposeChar(const MSGFILTER& filter)
{
    if (filter.msg != WM_CHAR || filter.wParam != VK_RETURN) return false;
    if ((GetKeyState(VK_SHIFT) & 0x8000) != 0 || CClientSettings::Global().GetEnterKeyNewLine()) return false;
    const long length = compose_.GetTextLength();
    if (length > 0 && compose_.GetTextRange(length - 1, length) == L"\r") compose_.DeleteLastChar();
    SendComposedMessage();
    return true;
}

LRESULT CConversationWnd::OnComposeKeyUp(UINT, WPARAM key, LPARAM, BOOL& handled)
{
    handled = FALSE;
    if (key >= 0x30 && key <= 0x5A && CClientSession::Global().GetUser() != nullptr) {
        // A letter or digit starts the typing state; each one puts its end five seconds later.
        const bool present = ownPresence_ != QPPrsInvalid && ownPresence_ != QPPrsOffline;
        if (typingTimer_ == 0 && present) NotifyTyping(1);
        if (present) typingTimer_ = SetTimer(hwnd_, kTypingTimer, 5000, nullptr);
    } else if (key >= 35 && key <= 40) {
        SyncToolbarWithCaret();
    }
    return 0;
}

LRESULT CConversationWnd::OnComposeButtonUp(UINT, WPARAM, LPARAM, BOOL& handled)
{
    handled = FALSE;
    SyncToolbarWithCaret();
    return 0;
}

void CConversationWnd::SyncToolbarWithCaret()
{
    if (!toolbar_) return;
    bool bold = false, italic = false, underline = false;
    std::wstring face;
    long twips = 0;
    BYTE pitch = 0, charSet = 0;
    compose_.GetCharFormat(&bold, &italic, &underline, &face, &twips, &pitch, &charSet);
    toolbar_->SelectFontName(face);
    toolbar_->SelectFontSize(twips);
    toolbar_->SetBoldState(bold);
    toolbar_->SetItalicState(italic);
    toolbar_->SetUnderlineState(underline);
    toolbar_->SetTextColorId(compose_.GetTextColor());
}

}  // namespace qpcl
