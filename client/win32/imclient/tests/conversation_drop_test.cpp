// Contacts dropped on a conversation's transcript, in process against the agent fixture: the drop target
// is called directly (Wine's drag loop is not driven). Text and another program's contacts get no
// effect; this list's contact gets a move, or a copy with Ctrl, and its user receives the invitation.
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>

#include "client/win32/imclient/contact_drag.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/drop_target.h"
#include "client/win32/imclient/tests/contact_drag_env.h"
#include "client/win32/imclient/tests/conversation_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;

// Drag and drop needs OLE on the test's thread, as the program has it.
class TranscriptDropTest : public ConversationWindowTest {
  protected:
    void SetUp() override
    {
        // OLE comes up before the base SetUp because RegisterDragDrop fails on a thread without
        // it, and the windows under test register their drop targets as they are created.
        OleInitialize(nullptr);
        ConversationWindowTest::SetUp();
    }
    void TearDown() override
    {
        // The base closes the main window and drops the peers first, while OLE is still up for
        // windows that revoke their drop targets.
        ConversationWindowTest::TearDown();
        OleUninitialize();
    }
};

TEST_F(TranscriptDropTest, ContactsOfThisListDroppedOnTheTranscriptAreInvited)
{
    const std::string& own = Dn("w578");
    // Skips the 9 characters of "ou=users," and keeps the rest, so "cn=a,ou=users,dc=x" gives
    // "cn=bulk071,ou=bulk,dc=x". The user's DN must contain that part.
    const std::string otto = "cn=bulk071,ou=bulk," + own.substr(own.find("ou=users,") + 9);  // never online
    SeedContactList(fixture_, "w578", {ContactRecord(1, 0, 0, Dn("w580"), "Bea"), ContactRecord(2, 0, 1, otto, "Otto")});
    OpenMainAs("w578");
    ChatPeer& al = AddPeer("w579");
    ChatPeer& bea = AddPeer("w580");
    ASSERT_TRUE(al.LogIn());
    ASSERT_TRUE(bea.LogIn());
    // This conference holds only w579 and w578, so an invitation that reaches Bea later can only
    // come from the drop.
    ASSERT_TRUE(al.SendTo("w578", L"shall we ask Bea?"));
    CConversationWnd* window = WaitForConversation();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(TranscriptHas(window, L"shall we ask Bea?"));

    qpcl::CContactTreeWnd& tree = main_->ContactList().Tree();
    qpcl::CContactTreeItem* row = nullptr;
    // Presence arrives through messages, so the rows are read again on each pass; only Bea's can
    // match, since Otto stays offline.
    ASSERT_TRUE(wintest::PumpUntil(
        [&] {
            for (qpcl::CContactTreeItem* r : tree.AllRows())
                if (r->IsContact() && qpcl::IsOnlineState(r->state)) row = r;
            return row != nullptr;
        },
        15000));
    tree.SelectSingle(row);

    // The window registered a drop target for its transcript.
    auto* target = new qpcl::CRichEditDropTarget();
    // The test's own reference, given back by the Release below. The checks in between are
    // EXPECTs, which don't leave the test early.
    target->AddRef();
    // A window takes one drop target, so the refusal proves that one is there. This second target
    // stays unregistered and is called directly.
    EXPECT_EQ(RegisterDragDrop(window->Transcript().Handle(), target), DRAGDROP_E_ALREADYREGISTERED);
    target->SetTargetWindow(window->Handle());

    auto ours = qpcom::ComPtr<qpcl::CContactDataObject>::Adopt(qpcl::CContactDataObject::Create(&tree, 1, row));
    auto foreign = qpcom::ComPtr<ForeignData>::Adopt(ForeignData::Create(true));
    auto text = qpcom::ComPtr<ForeignData>::Adopt(ForeignData::Create(false));
    struct Case {
        const char* name;
        IDataObject* data;
        DWORD keys;
        DWORD entered, over;
    };
    const Case cases[] = {
        {"plain text: no drop", text.Get(), 0, DROPEFFECT_NONE, DROPEFFECT_NONE},
        {"another program's contacts: no drop", foreign.Get(), 0, DROPEFFECT_NONE, DROPEFFECT_NONE},
        {"this list's contact moves", ours.Get(), 0, DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {"with Ctrl it copies", ours.Get(), MK_CONTROL, DROPEFFECT_COPY, DROPEFFECT_COPY},
    };
    const POINTL point{10, 10};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // COPY is 1 and MOVE is 2, so the value goes in as 3, which no case expects: an effect
        // left untouched fails the check.
        DWORD effect = DROPEFFECT_MOVE | DROPEFFECT_COPY;
        EXPECT_EQ(target->DragEnter(c.data, c.keys, point, &effect), S_OK);
        EXPECT_EQ(effect, c.entered);
        // Set again because DragEnter has overwritten it.
        effect = DROPEFFECT_MOVE | DROPEFFECT_COPY;
        // DragOver is given no data object, so its answer rests on what DragEnter kept.
        target->DragOver(c.keys, point, &effect);
        EXPECT_EQ(effect, c.over);
        // Ends the drag, so no case inherits the one before; after the last, the target has no
        // drag in progress.
        target->DragLeave();
    }
    DWORD effect = DROPEFFECT_MOVE;
    // The data was acceptable a moment ago, but without a DragEnter since the last DragLeave the
    // drop fails and MOVE is turned into NONE.
    EXPECT_EQ(target->Drop(ours.Get(), 0, point, &effect), E_FAIL) << "no drag was accepted";
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));

    target->DragEnter(ours.Get(), MK_CONTROL, point, &effect);
    EXPECT_EQ(target->Drop(ours.Get(), MK_CONTROL, point, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    // This waits on a condition variable without pumping messages, so the invitation must not
    // depend on anything still queued for this thread. The peer's callback signals it on the
    // engine's listener thread.
    EXPECT_TRUE(bea.WaitForInvitation()) << "the dropped contact is invited";
    target->Release();

    // The participants list takes online contacts of another list, and nothing of its own.
    qpcl::CContactTreeWnd& participants = window->ParticipantsPane().List().Tree();
    IDropTarget* list = participants.DropTarget();
    ASSERT_NE(list, nullptr);
    qpcl::CContactTreeItem* offline = nullptr;
    for (qpcl::CContactTreeItem* r : tree.AllRows())
        if (r->IsContact() && lstrcmpW(r->name.Text(), L"Otto") == 0) offline = r;
    ASSERT_NE(offline, nullptr);
    // The wait also guards front() below, which is undefined on an empty list.
    ASSERT_TRUE(wintest::PumpUntil([&] { return !participants.AllRows().empty(); }, 10000));
    qpcl::CContactTreeItem* ownRow = participants.AllRows().front();
    RECT listArea{};
    GetClientRect(participants.Handle(), &listArea);
    // Half the client height, so 100 for a list 200 high, then converted because drop targets take
    // screen coordinates.
    POINT below{10, listArea.bottom / 2};
    ClientToScreen(participants.Handle(), &below);
    struct ListCase {
        const char* name;
        qpcl::CContactTreeWnd* from;
        qpcl::CContactTreeItem* dragged;
        DWORD effect;
    };
    const ListCase listCases[] = {
        {"an online contact of the main list", &tree, row, DROPEFFECT_MOVE},
        {"an offline contact: nothing", &tree, offline, DROPEFFECT_NONE},
        {"a row of this same list: nothing", &participants, ownRow, DROPEFFECT_NONE},
    };
    for (const auto& c : listCases) {
        SCOPED_TRACE(c.name);
        c.from->SelectSingle(c.dragged);
        auto drag = qpcom::ComPtr<qpcl::CContactDataObject>::Adopt(qpcl::CContactDataObject::Create(c.from, 1, c.dragged));
        DWORD listEffect = DROPEFFECT_MOVE | DROPEFFECT_COPY;
        list->DragEnter(drag.Get(), 0, POINTL{below.x, below.y}, &listEffect);
        // A target may add the scroll bit to its answer, so it is masked out before comparing.
        EXPECT_EQ(listEffect & ~DROPEFFECT_SCROLL, c.effect);
        // Leaves without dropping: these cases check only the effect and invite nobody.
        list->DragLeave();
    }
}

}  // namespace
