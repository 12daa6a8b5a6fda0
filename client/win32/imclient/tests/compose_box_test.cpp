// The compose box in a host window under its formatting toolbar: its set-up, typed emoticon codes as
// pictures and back to codes in the RTF, the plain text with codes, and the line break that keeps the
// format. Typing goes to the box's queue as the keyboard delivers characters.
#include "client/win32/imclient/compose_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/win32/imclient/defer_pos.h"
#include "client/win32/imclient/emoticon_codes.h"
#include "client/win32/imclient/emoticon_picker.h"
#include "client/win32/imclient/format_toolbar.h"
#include "client/win32/imclient/message_view.h"
#include "client/win32/imclient/static_picture.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

class ComposeBoxTest : public testing::Test {
  protected:
    void SetUp() override
    {
        OleInitialize(nullptr);
        qpcltest::UseEnglishLibrary();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES | ICC_COOL_CLASSES};
        InitCommonControlsEx(&init);
        wintest::RegisterHostClass(L"qpcl_compose_host", DefWindowProcW);
        host_ = wintest::CreateHost(L"qpcl_compose_host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 30, 30,
                                    480, 200);
        ASSERT_NE(host_, nullptr);
        toolbar_ = std::make_unique<CFormatToolbar>(host_);
        ASSERT_EQ(toolbar_->Create(), 1);
        RECT client{};
        GetClientRect(host_, &client);
        {
            CDeferPos batch(1);
            toolbar_->Move(RECT{0, 0, client.right, 30}, batch);
            batch.End();
        }
        const int top = toolbar_->GetHeight() + 2;
        ASSERT_NE(compose_.Create(host_, RECT{2, top, client.right - 2, client.bottom - 2},
                                  WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                                      ES_WANTRETURN),
                  nullptr);
        compose_.Initialize();
        picker_.CreatePicker(host_);
        picker_.SetOwnerWindow(host_);
        picker_.SetComposeView(&compose_);
        picker_.SetDisplayView(&compose_);
        SetForegroundWindow(host_);
        SetFocus(compose_.Handle());
        wintest::PumpFor(50);
    }
    void TearDown() override
    {
        if (picker_.IsWindow()) DestroyWindow(picker_.Handle());
        if (toolbar_) toolbar_->Destroy();
        toolbar_.reset();
        DestroyWindow(host_);
        OleUninitialize();
    }
    void Type(const std::wstring& text)
    {
        for (wchar_t c : text) PostMessageW(compose_.Handle(), WM_CHAR, c, 1);
        wintest::PumpFor(50);
    }
    // Typed codes become pictures, as the conversation window has the picker convert them.
    void ConvertCodes() { picker_.TextToPictures(0, compose_.GetTextLength()); }
    // An emoticon picture, or a plain picture for a user value beyond the emoticons, at the end.
    void InsertPicture(long userValue)
    {
        compose_.SetCaretToEnd();
        if (userValue < kEmoticonCount) {
            ASSERT_EQ(compose_.InsertEmoticonPicture(static_cast<int>(userValue), kEmoticonStripCells), 1);
            return;
        }
        HDC screen = GetDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 12, 12);
        ReleaseDC(nullptr, screen);
        InsertStaticPicture(compose_.OleInterface(), bitmap, static_cast<DWORD>(userValue));
        DeleteObject(bitmap);
    }
    // The RTF as the conversation window sends it: the box's, with the picker's codes for pictures.
    std::string SentRtf()
    {
        StreamBuffer rtf;
        EXPECT_TRUE(compose_.GetRtf(rtf));
        EXPECT_TRUE(picker_.PicturesToText(rtf));
        return rtf.Text();
    }

    HWND host_ = nullptr;
    std::unique_ptr<CFormatToolbar> toolbar_;
    CComposeBox compose_;
    CEmoticonPicker picker_;
};

TEST_F(ComposeBoxTest, InitializeSetsLimitEventsAndOle)
{
    EXPECT_EQ(compose_.Send(EM_GETLIMITTEXT), 1024);
    EXPECT_EQ(compose_.Send(EM_GETEVENTMASK), 0x040B0000);
    EXPECT_NE(compose_.OleInterface(), nullptr);
    EXPECT_EQ(compose_.GetObjectCount(), 0);
    EXPECT_EQ(compose_.GetTextWithEmoticonCodes().value_or(L"-"), L"");
    CComposeBox bare;
    EXPECT_EQ(bare.GetObjectCount(), -1);
    EXPECT_FALSE(bare.GetTextWithEmoticonCodes().has_value());
}

