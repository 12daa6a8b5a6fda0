// A user's folders, contacts, saved statuses and privacy lists edited through the engine under Wine, in
// memory-test mode with no report allowed, then read back three ways: from the engine's kept data, after
// a fresh login, and from the user's directory entry itself. All three must hold exactly the edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/QP.h"
#include "engine/tests/contact_list_fixture.h"

namespace {

using namespace qpenvtest;

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char may hold.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Takes the list by value, so sorting does not reorder the caller's copy.
std::string Joined(std::vector<std::string> items, bool sorted)
{
    if (sorted) std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// Empty parts are kept, so positions stay fixed: "5;0;0;1;0;;Work;" gives eight parts, with an
// empty DN at index 5 and an empty comment at index 7.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// One rendering for the engine's view and the directory's: the folder tree (root first, then each folder
// as "name/status{contact=dn,...}" in order, "-" for a folder without a status), the saved statuses
// "type|title|message", the user's allowed and denied DNs and the default-deny flag, one line each;
// statuses and DNs sorted, DNs in lower case.
class UserDataDirectoryTest : public ContactListTest {
  protected:
    // Builds the rendering through the engine's public calls alone. Failed calls are reported with
    // EXPECT, so the text is still completed and the comparison that follows shows what differs.
    std::string Shown(QPUserHandle user)
    {
        QPFolderHandle root = nullptr;
        EXPECT_EQ(QPGetRootFolder(user, &root), 0u);
        std::string tree = "/{" + FolderContacts(root) + "}";
        uint32_t folders = 0;
        EXPECT_EQ(QPGetSubFolderCount(root, &folders), 0u);
        for (uint32_t i = 0; i < folders; ++i) {
            QPFolderHandle folder = nullptr;
            EXPECT_EQ(QPGetSubFolder(root, i, &folder), 0u);
            uint32_t status = 99;
            // A non-zero result is taken to mean that the folder has no status, which is not a
            // test failure here.
            const bool hasStatus = QPGetFolderStatus(folder, &status) == 0;
            tree += "|" + FolderName(folder) + "/" + (hasStatus ? std::to_string(status) : "-") + "{" +
                    FolderContacts(folder) + "}";
            // The folder handle is given back inside the loop, since the next round asks for a new
            // one.
            QPReleaseFolder(&folder);
        }
        QPReleaseFolder(&root);

        std::vector<std::string> statuses;
        uint32_t count = 0;
        EXPECT_EQ(QPGetSavedStatusCount(user, &count), 0u);
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t type = 0;
            char title[100] = {}, message[100] = {};
            EXPECT_EQ(QPGetSavedStatus(user, i, &type, title, sizeof title, message, sizeof message), 0u);
            statuses.push_back(std::to_string(type) + "|" + title + "|" + message);
        }
        // The start value 9 would show up in the text if the call left the flag untouched.
        uint32_t deny = 9;
        EXPECT_EQ(QPGetPrivacyDefaultDeny(user, &deny), 0u);
        return tree + "\n" + Joined(statuses, true) + "\n" +
               PrivacyDns(user, QPGetPrivacyAllowedCount, QPGetPrivacyAllowedEntry) + "\n" +
               PrivacyDns(user, QPGetPrivacyDeniedCount, QPGetPrivacyDeniedEntry) + "\n" +
               std::to_string(deny);
    }

    // Builds the same text from the stored attribute values, doing its own parsing so that a
    // mistake in the engine's decoder cannot hide in both renderings.
    std::string InDirectory(const std::string& name)
    {
        struct Item {
            std::string id, parent, name, dn, status;
            unsigned long sequence = 0;
        };
        std::vector<Item> folders, contacts;
        for (const std::string& value : Stored(name, "vqpContactList")) {
            // "id;parent;sequence;type;status;dn;display name;comment"
            const std::vector<std::string> p = Split(value, ';');
            // The display name at index 6 is the last part read, so seven parts are enough and a
            // missing comment is accepted.
            if (p.size() < 7) {
                ADD_FAILURE() << "malformed record " << value;
                continue;
            }
            // The values follow the order in which Item declares its members. The status goes
            // through a number and back, so that it is written as the engine's side writes it, and
            // an empty one becomes "-".
            Item item{p[0],
                      p[1],
                      p[6],
                      Lower(p[5]),
                      p[4].empty() ? "-" : std::to_string(std::strtoul(p[4].c_str(), nullptr, 10)),
                      std::strtoul(p[2].c_str(), nullptr, 10)};
            (p[3] == "1" ? folders : contacts).push_back(item);
        }
        // Sequence numbers are compared as numbers, so 10 comes after 9. The stable sort keeps
        // records with equal numbers in stored order.
        const auto bySequence = [](const Item& a, const Item& b) { return a.sequence < b.sequence; };
        std::stable_sort(folders.begin(), folders.end(), bySequence);
        std::stable_sort(contacts.begin(), contacts.end(), bySequence);
        // The contacts are already sorted, so picking those of one parent keeps their order and
        // Joined must not sort them again.
        const auto contents = [&](const std::string& parent) {
            std::vector<std::string> names;
            for (const Item& c : contacts)
                if (c.parent == parent) names.push_back(c.name + "=" + c.dn);
            return Joined(names, false);
        };
        // Parent "0" stands for the root, which has no record of its own.
        std::string tree = "/{" + contents("0") + "}";
        for (const Item& f : folders)
            tree += "|" + f.name + "/" + f.status + "{" + contents(f.id) + "}";

        std::vector<std::string> statuses;
        for (const std::string& value : Stored(name, "vqpCustomStatusList")) {
            // "type;title;message", the title in double quotes when it holds ";"
            const size_t type = value.find(';');
            // For 4;"Out; soon";Till three the rest begins with a quote. The title runs to the
            // closing quote, and what remains is ";Till three", whose separator is dropped when
            // the line is put together.
            std::string rest = value.substr(type + 1), title;
            if (!rest.empty() && rest[0] == '"') {
                const size_t close = rest.find('"', 1);
                title = rest.substr(1, close - 1);
                rest = rest.substr(close + 1);
            } else {
                // Without a separator, find gives npos: the whole rest becomes the title and the
                // message is empty.
                title = rest.substr(0, rest.find(';'));
                rest = rest.substr(title.size());
            }
            statuses.push_back(value.substr(0, type) + "|" + title + "|" +
                               (rest.empty() ? "" : rest.substr(1)));
        }
        const auto dns = [&](const char* attribute) {
            std::vector<std::string> found;
            for (const std::string& dn : Stored(name, attribute))
                found.push_back(Lower(dn));
            return Joined(found, true);
        };
        // An absent flag counts as 0, the value the engine is expected to report for it.
        const std::vector<std::string> deny = Stored(name, "vqpBlocking");
        return tree + "\n" + Joined(statuses, true) + "\n" + dns("vqpBlockingAllowList") + "\n" +
               dns("vqpBlockingDenyList") + "\n" + (deny.empty() ? "0" : deny[0]);
    }

  private:
    // The names stay in the order the engine returns them, because the order inside a folder is
    // part of what is compared.
    static std::string FolderContacts(QPFolderHandle folder)
    {
        std::vector<std::string> names;
        const uint32_t n = ContactCount(folder);
        for (uint32_t i = 0; i < n; ++i) {
            QPContactHandle contact = nullptr;
            EXPECT_EQ(QPGetFolderContact(folder, i, &contact), 0u);
            names.push_back(Name(contact) + "=" + Lower(ContactDn(contact)));
            QPReleaseContact(&contact);
        }
        return Joined(names, false);
    }
    // The DNs of the user's own entries of a privacy list (the administrator's are not the user's data).
    static std::string PrivacyDns(QPUserHandle user, QPResultCode (*count)(QPUserHandle, uint32_t*),
                                  QPResultCode (*entry)(QPUserHandle, uint32_t, void*, uint32_t, void*,
                                                        uint32_t, uint32_t*))
    {
        uint32_t n = 0;
        EXPECT_EQ(count(user, &n), 0u);
        std::vector<std::string> dns;
        for (uint32_t i = 0; i < n; ++i) {
            char id[400] = {}, name[400] = {};
            // An entry counts as the user's own only when the call sets this to 0; the start value
            // 9 keeps an unset flag from passing as one.
            uint32_t locked = 9;
            EXPECT_EQ(entry(user, i, id, sizeof id, name, sizeof name, &locked), 0u);
            if (locked == 0) dns.push_back(Lower(id));
        }
        return Joined(dns, true);
    }
};

TEST_F(UserDataDirectoryTest, EditsAreWhatAFreshLoginAndTheDirectoryEntryHold)
{
    const std::string ann = Dn("w158"), ben = Dn("w159"), cy = Dn("w160"), dee = Dn("w161");
    // Tabs separate the values of one attribute. The user starts with folder Work holding Ann and
    // Ben, two saved statuses, and two allowed DNs.
    Modify("w157", "vqpContactList",
           "5;0;0;1;0;;Work;\t6;5;0;2;;" + ann + ";Ann;\t7;5;1;2;;" + ben + ";Ben;");
    Modify("w157", "vqpCustomStatusList", "2;Lunch;Back at one\t3;Gym;");
    Modify("w157", "vqpBlockingAllowList", ann + "\t" + ben);
    Modify("w157", "vqpBlockingDenyList", "");
    Modify("w157", "vqpBlocking", "");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w157", &user, fixture_.Port("tls")), 0u);
    // Both renderings must agree before anything is edited, so that a later difference comes from
    // the edits and not from the helpers.
    ASSERT_EQ(Shown(user), InDirectory("w157"));

    QPFolderHandle root = nullptr, work = Folder(user, "Work"), home = nullptr, spare = nullptr;
    ASSERT_EQ(QPGetRootFolder(user, &root), 0u);
    QPContactHandle annContact = Contact(user, "Ann"), benContact = Contact(user, "Ben"), cyContact = nullptr,
                    deeContact = nullptr;
    // Folders: renamed, a status set, one made, one made and removed again.
    EXPECT_EQ(QPSetFolderName(work, "Office"), 0u);
    EXPECT_EQ(QPSetFolderStatus(work, 2), 0u);
    // The expected text has Home after Office, so position -1 puts a new folder at the end.
    ASSERT_EQ(QPCreateFolder(root, "Home", -1, &home), 0u);
    ASSERT_EQ(QPCreateFolder(root, "Spare", -1, &spare), 0u);
    EXPECT_EQ(QPRemoveFolder(&spare), 0u);
    // Contacts: renamed, moved, made by user ID, listed a second time at the top, made and removed.
    EXPECT_EQ(QPSetContactDisplayName(annContact, "Anne"), 0u);
    EXPECT_EQ(QPMoveFolderContact(home, benContact), 0u);
    ASSERT_EQ(QPCreateFolderContact(home, "w160", &cyContact), 0u);
    // The same contact now stands in Home and at the root, and the expected text lists it in both
    // places.
    EXPECT_EQ(QPAddFolderContact(root, cyContact), 0u);
    ASSERT_EQ(QPCreateFolderContact(work, "w161", &deeContact), 0u);
    EXPECT_EQ(QPRemoveFolderContact(work, deeContact), 0u);
    // Saved statuses: one changed, one removed, one made with a title its stored form quotes.
    EXPECT_EQ(QPSetSavedStatus(user, 0, 2, "Lunch", "Back at two"), 0u);
    EXPECT_EQ(QPRemoveSavedStatus(user, 1), 0u);
    EXPECT_EQ(QPCreateSavedStatus(user, 4, "Out; soon", "Till three"), 0u);
    // Privacy: an allowed entry removed, one added, a denied one added, deny by default.
    EXPECT_EQ(QPRemovePrivacyAllowedEntry(user, ben.c_str()), 0u);
    EXPECT_EQ(QPCreatePrivacyAllowedEntry(user, cy.c_str(), "Cy"), 0u);
    EXPECT_EQ(QPCreatePrivacyDeniedEntry(user, dee.c_str(), "Dee"), 0u);
    EXPECT_EQ(QPSetPrivacyDefaultDeny(user, 1), 0u);

    // Contacts made from a user ID show the name "w160 w160", since no display name was given.
    // Spare and Dee must leave no trace, and Home shows "-" because no status was set on it.
    const std::string expected = "/{w160 w160=" + Lower(cy) + "}|Office/2{Anne=" + Lower(ann) +
                                 "}|Home/-{Ben=" + Lower(ben) + ",w160 w160=" + Lower(cy) + "}\n" +
                                 "2|Lunch|Back at two,4|Out; soon|Till three\n" + Lower(ann) + "," +
                                 Lower(cy) + "\n" + Lower(dee) + "\n1";
    // This first comparison reads the data kept in the running session, before a logout could
    // discard it.
    EXPECT_EQ(Shown(user), expected);
    // The handles belong to this session, so they are given back before the logout.
    for (QPContactHandle* h : {&annContact, &benContact, &cyContact, &deeContact})
        QPReleaseContact(h);
    for (QPFolderHandle* h : {&root, &work, &home})
        QPReleaseFolder(h);
    EXPECT_EQ(QPLogout(&user), 0u);

    // After a new login the engine has to build its data from the login reply again, so edits held
    // only in the old session would be missing here.
    ASSERT_EQ(Login("w157", &user, fixture_.Port("tls")), 0u);
    EXPECT_EQ(Shown(user), expected);
    // The directory entry is compared with the same text as the engine, which catches a change
    // that was stored in a wrong form but still read back well.
    EXPECT_EQ(InDirectory("w157"), expected);
    EXPECT_EQ(QPLogout(&user), 0u);
}

}  // namespace
