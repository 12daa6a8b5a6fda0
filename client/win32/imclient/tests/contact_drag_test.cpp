// Contact drag and drop in process, against the agent fixture: the data object's four payloads and its
// format enumerator, the contact tree's drop target driven through IDropTarget with our own and a
// foreign data object (the effects, a move into a folder kept by the server, the scroll near an edge
// after its pause, the arrange hint after a move), and contacts dropped on a
// conversation's transcript. Wine's drag loop is not driven here: the targets are called directly.
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/contact_drag.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/vcard.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/contact_drag_env.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/main_window_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;
using qpcl::CContactTreeItem;

// The index -1 asks for the whole content and the null device for no particular target. The cast
// to the 16-bit CLIPFORMAT loses nothing, because registered format numbers end at 0xFFFF.
FORMATETC FormatOf(UINT number, DWORD aspect = DVASPECT_CONTENT, DWORD tymed = TYMED_HGLOBAL)
{
    return {static_cast<CLIPFORMAT>(number), nullptr, aspect, -1, tymed};
}

// The bytes of a format's payload; "(error)" when GetData fails.
std::string Payload(IDataObject* data, UINT format)
{
    FORMATETC wanted = FormatOf(format);
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&wanted, &medium))) return "(error)";
    std::string bytes;
    if (const auto* p = static_cast<const char*>(GlobalLock(medium.hGlobal))) {
        // The whole block is copied, terminators and zero bytes included, so binary payloads can
        // be compared exactly; a caller that wants plain text cuts it with c_str().
        bytes.assign(p, GlobalSize(medium.hGlobal));
        GlobalUnlock(medium.hGlobal);
    }
    // With no release object in the medium this frees the global block, so the bytes must have
    // been copied out before.
    ReleaseStgMedium(&medium);
    return bytes;
}

// The fields of each record of a stored contact list ("id;parent;sequence;type;status;dn;name;", the
// records separated by tabs).
std::vector<std::vector<std::string>> Records(const std::string& stored)
{
    std::vector<std::vector<std::string>> records;
    size_t start = 0;
    // The test is <= so that an empty string still makes one pass and ends: it gives a single
    // empty field, which the count below drops.
    while (start <= stored.size()) {
        const size_t end = std::min(stored.find('\t', start), stored.size());
        std::vector<std::string> fields;
        const std::string record = stored.substr(start, end - start);
        // A closing semicolon yields one more, empty field: "a;b;" gives "a", "b" and "", since f
        // reaches the size of 4 and is still let in. A full stored record therefore has eight
        // fields, not seven.
        for (size_t f = 0; f <= record.size();) {
            const size_t semicolon = std::min(record.find(';', f), record.size());
            fields.push_back(record.substr(f, semicolon - f));
            f = semicolon + 1;
        }
        // Callers index up to field 6 unchecked, so shorter records must not get through.
        if (fields.size() >= 7) records.push_back(fields);
        start = end + 1;
    }
    return records;
}
// Gives the parent id of the first contact record (type 2) with this dn; "0" is the root.
std::string ParentOf(const std::string& stored, const std::string& dn)
{
    for (const auto& r : Records(stored))
        if (r[3] == "2" && r[5] == dn) return r[1];
    return "(no record)";
}
// Looks a folder (type 1) up by name and gives its id. The fallback text differs from the one in
// ParentOf on purpose of comparison: when both the contact and the folder are missing, the two
// results still don't match.
std::string FolderId(const std::string& stored, const std::string& name)
{
    for (const auto& r : Records(stored))
        if (r[3] == "1" && r[6] == name) return r[0];
    return "(no folder)";
}

