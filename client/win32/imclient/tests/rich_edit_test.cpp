// The rich-edit wrapper and static pictures on Wine's real "RichEdit20W": cutting the oldest text,
// deleting, find with its not-found box, keeping the format over a clear, the font and print dialogs
// driven to OK and Cancel, the edit-stream callbacks, pictures with user values, and emoticon pictures
// turned back into codes on the control's real RTF.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "client/win32/imclient/drop_target.h"
#include "client/win32/imclient/emoticon_picker.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/rich_edit_ctl.h"
#include "client/win32/imclient/static_picture.h"
#include "client/win32/imclient/tests/rich_edit_env.h"

namespace {

using namespace qpcl;
using qpcltest::AnswerDialog;

class RichEditTest : public testing::Test {
  protected:
    // Once for the program: each OLE shutdown under Wine waits about two seconds.
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
    void SetUp() override
    {
        ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
        host_ = std::make_unique<qpcltest::RichEditHost>(edit_);
        ASSERT_NE(edit_.Handle(), nullptr);
        ASSERT_TRUE(edit_.GetOleInterface());
    }
    void TearDown() override
    {
        edit_.ReleaseOleInterface();
        host_.reset();
    }
    void SetText(const std::wstring& text)
    {
        SetWindowTextW(edit_.Handle(), text.c_str());
    }
    CHARRANGE Selection() const
    {
        CHARRANGE range{};
        edit_.Send(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
        return range;
    }
    // A 16 × 16 bitmap of one colour; the caller deletes it.
    static HBITMAP SolidBitmap(COLORREF color)
    {
        HDC screen = GetDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(dc, bitmap);
        HBRUSH brush = CreateSolidBrush(color);
        RECT all{0, 0, 16, 16};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        SelectObject(dc, old);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return bitmap;
    }

    CRichEditCtl edit_;
    std::unique_ptr<qpcltest::RichEditHost> host_;
};

TEST_F(RichEditTest, RemovingTheOldestTextCutsTenThousandTwoHundredFortyAndPutsTheCaretAtTheEnd)
{
    // 700 lines of 100 characters (99 letters and the paragraph mark).
    std::wstring text;
    for (int line = 0; line < 700; ++line)
        text += std::wstring(99, L'x') + L"\r";
    SetText(text);
    ASSERT_EQ(edit_.GetTextLength(), 70000);
    edit_.RemoveOldestText();
    EXPECT_EQ(edit_.GetTextLength(), 59760);
    EXPECT_EQ(Selection().cpMin, 59760);
    EXPECT_EQ(Selection().cpMax, 59760);
    EXPECT_FALSE(edit_.CanUndo());
}

TEST_F(RichEditTest, DeletingForwardAtTheEndChangesNothingAndDeletingTheLastCharacterDoes)
{
    SetText(L"abc");
    edit_.SetCaretToEnd();
    edit_.DeleteForward();
    EXPECT_EQ(edit_.GetText(), L"abc");
    CHARRANGE atOne{1, 1};
    edit_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&atOne));
    edit_.DeleteForward();
    EXPECT_EQ(edit_.GetText(), L"ac");
    edit_.DeleteLastChar();
    EXPECT_EQ(edit_.GetText(), L"a");
    edit_.DeleteLastChar();
    edit_.DeleteLastChar();  // empty: nothing to do
    EXPECT_EQ(edit_.GetTextLength(), 0);
}

TEST_F(RichEditTest, TextRangesReadToTheEndOrUpToTheLastPosition)
{
    SetText(L"hello world");
    EXPECT_EQ(edit_.GetTextRange(0, -1), L"hello world");
    EXPECT_EQ(edit_.GetTextRange(6, 11), L"world");  // the control's range: the last position is not read
    EXPECT_EQ(edit_.GetText(), L"hello world");
    EXPECT_FALSE(edit_.HasSelection());
    edit_.SelectAll();
    EXPECT_TRUE(edit_.HasSelection());
    EXPECT_EQ(edit_.SetCaretToEnd(), 11);
}

