// The event decoders on hand-made BER: good values, truncations, lengths past the end of the bytes, and
// indefinite or over-long lengths. A decoder either succeeds and moves the cursor past what it read, or
// fails with 84 and hands out nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace std::string_literals;

#include "platform/dirclient/tests/sdk_loader.h"
#include "server/dirext/dirext.h"
#include "server/dirext/dirext_event_data.h"

namespace {

// One element with a definite length (long form past 127 bytes).
std::string Tlv(unsigned char tag, const std::string& content)
{
    // The tag is one byte, which covers the tags used in these tests.
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string length;
        // Takes the lowest byte first and puts each next one in front, giving big-endian order.
        // For 300 (0x12C) the bytes are 01 2C and the whole header after the tag is 82 01 2C.
        for (size_t v = n; v; v >>= 8)
            length.insert(length.begin(), static_cast<char>(v & 0xFF));
        // The high bit marks the long form and the low bits count the length bytes that follow.
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + content;
}
// An INTEGER in its shortest two's-complement form.
std::string Int(int64_t n, unsigned char tag = 0x02)
{
    // Stops once the rest of n is pure sign and the top bit of the leading byte agrees with it. So
    // 128 becomes 00 80, since a lone 80 would read as -128; -5 is FB, and 0 still gets its one
    // byte because the test comes last. 4000000000 needs five bytes, 00 EE 6B 28 00.
    std::string bytes;
    do {
        bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
        n >>= 8;
    } while (!((n == 0 && !(bytes[0] & 0x80)) || (n == -1 && (bytes[0] & 0x80))));
    return Tlv(tag, bytes);
}
std::string Str(const std::string& text)
{
    return Tlv(0x04, text);
}
std::string Seq(const std::string& content)
{
    return Tlv(0x30, content);
}
// A time stamp is a sequence of three integers; the third comes back as the record's event field.
std::string Stamp(int a, int b, int c)
{
    return Seq(Int(a) + Int(b) + Int(c));
}

// Declares a member with the name of a library function and fills it by looking that name up in
// ext_. Inside the fixture the plain name then means the loaded function, while ::name still
// refers to the header's declaration and supplies the type.
#define QP_EXT_CALL(name) decltype(&::name) name = ext_.Get<decltype(::name)>(#name)

// Holds the loaded library, one pointer per function under test and the Decode helper, through
// which the record tests run their common checks.
class DirExtEventDataTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ext_.loaded()) << dlerror();
        // The pointers have different types, so they are cast to void* to be compared with null in
        // one loop. The decoders are checked separately, with their tag in the message.
        for (void* call :
             {reinterpret_cast<void*>(allocEventData), reinterpret_cast<void*>(parseOctetString),
              reinterpret_cast<void*>(parseLDAPString), reinterpret_cast<void*>(parseReferralList),
              reinterpret_cast<void*>(freeReferralList), reinterpret_cast<void*>(ldap_event_free)})
            ASSERT_NE(call, nullptr);
        for (const auto& decoder : Decoders())
            ASSERT_NE(decoder.call, nullptr) << decoder.tag;
    }

    // One pointer type serves the whole table because the decoders share a signature; a decoder
    // with another signature would not compile here.
    struct Decoder {
        int tag;
        decltype(&::parseEntryEventData) call;
    };
    // Maps the outer tag of an event element to its decoder. A new decoder needs a row here, or
    // Decode cannot find it. 0x6A has no row, which lets a test use it as a foreign tag.
    std::vector<Decoder> Decoders() const
    {
        return {{0x61, parseEntryEventData},        {0x62, parseValueEventData},
                {0x63, parseGeneralEventData},      {0x64, parseSkulkEventData},
                {0x65, parseBinderyEventData},      {0x66, parseSEVEventData},
                {0x67, parseModuleStateEventData},  {0x68, parseNetAddrEventData},
                {0x69, parseConnectionStateData},   {0x6C, parseChangeServerAddressData},
                {0x6D, parseChangeConfigParamData}, {0x6F, parseStatusLogEventData},
                {0x70, parseDebugEventData}};
    }
    decltype(&::parseEntryEventData) DecoderOf(int tag) const
    {
        for (const auto& decoder : Decoders())
            if (decoder.tag == tag) return decoder.call;
        // Decode calls the result without a null check, so its tag must be one from the table.
        return nullptr;
    }

    // Runs the decoder of `tag` on `bytes`; the record goes to `check` (then freed). Returns the result and
    // checks the whole-or-nothing rule and the cursor.
    int Decode(int tag, const std::string& bytes, const std::function<void(void*)>& check = nullptr)
    {
        EVT_BerReader ber{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
        // A non-null start value, so that a decoder which fails without clearing its output is
        // noticed.
        void* record = reinterpret_cast<void*>(1);
        const int rc = DecoderOf(tag)(nullptr, &ber, &record);
        if (rc != 0) {
            EXPECT_EQ(record, nullptr);
            // The size shrinks as bytes are consumed, so an unchanged size shows that a failed
            // call left the reader where it was.
            EXPECT_EQ(ber.size, bytes.size()) << "the cursor moved on a failure";
        } else {
            // Holds because callers pass exactly one element with nothing behind it.
            EXPECT_EQ(ber.size, 0u) << "the element was not read whole";
            // The record is freed below, so a check must not keep pointers into it.
            if (check) check(record);
        }
        // After a failure null is passed instead of record, which might still hold the start value
        // 1 and must not be freed.
        ldap_event_free(rc == 0 ? record : nullptr);
        return rc;
    }

    // Must stay above the function pointers: members are initialised in declaration order, and
    // each pointer is looked up in ext_.
    qptest::LoadedLibrary ext_{QP_DIREXT_LIB};
    QP_EXT_CALL(allocEventData);
    QP_EXT_CALL(parseOctetString);
    QP_EXT_CALL(parseLDAPString);
    QP_EXT_CALL(parseReferralList);
    QP_EXT_CALL(freeReferralList);
    QP_EXT_CALL(parseEntryEventData);
    QP_EXT_CALL(parseValueEventData);
    QP_EXT_CALL(parseGeneralEventData);
    QP_EXT_CALL(parseSkulkEventData);
    QP_EXT_CALL(parseBinderyEventData);
    QP_EXT_CALL(parseSEVEventData);
    QP_EXT_CALL(parseModuleStateEventData);
    QP_EXT_CALL(parseNetAddrEventData);
    QP_EXT_CALL(parseConnectionStateData);
    QP_EXT_CALL(parseChangeServerAddressData);
    QP_EXT_CALL(parseChangeConfigParamData);
    QP_EXT_CALL(parseStatusLogEventData);
    QP_EXT_CALL(parseDebugEventData);
    QP_EXT_CALL(ldap_event_free);
    QP_EXT_CALL(dirext_memfree);
};

