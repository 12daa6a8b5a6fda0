// The contact tree's row rules on rows made by hand: both sort orders through the list's own sort, the
// filter with the presence changes that rebuild the display, the presence icons, the status suffix rule
// and the alerts a presence change raises.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/contact_tree_item.h"
#include "client/win32/imclient/ptr_list.h"

namespace {

using qpcl::CContactTreeItem;

// Rows of one tree: top-level contacts and folders, and contacts inside folders.
class Rows {
  public:
    // Folders get QPPrsOffline and no parent, so a folder made here sits at the top level. The
    // default sequence 0 serves the presence test, which orders without setting any.
    CContactTreeItem* Folder(const wchar_t* name, long sequence = 0)
    {
        return Add(CContactTreeItem::kFolder, name, QPPrsOffline, nullptr, sequence);
    }
    // The parent must be a folder from the same Rows object: the row keeps a bare pointer to it,
    // valid as long as that object lives. A null parent puts the contact at the top level.
    CContactTreeItem* Contact(const wchar_t* name, QPPresenceState state, CContactTreeItem* parent = nullptr,
                              long sequence = 0)
    {
        return Add(CContactTreeItem::kContact, name, state, parent, sequence);
    }
    // The shown names in the order `compare` sorts the rows, starting from the reverse of creation.
    std::vector<std::wstring> Sorted(int (*compare)(void*, void*))
    {
        qpcl::CPtrList list;
        // Feeding the rows backwards keeps an order that merely follows creation from passing. In
        // the presence test the top-level contacts are created in the very order expected of them,
        // so the sort has to turn them round.
        for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) list.AddTail(it->get());
        list.Sort(compare);
        std::vector<std::wstring> names;
        for (int i = 0; i < list.Count(); ++i)
            names.emplace_back(static_cast<CContactTreeItem*>(list.GetAt(i))->name.Text());
        return names;
    }

  private:
    CContactTreeItem* Add(int kind, const wchar_t* name, QPPresenceState state, CContactTreeItem* parent,
                          long sequence)
    {
        // Each row has its own allocation, so the pointer returned stays good when rows_ grows.
        // Tests hold these pointers, and child rows store them as their parent. Fields not set
        // below keep the defaults of CContactTreeItem.
        auto row = std::make_unique<CContactTreeItem>();
        row->kind = kind;
        row->name = qpcom::Bstr(name);
        row->state = state;
        row->parent = parent;
        row->sequence = sequence;
        rows_.push_back(std::move(row));
        return rows_.back().get();
    }
    // Owns the rows; the list in Sorted and the parent fields hold bare pointers into it.
    std::vector<std::unique_ptr<CContactTreeItem>> rows_;
};

// Adapts the typed comparison to the void* signature that the list's Sort takes. The casts hold
// because Sorted adds nothing but CContactTreeItem pointers.
int ByPresence(void* a, void* b)
{
    return qpcl::CompareByPresence(static_cast<CContactTreeItem*>(a), static_cast<CContactTreeItem*>(b));
}

int BySequence(void* a, void* b)
{
    return qpcl::CompareBySequence(static_cast<CContactTreeItem*>(a), static_cast<CContactTreeItem*>(b));
}

TEST(ContactTreeOrder, PresenceModeRanksStatesThenNamesWithEachFolderFollowedByItsContacts)
{
    Rows rows;
    // Top level: one contact of every state, the available one named last, and two folders.
    CContactTreeItem* beta = rows.Folder(L"Beta");
    CContactTreeItem* alpha = rows.Folder(L"Alpha");
    rows.Contact(L"Zed", QPPrsAvailable);
    rows.Contact(L"Ida", QPPrsIdle);
    rows.Contact(L"Amy", QPPrsAway);
    rows.Contact(L"Bo", QPPrsBusy);
    rows.Contact(L"Bill", QPPrsBlocked);
    rows.Contact(L"Una", QPPrsUnknown);
    rows.Contact(L"Otto", QPPrsOffline);
    rows.Contact(L"Ivy", QPPrsInvalid);
    // Inside the folders: names that differ only in case, and states against names.
    rows.Contact(L"Ann", QPPrsAvailable, alpha);
    rows.Contact(L"ann", QPPrsAvailable, alpha);
    rows.Contact(L"Abe", QPPrsOffline, alpha);
    rows.Contact(L"Yan", QPPrsBusy, beta);
    rows.Contact(L"Xia", QPPrsAvailable, beta);
    // State rank beats the name: Zed comes before Ida, Ida before Amy, Bo before Bill, Una before
    // Otto and Otto before Ivy, all against the alphabet. Folders follow all top-level contacts,
    // even the invalid one, and go by name, Alpha before Beta. Inside a folder the same ranking
    // applies: available Ann precedes offline Abe, and available Xia precedes busy Yan.
    const std::vector<std::wstring> expected = {L"Zed", L"Ida",  L"Amy", L"Bo",  L"Bill", L"Una", L"Otto",
                                                L"Ivy", L"Alpha", L"ann", L"Ann", L"Abe",  L"Beta", L"Xia", L"Yan"};
    EXPECT_EQ(rows.Sorted(&ByPresence), expected);
}