// Each test seeds a stored list, opens the main window with OpenMainAs, finds rows with Row, wraps
// them in a data object with Drag and calls the tree's drop target itself at a point from PointOn.
// Results are read from the tree directly and from the server through Stored.
class ContactDragTest : public ProviderTest {
  protected:
    void SetUp() override
    {
        // Registering a window as a drop target needs OLE initialized on its thread, so this comes
        // before any window is made.
        OleInitialize(nullptr);
        SetUpProvider("client.plainconnections = allow\n");
        ResetContactListValues(false);
        // With the notice on, a move can bring up the hint dialog, which needs somebody to answer
        // it. The one test that wants it turns it on itself.
        qpcl::CClientSettings::Global().SetShowArrangeNotice(false);
    }
    void TearDown() override
    {
        // The window goes first, while the provider and OLE it works with are still there;
        // OleUninitialize balances SetUp and comes last.
        CloseMainWindow(main_, facade_);
        ProviderTest::TearDown();
        OleUninitialize();
    }
    void OpenMainAs(const std::string& name)
    {
        OpenMainLoggedIn(Session(), RecordOf(name), PasswordOf(name), main_, facade_);
        // A failed ASSERT only leaves the function it stands in, so it is checked here after the
        // helper and again by each test after this call.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wintest::PumpUntil([&] { return Tree().IsLoaded(); }, 30000));
        // Gives the loaded list time to paint: rows get their rectangles by painting, and PointOn
        // reads them.
        wintest::PumpFor(300);
    }
    qpcl::CContactTreeWnd& Tree() { return main_->ContactList().Tree(); }
    std::string Dn(const std::string& name) { return fixture_.User(name).dn; }
    std::string Bulk(const std::string& owner, int n)
    {
        const std::string& dn = Dn(owner);
        char id[16];
        snprintf(id, sizeof id, "bulk%03d", n);
        // The 9 is the length of "ou=users,", so the rest of the owner's dn is kept: for an owner
        // "cn=x,ou=users,o=y" and n 61 the result is "cn=bulk061,ou=bulk,o=y". The owner's dn must
        // contain that part.
        return "cn=" + std::string(id) + ",ou=bulk," + dn.substr(dn.find("ou=users,") + 9);
    }
    // Finds the first displayed row whose name matches exactly, or null. The pointer is good only
    // until the list is read again; after that the row has to be looked up anew.
    CContactTreeItem* Row(const wchar_t* name)
    {
        for (CContactTreeItem* row : Tree().DisplayRows())
            if (lstrcmpW(row->name.Text(), name) == 0) return row;
        return nullptr;
    }
    // The screen point a little above or below the middle of `row` (or of the empty space below the
    // rows when null).
    POINTL PointOn(CContactTreeItem* row, bool lowerHalf = false)
    {
        POINT p{30, 0};
        if (row != nullptr) {
            // Three pixels inside the row's edge: a row from 40 to 58 gives 43, or 55 for the
            // lower half.
            p.y = lowerHalf ? row->rect.bottom - 3 : row->rect.top + 3;
        } else {
            RECT client{};
            GetClientRect(Tree().Handle(), &client);
            p.y = client.bottom - 30;
        }
        // IDropTarget takes screen coordinates, while row rectangles are in the tree's client
        // coordinates.
        ClientToScreen(Tree().Handle(), &p);
        return {p.x, p.y};
    }
    // With `single` null the contacts come from the tree's selection, and `count` is the number of
    // selected rows, folders included.
    qpcom::ComPtr<qpcl::CContactDataObject> Drag(CContactTreeItem* single, int count)
    {
        return qpcom::ComPtr<qpcl::CContactDataObject>::Adopt(qpcl::CContactDataObject::Create(&Tree(), count, single));
    }
    // The effect DragEnter and DragOver give `data` over `point` with `keys`; the drag then leaves.
    DWORD EffectOver(IDataObject* data, POINTL point, DWORD keys)
    {
        IDropTarget* target = Tree().DropTarget();
        DWORD effect = DROPEFFECT_MOVE | DROPEFFECT_COPY;
        target->DragEnter(data, keys, point, &effect);
        // The effect goes in as what the source allows and comes out as what the target chose.
        // Without this reset DragOver would be offered only the answer of DragEnter.
        effect = DROPEFFECT_MOVE | DROPEFFECT_COPY;
        target->DragOver(keys, point, &effect);
        target->DragLeave();
        // The scroll bit is taken off so that a point close to an edge compares equal to the plain
        // effect.
        return effect & ~DROPEFFECT_SCROLL;
    }
    std::string Stored(const std::string& name)
    {
        const std::string answer = fixture_.Control("read " + Dn(name) + " vqpContactList");
        // Cuts the "ok " off. Any other answer is returned whole, so that a failed read shows up
        // in the test's message.
        return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : answer;
    }