// Feeds the same bytes to parseOctetString and parseLDAPString, which must agree on result and
// cursor; the first also reports a size, the second gives a terminated text.
TEST_F(DirExtEventDataTest, OctetStringsAndTexts)
{
    const std::string long300(300, 'x');
    struct Case {
        std::string ber;
        // With 0 the ordinary OCTET STRING tag 0x04 is expected; another number, such as 0x83,
        // must match the element's tag exactly.
        int tag;
        int rc;
        std::string value;  // with rc 0: the bytes read ("" gives none)
        size_t left;        // with rc 0: the bytes after the element
    };
    // Literals are split before "abc" because a hex escape would otherwise swallow those letters
    // as further digits, and the s suffix keeps embedded zero bytes. In the first case a stray 04
    // follows the element, so one byte must be left. Lengths with needless zero bytes pass up to
    // four length bytes; five are refused even though they spell 3.
    const Case cases[] = {
        {Str("abc") + "\x04", 0, 0, "abc", 1},
        {"\x04\x00"s, 0, 0, "", 0},
        {"\x04\x81\x03"
         "abc",
         0, 0, "abc", 0},  // long form, one length byte
        {"\x04\x84\x00\x00\x00\x03"
         "abc"s,
         0, 0, "abc", 0},  // long form, four length bytes
        {Str(long300), 0, 0, long300, 0},
        {Tlv(0x83, "bin"), 0x83, 0, "bin", 0},
        {Tlv(0x83, "bin"), 0, 84, "", 0},  // another tag than expected
        {Str("bin"), 0x83, 84, "", 0},
        {"", 0, 84, "", 0},
        {"\x04"s, 0, 84, "", 0},  // no length
        {"\x04\x05"
         "abc",
         0, 84, "", 0},               // length past the end
        {"\x04\x81"s, 0, 84, "", 0},  // long form without its length byte
        {"\x04\x82\x00"s, 0, 84, "", 0},
        {"\x04\x84\xff\xff\xff\xff"
         "abc",
         0, 84, "", 0},  // long form past the end
        {"\x04\x80"
         "abc\x00\x00"s,
         0, 84, "", 0},  // indefinite length
        {"\x04\x85\x00\x00\x00\x00\x03"
         "abc"s,
         0, 84, "", 0},  // five length bytes
        {"\x04\xff"
         "abc",
         0, 84, "", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        const auto* data = reinterpret_cast<const unsigned char*>(c.ber.data());
        // Both functions get a reader of their own, since a successful read moves it.
        EVT_BerReader ber{data, c.ber.size()};
        unsigned char* bytes = nullptr;
        // Starts at -1, which no successful read gives, so an empty value must really store 0.
        int size = -1;
        ASSERT_EQ(parseOctetString(&ber, &bytes, &size, c.tag), c.rc);
        EVT_BerReader again{data, c.ber.size()};
        char* text = nullptr;
        ASSERT_EQ(parseLDAPString(&again, &text, c.tag), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(text, nullptr);
            // Address and size are both compared, so a failed read has to leave the reader as it
            // was.
            EXPECT_EQ(ber.data, data);
            EXPECT_EQ(ber.size, c.ber.size());
            continue;
        }
        EXPECT_EQ(size, static_cast<int>(c.value.size()));
        // An empty string is a success with a null pointer, so callers must tell it from a failure
        // by the return code.
        EXPECT_EQ(bytes == nullptr, c.value.empty());
        EXPECT_EQ(text == nullptr, c.value.empty());
        if (bytes) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), c.value);
        }
        if (text) {
            EXPECT_EQ(std::string(text), c.value);
        }
        EXPECT_EQ(ber.size, c.left);
        EXPECT_EQ(again.size, c.left);
        // For the empty value both pointers are null, which dirext_memfree accepts because it
        // passes them to free.
        dirext_memfree(bytes);
        dirext_memfree(text);
    }
    // An argument that is null gives 89, while malformed or empty input gives 84 as in the table
    // above.
    EVT_BerReader ber{nullptr, 0};
    char* text = nullptr;
    EXPECT_EQ(parseLDAPString(nullptr, &text, 0), 89);
    EXPECT_EQ(parseLDAPString(&ber, nullptr, 0), 89);
}