TEST(ContactTreeOrder, SequenceModeOrdersBySequenceNumbersWithEachFolderFollowedByItsContacts)
{
    Rows rows;
    CContactTreeItem* second = rows.Folder(L"Second", 4);
    CContactTreeItem* first = rows.Folder(L"First", 1);
    rows.Contact(L"top-0", QPPrsOffline, nullptr, 0);
    rows.Contact(L"top-2", QPPrsAvailable, nullptr, 2);
    rows.Contact(L"top-7", QPPrsBusy, nullptr, 7);
    rows.Contact(L"first-1", QPPrsAvailable, first, 1);
    rows.Contact(L"first-0", QPPrsOffline, first, 0);
    rows.Contact(L"second-9", QPPrsAvailable, second, 9);
    rows.Contact(L"second-3", QPPrsAvailable, second, 3);
    // Contacts and folders share one numbering at the top level: 0, 1, 2, 4, 7. A child's number
    // counts among its siblings alone, so second-3 stays below its folder, whose number is 4, and
    // first-0 does not move up beside top-0. Presence plays no part: offline top-0 leads.
    const std::vector<std::wstring> expected = {L"top-0",    L"First",  L"first-0", L"first-1", L"top-2",
                                                L"Second",   L"second-3", L"second-9", L"top-7"};
    EXPECT_EQ(rows.Sorted(&BySequence), expected);
}

TEST(ContactTreeRules, FilterAndTheChangesThatRebuildTheDisplay)
{
    struct Case {
        int filter;
        QPPresenceState from, to;
        bool rebuilds;   // the displayed rows are rebuilt (else only re-sorted)
        bool shownAfter; // the filter admits the contact in its new state
    };
    // Under filter 1 a rebuild is expected when a contact goes offline, or comes from offline or
    // unknown to a state the filter admits. Away to Busy leaves the set of rows as it was. Filter
    // 0 admits the offline contact too, and filter 2 refuses even an available one, so neither
    // needs a rebuild in these cases.
    const Case cases[] = {
        {1, QPPrsAvailable, QPPrsOffline, true, false},   // disappears at once
        {1, QPPrsAvailable, QPPrsInvalid, false, false},  // stays until the next rebuild
        {1, QPPrsOffline, QPPrsAvailable, true, true},
        {1, QPPrsUnknown, QPPrsBusy, true, true},
        {1, QPPrsAway, QPPrsBusy, false, true},
        {0, QPPrsAvailable, QPPrsOffline, false, true},
        {2, QPPrsOffline, QPPrsAvailable, false, false},  // folders only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.filter << ": " << c.from << " to " << c.to);
        EXPECT_EQ(qpcl::PresenceChangeRebuilds(c.filter, c.from, c.to), c.rebuilds);
        // The kind is left at its default, which must not be the folder kind: the filter 2 case
        // expects this row to be refused, while a folder passes every filter below.
        CContactTreeItem contact;
        contact.state = c.to;
        EXPECT_EQ(qpcl::FilterAdmits(c.filter, contact), c.shownAfter);
    }
    CContactTreeItem folder;
    folder.kind = CContactTreeItem::kFolder;
    for (int filter : {0, 1, 2}) EXPECT_TRUE(qpcl::FilterAdmits(filter, folder)) << filter;
}

