// The transcript view under Wine with the registered session library's local settings (the client
// registry lock is held): the 62000-character cap with its warning, the sender's font or the compose
// font, embedded objects dropped from received RTF, the message times, headers, the plain text of RTF,
// and a screenshot of a transcript.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/conversation_participant.h"
#include "client/win32/imclient/message_history.h"
#include "client/win32/imclient/message_view.h"
#include "client/win32/imclient/ptr_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/rich_edit_env.h"
#include "client/win32/tests/registration_util.h"
#include "client/win32/tests/screenshot_util.h"

namespace {

using namespace qpcl;
using qpcltest::AnswerDialog;

// Appends messages, notices and lines to a transcript view in a rich edit window, then reads its
// text and character formats back. The fixture writes the compose font to the process-wide client
// settings before it makes the window and initializes the view, and a test then chooses whether
// the sender's font counts. A warning box is answered while the append that raised it is still
// running. Two further tests need no view: they check the plain text taken from RTF and the
// transcript's title and participant line.
constexpr long kComposeHeight = -16;  // 12 points at 96 pixels per inch
constexpr COLORREF kComposeColor = RGB(0, 0, 160);
// A received message in its sender's font: 20-point green Courier New.
constexpr const char* kGreenRtf =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Courier New;}}{\\colortbl;\\red0\\green128\\blue0;}\\f0\\fs40\\cf1 green big\\par}";

