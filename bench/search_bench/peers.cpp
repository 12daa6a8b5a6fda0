// The peer engines: Xapian (TermGenerator with positions, no stemming, one commit, then compaction)
// and SQLite FTS5 (a contentless table with full detail, one transaction, then "optimize").
#include <sqlite3.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/search_bench/engines.h"

namespace qpbench {

// Seconds on the monotonic clock, which starts at an arbitrary point, so only the difference of
// two calls means anything. A change of the wall clock during a build does not disturb the
// figures.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a single file (the FTS5 database) or a directory tree (a Xapian database) and adds up file
// lengths, not allocated blocks. A path that cannot be listed counts as 0 bytes.
std::uint64_t DiskBytes(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return fs::file_size(path, ec);
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

// Adds first, then deletions, each passed as a zero-based number; a null conversation means
// delete. With 1000 conversations it adds 1000 to 1009 and deletes 0, 10, ... 990, which leaves
// 910. Below 100 conversations the division gives 0, so the maximum keeps one addition.
void ForUpdate(const ConversationCorpus& corpus, const BuildSettings& settings,
               const std::function<void(std::size_t, const Conversation*)>& apply)
{
    const std::size_t added = std::max<std::size_t>(1, settings.conversations / 100);
    for (std::size_t n = settings.conversations; n < settings.conversations + added; ++n) {
        const Conversation c = corpus.Make(n);
        apply(n, &c);
    }
    for (std::size_t n = 0; n < settings.conversations; n += 10)
        apply(n, nullptr);
}

// One line per participant. BuildFts5 rebuilds this text to delete a row, so the result must
// depend on the conversation alone and stay the same between build and update.
std::string PeerNames(const Conversation& c)
{
    std::string names;
    for (const Participant* p : c.participants)
        names += p->uid + " " + p->given + " " + p->surname + "\n";
    return names;
}

std::string PeerBody(const Conversation& c)
{
    std::string body;
    for (const std::string& m : c.messages)
        body += m + "\n";
    return body;
}

bool BuildXapian(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out)
{
    try {
        // One commit: no automatic flush before the end.
        setenv("XAPIAN_FLUSH_THRESHOLD", std::to_string(settings.conversations + 1).c_str(), 1);
        const std::string dir = settings.folder + "/db", compact = settings.folder + "/compact";
        double input = 0, busy = 0;
        {
            // Opened after the threshold is set, because Xapian reads that variable when it opens
            // a writable database. The enclosing block closes the writer before the compaction
            // reads the directory.
            Xapian::WritableDatabase db(dir, Xapian::DB_CREATE_OR_OVERWRITE);
            Xapian::TermGenerator terms;  // no stemmer: words as they stand
            for (std::size_t n = 0; n < settings.conversations; ++n) {
                const Conversation c = corpus.Make(n);
                const std::string names = PeerNames(c), body = PeerBody(c);
                input += static_cast<double>(names.size() + body.size());
                // The clock starts only once the conversation and its texts exist, so generating
                // the corpus stays out of build_seconds.
                const double start = Now();
                Xapian::Document doc;
                // A Xapian document is a counted handle: the generator shares this one, and the
                // terms it indexes turn up in doc.
                terms.set_document(doc);
                terms.index_text(names);
                // Leaves a gap in the positions, so that a phrase cannot match the last name
                // followed by the first word of the body.
                terms.increase_termpos();
                terms.index_text(body);
                doc.add_value(0, c.sid);
                db.add_document(doc);
                busy += Now() - start;
            }
            const double start = Now();
            // With the flush threshold above the document count, the index is written out here, so
            // the commit has to be timed as well.
            db.commit();
            busy += Now() - start;
        }
        (*out)["build_seconds"] = busy;
        double start = Now();
        Xapian::Database(dir).compact(compact);
        (*out)["compact_seconds"] = Now() - start;
        (*out)["input_bytes"] = input;
        (*out)["size_bytes"] = static_cast<double>(DiskBytes(compact));
        (*out)["size_before_bytes"] = static_cast<double>(DiskBytes(dir));
        // The update libksift's index gets, so that the query run compares like with like.
        start = Now();
        {
            // The update goes to the uncompacted database; the compacted copy is made anew from it
            // below.
            Xapian::WritableDatabase db(dir, Xapian::DB_OPEN);
            Xapian::TermGenerator terms;
            ForUpdate(corpus, settings, [&](std::size_t n, const Conversation* c) {
                if (c == nullptr) {
                    db.delete_document(static_cast<Xapian::docid>(n + 1));  // docids count from 1
                    return;
                }
                Xapian::Document doc;
                terms.set_document(doc);
                terms.index_text(PeerNames(*c));
                terms.increase_termpos();
                terms.index_text(PeerBody(*c));
                doc.add_value(0, c->sid);
                // Creates the document if the id is new. The ids continue the numbering of the
                // build: conversation 1000 becomes docid 1001.
                db.replace_document(static_cast<Xapian::docid>(n + 1), doc);
            });
            db.commit();
        }
        (*out)["update_seconds"] = Now() - start;
        start = Now();
        // The earlier compacted copy has to go before the new one is written in its place. Its
        // removal counts towards update_compact_seconds.
        std::filesystem::remove_all(compact);
        Xapian::Database(dir).compact(compact);
        (*out)["update_compact_seconds"] = Now() - start;
        // Terms are counted on the updated, compacted copy, the one that XapianSearch opens.
        Xapian::Database db(compact);
        double distinct = 0;
        for (auto t = db.allterms_begin(); t != db.allterms_end(); ++t)
            ++distinct;
        (*out)["terms"] = distinct;
        return true;
    } catch (const Xapian::Error& e) {
        // Xapian reports failure by exception. Figures stored before the failure stay in the map,
        // so the caller must go by the return value.
        std::fprintf(stderr, "xapian: %s\n", e.get_description().c_str());
        return false;
    }
}

namespace {

// sqlite3_close refuses to close while a statement is still open. In BuildFts5 the statements are
// therefore declared after the database, which makes them go first.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Runs SQL that needs no parameters and no rows. The message is allocated by SQLite and must go
// back through sqlite3_free.
bool Exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "fts5: %s: %s\n", sql, error != nullptr ? error : "?");
    sqlite3_free(error);
    return false;
}

}  // namespace