TEST(ContactTreeRules, IconCellsAndStatusSuffix)
{
    struct Case {
        int kind;
        QPPresenceState state;
        bool expanded, invited;
        const wchar_t* status;
        int cell;
        bool suffix;
    };
    // Idle shares cell 3 with Away, and Blocked shares cell 6 with Unknown. An available contact
    // gets a suffix when its text differs from the plain word, as "at my desk" does, whereas Away,
    // Idle and Busy get one even with their plain text. An offline contact gets one here when it
    // is invited.
    const Case cases[] = {
        {CContactTreeItem::kFolder, QPPrsOffline, false, false, L"", 0, false},
        {CContactTreeItem::kFolder, QPPrsOffline, true, false, L"", 1, false},
        {CContactTreeItem::kContact, QPPrsAvailable, false, false, L"Available", 2, false},
        {CContactTreeItem::kContact, QPPrsAvailable, false, false, L"at my desk", 2, true},
        {CContactTreeItem::kContact, QPPrsAway, false, false, L"Away", 3, true},
        {CContactTreeItem::kContact, QPPrsIdle, false, false, L"Idle", 3, true},
        {CContactTreeItem::kContact, QPPrsBusy, false, false, L"Busy", 4, true},
        {CContactTreeItem::kContact, QPPrsOffline, false, false, L"Offline", 5, false},
        {CContactTreeItem::kContact, QPPrsOffline, false, true, L"Invited", 5, true},
        {CContactTreeItem::kContact, QPPrsUnknown, false, false, L"Unknown", 6, false},
        {CContactTreeItem::kContact, QPPrsBlocked, false, false, L"", 6, false},
        {CContactTreeItem::kContact, QPPrsInvalid, false, false, L"Not valid", 7, false},
    };
    for (const Case& c : cases) {
        // Narrows the status character by character, which is enough for the plain ASCII texts in
        // the table.
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " state " << c.state << " status "
                                        << std::string(c.status, c.status + wcslen(c.status)));
        CContactTreeItem row;
        row.kind = c.kind;
        row.state = c.state;
        row.expanded = c.expanded;
        row.invited = c.invited;
        row.statusText = qpcom::Bstr(c.status);
        EXPECT_EQ(qpcl::IconCell(row), c.cell);
        if (row.IsContact()) {
            // The second argument is the wording for plain availability that the status is
            // compared with. Folder rows skip this check, so their suffix value in the table is
            // unused.
            EXPECT_EQ(qpcl::StatusWorthShowing(row, L"Available"), c.suffix);
        }
    }
}

TEST(ContactTreeRules, PresenceAlerts)
{
    using qpcl::PresenceAlert;
    struct Case {
        QPPresenceState from, to;
        bool quiet, showOpen, showClose;
        PresenceAlert::Kind kind;
        bool sound, popup;
    };
    // Offline or Unknown to Available counts as coming online, but Offline to Busy raises nothing.
    // With an alert, sound is the opposite of quiet, while popup follows showOpen for coming
    // online and showClose for going offline, whatever quiet says. So the second case is silent
    // yet pops up. Invalid to Offline still counts as going offline.
    const Case cases[] = {
        {QPPrsOffline, QPPrsAvailable, false, true, true, PresenceAlert::kCameOnline, true, true},
        {QPPrsUnknown, QPPrsAvailable, true, true, false, PresenceAlert::kCameOnline, false, true},
        {QPPrsOffline, QPPrsAvailable, false, false, true, PresenceAlert::kCameOnline, true, false},
        {QPPrsOffline, QPPrsBusy, false, true, true, PresenceAlert::kNone, false, false},
        {QPPrsAway, QPPrsAvailable, false, true, true, PresenceAlert::kNone, false, false},
        {QPPrsAvailable, QPPrsAvailable, false, true, true, PresenceAlert::kNone, false, false},
        {QPPrsBusy, QPPrsOffline, false, true, true, PresenceAlert::kWentOffline, true, true},
        {QPPrsAvailable, QPPrsInvalid, true, true, false, PresenceAlert::kWentOffline, false, false},
        {QPPrsInvalid, QPPrsOffline, false, false, true, PresenceAlert::kWentOffline, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " quiet " << c.quiet);
        const PresenceAlert alert = qpcl::DecidePresenceAlert(c.from, c.to, c.quiet, c.showOpen, c.showClose);
        EXPECT_EQ(alert.kind, c.kind);
        EXPECT_EQ(alert.sound, c.sound);
        EXPECT_EQ(alert.popup, c.popup);
    }
}

}  // namespace