class MessageViewTest : public testing::Test {
  protected:
    // OLE is initialized once for each suite on the test thread, since the view hands out the
    // control's OLE interface and takes embedded objects. The screenshot suite derives from this
    // class and gets its own balanced pair of calls.
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
    void SetUp() override
    {
        // A fatal failure inside a called function ends only that function; the macro makes SetUp
        // stop here too, before a view is made without the library.
        ASSERT_NO_FATAL_FAILURE(qpcltest::UseSessionLibrary());
        settings_.SetComposeFontName(L"DejaVu Sans");
        settings_.SetComposeFontHeight(kComposeHeight);
        settings_.SetComposeFontColor(kComposeColor);
        settings_.SetComposeFontBold(false);
        settings_.SetComposeFontItalic(false);
        settings_.SetComposeFontUnderline(false);
        settings_.SetUseSenderFont(true);
        // Shown() is virtual: false here, true in the screenshot suite, whose window has to be
        // visible to be captured.
        host_ = std::make_unique<qpcltest::RichEditHost>(view_, Shown());
        ASSERT_NE(view_.Handle(), nullptr);
        view_.Initialize();
    }
    void TearDown() override
    {
        // The OLE interface belongs to the control, so it is let go of before the host. The
        // sender's font is switched back on because the settings object outlives the test.
        view_.ReleaseOleInterface();
        host_.reset();
        settings_.SetUseSenderFont(true);
        CClientSession::Global().SetSession(nullptr);
    }
    virtual bool Shown() const { return false; }
    // Fills the view with `count` characters: lines of 99 letters and a paragraph mark, then letters.
    void Fill(long count)
    {
        std::wstring text;
        // For 62001 the loop stops after 620 lines of 100 characters, 62000 in all, and one letter
        // follows. A lone carriage return is used because the control counts a paragraph mark as
        // one character, which keeps the length equal to the count.
        while (static_cast<long>(text.size()) + 100 <= count)
            text += std::wstring(99, L'x') + L"\r";
        text += std::wstring(static_cast<size_t>(count) - text.size(), L'y');
        SetWindowTextW(view_.Handle(), text.c_str());
        ASSERT_EQ(view_.GetTextLength(), count);
    }
    // Reads the format by selecting the range, and leaves it selected; a caller that goes on to
    // append puts the caret back to the end first. The range should have one format throughout, as
    // the control reports a mixed property as not set in the mask.
    CHARFORMAT2W FormatAt(long first, long last)
    {
        CHARRANGE range{first, last};
        view_.Send(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W format{};
        format.cbSize = sizeof format;
        format.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_BOLD;
        view_.Send(EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        return format;
    }

    CClientSettings& settings_ = CClientSettings::Global();
    CMessageView view_;
    // Declared after the view because it is built with a reference to it and so is destroyed
    // before it.
    std::unique_ptr<qpcltest::RichEditHost> host_;
};

TEST_F(MessageViewTest, AnAppendAboveTheLimitWarnsOnceAndCutsTheOldestText)
{
    struct Case {
        bool suppressed;
        int boxes;
    };
    // Suppressing the warning changes only the box: the text is cut in both cases.
    for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.suppressed);
        settings_.SetUseSenderFont(false);
        // One character above the limit of 62000, so the next append has to make room.
        Fill(62001);
        view_.SetWarningSuppressed(c.suppressed);
        int boxes = 0;
        std::wstring shown;
        bool appended = false;
        AnswerDialog(nullptr, [&](HWND box) {
            ++boxes;
            shown = qpcltest::BoxText(box);
            // Posted, so that this callback returns before the box handles the answer.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }, [&] { appended = view_.AppendRtf("{\\rtf1 hello\\par}"); });
        EXPECT_TRUE(appended);
        EXPECT_EQ(boxes, c.boxes);
        if (c.boxes) {
            EXPECT_EQ(shown, LoadResString(IDS_TRANSCRIPT_FULL));
        }
        // The cut takes 62001 - 51761 = 10240 characters from the fill. The new message starts
        // right after what remains and adds six: five letters and its paragraph mark.
        EXPECT_EQ(view_.GetTextRange(51761, -1), L"hello\r");
        EXPECT_EQ(view_.GetTextLength(), 51761 + 6);
    }
}

TEST_F(MessageViewTest, WithoutTheSendersFontAMessageTakesTheComposeFontWithoutAnEmptyLastLine)
{
    settings_.SetUseSenderFont(false);
    ASSERT_TRUE(view_.AppendRtf(kGreenRtf));
    // The RTF ends in a paragraph mark, and the text ends in just that one; a second mark would
    // show as an empty line below the message.
    EXPECT_EQ(view_.GetText(), L"green big\r");
    const CHARFORMAT2W format = FormatAt(0, 9);
    // Heights are in twips, 20 to a point, so the compose font's 12 points read as 240.
    EXPECT_EQ(format.yHeight, 12 * 20);
    EXPECT_EQ(format.crTextColor, kComposeColor);
    EXPECT_STREQ(format.szFaceName, L"DejaVu Sans");
}

TEST_F(MessageViewTest, WithTheSendersFontAMessageKeepsItsOwnFormat)
{
    ASSERT_TRUE(view_.AppendRtf(kGreenRtf));
    // Only the nine letters are compared; what follows them is left open when the sender's font is
    // kept.
    EXPECT_EQ(view_.GetText().substr(0, 9), L"green big");
    const CHARFORMAT2W format = FormatAt(0, 9);
    // In RTF the size is given in half points: fs40 is 20 points, or 400 twips.
    EXPECT_EQ(format.yHeight, 20 * 20);
    EXPECT_EQ(format.crTextColor, RGB(0, 128, 0));
}

TEST_F(MessageViewTest, EmbeddedObjectsOfAReceivedMessageAreDropped)
{
    for (bool senderFont : {true, false}) {
        SCOPED_TRACE(senderFont);
        settings_.SetUseSenderFont(senderFont);
        SetWindowTextW(view_.Handle(), L"");
        // The object carries a result text, which must stay in its place in the sentence while the
        // object itself goes. The object count below would show one that stayed behind.
        ASSERT_TRUE(view_.AppendRtf("{\\rtf1 before {\\object\\objemb{\\*\\objclass Package}{\\*\\objdata "
                                    "d0cf11e0a1b11ae1}{\\result {\\rtlch shown}}} after\\par}"));
        EXPECT_EQ(view_.GetText().substr(0, 19), L"before shown after\r");
        EXPECT_EQ(view_.OleInterface()->GetObjectCount(), 0);
    }
}

TEST_F(MessageViewTest, AHeaderIsTheColouredBoldNameAndAColon)
{
    struct Case {
        UINT prefix;
        int color;
        const wchar_t* text;
    };
    const Case cases[] = {{0, 0, L"Ann: "}, {IDS_PARTICIPANTS, 3, L"Participants: Ann: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        SetWindowTextW(view_.Handle(), L"");
        view_.AppendNotice(CDateTime(), L"Ann", false, c.color, c.prefix);
        EXPECT_EQ(view_.GetText(), c.text);
        // With a prefix these three characters are the start of "Participants", so the second case
        // also shows that the prefix has the name's colour and weight.
        const CHARFORMAT2W format = FormatAt(0, 3);
        EXPECT_EQ(format.crTextColor, kSenderColors[c.color]);
        EXPECT_TRUE(format.dwEffects & CFE_BOLD);
        EXPECT_EQ(format.yHeight, 12 * 20);
    }
    // Without the sender's font the name is in the window-text colour.
    settings_.SetUseSenderFont(false);
    SetWindowTextW(view_.Handle(), L"");
    view_.AppendNotice(CDateTime(), L"Ann", false, 2, 0);
    EXPECT_EQ(FormatAt(0, 3).crTextColor, GetSysColor(COLOR_WINDOWTEXT));
}

TEST_F(MessageViewTest, MessageTimesShownAndHiddenGiveTheTextBack)
{
    // An empty history has no times to show, which is reported as false.
    EXPECT_FALSE(view_.ShowMessageTimes(*std::make_unique<CMessageHistory>(), true));
    CMessageHistory history;
    const auto ann = std::make_shared<const std::wstring>(L"Ann");
    const auto bob = std::make_shared<const std::wstring>(L"Bob");
    struct Line {
        SharedText sender;
        const wchar_t* text;
        double time;
    };
    // The texts hold brackets, a smile and the other sender's name, also at the start of a line
    // followed by a comma. A search that took one of these for a header would put a time in the
    // wrong place or fail to remove it. The times lie 0.01 day apart, about 14 minutes.
    const Line lines[] = {{ann, L"hello (there)", 46000.5}, {bob, L"hi Ann :-) and (you)", 46000.51},
                          {ann, L"Bob, bye", 46000.52}};
    settings_.SetUseSenderFont(false);
    for (const Line& l : lines) {
        // The history and the view get the same messages in the same order, so that each record
        // has its header in the transcript.
        history.Add(l.time, l.text, l.sender);
        CDateTime time(l.time);
        view_.AppendNotice(time, *l.sender, false, 0, 0);
        view_.AppendInComposeFont(l.text, false);
    }
    const std::wstring before = view_.GetText();
    ASSERT_TRUE(view_.ShowMessageTimes(history, true));
    const std::wstring shown = view_.GetText();
    EXPECT_NE(shown, before);
    for (const Line& l : lines) {
        std::wstring stamp;
        // The stamp goes between the name and the colon: "Ann", the stamp, then ": ".
        AppendDateText(CDateTime(l.time), &stamp, true, true);
        EXPECT_NE(shown.find(*l.sender + stamp + L": "), std::wstring::npos) << std::string(stamp.begin(), stamp.end());
    }
    ASSERT_TRUE(view_.ShowMessageTimes(history, false));
    // Hiding has to restore the text exactly, character for character.
    EXPECT_EQ(view_.GetText(), before);
}

TEST_F(MessageViewTest, NoticesAndLinesUseTheUserInterfaceFace)
{
    CPtrList names;
    const wchar_t* ann = L"Ann";
    const wchar_t* bob = L"Bob";
    // The list holds plain non-const pointers and the names are only read; the literals live
    // longer than the list.
    names.AddTail(const_cast<wchar_t*>(ann));
    names.AddTail(const_cast<wchar_t*>(bob));
    view_.AppendNameList(IDS_PARTICIPANTS, names);
    EXPECT_EQ(view_.GetText(), L"Participants: Ann, Bob\r");
    EXPECT_EQ(FormatAt(0, 5).crTextColor, RGB(255, 0, 0));
    // FormatAt left the first letters selected, so the caret goes to the end before the line is
    // appended.
    view_.SetCaretToEnd();
    view_.AppendLine(L"a line");
    EXPECT_EQ(view_.GetText(), L"Participants: Ann, Bob\ra line\r");
    // The name line is 22 characters and a mark, so "a line" covers 23 to 29. 200 twips are 10
    // points.
    EXPECT_EQ(FormatAt(23, 29).yHeight, 200);
    EXPECT_TRUE(view_.AppendMarker());
    EXPECT_TRUE(view_.AppendPictureCell(IDB_EMOTICON_STRIP, 17, 2));
    EXPECT_FALSE(view_.AppendPictureCell(999, 17, 2));
    // The marker and the picture cell are one object each; the bitmap number that does not exist
    // was refused and added nothing.
    EXPECT_EQ(view_.OleInterface()->GetObjectCount(), 2);
    EXPECT_EQ(view_.GetOleObjectUser(1), 0);
}

TEST(RichTextToPlainTextTest, GivesTheTextWithoutItsLastParagraphMarkOrNothing)
{
    struct Case {
        const char* rtf;
        const wchar_t* text;  // null: no text
    };
    // Only the last paragraph mark is dropped: "one" and "two" keep the one between them. RTF
    // without text gives no value at all, not an empty string.
    const Case cases[] = {
        {"{\\rtf1 one\\par two\\par}", L"one\rtwo"},
        {"{\\rtf1 {\\b bold} plain}", L"bold plain"},
        {"{\\rtf1 }", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        const std::optional<std::wstring> text = RichTextToPlainText(c.rtf);
        if (!c.text) {
            EXPECT_FALSE(text.has_value());
        } else {
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, c.text);
        }
    }
}

TEST(TranscriptHeaderTest, TitleAndParticipantLines)
{
    ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
    const std::wstring title = BuildTranscriptTitle();
    const std::wstring start = GetProductName() + L" " + LoadResString(IDS_PRINT_DOCUMENT) + L":  (";
    EXPECT_EQ(title.substr(0, start.size()), start);
    EXPECT_EQ(title.back(), L')');
    // Only the frame of the title is fixed; this checks that something stands between the
    // brackets.
    EXPECT_GT(title.size(), start.size() + 1);

    // Participants without a contact add only their separator, the first not even that.
    CConversationParticipant first{L"Ann", L"ann", {}}, second{L"Bob", L"bob", {}}, third{L"Cy", L"cy", {}};
    CPtrList participants;
    EXPECT_EQ(FormatParticipantList(participants), L"Participants: ");
    for (CConversationParticipant* p : {&first, &second, &third})
        participants.AddTail(p);
    EXPECT_EQ(FormatParticipantList(participants), L"Participants: , , ");
}

class MessageViewScreenshot : public MessageViewTest {
  protected:
    bool Shown() const override { return true; }
};

TEST_F(MessageViewScreenshot, ATranscriptWithTwoSendersAndANotice)
{
    const auto ann = std::make_shared<const std::wstring>(L"Ann Example");
    const auto bob = std::make_shared<const std::wstring>(L"Bob Sample");
    CDateTime time(46000.5);
    view_.AppendNotice(time, *ann, true, 0, 0);
    view_.AppendRtf("{\\rtf1\\ansi{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs20 Shall we meet at noon?\\par}");
    view_.AppendNotice(time, *bob, true, 2, 0);
    view_.AppendRtf("{\\rtf1\\ansi{\\fonttbl{\\f0 DejaVu Serif;}}{\\colortbl;\\red0\\green128\\blue0;}\\f0\\fs24\\cf1 "
                    "Yes, see you there.\\par}");
    CPtrList names;
    const wchar_t* carol = L"Carol Person";
    names.AddTail(const_cast<wchar_t*>(carol));
    view_.AppendNameList(IDS_PARTICIPANTS, names);
    view_.AppendMarker();
    // The window gets time to paint before the picture is taken.
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(host_->Get()).empty());
}

}  // namespace