TEST_F(RichEditTest, FindingDownSelectsEachOccurrenceInTurn)
{
    SetText(L"alpha beta alpha gamma");
    edit_.ResetFind();
    struct Step {
        bool matchCase;
        const wchar_t* text;
        long found, start;
    };
    const Step steps[] = {
        {false, L"alpha", 0, 5},
        {false, L"ALPHA", 11, 16},
        {true, L"gamma", 17, 22},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.found);
        EXPECT_EQ(edit_.FindText(s.matchCase, true, s.text), s.found);
        EXPECT_EQ(Selection().cpMin, s.found);
        EXPECT_EQ(Selection().cpMax, s.found + static_cast<long>(wcslen(s.text)));
        EXPECT_EQ(edit_.FindStart(), s.start);
    }
    // Picking a direction moves the start by one: up back, down forward.
    edit_.CountFindActivation(1);
    EXPECT_EQ(edit_.FindStart(), 21);
    edit_.CountFindActivation(0);
    EXPECT_EQ(edit_.FindStart(), 22);
    edit_.ResetFind();
    EXPECT_EQ(edit_.FindStart(), 0);
    EXPECT_EQ(edit_.FindEnd(), -1);
}

TEST_F(RichEditTest, AMissingTextShowsTheNotFoundBoxAndLeavesTheFindRange)
{
    SetText(L"alpha beta");
    edit_.ResetFind();
    ASSERT_EQ(edit_.FindText(false, true, L"beta"), 6);
    std::wstring shown;
    long found = 0;
    const HWND box = AnswerDialog(nullptr, [&](HWND b) {
        shown = qpcltest::BoxText(b);
        PostMessageW(b, WM_COMMAND, IDOK, 0);
    }, [&] { found = edit_.FindText(true, true, L"Alpha"); });
    EXPECT_NE(box, nullptr);
    EXPECT_EQ(found, -1);
    EXPECT_EQ(shown, FormatText(LoadResString(IDS_FIND_NOT_FOUND), 1024, L"Alpha"));
    EXPECT_EQ(shown, L"The text \"Alpha\" was not found.");
    EXPECT_EQ(edit_.FindStart(), 10);
}

TEST_F(RichEditTest, ClearingKeepsTheFormatAtTheCaretForWhatIsTypedNext)
{
    SetText(L"some text");
    edit_.SelectAll();
    edit_.SetBold(true, false);
    edit_.SetFontSize(14, false);
    edit_.SetTextColor(RGB(255, 0, 0), SCF_SELECTION);
    edit_.SetCaretToEnd();
    edit_.ClearKeepFormat();
    EXPECT_EQ(edit_.GetTextLength(), 0);
    edit_.Send(WM_CHAR, L'x', 0);
    ASSERT_EQ(edit_.GetText(), L"x");
    edit_.SelectAll();
    bool bold = false, italic = true, underline = true;
    long size = 0;
    edit_.GetCharFormat(&bold, &italic, &underline, nullptr, &size, nullptr, nullptr);
    EXPECT_TRUE(bold);
    EXPECT_FALSE(italic);
    EXPECT_FALSE(underline);
    EXPECT_EQ(size, 14 * 20);
    EXPECT_EQ(edit_.GetTextColor(), RGB(255, 0, 0));
}

TEST_F(RichEditTest, TheFontDialogStartsWithoutStrikeoutAndAppliesOnlyWhenConfirmed)
{
    SetText(L"word");
    edit_.SelectAll();
    edit_.SetFontSize(10, false);
    bool strikeoutEnabled = true;
    bool chosen = true;
    AnswerDialog(nullptr, [&](HWND dialog) {
        Sleep(200);  // the hook runs at WM_INITDIALOG, before the dialog is shown
        strikeoutEnabled = IsWindowEnabled(GetDlgItem(dialog, 1040)) != FALSE;
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }, [&] { chosen = edit_.ChooseFontDialog(); });
    EXPECT_FALSE(chosen);
    EXPECT_FALSE(strikeoutEnabled);
    long size = 0;
    edit_.GetCharFormat(nullptr, nullptr, nullptr, nullptr, &size, nullptr, nullptr);
    EXPECT_EQ(size, 200);

    const HWND dialog = AnswerDialog(nullptr, [&](HWND d) { PostMessageW(d, WM_COMMAND, IDOK, 0); },
                                     [&] { chosen = edit_.ChooseFontDialog(); });
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(chosen);
    // The size read back through the dialog is snapped to a listed size.
    edit_.GetCharFormat(nullptr, nullptr, nullptr, nullptr, &size, nullptr, nullptr);
    int points = static_cast<int>(size / 20);
    CRichEditCtl::SnapFontSize(&points);
    EXPECT_EQ(points * 20, size);
}