TEST_F(ComposeBoxTest, TypedCodesBecomePicturesAndTheRtfGivesTheShortCode)
{
    Type(L" :-) ");
    ConvertCodes();
    ASSERT_EQ(compose_.GetObjectCount(), 1);
    EXPECT_EQ(compose_.GetOleObjectUser(0), 0);
    EXPECT_EQ(compose_.GetTextLength(), 3);
    EXPECT_EQ(compose_.GetTextWithEmoticonCodes().value_or(L"-"), L"  :) ");

    const std::string sent = SentRtf();
    ASSERT_EQ(sent.rfind("{\\rtf", 0), 0u) << sent;
    EXPECT_EQ(sent.find("{\\pict"), std::string::npos) << sent;
    EXPECT_EQ(sent.find(":-)"), std::string::npos) << sent;
    EXPECT_EQ(RichTextToPlainText(sent.c_str()).value_or(L"-"), L"  :) ");
}

// Whatever the control's writer does with a picture, the RTF keeps all the text, each emoticon as its
// code; pictures that are no emoticon are left out, as in the plain text with codes.
TEST_F(ComposeBoxTest, TheRtfKeepsTheTextAroundPictures)
{
    struct Piece { const wchar_t* text; long picture; };  // a text, or a picture with this user value
    struct Case { const char* name; std::vector<Piece> pieces; const wchar_t* plain; };
    const Case cases[] = {
        {"text, picture, text", {{L"hi", -1}, {nullptr, 0}, {L" there", -1}}, L"hi :) there"},
        {"pictures side by side", {{L"a", -1}, {nullptr, 1}, {nullptr, 11}, {L"b", -1}}, L"a :( :!b"},
        {"a picture first and last", {{nullptr, 2}, {L"mid", -1}, {nullptr, 3}}, L" ;)mid :O"},
        {"a line break between pictures", {{L"x", -1}, {nullptr, 0}, {L"\r", -1}, {L"y", -1}, {nullptr, 0}, {L"z", -1}},
         L"x :)\ry :)z"},
        {"a picture that is no emoticon", {{L"p", -1}, {nullptr, 12}, {L"q", -1}, {nullptr, 0}, {L"r", -1}}, L"pq :)r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compose_.ClearKeepFormat();
        for (const Piece& piece : c.pieces) {
            compose_.SetCaretToEnd();
            if (piece.text && std::wstring(piece.text) == L"\r")
                compose_.InsertLineBreak();
            else if (piece.text)
                compose_.ReplaceSel(piece.text);
            else
                InsertPicture(piece.picture);
        }
        ASSERT_EQ(compose_.GetTextWithEmoticonCodes().value_or(L"-"), c.plain);
        CHARRANGE before{1, 2};
        compose_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&before));

        const std::string sent = SentRtf();
        EXPECT_EQ(sent.find("{\\pict"), std::string::npos) << sent;
        EXPECT_EQ(RichTextToPlainText(sent.c_str()).value_or(L"-"), c.plain) << sent;
        CHARRANGE after{};
        compose_.Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&after));
        EXPECT_EQ(after.cpMin, 1);
        EXPECT_EQ(after.cpMax, 2);
        EXPECT_EQ(compose_.Send(EM_GETEVENTMASK), 0x040B0000);
    }
}