// A referral list is a count followed by a sequence of type and address pairs; the count must
// match the pairs exactly.
TEST_F(DirExtEventDataTest, ReferralLists)
{
    // Type 9 with a two-byte address; its neighbour has type 8 and no address bytes, which is
    // still valid.
    const std::string one = Seq(Int(9) + Str("a1"));
    const std::string empty = Seq(Int(8) + Str(""));
    struct Case {
        std::string ber;
        int rc;
        int count;
    };
    // Negative and huge counts fail like a count that is off by one. The last case is cut to 10 of
    // 23 bytes: its header promises 21 bytes of contents, but 8 remain.
    const Case cases[] = {
        {Seq(Int(2) + Seq(one + empty)), 0, 2},
        {Seq(Int(0) + Seq("")), 0, 0},
        {Seq(Int(3) + Seq(one + empty)), 84, 0},  // fewer referrals than counted
        {Seq(Int(1) + Seq(one + empty)), 84, 0},  // more than counted
        {Seq(Int(-1) + Seq(one)), 84, 0},
        {Seq(Int(0x7fffffff) + Seq(one)), 84, 0},          // a count no input of this size can hold
        {Seq(Int(1) + Seq(Seq(Str("a1")))), 84, 0},        // type missing
        {Seq(Int(1) + Seq(Seq(Int(9) + Int(1)))), 84, 0},  // address of another tag
        {Seq(Int(1)), 84, 0},
        {Seq(Int(2) + Seq(one + empty)).substr(0, 10), 84, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EVT_BerReader ber{reinterpret_cast<const unsigned char*>(c.ber.data()), c.ber.size()};
        int count = -1;
        // Both outputs start with values that a correct empty list must replace, by 0 and null.
        EVT_ReferralAddress* list = reinterpret_cast<EVT_ReferralAddress*>(1);
        if (c.rc != 0) {
            EXPECT_EQ(parseReferralList(&ber, &count, &list), c.rc);
            EXPECT_EQ(ber.size, c.ber.size());
            // Skips freeReferralList, as list may still hold the start value 1 here.
            continue;
        }
        ASSERT_EQ(parseReferralList(&ber, &count, &list), 0);
        EXPECT_EQ(ber.size, 0u);
        ASSERT_EQ(count, c.count);
        if (count == 0) {
            EXPECT_EQ(list, nullptr);
        }
        if (count == 2) {
            EXPECT_EQ(list[0].type, 9);
            EXPECT_EQ(list[0].length, 2);
            // Built from pointer and length, because an address is raw bytes and need not end with
            // a zero.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(list[0].address), 2), "a1");
            EXPECT_EQ(list[1].type, 8);
            EXPECT_EQ(list[1].length, 0);
            // An address of length 0 is given as null, as with empty octet strings.
            EXPECT_EQ(list[1].address, nullptr);
        }
        freeReferralList(count, list);
    }
    // An empty list is null, so freeing it must be harmless.
    freeReferralList(0, nullptr);
}

// One good encoding of every kind of event data, checked field by field.
struct RecordCase {
    int tag;
    // The bytes inside the outer element, without its tag and length, so that tests can cut them
    // and wrap them again.
    std::string contents;
    // May be null, as for the second 0x6D record; then just the result and the cursor are checked.
    std::function<void(void*)> check;
};

// Shared by the test of whole records and the test of truncated ones, so a record added here is
// also cut at each position there.
std::vector<RecordCase> GoodRecords()
{
    const std::string stamp = Stamp(10, 2, 3);
    return {
        {0x61, Str("cn=p") + Str("cn=e") + Str("user") + stamp + Int(7) + Int(1) + Str("cn=new"),
         [](void* data) {
             auto* r = static_cast<EVT_EntryInfo*>(data);
             EXPECT_STREQ(r->className, "user");
             EXPECT_EQ(r->creationTime.event, 3u);
             EXPECT_EQ(r->flags, 1u);
             EXPECT_STREQ(r->newDN, "cn=new");
         }},
        {0x62,
         Str("cn=p") + Str("cn=e") + Str("mail") + Str("1.2") + Str("user") + stamp + Str("v\0w"s) + Int(4),
         [](void* data) {
             auto* r = static_cast<EVT_ValueInfo*>(data);
             EXPECT_STREQ(r->attributeName, "mail");
             ASSERT_EQ(r->size, 3u);
             // Compared by size, since the value contains a zero byte and a C string comparison
             // would stop after "v".
             EXPECT_EQ(std::string(reinterpret_cast<char*>(r->value), 3), "v\0w"s);
             EXPECT_EQ(r->verb, 4u);
         }},
        {0x63,
         Int(1) + Int(2) + Int(3) + Int(4) + Tlv(0x85, "cn=p") + Tlv(0x86, Int(5) + Int(4000000000LL)) +
             Tlv(0xA7, Str("a") + Str("") + Str("c")),
         [](void* data) {
             auto* r = static_cast<EVT_EventData*>(data);
             EXPECT_EQ(r->verb, 3u);
             // Larger than a signed 32-bit integer can hold, so the field has to be read as
             // unsigned.
             EXPECT_EQ(r->intValues[1], 4000000000u);
             EXPECT_STREQ(r->strValues[0], "a");
             // The empty middle text is null but keeps its place, so "c" is still found at index
             // 2.
             EXPECT_EQ(r->strValues[1], nullptr);
             EXPECT_STREQ(r->strValues[2], "c");
         }},
        {0x65, Str("cn=e") + Int(1) + Int(2) + Int(3) + Str("name"),
         [](void* data) {
             auto* r = static_cast<EVT_BinderyObjectInfo*>(data);
             EXPECT_EQ(r->security, 3u);
             EXPECT_STREQ(r->name, "name");
         }},
        {0x66, Str("cn=e") + Int(2) + Str("cn=v") + Seq(Int(1) + Seq(Seq(Int(4) + Str("addr")))),
         [](void* data) {
             auto* r = static_cast<EVT_SEVInfo*>(data);
             EXPECT_EQ(r->retryCount, 2u);
             ASSERT_EQ(r->referralCount, 1);
             EXPECT_EQ(r->referrals[0].length, 4);
         }},
        {0x67, Str("cn=c") + Int(1) + Str(std::string(31, 'n')) + Str(std::string(127, 'd')) + Str("m"),
         [](void* data) {
             auto* r = static_cast<EVT_ModuleState*>(data);
             EXPECT_EQ(std::string(r->name), std::string(31, 'n'));
             // 127 characters is the longest description accepted; the last test shows 128 being
             // refused.
             EXPECT_EQ(std::string(r->description), std::string(127, 'd'));
             EXPECT_STREQ(r->sourceModule, "m");
         }},
        {0x68, Int(1) + Str(""),
         [](void* data) {
             auto* r = static_cast<EVT_NetAddress*>(data);
             EXPECT_EQ(r->length, 0u);
             // Even with length 0 the first data byte can be read and is zero.
             EXPECT_EQ(r->data[0], 0);
         }},
        {0x69, Str("cn=c") + Int(1) + Int(2) + Str("m"),
         [](void* data) {
             auto* r = static_cast<EVT_ChangeConnState*>(data);
             EXPECT_EQ(r->newFlags, 2u);
             EXPECT_STREQ(r->sourceModule, "m");
         }},
        {0x6C, Int(1) + Int(2) + Int(3) + Str("\x7f\0\0\1"s) + Str("stack") + Str("m"),
         [](void* data) {
             auto* r = static_cast<EVT_ChangeServerAddr*>(data);
             EXPECT_EQ(r->addrSize, 4);
             // The address is four raw bytes, 7F 00 00 01, kept in the order they were sent.
             EXPECT_EQ(r->addr[3], 1);
             EXPECT_STREQ(r->pstkname, "stack");
         }},
        {0x6D, Int(1) + Str("name") + Tlv(0x83, "b\0n"s),
         [](void* data) {
             auto* r = static_cast<EVT_ChangeConfigParm*>(data);
             // Type 1 goes with tag 0x83, a binary value whose size counts the embedded zero byte.
             EXPECT_EQ(r->value.binary.size, 3);
         }},
        {0x6D, Int(0) + Str("name") + Tlv(0x85, ""), nullptr},
        {0x6F, Int(9) + Str("mod") + Str("lvl") + Str("evt") + Str("code") + Str("desc") + Str("doc"),
         [](void* data) {
             auto* r = static_cast<EVT_StatusLogInfo*>(data);
             EXPECT_EQ(r->logTime, 9u);
             EXPECT_STREQ(r->statusDoc, "doc");
         }},
        {0x70,
         Int(1) + Int(2) + Str("cn=p") + Str("%d") + Int(3) + Int(7) +
             Seq(Int(-5, 0x81) + Tlv(0x82, "t") + Tlv(0x83, "bin") + Int(6, 0x84) +
                 Tlv(0x85, Int(2) + Str("ad")) + Tlv(0x86, Int(1) + Int(2) + Int(3)) +
                 Tlv(0x87, Int(2) + Seq(Stamp(1, 1, 1) + Stamp(2, 2, 2)))),
         [](void* data) {
             auto* r = static_cast<EVT_DebugInfo*>(data);
             // The sequence holds one parameter of each kind, tagged 0x81 to 0x87, and the count
             // sent ahead of it must say 7.
             ASSERT_EQ(r->paramCount, 7);
             EXPECT_EQ(r->parameters[0].value.integer, -5);
             EXPECT_STREQ(r->parameters[1].value.utf8Str, "t");
             EXPECT_EQ(r->parameters[2].value.binary.size, 3);
             // The type is the tag without its 0x80 bit: 0x84 gives 4.
             EXPECT_EQ(r->parameters[3].type, 4);
             EXPECT_EQ(r->parameters[4].value.netAddress.length, 2);
             // Tag 0x86 takes the place of the sequence tag, so the three integers sit directly
             // inside it.
             EXPECT_EQ(r->parameters[5].value.timeStamp.event, 3u);
             ASSERT_EQ(r->parameters[6].value.timeStampVector.count, 2);
             // Index 1 is the second stamp, sent as 2, 2, 2, which shows that the elements are
             // stored one after the other.
             EXPECT_EQ(r->parameters[6].value.timeStampVector.timeStamps[1].seconds, 2u);
         }},
    };
}

// Decodes each good record with its own decoder, then wraps the same contents in a foreign tag, so
// that the tag alone causes the refusal.
TEST_F(DirExtEventDataTest, RecordsAreReadWhole)
{
    for (const RecordCase& c : GoodRecords()) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(Decode(c.tag, Tlv(static_cast<unsigned char>(c.tag), c.contents), c.check), 0);
        // The element of another kind is refused by this decoder.
        EXPECT_EQ(Decode(c.tag, Tlv(0x6A, c.contents)), 84);
    }
    // The skulk event has no record and reads nothing.
    const std::string skulk = Tlv(0x64, "");
    EVT_BerReader ber{reinterpret_cast<const unsigned char*>(skulk.data()), skulk.size()};
    // Starts non-null to show that the skulk decoder clears the output although it reports
    // success.
    void* record = reinterpret_cast<void*>(1);
    EXPECT_EQ(parseSkulkEventData(nullptr, &ber, &record), 0);
    EXPECT_EQ(record, nullptr);
    // A null reader is an argument error, 89, not the 84 of bad data.
    EXPECT_EQ(parseEntryEventData(nullptr, nullptr, &record), 89);
}