TEST_F(RichEditTest, ACancelledPrintPrintsNothing)
{
    SetText(L"to print");
    int printed = -1;
    AnswerDialog(nullptr, [&](HWND d) { PostMessageW(d, WM_COMMAND, IDCANCEL, 0); },
                 [&] { printed = edit_.Print(L"title", L"second"); });
    EXPECT_EQ(printed, 0);
    EXPECT_EQ(edit_.GetText(), L"to print");
}

TEST_F(RichEditTest, TheStreamCallbacksMoveEveryByteInChunks)
{
    const char* text = "{\\rtf1 some text}";
    const char* cursor = text;
    std::string read;
    for (;;) {
        BYTE chunk[5] = {};
        LONG done = -1;
        EXPECT_EQ(StreamInFromText(reinterpret_cast<DWORD_PTR>(&cursor), chunk, 5, &done), 0u);
        ASSERT_LE(done, 5);
        if (done == 0) break;
        read.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(done));
    }
    EXPECT_EQ(read, text);

    StreamBuffer buffer;
    for (const char* part : {"{\\rtf1 ", "", "abc", "}"}) {
        LONG done = -1;
        EXPECT_EQ(StreamOutToBuffer(reinterpret_cast<DWORD_PTR>(&buffer), reinterpret_cast<LPBYTE>(const_cast<char*>(part)),
                                    static_cast<LONG>(std::strlen(part)), &done),
                  0u);
        EXPECT_EQ(done, static_cast<LONG>(std::strlen(part)));
    }
    EXPECT_EQ(std::string(buffer.data), "{\\rtf1 abc}");
    EXPECT_EQ(buffer.length, 11);

    // The control reads through the one and writes through the other.
    ASSERT_TRUE(qprich::StreamInRtfBytes(edit_.Handle(), "{\\rtf1 streamed {\\b in}}", SF_RTF | SFF_SELECTION));
    EXPECT_EQ(edit_.GetText().substr(0, 11), L"streamed in");
    EXPECT_NE(qprich::StreamOutRtfBytes(edit_.Handle(), SF_RTF).find("streamed"), std::string::npos);
}

TEST_F(RichEditTest, AStaticPictureKeepsItsUserValueAndOutlivesTheCallersBitmap)
{
    SetText(L"ab");
    CHARRANGE atOne{1, 1};
    edit_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&atOne));
    HBITMAP red = SolidBitmap(RGB(255, 0, 0));
    InsertStaticPicture(edit_.OleInterface(), red, 5);
    DeleteObject(red);

    EXPECT_EQ(edit_.GetTextLength(), 3);
    ASSERT_EQ(edit_.OleInterface()->GetObjectCount(), 1);
    EXPECT_EQ(edit_.GetOleObjectUser(0), 5);
    EXPECT_EQ(edit_.GetOleObjectUser(1), -1);
    EXPECT_EQ(edit_.GetOleObjectUser(-1), -1);
    REOBJECT object{};
    object.cbStruct = sizeof object;
    ASSERT_EQ(edit_.OleInterface()->GetObject(0, &object, REO_GETOBJ_POLEOBJ), S_OK);
    EXPECT_EQ(object.cp, 1);
    // The picture still has its pixels after the caller's bitmap is gone.
    IDataObject* data = nullptr;
    ASSERT_EQ(object.poleobj->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
    FORMATETC format{CF_BITMAP, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&format, &medium), S_OK);
    BITMAP info{};
    ASSERT_NE(GetObjectW(medium.hBitmap, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 16);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, medium.hBitmap);
    EXPECT_EQ(GetPixel(dc, 8, 8), RGB(255, 0, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseStgMedium(&medium);
    data->Release();
    object.poleobj->Release();
}

TEST_F(RichEditTest, ABitmapThatCannotBeDuplicatedInsertsNothing)
{
    SetText(L"ab");
    InsertStaticPicture(edit_.OleInterface(), reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(0x5a5a5a)), 5);
    EXPECT_EQ(edit_.GetText(), L"ab");
    EXPECT_EQ(edit_.OleInterface()->GetObjectCount(), 0);
}

