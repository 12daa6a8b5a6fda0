// Fuzzes the HTTP engine's request parsing: the request line, every header (Basic credentials, accepted
// types, content type and boundary, browser), URL normalisation and lookup, and the query-field and
// view-segment readers, on the bytes of one request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/net/http/http_internal.h"

namespace {

uint32_t Handler(HTTPCONTEXT_ENG*, uintptr_t)
{
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zdphttp::Engine* engine = [] {
        auto* e = new zdphttp::Engine();
        e->user = "admin";
        e->password = "secret";
        e->slots[0] = {&Handler, 0, "home", ZDPHTTP_URI_EXACT, true};
        e->slots[1] = {&Handler, 0, "/", 0, true};
        return e;
    }();
    HTTPCONTEXT_ENG context;
    context.receive.text.assign(reinterpret_cast<const char*>(data), size);
    std::string line;
    if (zdphttp::GetLine(&context, &line) != 0) return 0;
    size_t pos = 0;
    zdphttp::MatchToken(zdphttp::RequestPairs(), zdphttp::NextToken(line, &pos, " "), HTTP_UNKNOWN_METHOD);
    const std::string url(zdphttp::NextToken(line, &pos, " "));
    zdphttp::ProcessRequestHeaders(engine, &context, zdphttp::ReadGuard{});
    const std::string uri = zdphttp::TransformUri(url);
    zdphttp::CheckRegistered(engine, uri);
    char value[32];
    ZdpHttpGetFormValueOccurence(url.c_str(), "a", 2, value, sizeof value);
    GetURISegment(url.c_str(), 2, value, sizeof value);
    CountURISegments(url.c_str());
    ZdpHttpLookupContentTypeSubType(url.c_str(), value, value);
    ZdpHttpPercentEncode(url);
    return 0;
}