// Damages each good record in three ways: the whole element is cut, the contents are cut under a
// correct length, and the length itself is falsified.
TEST_F(DirExtEventDataTest, TruncatedAndOverlongElementsGiveNoRecord)
{
    for (const RecordCase& c : GoodRecords()) {
        SCOPED_TRACE(c.tag);
        const auto tag = static_cast<unsigned char>(c.tag);
        const std::string whole = Tlv(tag, c.contents);
        // Cut anywhere, the element is shorter than its length says.
        for (size_t n = 0; n < whole.size(); ++n)
            EXPECT_EQ(Decode(c.tag, whole.substr(0, n)), 84) << n;
        // Contents cut anywhere inside a well-formed element: a whole record where what is left is complete
        // (optional fields at the end), else nothing; never a read past the contents.
        for (size_t n = 0; n < c.contents.size(); ++n) {
            // Either code will do here, because Decode itself checks that a failure leaves no
            // record and a success uses up the element.
            const int rc = Decode(c.tag, Tlv(tag, c.contents.substr(0, n)));
            EXPECT_TRUE(rc == 0 || rc == 84) << n;
        }
        // Lengths that claim more than there is, and forms this reader refuses.
        const std::string rest = whole.substr(2 + (c.contents.size() >= 0x80 ? whole[1] & 0x7F : 0));
        for (const std::string& header : {"\x84\xff\xff\xff\xff"s, "\x80"s, "\x85\x00\x00\x00\x00\x01"s,
                                          std::string(1, static_cast<char>(rest.size() + 1))}) {
            // A short-form length ends at 127, so one-byte headers are skipped for contents of 127
            // bytes or more. For the 174 bytes of 0x67, the byte for 175 is AF, which would
            // announce 47 length bytes instead.
            if (rest.size() + 1 >= 0x80 && header.size() == 1) continue;
            EXPECT_EQ(Decode(c.tag, std::string(1, static_cast<char>(tag)) + header + rest), 84);
        }
    }
}