    std::unique_ptr<qpcl::CMainWnd> main_;
    std::unique_ptr<qpcl::CClientFacade> facade_;
};

TEST_F(ContactDragTest, ThePayloadsListTheSelectedContactsAndTheEnumeratorWalksTheFourFormats)
{
    // Cy lies inside "Sales" and is not selected, so the payloads below also show that selecting a
    // folder row does not bring in the contacts under it.
    SeedContactList(fixture_, "w576",
                    {FolderRecord(1, 0, "Sales"), ContactRecord(2, 0, 1, Bulk("w576", 61), "Ann"),
                     ContactRecord(3, 0, 2, Bulk("w576", 62), "Bob"), ContactRecord(4, 1, 0, Bulk("w576", 63), "Cy")});
    OpenMainAs("w576");
    ASSERT_FALSE(HasFatalFailure());
    CContactTreeItem *ann = Row(L"Ann"), *bob = Row(L"Bob"), *sales = Row(L"Sales");
    ASSERT_TRUE(ann && bob && sales);
    // A folder row among the selection contributes nothing.
    Tree().SelectSingle(sales);
    Tree().AddRowToSelection(ann);
    Tree().AddRowToSelection(bob);
    const long locksBefore = qpcl::CClientModule::Global().Locks();
    auto data = Drag(nullptr, 3);
    EXPECT_EQ(qpcl::CClientModule::Global().Locks(), locksBefore + 1) << "the data object holds a module lock";

    const auto& f = qpcl::GetContactDragFormats();
    // The contact format carries no ids here, just five zero bytes; the ids travel in the user id
    // format.
    EXPECT_EQ(Payload(data.Get(), f.contact), std::string(5, '\0'));
    // Each id ends with a null and one more null ends the list. The nulls are added as single
    // characters, since a literal L"\0" would append nothing. Two ids "ab" and "cd" make 7
    // characters, so 14 bytes.
    const std::wstring ids = std::wstring(ann->userId.Text()) + L'\0' + bob->userId.Text() + L'\0' + L'\0';
    EXPECT_EQ(Payload(data.Get(), f.userIds), std::string(reinterpret_cast<const char*>(ids.data()), ids.size() * 2));
    EXPECT_EQ(Payload(data.Get(), CF_TEXT).c_str(), std::string("Ann,Bob"));
    const std::string cards = Payload(data.Get(), f.vCard);
    ASSERT_EQ(qpcl::SplitVCards(cards.c_str()).size(), 2u) << cards;
    // The card's name is not the one shown in the list: Ann's card says "bulk bulk061".
    EXPECT_NE(cards.find("FN:bulk bulk061\n"), std::string::npos) << cards;
    EXPECT_NE(cards.find("FN:bulk bulk062\n"), std::string::npos) << cards;
    // Text is offered as CF_TEXT alone; a request for the wide form fails instead of being
    // converted.
    EXPECT_EQ(Payload(data.Get(), CF_UNICODETEXT), "(error)");

    struct Query {
        FORMATETC format;
        HRESULT result;
    };
    // An unknown format or a wrong medium gives S_FALSE, a wrong aspect an error. S_FALSE is a
    // success code, so a caller has to compare with S_OK and not use SUCCEEDED.
    const Query queries[] = {
        {FormatOf(f.contact), S_OK},          {FormatOf(f.userIds), S_OK},
        {FormatOf(f.vCard), S_OK},            {FormatOf(CF_TEXT), S_OK},
        {FormatOf(CF_HDROP), S_FALSE},        {FormatOf(CF_TEXT, DVASPECT_CONTENT, TYMED_ISTREAM), S_FALSE},
        {FormatOf(CF_TEXT, DVASPECT_ICON), DV_E_FORMATETC},
    };
    for (const auto& q : queries) {
        FORMATETC format = q.format;
        EXPECT_EQ(data->QueryGetData(&format), q.result) << format.cfFormat;
    }

    IEnumFORMATETC* formats = nullptr;
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &formats), E_FAIL);
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    FORMATETC got[4] = {};
    ULONG fetched = 0;
    // The count may be left out only when one item is asked for. The refused call must not advance
    // either: the next one still returns the first two formats.
    EXPECT_EQ(formats->Next(2, got, nullptr), E_POINTER);
    EXPECT_EQ(formats->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].cfFormat, f.contact);
    EXPECT_EQ(got[1].cfFormat, f.userIds);
    IEnumFORMATETC* clone = nullptr;
    ASSERT_EQ(formats->Clone(&clone), S_OK);
    // The enumerator stands at 2 of 4; skipping one brings it to the last format, CF_TEXT, while
    // the clone stays at 2.
    EXPECT_EQ(formats->Skip(1), S_OK);
    EXPECT_EQ(formats->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0].cfFormat, CF_TEXT);
    EXPECT_EQ(formats->Next(1, got, &fetched), S_FALSE) << "at the end";
    EXPECT_EQ(fetched, 0u);
    // Four are asked for and two are left, so the call returns S_FALSE but still hands over those
    // two.
    EXPECT_EQ(clone->Next(4, got, &fetched), S_FALSE) << "the clone goes on from where it was made";
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].cfFormat, f.vCard);
    EXPECT_EQ(got[0].lindex, -1);
    EXPECT_EQ(got[0].tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    EXPECT_EQ(clone->Reset(), S_OK);
    // From 0, a skip of 4 that lands exactly on the end is already refused. The position stays 0,
    // or the skip of 3 after it could not succeed.
    EXPECT_EQ(clone->Skip(4), S_FALSE) << "past the end it stays";
    EXPECT_EQ(clone->Skip(3), S_OK);
    clone->Release();
    formats->Release();
    // This drops the last reference to the data object, which gives its module lock back; the
    // count is compared only after that.
    data.Reset();
    EXPECT_EQ(qpcl::CClientModule::Global().Locks(), locksBefore);
}

