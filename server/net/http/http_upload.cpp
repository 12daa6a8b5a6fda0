// HTTP engine: multipart/form-data uploads. Each file part is stored under a name the engine makes in
// the upload folder (never the name the client sent, so no request can place a file elsewhere), and the
// handler receives the file names, stored names and sizes as query fields.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "server/base/dates.h"
#include "server/base/files.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"
#include "server/net/http/http_internal.h"

namespace zdphttp {
namespace {

// Splits a multipart body at its boundary, stores the parts that carry a file name and replaces
// the context's query with a list of the results. ReceiveUpload walks from one delimiter to the
// next, reads the part headers with DispositionParameter and hands the content to StoreFile. The
// query is assigned only after the loop, so an error from StoreFile returns with the old query in
// place. Successive stores share the engine's upload counter, which keeps names made in the same
// second apart.
constexpr uint32_t kMaxNameTries = 4096;

// The value of parameter `key` in a Content-Disposition value, quotes removed; empty when missing.
std::string DispositionParameter(std::string_view value, std::string_view key)
{
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view part = Trim(value.substr(start, end - start));
        const size_t equals = part.find('=');
        if (equals != std::string_view::npos && EqualsNoCase(Trim(part.substr(0, equals)), key)) {
            std::string_view result = Trim(part.substr(equals + 1));
            // The size check keeps a lone quote from being taken as both the opening and the
            // closing one.
            if (result.size() >= 2 && result.front() == '"' && result.back() == '"')
                result = result.substr(1, result.size() - 2);
            return std::string(result);
        }
        start = end + 1;
    }
    return {};
}

// Creates a new file "%08X.%03X" (time in seconds, counter) in the folder and writes the data into it.
RESULT StoreFile(Engine* engine, std::string_view data, std::string* storedName)
{
    uint32_t seconds = 0;
    KtrdateGetGMT(&seconds);
    for (uint32_t attempt = 0; attempt < kMaxNameTries; ++attempt) {
        char name[16];
        // Eight and three hex digits, the dot and the ending zero take 13 of the 16 bytes. The
        // mask holds the counter to three digits; its 4096 values equal kMaxNameTries.
        std::snprintf(name, sizeof name, "%08X.%03X", seconds, (engine->uploadCounter++) & 0xFFF);
        char path[KTRIO_MAX_PATH];
        RESULT rc = KtrioPathBuild(engine->uploadFolder.c_str(), name, nullptr, nullptr, path);
        if (rc != QP_OK) return rc;
        KTRIO_HANDLE file{};
        rc = _KtrioOpen(path, KTRIO_OPEN_WRITE | KTRIO_OPEN_EXCLUSIVE, &file, 0);
        if (rc == KTRIO_ERR_ACCESS) continue;  // the name exists: take the next counter
        if (rc != QP_OK) return rc;
        for (size_t done = 0; done < data.size() && rc == QP_OK;) {
            // Pieces of at most 32768 bytes fit the 16-bit length: 70000 bytes go out as 32768,
            // 32768 and 4464.
            const auto piece = static_cast<uint16_t>(std::min<size_t>(data.size() - done, 32768));
            uint16_t written = 0;
            rc = KtrioWrite(&file, KTRIO_SEEK_END, 0, piece, data.data() + done, &written);
            done += piece;
        }
        KtrioClose(&file);
        if (rc != QP_OK) {
            // Removes the partly written file, so that a failed store doesn't leave it in the
            // folder.
            KtrioDelete(path);
            return rc;
        }
        *storedName = name;
        return QP_OK;
    }
    return KTRIO_ERR_MAKE;
}

}  // namespace

RESULT ReceiveUpload(Engine* engine, HTTPCONTEXT_ENG* context, std::string_view body)
{
    if (context->boundary.empty()) return KTRIO_ERR_GENERAL;
    // The added line break lets the same delimiter match at the very start of the body, where the
    // first boundary has no line break before it.
    const std::string data = "\r\n" + std::string(body);
    const std::string delimiter = "\r\n--" + context->boundary;
    const std::boyer_moore_horspool_searcher searcher(delimiter.begin(), delimiter.end());
    auto find = [&](size_t from) {
        const auto it = std::search(data.begin() + std::ptrdiff_t(from), data.end(), searcher);
        return it == data.end() ? std::string::npos : size_t(it - data.begin());
    };
    std::string query = "?";
    uint32_t files = 0;
    for (size_t at = find(0); at != std::string::npos;) {
        const size_t after = at + delimiter.size();
        // Two hyphens after the delimiter mark the last one; whatever follows is ignored.
        if (data.compare(after, 2, "--") == 0) break;
        const size_t lineEnd = data.find("\r\n", after);
        if (lineEnd == std::string::npos) break;
        // Starts at the line end and not after it, since that line break can itself begin the next
        // delimiter.
        const size_t next = find(lineEnd);
        const size_t headersEnd = data.find("\r\n\r\n", lineEnd);
        // A part must be closed by another delimiter, with the blank line after its headers found
        // before that. Otherwise the loop ends, and the files stored so far are still reported.
        if (next == std::string::npos || headersEnd == std::string::npos || headersEnd > next) break;
        std::string fileName;
        for (size_t line = lineEnd + 2; line < headersEnd;) {
            size_t end = data.find("\r\n", line);
            if (end == std::string::npos || end > headersEnd) end = headersEnd;
            const std::string_view header(data.data() + line, end - line);
            const size_t colon = header.find(':');
            if (colon != std::string_view::npos &&
                MatchToken(ContentPairs(), Trim(header.substr(0, colon)), 0) == 2)
                fileName = DispositionParameter(header.substr(colon + 1), "filename");
            line = end + 2;
        }
        const std::string_view content(data.data() + headersEnd + 4, next - (headersEnd + 4));
        if (!fileName.empty()) {
            std::string stored;
            const RESULT rc = StoreFile(engine, content, &stored);
            if (rc != QP_OK) return rc;
            ++files;
            query += "&ZdpHttpFileName=" + ZdpHttpPercentEncode(fileName) + "&ZdpHttpEncFileName=" + stored +
                     "&ZdpHttpFileSize=" + std::to_string(content.size());
        }
        at = next;
    }
    query += "&ZdpHttpNumFiles=" + std::to_string(files);
    context->query = query;
    return QP_OK;
}

}  // namespace zdphttp