// Each stretch of text keeps its own format, the format of a run does not spill into the next, and a
// code takes the format of the picture it stands for.
TEST_F(ComposeBoxTest, TheRtfKeepsTheFormatAroundPictures)
{
    compose_.SetBold(false, true);  // the control's default face is bold
    compose_.ReplaceSel(L"a");
    InsertPicture(0);
    compose_.SetCaretToEnd();
    compose_.ReplaceSel(L"bb");
    InsertPicture(0);
    compose_.SetCaretToEnd();
    compose_.ReplaceSel(L"c");
    compose_.Send(EM_SETSEL, 2, 5);  // "bb" and the second picture
    compose_.SetBold(true, false);
    compose_.SetTextColor(0x0000C0);

    const std::string sent = SentRtf();
    CRichEditCtl view;
    ASSERT_NE(view.Create(host_, RECT{0, 0, 100, 40}, WS_CHILD | ES_MULTILINE), nullptr);
    // Text the writer marks with nothing is read in the reader's default: make that plain too.
    CHARFORMAT2W plain{};
    plain.cbSize = sizeof plain;
    plain.dwMask = CFM_BOLD;
    view.Send(EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&plain));
    ASSERT_TRUE(qprich::StreamInRtfBytes(view.Handle(), sent.c_str(), SF_RTF));
    ASSERT_EQ(view.GetText(), L"a :)bb :)c") << sent;
    struct Case { long at; bool bold; bool red; };
    const Case cases[] = {{0, false, false}, {2, false, false}, {4, true, true}, {7, true, true}, {9, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        view.Send(EM_SETSEL, c.at, c.at + 1);
        CHARFORMAT2W format{};
        format.cbSize = sizeof format;
        view.Send(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        EXPECT_EQ((format.dwEffects & CFE_BOLD) != 0, c.bold) << sent;
        EXPECT_EQ(format.crTextColor == 0x0000C0, c.red) << sent;
    }
    DestroyWindow(view.Handle());
}

TEST_F(ComposeBoxTest, PlainTextCarriesEmoticonCodesAndDropsOtherPictures)
{
    struct Case { const char* name; DWORD userValue; const wchar_t* text; };
    const Case cases[] = {
        {"a smile between letters", 0, L"a :)b"},
        {"the last emoticon", 11, L"a :!b"},
        {"a picture that is no emoticon", 12, L"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compose_.ClearKeepFormat();
        Type(L"a");
        if (c.userValue < 12) {
            ASSERT_EQ(compose_.InsertEmoticonPicture(static_cast<int>(c.userValue), kEmoticonStripCells), 1);
        } else {
            HDC screen = GetDC(nullptr);
            HBITMAP bitmap = CreateCompatibleBitmap(screen, 12, 12);
            ReleaseDC(nullptr, screen);
            InsertStaticPicture(compose_.OleInterface(), bitmap, c.userValue);
            DeleteObject(bitmap);
        }
        compose_.SetCaretToEnd();
        Type(L"b");
        EXPECT_EQ(compose_.GetObjectCount(), 1);
        EXPECT_EQ(compose_.GetTextWithEmoticonCodes().value_or(L"-"), c.text);
    }
}

TEST_F(ComposeBoxTest, LineBreaksKeepTheFormat)
{
    compose_.SetFontFace(L"Tahoma", DEFAULT_PITCH | FF_SWISS, DEFAULT_CHARSET, true);
    compose_.SetFontSize(14, true);
    compose_.SetBold(true, true);
    compose_.SetUnderline(true, true);
    compose_.SetTextColor(0x0000C0);
    Type(L"x");
    compose_.InsertLineBreak();
    Type(L"y");
    EXPECT_EQ(compose_.GetText(), L"x\ry");
    compose_.Send(EM_SETSEL, 2, 3);
    bool bold = false, italic = true, underline = false;
    std::wstring face;
    long twips = 0;
    BYTE pitch = 0, charset = 0;
    compose_.GetCharFormat(&bold, &italic, &underline, &face, &twips, &pitch, &charset);
    EXPECT_TRUE(bold);
    EXPECT_FALSE(italic);
    EXPECT_TRUE(underline);
    EXPECT_EQ(twips, 280);
    EXPECT_EQ(face, L"Tahoma");
    EXPECT_EQ(compose_.GetTextColor(), 0x0000C0u);
    // Undo takes the break back.
    compose_.Send(EM_SETSEL, 1, 2);
    EXPECT_TRUE(compose_.CanUndo());
}

TEST_F(ComposeBoxTest, ScreenshotOfTheBoxWithItsToolbarAndAPicture)
{
    toolbar_->SelectFontSize(240);
    toolbar_->SetBoldState(true);
    Type(L"Hello :-) see you at noon");
    ConvertCodes();
    EXPECT_EQ(compose_.GetObjectCount(), 1);
    InvalidateRect(host_, nullptr, TRUE);
    wintest::PumpFor(200);
    EXPECT_FALSE(wintest::SaveScreenshot(host_, "compose-box").empty());
}

}  // namespace
}  // namespace qpcl