TEST_F(ContactDragTest, TheListsDropTargetGivesTheEffectsAndMovesIntoAFolderTheServerKeeps)
{
    const std::string ann = Bulk("w577", 61), cy = Bulk("w577", 63);
    SeedContactList(fixture_, "w577",
                    {FolderRecord(1, 0, "Sales"), ContactRecord(2, 0, 1, ann, "Ann"),
                     ContactRecord(3, 1, 0, cy, "Cy")});
    OpenMainAs("w577");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Tree().DropTarget(), nullptr) << "the list registered its drop target";
    CContactTreeItem *annRow = Row(L"Ann"), *cyRow = Row(L"Cy"), *sales = Row(L"Sales");
    ASSERT_TRUE(annRow && cyRow && sales);

    auto foreign = qpcom::ComPtr<ForeignData>::Adopt(ForeignData::Create());
    struct Case {
        const char* name;
        CContactTreeItem* dragged;
        CContactTreeItem* over;
        DWORD keys;
        bool ours;
        DWORD effect;
    };
    // Empty space stands for the root. A drop that would leave the contact where it already is
    // gives no effect: Cy onto its own folder, or a copy of Ann from the root to the root.
    const Case cases[] = {
        {"a root contact onto a folder moves", annRow, sales, 0, true, DROPEFFECT_MOVE},
        {"with Ctrl it copies", annRow, sales, MK_CONTROL, true, DROPEFFECT_COPY},
        {"onto its own folder's row: nothing", cyRow, sales, 0, true, DROPEFFECT_NONE},
        {"a root contact copied onto empty space: nothing", annRow, nullptr, MK_CONTROL, true, DROPEFFECT_NONE},
        {"a folder's contact onto empty space moves to the root", cyRow, nullptr, 0, true, DROPEFFECT_MOVE},
        {"a foreign object offering our formats: nothing", annRow, sales, 0, false, DROPEFFECT_NONE},
    };
    // The cases only hover and never drop, so the list stays as seeded and their order does not
    // matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree().SelectSingle(c.dragged);
        auto ours = Drag(c.dragged, 1);
        IDataObject* data = c.ours ? static_cast<IDataObject*>(ours.Get()) : foreign.Get();
        EXPECT_EQ(EffectOver(data, PointOn(c.over), c.keys), c.effect);
    }
    // -50 is the value the tree reports when no insertion line is shown.
    EXPECT_EQ(Tree().DropLine(), -50) << "leaving takes the insertion line away";
    EXPECT_EQ(Tree().DropHighlight(), nullptr);

    // A foreign object dropped changes nothing.
    const std::string before = Stored("w577");
    IDropTarget* target = Tree().DropTarget();
    DWORD effect = DROPEFFECT_MOVE;
    target->DragEnter(foreign.Get(), 0, PointOn(sales), &effect);
    // A refused drop still returns S_OK; only the effect tells the source that nothing was taken.
    EXPECT_EQ(target->Drop(foreign.Get(), 0, PointOn(sales), &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_EQ(Stored("w577"), before);

    // Ann dropped on "Sales" goes into it, on the server too.
    Tree().SelectSingle(annRow);
    auto data = Drag(annRow, 1);
    effect = DROPEFFECT_MOVE | DROPEFFECT_COPY;
    target->DragEnter(data.Get(), 0, PointOn(sales), &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    EXPECT_EQ(target->Drop(data.Get(), 0, PointOn(sales), &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    // The row changes its parent within Drop itself, while the server's copy follows later and has
    // to be waited for below.
    EXPECT_EQ(annRow->parent, sales);
    EXPECT_TRUE(wintest::PumpUntil([&] { return ParentOf(Stored("w577"), ann) == FolderId(Stored("w577"), "Sales"); },
                                   15000))
        << Stored("w577");
}

TEST_F(ContactDragTest, HoldingNearAnEdgeScrollsAfterAPauseAndAMoveOffersTheArrangeHint)
{
    // More contacts than the list shows, a folder to move one into and, below it, a folder of three.
    std::vector<std::string> records = {FolderRecord(1, 0, "Sales"), FolderRecord(42, 1, "Zed")};
    // Ids run from 2 (P10) to 41 (P49), so they fit between the folders 1 and 42. The people are
    // bulk070 to bulk109, and the next loop goes on at bulk110, so nobody is in the list twice.
    for (int n = 0; n < 40; ++n)
        records.push_back(ContactRecord(2 + n, 0, 1 + n, Bulk("w583", 70 + n), "P" + std::to_string(10 + n)));
    for (int n = 0; n < 3; ++n) records.push_back(ContactRecord(43 + n, 42, n, Bulk("w583", 110 + n), "Z" + std::to_string(n)));
    SeedContactList(fixture_, "w583", records);
    OpenMainAs("w583");
    ASSERT_FALSE(HasFatalFailure());
    // A list of a known height, shorter than its rows.
    SetWindowPos(main_->Handle(), nullptr, 0, 0, 300, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    wintest::PumpFor(300);
    CContactTreeItem *first = Row(L"P10"), *sales = Row(L"Sales");
    ASSERT_TRUE(first && sales);
    IDropTarget* target = Tree().DropTarget();
    Tree().SelectSingle(first);
    auto data = Drag(first, 1);

    RECT client{};
    GetClientRect(Tree().Handle(), &client);
    // A point five pixels inside the top or bottom edge of the client area, measured after the
    // resize above.
    const auto edge = [&](bool bottom) {
        POINT p{30, bottom ? client.bottom - 5 : client.top + 5};
        ClientToScreen(Tree().Handle(), &p);
        return POINTL{p.x, p.y};
    };
    DWORD effect = DROPEFFECT_MOVE;
    target->DragEnter(data.Get(), 0, edge(true), &effect);
    const int start = Tree().ScrollPosition();
    const DWORD entered = GetTickCount();
    effect = DROPEFFECT_MOVE;
    target->DragOver(0, edge(true), &effect);
    // The scroll bit is reported at once, before the pause is over and before anything has moved.
    EXPECT_TRUE(effect & DROPEFFECT_SCROLL) << "the edge band scrolls";
    // Only after the pause (checked when this machine was quick enough to ask within it).
    effect = DROPEFFECT_MOVE;
    target->DragOver(0, edge(true), &effect);
    if (GetTickCount() - entered < 150) {
        EXPECT_EQ(Tree().ScrollPosition(), start);
    }
    wintest::PumpFor(300);
    effect = DROPEFFECT_MOVE;
    // The first DragOver after the pause moves the list by one line. The 300 ms of pumping add
    // nothing by themselves, or the total would be more than start + 1.
    target->DragOver(0, edge(true), &effect);
    const int down = Tree().ScrollPosition();
    EXPECT_EQ(down, start + 1) << "one line per DragOver";
    // The top band scrolls back up, again after its own pause.
    effect = DROPEFFECT_MOVE;
    // Changing to the other band starts a new pause: this call must not scroll yet, and the next,
    // 300 ms later, goes up one line.
    target->DragOver(0, edge(false), &effect);
    wintest::PumpFor(300);
    effect = DROPEFFECT_MOVE;
    target->DragOver(0, edge(false), &effect);
    EXPECT_EQ(Tree().ScrollPosition(), down - 1);
    target->DragLeave();

    // A move into the folder while the list is by presence offers the hint, unless the user said no more.
    const auto moveAnswered = [&](CContactTreeItem* row) {
        std::wstring hint;
        std::atomic<bool> stop{false};
        std::thread user([&] {
            // At most 500 rounds of 20 ms, about ten seconds, so the thread ends even if no dialog
            // comes and nobody stops it.
            for (int k = 0; k < 500 && !stop; ++k, Sleep(20)) {
                HWND found = nullptr;
                // Passing the last window found continues the search behind it, so each round
                // walks the top-level dialogs of all programs.
                while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
                    DWORD pid = 0;
                    GetWindowThreadProcessId(found, &pid);
                    // Only a visible dialog of this process that has the hint's check box counts;
                    // others must not be answered by mistake.
                    if (pid != GetCurrentProcessId() || !IsWindowVisible(found) ||
                        GetDlgItem(found, IDC_HINT_DONT_SHOW) == nullptr)
                        continue;
                    hint = qpcltest::WindowText(GetDlgItem(found, IDC_HINT_TEXT));
                    // Posted, not sent, so this thread does not wait for the dialog to handle it.
                    PostMessageW(found, WM_COMMAND, IDOK, 0);
                    return;
                }
            }
        });
        Tree().SelectSingle(row);
        auto moved = Drag(row, 1);
        // Scrolled to the end, "Sales" lies above "Zed" and its rows, away from both scroll bands.
        SendMessageW(Tree().Handle(), WM_VSCROLL, SB_BOTTOM, 0);
        wintest::PumpFor(200);
        DWORD how = DROPEFFECT_MOVE;
        target->DragEnter(moved.Get(), 0, PointOn(sales), &how);
        EXPECT_EQ(target->Drop(moved.Get(), 0, PointOn(sales), &how), S_OK);
        EXPECT_EQ(row->parent, sales);
        // Set before the join, or a drop without a hint would wait out the ten seconds. `hint` is
        // read only after the join, so it needs no lock.
        stop = true;
        user.join();
        return hint;
    };
    // Each call takes a row still at the root, P11 and then P12, because the first has moved into
    // "Sales" by the time of the second.
    qpcl::CClientSettings::Global().SetShowArrangeNotice(true);
    EXPECT_EQ(moveAnswered(Row(L"P11")), qpcl::LoadResString(IDS_ARRANGE_HINT));
    qpcl::CClientSettings::Global().SetShowArrangeNotice(false);
    EXPECT_EQ(moveAnswered(Row(L"P12")), L"");
}

// A DROPFILES block naming `paths` (UTF-16).
HGLOBAL FileList(const std::vector<std::wstring>& paths)
{
    std::wstring names;
    for (const std::wstring& path : paths) names += path + L'\0';
    // Every path has its own null and one more ends the list: "a" and "bc" make 6 characters, so
    // 12 bytes after the header.
    names += L'\0';
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    // The offset of the names from the start of the block. It has to agree with the copy below,
    // which writes right behind the header.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(header + 1, names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    // The block goes to the caller; in the test BlockData takes it over and frees it when
    // destroyed.
    return block;
}

TEST_F(ContactDragTest, VCardTextAndVcfFilesAddTheirPeopleWhereTheyAreDropped)
{
    const std::string eve = Bulk("w581", 65), fay = Bulk("w581", 66), gus = Bulk("w581", 67);
    SeedContactList(fixture_, "w581", {FolderRecord(1, 0, "Sales"), ContactRecord(2, 0, 1, Bulk("w581", 61), "Ann")});
    OpenMainAs("w581");
    ASSERT_FALSE(HasFatalFailure());
    CContactTreeItem *annRow = Row(L"Ann"), *sales = Row(L"Sales");
    ASSERT_TRUE(annRow && sales);
    // The dn goes into the EMAIL line, and the checks below look each person up in the stored list
    // by that dn.
    const auto card = [](const std::string& dn, const char* name) {
        return "BEGIN:VCARD\nVERSION:2.1\nFN:" + std::string(name) + "\nEMAIL;INTERNET:" + dn + "\nEND:VCARD\n\n";
    };
    const std::wstring folder = qpwintest::ExeFolder();
    // The upper-case extension checks that case does not matter. The .txt file holds an equally
    // good card, so only its extension can keep Fay out.
    const std::wstring vcf = folder + L"qpcl_drop_eve.VCF", txt = folder + L"qpcl_drop_fay.txt";
    WriteFileBytes(vcf, card(eve, "Eve"));
    WriteFileBytes(txt, card(fay, "Fay"));
    auto files = qpcom::ComPtr<BlockData>::Adopt(BlockData::Create(CF_HDROP, FileList({vcf, txt})));
    IDropTarget* target = Tree().DropTarget();

    // Files count over contact rows only.
    EXPECT_EQ(EffectOver(files.Get(), PointOn(annRow), 0), static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_EQ(EffectOver(files.Get(), PointOn(sales), 0), static_cast<DWORD>(DROPEFFECT_NONE));
    DWORD effect = DROPEFFECT_COPY;
    target->DragEnter(files.Get(), 0, PointOn(annRow), &effect);
    EXPECT_EQ(target->Drop(files.Get(), 0, PointOn(annRow), &effect), S_OK);
    EXPECT_TRUE(wintest::PumpUntil([&] { return ParentOf(Stored("w581"), eve) == "0"; }, 15000))
        << "the .vcf file's person is added beside Ann: " << Stored("w581");
    EXPECT_EQ(ParentOf(Stored("w581"), fay), "(no record)") << "a file of another extension does nothing";

    // vCard text dropped on a folder row goes into that folder (the list, read again after the drop,
    // is painted first so that its rows have places).
    UpdateWindow(Tree().Handle());
    wintest::PumpFor(200);
    // The list was read again after the drop, so the earlier row pointer may not be used any more.
    sales = Row(L"Sales");
    ASSERT_NE(sales, nullptr);
    auto text = qpcom::ComPtr<BlockData>::Adopt(
        BlockData::Create(qpcl::GetContactDragFormats().vCard, qpcl::VCardTextToGlobal(card(gus, "Gus"))));
    effect = DROPEFFECT_COPY;
    target->DragEnter(text.Get(), 0, PointOn(sales), &effect);
    EXPECT_EQ(target->Drop(text.Get(), 0, PointOn(sales), &effect), S_OK);
    EXPECT_TRUE(wintest::PumpUntil(
        [&] { return ParentOf(Stored("w581"), gus) == FolderId(Stored("w581"), "Sales"); }, 15000))
        << Stored("w581");
    // The files must last until the drop has read them, so they are deleted only at the end.
    DeleteFileW(vcf.c_str());
    DeleteFileW(txt.c_str());
}

}  // namespace