// Here the outer element is well formed and the fault lies inside it, so the refusal has to come
// from the checks on counts, sizes, tags and required fields.
TEST_F(DirExtEventDataTest, HostileCountsAndSizesAreRefused)
{
    const std::string stamp = Stamp(1, 1, 1);
    struct Case {
        int tag;
        std::string contents;
    };
    // The 0x70 cases cover a parameter count or stamp count that does not match what follows, and
    // the unknown parameter tag 0x89. The 0x63 cases show that five integers or five texts are too
    // many. An INTEGER with no content bytes is refused just like one of six. In a 0x6D record the
    // value's tag has to fit the type number sent first, so type 5 with tag 0x84 fails.
    const Case cases[] = {
        // Counts far beyond what the bytes can hold allocate nothing.
        {0x70, Int(1) + Int(2) + Str("p") + Str("f") + Int(3) + Int(0x7fffffff) + Seq(Tlv(0x82, "t"))},
        {0x70, Int(1) + Int(2) + Str("p") + Str("f") + Int(3) + Int(1) +
                   Seq(Tlv(0x87, Int(0x7fffffff) + Seq(stamp)))},
        {0x70,
         Int(1) + Int(2) + Str("p") + Str("f") + Int(3) + Int(1) + Seq(Tlv(0x87, Int(-1) + Seq(stamp)))},
        {0x70, Int(1) + Int(2) + Str("p") + Str("f") + Int(3) + Int(2) + Seq(Tlv(0x82, "t") + Tlv(0x89, ""))},
        {0x70, Int(1) + Int(2) + Str("p") + Str("f") + Int(3) + Int(2) + Seq(Tlv(0x82, "t"))},  // one missing
        {0x66, Str("e") + Int(1) + Str("v") + Seq(Int(0x7fffffff) + Seq(Seq(Int(1) + Str("a"))))},
        {0x63, Int(1) + Int(2) + Int(3) + Int(4) + Tlv(0x85, "p") +
                   Tlv(0x86, Int(1) + Int(2) + Int(3) + Int(4) + Int(5))},
        {0x63, Int(1) + Int(2) + Int(3) + Int(4) + Tlv(0x85, "p") +
                   Tlv(0xA7, Str("1") + Str("2") + Str("3") + Str("4") + Str("5"))},
        {0x63, Int(1) + Int(2) + Int(3) + Int(4) + Str("p")},  // perpetrator without its tag
        {0x61,
         Str("p") + Str("e") + Str("c") + stamp + Tlv(0x02, "123456") + Int(1)},  // an integer of six bytes
        {0x61, Str("p") + Str("e") + Str("c") + stamp + Tlv(0x02, "") + Int(1)},
        {0x67, Str("c") + Int(1) + Str("") + Str("d") + Str("m")},  // no module name
        {0x67, Str("c") + Int(1) + Str("n") + Str(std::string(128, 'd')) + Str("m")},
        {0x68, Int(1)},                                             // address required
        {0x6C, Int(1) + Int(2) + Int(3) + Str("pstk") + Str("m")},  // address missing: one text short
        {0x6D, Int(5) + Str("name") + Tlv(0x84, "text")},           // value tag disagrees with the type
        {0x6D, Int(9) + Str("name") + Tlv(0x85, "")},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Several cases share a tag, so the index is what identifies a failing one.
        SCOPED_TRACE(i);
        EXPECT_EQ(Decode(cases[i].tag, Tlv(static_cast<unsigned char>(cases[i].tag), cases[i].contents)), 84);
    }
}

}  // namespace