bool BuildFts5(const ConversationCorpus& corpus, const BuildSettings& settings, Figures* out)
{
    const std::string file = settings.folder + "/fts5.db";
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) return false;
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    // Fails if the file already holds a conv table, so the build needs a fresh folder.
    if (!Exec(db.get(), "CREATE VIRTUAL TABLE conv USING fts5(names, body, content='', detail=full)"))
        return false;
    sqlite3_stmt* rawStmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "INSERT INTO conv(rowid, names, body) VALUES(?, ?, ?)", -1, &rawStmt,
                           nullptr) != SQLITE_OK)
        return false;
    std::unique_ptr<sqlite3_stmt, StmtCloser> insert(rawStmt);
    double input = 0, busy = 0;
    double start = Now();
    // One transaction around all rows; without it SQLite would commit after every insert.
    if (!Exec(db.get(), "BEGIN")) return false;
    busy += Now() - start;
    for (std::size_t n = 0; n < settings.conversations; ++n) {
        const Conversation c = corpus.Make(n);
        const std::string names = PeerNames(c), body = PeerBody(c);
        input += static_cast<double>(names.size() + body.size());
        start = Now();
        sqlite3_bind_int64(insert.get(), 1, static_cast<sqlite3_int64>(n + 1));
        // SQLITE_STATIC saves a copy: both strings live until the step below has read them.
        sqlite3_bind_text(insert.get(), 2, names.data(), static_cast<int>(names.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 3, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return false;
        // A statement that has been stepped must be reset before it takes new bindings.
        sqlite3_reset(insert.get());
        busy += Now() - start;
    }
    start = Now();
    if (!Exec(db.get(), "COMMIT")) return false;
    busy += Now() - start;
    (*out)["build_seconds"] = busy;
    (*out)["size_before_bytes"] = static_cast<double>(DiskBytes(file));
    start = Now();
    // The optimize command merges the index into one segment, and VACUUM then rewrites the file
    // without the freed pages. VACUUM cannot run inside a transaction, hence after the COMMIT.
    if (!Exec(db.get(), "INSERT INTO conv(conv) VALUES('optimize')") || !Exec(db.get(), "VACUUM"))
        return false;
    (*out)["compact_seconds"] = Now() - start;
    (*out)["input_bytes"] = input;
    (*out)["size_bytes"] = static_cast<double>(DiskBytes(file));

    // The update libksift's index gets. A contentless table forgets a row only when given its values.
    sqlite3_stmt* forgetRaw = nullptr;
    if (sqlite3_prepare_v2(db.get(), "INSERT INTO conv(conv, rowid, names, body) VALUES('delete', ?, ?, ?)", -1,
                           &forgetRaw, nullptr) != SQLITE_OK)
        return false;
    std::unique_ptr<sqlite3_stmt, StmtCloser> forget(forgetRaw);
    start = Now();
    if (!Exec(db.get(), "BEGIN")) return false;
    // The callback returns nothing, so a failed step is remembered here. Later steps are then
    // skipped and the COMMIT is not reached; closing the database rolls the update back.
    bool stepped = true;
    ForUpdate(corpus, settings, [&](std::size_t n, const Conversation* c) {
        // For a deletion the conversation is made again, because the index needs the very text it
        // was given. This relies on Make returning the same conversation for the same number.
        const Conversation old = c == nullptr ? corpus.Make(n) : Conversation{};
        const Conversation& d = c == nullptr ? old : *c;
        sqlite3_stmt* st = c == nullptr ? forget.get() : insert.get();
        const std::string names = PeerNames(d), body = PeerBody(d);
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(n + 1));
        sqlite3_bind_text(st, 2, names.data(), static_cast<int>(names.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        stepped = stepped && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    });
    if (!stepped || !Exec(db.get(), "COMMIT")) return false;
    (*out)["update_seconds"] = Now() - start;
    start = Now();
    if (!Exec(db.get(), "INSERT INTO conv(conv) VALUES('optimize')") || !Exec(db.get(), "VACUUM"))
        return false;
    (*out)["update_compact_seconds"] = Now() - start;
    // The row form of fts5vocab has one row per distinct term over both columns, so counting its
    // rows gives the number of terms.
    if (!Exec(db.get(), "CREATE VIRTUAL TABLE vocab USING fts5vocab(conv, 'row')")) return false;
    sqlite3_stmt* countRaw = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM vocab", -1, &countRaw, nullptr) != SQLITE_OK)
        return false;
    std::unique_ptr<sqlite3_stmt, StmtCloser> count(countRaw);
    if (sqlite3_step(count.get()) == SQLITE_ROW)
        (*out)["terms"] = static_cast<double>(sqlite3_column_int64(count.get(), 0));
    return true;
}

}  // namespace qpbench
