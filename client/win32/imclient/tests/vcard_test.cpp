// vCard text: the cards written for real contacts of a fixture user and read back, the property reader
// (whole names, parameters, other lines before the one asked for), the split of a text block into
// cards, the shown name's fallbacks and ".vcf" files with and without a final line feed.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/imclient/vcard.h"

namespace {

using namespace qpcltest;

// Cuts each UTF-16 unit to one char, so text outside ASCII is garbled; it only labels traces and
// must not feed a comparison.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

struct Person {
    std::wstring userId, name;
};

// The person ImportVCard hands on for `card`, and its result.
int Import(const char* card, Person* person)
{
    // The strings are copied into `person`, so the caller can look at them after ImportVCard has
    // returned.
    return qpcl::ImportVCard(card, [&](const wchar_t* userId, const wchar_t* name) {
        *person = Person{userId, name};
        // This answer decides the result the tests expect: a card with an ID gives 1, one without
        // gives 0, though its name has still been handed on.
        return !person->userId.empty();
    });
}

TEST(VCardTest, ThePropertyReaderMatchesWholeNamesAndSkipsParameters)
{
    struct Case {
        const char* card;
        const char* name;
        const wchar_t* value;
    };
    // A name has to match as a whole but in either case: "N" finds neither "NOTE" nor "NICKNAME",
    // and "F" passes over "FN". Parameters up to the colon are skipped, as are blanks and tabs
    // before the name. Colons and semicolons leading the value are dropped ("::;Boss" gives
    // "Boss"), while one inside it stays ("Smith;Ann"). The last line may lack its line feed. A
    // missing property and an empty one both read as empty text.
    const Case cases[] = {
        {"BEGIN:VCARD\nEMAIL;WORK;PREF;VHB:w1\nEND:VCARD\n", "EMAIL", L"w1"},
        {"BEGIN:VCARD\r\nemail;internet:w2\r\nEND:VCARD\r\n", "EMAIL", L"w2"},
        {"NOTE:call first\nN:Smith;Ann\n", "N", L"Smith;Ann"},
        {"NICKNAME:Annie\nNOTE:x\n", "N", L""},
        {"FN:\nF:Last\n", "F", L"Last"},
        {"FN:\nF:Last\n", "FN", L""},
        {"  \t TITLE::;Boss\n", "TITLE", L"Boss"},
        {"ORG:;Sales\n", "ORG", L"Sales"},
        {"G:Ann", "G", L"Ann"},
        {"G", "G", L""},
        {"", "G", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        EXPECT_EQ(qpcl::ReadVCardProperty(c.card, c.name).Text(), std::wstring(c.value)) << c.name;
    }
}

TEST(VCardTest, TheShownNameIsTheFirstNonEmptyOfFullNameNameFirstLastAndID)
{
    struct Case {
        const char* card;
        int result;
        const wchar_t* userId;
        const wchar_t* name;
    };
    // Each row leaves out or empties the better sources to reach the next one. In the third, the
    // empty FN passes to N, which wins over G. In the fifth, "NOTE:x" must not count as N, so the
    // ID itself is shown. The last has a name but no ID, hence result 0.
    const Case cases[] = {
        {"BEGIN:VCARD\nFN:Ann Smith\nG:Ann\nEMAIL;WORK:w1\nEND:VCARD\n", 1, L"w1", L"Ann Smith"},
        {"BEGIN:VCARD\nG:Ann\nF:Smith\nEMAIL:w1\nEND:VCARD\n", 1, L"w1", L"Ann"},
        {"BEGIN:VCARD\nFN:\nN:Smith\nG:Ann\nEMAIL:w1\nEND:VCARD\n", 1, L"w1", L"Smith"},
        {"BEGIN:VCARD\nFN:\nF:Smith\nEMAIL:w1\nEND:VCARD\n", 1, L"w1", L"Smith"},
        {"BEGIN:VCARD\nNOTE:x\nEMAIL:w1\nEND:VCARD\n", 1, L"w1", L"w1"},
        {"BEGIN:VCARD\nFN:Nobody\nEND:VCARD\n", 0, L"", L"Nobody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        // Made anew for each card, so that a callback that never ran leaves empty fields instead
        // of the previous card's.
        Person person;
        EXPECT_EQ(Import(c.card, &person), c.result);
        EXPECT_EQ(person.userId, c.userId);
        EXPECT_EQ(person.name, c.name);
    }
}

TEST(VCardTest, ABlockSplitsAtEmptyLinesAndTextAfterTheLastEndIsNoCard)
{
    struct Case {
        const char* block;
        std::vector<std::string> cards;
    };
    // A card ends at the line feed that closes an empty line, and only that line feed is dropped:
    // "A\n\n" gives "A\n". A line holding just a carriage return or a tab counts as empty and its
    // character stays with the card, but a line with a space does not. Whatever follows the last
    // empty line is lost, as "C" is here, and a text without an empty line gives no card at all.
    const Case cases[] = {
        {"A\n\nB\n\n", {"A\n", "B\n"}},
        {"A\r\n\r\nB\n\t\nC", {"A\r\n\r", "B\n\t"}},
        {"A\n \nB", {}},
        {"A\nB\n", {}},
        {"", {}},
        {"\n\n", {"\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(qpcl::SplitVCards(c.block), c.cards);
    }
}

TEST(VCardTest, ALineBreakInAValueBecomesABlankAndEmptyValuesWriteNoLine)
{
    qpcl::VCardFields fields;
    // The carriage return and the line feed each become a blank, hence the two blanks expected
    // after "Ann". Left as they are, they would start a second EMAIL line ahead of the real one,
    // and the reader would return "intruder".
    fields.fullName = L"Ann\r\nEMAIL:intruder";
    fields.lastName = L"Smith";
    fields.email = L"w1";
    fields.department = L"Sales\nTITLE:Boss";
    EXPECT_EQ(qpcl::BuildVCard(fields), "BEGIN:VCARD\nVERSION:2.1\nFN:Ann  EMAIL:intruder\nF:Smith\n"
                                        "EMAIL;WORK;PREF;VHB:w1\nORG:;Sales TITLE:Boss\nEND:VCARD\n\n");
    // The card text closes with an empty line, without which the splitter would find no card.
    const std::vector<std::string> cards = qpcl::SplitVCards(qpcl::BuildVCard(fields).c_str());
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(qpcl::ReadVCardProperty(cards[0].c_str(), "EMAIL").Text(), std::wstring(L"w1"));
    EXPECT_EQ(qpcl::ReadVCardProperty(cards[0].c_str(), "TITLE").Text(), std::wstring(L""));
}

TEST(VCardTest, VcfFilesAreReadWithALineFeedAddedAndOtherFilesAreNot)
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    // The process ID keeps test runs going on at the same time from writing each other's files.
    const std::wstring base = std::wstring(folder) + L"qpcl_vcard_" + std::to_wstring(GetCurrentProcessId());
    // Ends with an empty line, so this card is complete whatever follows it.
    const std::string one = "BEGIN:VCARD\nFN:One\nEMAIL:w1\nEND:VCARD\n\n";
    struct Case {
        const wchar_t* name;
        std::string content;
        bool read;
        std::vector<std::wstring> names;  // of the cards the block holds
    };
    // The added line feed completes a last card that ends in one line feed, so "Two" is read in
    // the first row. In the second it only ends the END line, no empty line arises and the card is
    // dropped. The extension is matched in either case and only at the end of the name. The block
    // is read as a C string, so nothing after a zero byte is seen.
    const Case cases[] = {
        {L".vcf", one + "BEGIN:VCARD\nFN:Two\nEND:VCARD\n", true, {L"One", L"Two"}},
        {L".VCF", one + "BEGIN:VCARD\nFN:Two\nEND:VCARD", true, {L"One"}},
        {L"-crlf.vcf", "BEGIN:VCARD\r\nFN:Three\r\nEND:VCARD\r\n", true, {L"Three"}},
        {L".txt", one, false, {}},
        {L".vcf.bak", one, false, {}},
        {L"-zero.vcf", "BEGIN:VCARD\nFN:Z\nEND:VCARD\n\n" + std::string(1, '\0') + "FN:Hidden\n\n", true, {L"Z"}},
    };
    for (const Case& c : cases) {
        const std::wstring path = base + c.name;
        SCOPED_TRACE(Narrow(path));
        // Opened without sharing, so the handle has to be closed before LoadVCardFile can open the
        // same path.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, c.content.data(), static_cast<DWORD>(c.content.size()), &written, nullptr);
        CloseHandle(file);
        HGLOBAL block = qpcl::LoadVCardFile(path.c_str());
        EXPECT_EQ(block != nullptr, c.read);
        std::vector<std::wstring> names;
        if (block != nullptr) {
            // The cards are copies, but the block has to stay locked while it is being split. The
            // caller owns the block and frees it.
            for (const std::string& card : qpcl::SplitVCards(static_cast<const char*>(GlobalLock(block))))
                names.push_back(qpcl::ReadVCardProperty(card.c_str(), "FN").Text());
            GlobalUnlock(block);
            GlobalFree(block);
        }
        EXPECT_EQ(names, c.names);
        DeleteFileW(path.c_str());
    }
    EXPECT_EQ(qpcl::LoadVCardFile((base + L"-missing.vcf").c_str()), nullptr);
}

class VCardContactsTest : public ProviderTest {};

TEST_F(VCardContactsTest, ThreeContactsGiveThreeCardsWhoseNamesComeBack)
{
    SeedContactList(fixture_, "w591",
                    {ContactRecord(1, 0, 0, fixture_.User("w592").dn, "Dora"),
                     ContactRecord(2, 0, 1, fixture_.User("w593").dn, "Rita"),
                     ContactRecord(3, 0, 2, fixture_.User("w594").dn, "Gus")});
    qpcom::ComPtr<IQPUser> user = LogIn("w591");
    ASSERT_TRUE(user);
    qpcom::ComPtr<IQPFolder> root;
    ASSERT_EQ(qpcl::wrap::GetRootFolder(user.Get(), root.Out()), S_OK);
    // `contacts` holds bare pointers for BuildVCardText; the references here keep them valid.
    std::vector<qpcom::ComPtr<IQPContact>> held;
    std::vector<IQPContact*> contacts;
    for (long i = 0; i < qpcl::wrap::GetContactCount(root.Get()); ++i) {
        qpcom::ComPtr<IQPContact> contact;
        ASSERT_EQ(qpcl::wrap::GetContact(root.Get(), i, contact.Out()), S_OK);
        contacts.push_back(contact.Get());
        // Moving hands over the reference without releasing it, so the pointer stored just before
        // stays good.
        held.push_back(std::move(contact));
    }
    ASSERT_EQ(contacts.size(), 3u);
    const std::string text = qpcl::BuildVCardText(contacts);
    const std::vector<std::string> cards = qpcl::SplitVCards(text.c_str());
    ASSERT_EQ(cards.size(), 3u) << text;
    for (size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(cards[i]);
        EXPECT_EQ(cards[i].rfind("BEGIN:VCARD\nVERSION:2.1\n", 0), 0u);
        // "END:VCARD\n" is 10 characters; the line feed of the empty line after it went with the
        // split.
        EXPECT_EQ(cards[i].substr(cards[i].size() - 10), "END:VCARD\n");
        const std::wstring fullName = qpcl::wrap::GetFullName(contacts[i]).Text();
        const std::wstring firstName = qpcl::wrap::GetFirstName(contacts[i]).Text();
        // The fallback checks below would prove nothing with an empty first name.
        ASSERT_FALSE(firstName.empty());
        EXPECT_EQ(qpcl::ReadVCardProperty(cards[i].c_str(), "FN").Text(), fullName);
        EXPECT_EQ(qpcl::ReadVCardProperty(cards[i].c_str(), "G").Text(), firstName);
        Person person;
        // Accepts the person whatever the ID is, since only the name is compared here.
        qpcl::ImportVCard(cards[i].c_str(), [&](const wchar_t* id, const wchar_t* name) {
            person = Person{id, name};
            return true;
        });
        EXPECT_EQ(person.name, fullName.empty() ? firstName : fullName);
    }
    // Without its full name a card's person is named by the first name.
    qpcl::VCardFields fields = qpcl::VCardFieldsOf(contacts[0]);
    fields.fullName.clear();
    Person person;
    Import(qpcl::BuildVCard(fields).c_str(), &person);
    EXPECT_EQ(person.name, qpcl::wrap::GetFirstName(contacts[0]).Text());
    // From here on the pointers in `contacts` may dangle, so this stays the last step.
    held.clear();
}

}  // namespace
