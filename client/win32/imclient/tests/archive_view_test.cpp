// The archive view under Wine with the registered session library's local settings (the client
// registry lock is held): the refusal past 62000 characters with its message, and the highlighting of
// every occurrence with the caret at the first.
#include <gtest/gtest.h>
#include <windows.h>
#include <richedit.h>

#include <string>

#include "client/win32/imclient/archive_view.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/rich_edit_env.h"
#include "client/win32/tests/registration_util.h"

namespace {

using namespace qpcl;
using qpcltest::AnswerDialog;

// Gives each test a fresh view inside its own host window, with the session library in use. The
// sender-font setting and the session are global, so SetUp and TearDown put them into a known
// state.
class ArchiveViewTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
    void SetUp() override
    {
        // An ASSERT inside a helper leaves only that helper; this wrapper makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(qpcltest::UseSessionLibrary());
        CClientSettings::Global().SetUseSenderFont(true);
        host_ = std::make_unique<qpcltest::RichEditHost>(view_);
        ASSERT_NE(view_.Handle(), nullptr);
        // A rich edit starts with a limit of about 32 K characters, less than the 62000 these
        // tests work with.
        view_.ResetTextLimit();
    }
    void TearDown() override
    {
        // Done while the control still exists, since the next line destroys the host; the session
        // is cleared last.
        view_.ReleaseOleInterface();
        host_.reset();
        CClientSession::Global().SetSession(nullptr);
    }
    CHARRANGE Selection()
    {
        CHARRANGE range{};
        view_.Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
        return range;
    }
    // Reads the background of the one character in [position, position + 1). It does so by
    // selecting it, so a test must check the caret before calling this. An automatic background
    // yields CLR_INVALID, because crBackColor has no meaning then.
    COLORREF BackAt(long position)
    {
        CHARRANGE range{position, position + 1};
        view_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W format{};
        format.cbSize = sizeof format;
        format.dwMask = CFM_BACKCOLOR;
        view_.Send(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        return (format.dwEffects & CFE_AUTOBACKCOLOR) != 0 ? CLR_INVALID : format.crBackColor;
    }

    CArchiveView view_;
    // Declared after view_, so it is destroyed before the view it was built on.
    std::unique_ptr<qpcltest::RichEditHost> host_;
};

TEST_F(ArchiveViewTest, PastTheLimitAnAppendIsRefusedWithItsMessageAndNothingIsCut)
{
    std::wstring text;
    while (text.size() + 100 <= 62001) text += std::wstring(99, L'x') + L"\r";
    // The loop stops at 620 paragraphs of 100 characters, 62000 in all; this adds the one that
    // passes the limit. Each break is a lone CR, so it counts as one character.
    text += std::wstring(62001 - text.size(), L'y');
    SetWindowTextW(view_.Handle(), text.c_str());
    ASSERT_EQ(view_.GetTextLength(), 62001);
    // Two rounds show that the message comes with every refusal, not just the first.
    for (int round = 0; round < 2; ++round) {
        std::wstring shown;
        // Starts as true so that only a real refusal can turn it false.
        bool appended = true;
        const HWND box = AnswerDialog(
            nullptr,
            [&](HWND found) {
                shown = qpcltest::BoxText(found);
                PostMessageW(found, WM_COMMAND, IDOK, 0);
            },
            [&] { appended = view_.AppendRtf("{\\rtf1 more\\par}"); });
        EXPECT_FALSE(appended) << round;
        EXPECT_NE(box, nullptr) << round;
        EXPECT_EQ(shown, LoadResString(IDS_ARCHIVE_VIEW_FULL)) << round;
        EXPECT_EQ(view_.GetTextLength(), 62001) << round;
    }
    // At the limit itself the text still goes in.
    SetWindowTextW(view_.Handle(), std::wstring(62000, L'z').c_str());
    // The limit is tested against the length before the append: 62000 is accepted and may grow
    // past the limit, 62001 is refused.
    EXPECT_TRUE(view_.AppendRtf("{\\rtf1 last\\par}"));
    EXPECT_GT(view_.GetTextLength(), 62000);
}

TEST_F(ArchiveViewTest, HighlightingMarksEveryOccurrenceAndPutsTheCaretAtTheFirst)
{
    const struct {
        // In marks, -1 is an unused slot. The second hit of the first text is at 12: seven
        // letters, a space, "and", a space.
        const wchar_t* text;
        const wchar_t* find;
        int marked;
        long caret;
        long marks[3];
    } cases[] = {
        {L"narwhal and Narwhal", L"narwhal", 2, 0, {0, 12, -1}},  // at position 0, not case-sensitive
        {L"banana", L"a", 3, 1, {1, 3, 5}},                        // one letter, first at position 1
    };
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.find);
        SetWindowTextW(view_.Handle(), c.text);
        EXPECT_EQ(view_.HighlightText(c.find), c.marked);
        // Taken before the loop below, as BackAt moves the selection.
        const CHARRANGE caret = Selection();
        EXPECT_EQ(caret.cpMin, c.caret);
        EXPECT_EQ(caret.cpMax, c.caret);
        for (long m : c.marks) {
            if (m >= 0) {
                EXPECT_EQ(BackAt(m), highlight) << m;
            }
        }
        // Where the first hit is not at the start, as in "banana", the character at 0 must stay
        // unmarked.
        if (c.marks[0] > 0) {
            EXPECT_NE(BackAt(0), highlight);
        }
    }
    // A text that does not occur changes nothing: the caret stays.
    SetWindowTextW(view_.Handle(), L"penguin talk");
    // A caret at 4 rather than 0 lets the test notice a search that resets it.
    CHARRANGE at{4, 4};
    view_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
    EXPECT_EQ(view_.HighlightText(L"walrus"), 0);
    EXPECT_EQ(Selection().cpMin, 4);
    EXPECT_NE(BackAt(0), highlight);
}

TEST_F(ArchiveViewTest, AnArchivedMessageInRtfOrPlainTextIsShownAsItsText)
{
    // The first append has no RTF header and the second has one; both must be readable under
    // either setting, and the second must not replace the first.
    for (bool senderFont : {true, false}) {
        SCOPED_TRACE(senderFont);
        CClientSettings::Global().SetUseSenderFont(senderFont);
        SetWindowTextW(view_.Handle(), L"");
        ASSERT_TRUE(view_.AppendRtf("narwhal hello"));
        ASSERT_TRUE(view_.AppendRtf("{\\rtf1 narwhal {\\b reply}\\par}"));
        const std::wstring text = view_.GetText();
        EXPECT_NE(text.find(L"narwhal hello"), std::wstring::npos) << std::string(text.begin(), text.end());
        EXPECT_NE(text.find(L"narwhal reply"), std::wstring::npos) << std::string(text.begin(), text.end());
    }
    // The setting is process-wide and would outlast this test.
    CClientSettings::Global().SetUseSenderFont(true);
}

}  // namespace