TEST_F(RichEditTest, AnEmoticonPictureTakesTheSelectionsPlaceWithItsIndex)
{
    SetText(L"a:-)b");
    CHARRANGE code{1, 4};
    edit_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&code));
    EXPECT_EQ(edit_.InsertEmoticonPicture(6, kEmoticonStripCells), 1);
    EXPECT_EQ(edit_.GetTextLength(), 3);
    EXPECT_EQ(edit_.GetOleObjectUser(0), 6);
}

TEST_F(RichEditTest, TheDropTargetIsRegisteredUntilDisabled)
{
    ASSERT_TRUE(edit_.EnableDropTarget());
    ASSERT_TRUE(edit_.EnableDropTarget());  // again: the first goes, the new one takes its place
    auto* other = new CRichEditDropTarget();
    other->AddRef();
    EXPECT_EQ(RegisterDragDrop(edit_.Handle(), other), DRAGDROP_E_ALREADYREGISTERED);
    other->Release();
    edit_.DisableDropTarget();
    edit_.DisableDropTarget();  // nothing held: nothing to do
    EXPECT_EQ(RevokeDragDrop(edit_.Handle()), DRAGDROP_E_NOTREGISTERED);
}

TEST_F(RichEditTest, PicturesBecomeCodesByTheObjectsUserValues)
{
    CEmoticonPicker picker;
    picker.SetComposeView(&edit_);
    SetText(L"ab");
    CHARRANGE atOne{1, 1};
    edit_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&atOne));
    ASSERT_EQ(edit_.InsertEmoticonPicture(0, kEmoticonStripCells), 1);

    // What the control writes for it. Wine's writer puts out pictures only for objects that offer an
    // enhanced metafile; for this static bitmap it ends the stream at the object, so there is no picture
    // group to turn back and the data is left exactly as written.
    StreamBuffer real;
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&real), 0, &StreamOutToBuffer};
    edit_.Send(EM_STREAMOUT, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    const std::string written = real.Text();
    ASSERT_NE(written.find("\\rtf1"), std::string::npos);
    EXPECT_TRUE(picker.PicturesToText(real));
    if (written.find("{\\pict") == std::string::npos)
        EXPECT_EQ(real.Text(), written);
    else
        EXPECT_EQ(real.Text().find("{\\pict"), std::string::npos);

    // Picture groups as a control writes them: the first is the view's one object (a smile), the second
    // has no object and stays; a group without its end is copied as it is.
    const std::string group = "{\\pict\\wmetafile8\\picw423\\pich423 010009000003\r\n0300000000\r\n}";
    StreamBuffer buffer;
    const std::string rtf = "{\\rtf1 a" + group + "b" + group + "c{\\pict 01}";
    buffer.Reset(static_cast<char*>(std::calloc(rtf.size() + 1, 1)), static_cast<LONG>(rtf.size()));
    std::memcpy(buffer.data, rtf.data(), rtf.size());
    EXPECT_TRUE(picker.PicturesToText(buffer));
    EXPECT_EQ(std::string(buffer.data), "{\\rtf1 a :)b" + group + "c{\\pict 01}");
    EXPECT_EQ(buffer.length, static_cast<LONG>(std::strlen(buffer.data)));
}

}  // namespace
