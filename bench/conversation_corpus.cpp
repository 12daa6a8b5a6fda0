// The benchmarks' conversation corpus.
#include "bench/conversation_corpus.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "server/ma/conversation_xml.h"
#include "server/ma/tests/conversation_test_records.h"

namespace qpbench {

namespace {

constexpr std::size_t kUsers = 5000;
constexpr double kZipfExponent = 1.0;
constexpr double kLengthMu = 2.0;  // lognormal words per message: median e^2, about 7
// With this spread the mean is e^(2 + 0.405), about 11 words, well above the median: a few long
// messages among many short ones.
constexpr double kLengthSigma = 0.9;
constexpr int kMaxMessageWords = 200;
constexpr std::uint32_t kFirstStart = 0x60000000;

// Only plain a to z pass, so words with an apostrophe or accented letters are left out. Make
// relies on this when it puts words into RTF unescaped.
bool AllLower(const std::string& w)
{
    return !w.empty() &&
           std::all_of(w.begin(), w.end(), [](unsigned char c) { return c >= 'a' && c <= 'z'; });
}

// A capital followed by at least two small letters: "Bob" passes, "Al" and "McKay" do not.
bool IsName(const std::string& w)
{
    return w.size() > 2 && w[0] >= 'A' && w[0] <= 'Z' && AllLower(w.substr(1));
}

std::string Lower(std::string s)
{
    // The cast through unsigned char is needed because tolower is undefined for negative values
    // other than EOF.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Hex(std::uint64_t v, int digits)
{
    // Keeps the low 4 * digits bits and pads with zeros: 0x12345 with 4 digits gives "2345".
    // Digits must stay below 16, or the shift would reach the full 64 bits.
    char buf[20];
    std::snprintf(buf, sizeof buf, "%0*llX", digits,
                  static_cast<unsigned long long>(v) & ((1ull << (4 * digits)) - 1));
    return buf;
}

}  // namespace

bool ConversationCorpus::Load(std::uint64_t seed, const std::string& wordList)
{
    // Meant to be called once per object: words and users are appended to what is already there.
    m_seed = seed;
    std::ifstream in(wordList);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (AllLower(line))
            m_words.push_back(line);
        else if (IsName(line))
            names.push_back(line);
    }
    // A file that cannot be opened yields no lines and so fails here as well.
    if (m_words.size() < 10000 || names.size() < 100) return false;
    std::mt19937_64 random(seed);
    // A word's place after the shuffle is its rank, so the seed decides which words are frequent.
    // The users are drawn from the same generator afterwards; another draw in between would change
    // them all.
    std::shuffle(m_words.begin(), m_words.end(), random);  // rank order
    m_zipfCdf.resize(m_words.size());
    double sum = 0;
    // Running sums of 1/rank, scaled below so that the last is 1. Three words would give 1, 1.5
    // and 1.833, then about 0.545, 0.818 and 1.
    for (std::size_t r = 0; r < m_words.size(); ++r)
        m_zipfCdf[r] = sum += 1.0 / std::pow(double(r + 1), kZipfExponent);
    for (double& c : m_zipfCdf)
        c /= sum;
    std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
    for (std::size_t i = 0; i < kUsers; ++i) {
        Participant p{"", names[pick(random)], names[pick(random)]};
        // The index makes the uid unique even when the names repeat: Ann Stone as user 42 becomes
        // "astone42".
        p.uid = Lower(p.given.substr(0, 1) + p.surname) + std::to_string(i);
        m_users.push_back(std::move(p));
    }
    return true;
}

const std::string& ConversationCorpus::ZipfWord(std::mt19937_64& random) const
{
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    // Finds the first rank whose cumulative share reaches u: with shares 0.545, 0.818 and 1, a u
    // of 0.6 gives rank 1. The min below keeps the index within the list.
    const auto it = std::lower_bound(m_zipfCdf.begin(), m_zipfCdf.end(), u);
    return m_words[std::min<std::size_t>(it - m_zipfCdf.begin(), m_words.size() - 1)];
}

std::string ConversationCorpus::Message(std::mt19937_64& random) const
{
    std::lognormal_distribution<double> length(kLengthMu, kLengthSigma);
    // Rounding can give 0 words and the long tail hundreds, so the count is held between 1 and
    // 200.
    const int words = std::clamp(static_cast<int>(std::lround(length(random))), 1, kMaxMessageWords);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    for (int i = 0; i < words; ++i) {
        if (!text.empty()) text += ' ';
        // Of 100 draws, 0 to 2 give a number, 3 and 4 a URL, and the other 95 a word.
        const int kind = percent(random);
        if (kind < 3) {
            text += std::to_string(std::uniform_int_distribution<int>(0, 99999)(random));
        } else if (kind < 5) {
            text += "https://www." + ZipfWord(random) + ".com/" + ZipfWord(random);
        } else {
            text += ZipfWord(random);
        }
        // A separate draw for the mark: 4 in 100 pieces get a comma, 2 a full stop, 1 a question
        // mark, 1 an exclamation mark, and 92 nothing.
        const int mark = percent(random);
        if (mark < 4)
            text += ',';
        else if (mark < 6)
            text += '.';
        else if (mark < 7)
            text += '?';
        else if (mark < 8)
            text += '!';
    }
    return text;
}

Conversation ConversationCorpus::Make(std::size_t n) const
{
    // Conversations begin 97 seconds apart, so number 10 starts 970 seconds after number 0.
    return Make(n, kFirstStart + static_cast<std::uint32_t>(n) * 97);
}

Conversation ConversationCorpus::Make(std::size_t n, std::uint32_t start) const
{
    // Each conversation has a generator of its own, seeded from the corpus seed and n, so
    // conversations can be made in any order or singly. The start time is not part of the seed: a
    // conversation moved in time keeps its people, IDs and texts.
    std::mt19937_64 random(m_seed * 0x9E3779B97F4A7C15ull + n + 1);
    Conversation c;
    const int people = std::uniform_int_distribution<int>(2, 5)(random);
    std::uniform_int_distribution<std::size_t> user(0, m_users.size() - 1);
    while (static_cast<int>(c.participants.size()) < people) {
        // Points into m_users, so the corpus must outlive the conversations made from it. Drawing
        // the same user twice just leads to another draw.
        const Participant* p = &m_users[user(random)];
        if (std::find(c.participants.begin(), c.participants.end(), p) == c.participants.end())
            c.participants.push_back(p);
    }
    // The last group runs from 0001 to FFFF and then starts again: n = 65534 gives FFFF, n = 65535
    // gives 0001. It is never 0000, which is kept for the conversation ID.
    c.sid = "[" + Hex(random(), 8) + "-" + Hex(random(), 8) + "-" + Hex(random(), 8) + "-" +
            Hex(random(), 4) + "-" + Hex(n % 0xFFFF + 1, 4) + "]";
    // Cuts the last four digits and the bracket and puts "0000]" in their place, so sid and cid
    // differ in the last group alone.
    c.cid = c.sid.substr(0, c.sid.size() - 5) + "0000]";

    std::vector<convtest::User> users;
    auto dnOf = [](const Participant* p) { return "cn=" + p->uid + ",ou=users,o=quillpost"; };
    for (const Participant* p : c.participants)
        users.push_back({dnOf(p), p->given, p->surname, p->given + " " + p->surname});
    const int messages = std::uniform_int_distribution<int>(5, 60)(random);
    std::vector<convtest::Event> events;
    std::uniform_int_distribution<std::size_t> speaker(0, c.participants.size() - 1);
    for (int m = 0; m < messages; ++m) {
        std::string text = Message(random);
        convtest::Event e;
        e.type = 6;
        // Messages are 7 seconds apart, so the longest conversation, of 60, ends 413 seconds after
        // its start.
        e.time = start + static_cast<std::uint32_t>(m) * 7;
        e.dn = dnOf(c.participants[speaker(random)]);
        // The text holds only small letters, digits, spaces and the marks . , ? ! : / and so no
        // backslash or brace that RTF would need escaped.
        e.body = "{\\rtf1\\ansi " + text + "}";
        e.messageType = 1;
        e.text = text;
        events.push_back(std::move(e));
        // Text is moved only here, after the body and the event have taken their copies.
        c.messages.push_back(std::move(text));
    }
    convtest::FieldArray record = convtest::Record(c.sid, start, users, events);
    WriteConversationXml(record.get(), &c.document);
    return c;
}

}  // namespace qpbench
