#include "server/agent/tests/console_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/base/base64.h"
#include "server/base/event_log.h"
#include "server/base/memory_manager.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"
#include "server/net/socket/socket.h"

namespace consoletest {

Reply Request(uint16_t port, const std::string& method, const std::string& path, bool xml,
              const std::string& authorization, bool tls, const std::string& body, const std::string& headers)
{
    MM_VOID kernel = nullptr;
    Reply result;
    // Without a network kernel the caller gets the default Reply, with no status from a server.
    if (svTcpLoad(nullptr, 0, &kernel) != 0) return result;
    HTTPCONTEXT_ENG reply;
    reply.body = static_cast<char*>(KtrmmAllocLocked(64, &reply.bodyHandle, true));
    reply.bodyCapacity = 64;
    std::string request = method + " " + path + " HTTP/1.0\r\n";
    if (xml) request += "Accept: text/xml\r\n";
    if (!authorization.empty()) {
        std::string encoded(BS64EncodeSize(uint32_t(authorization.size())) + 1, '\0');
        // The string is made large enough first and then cut to the length really written, so no
        // spare null bytes end up in the header.
        encoded.resize(BS64Encode(authorization.data(), uint32_t(authorization.size()), encoded.data()));
        request += "Authorization: Basic " + encoded + "\r\n";
    }
    // Inserted as given, so each extra header must bring its own "\r\n"; without it the next
    // header or the blank line would run into it.
    request += headers;
    if (!body.empty())
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n";
    request += "\r\n" + body;
    result.status = ZdpHttpClientGetWebPageConnect(kernel, &reply, "127.0.0.1", port, request.data(),
                                                   uint32_t(request.size()), tls ? 1 : 0);
    // The body is copied before its buffer is freed through the handle, and the SSL part is
    // removed while the kernel it belongs to is still loaded.
    result.body.assign(reply.body, reply.bodyLength);
    KtrmmFreeLocked(reply.bodyHandle);
    ZdpHttpRemoveSSL(kernel);
    svTcpUnload(&kernel);
    return result;
}

std::string StoredCredentials(const std::string& plain)
{
    char stored[256] = {};
    // Key 0 is also the one the shell's switches use for the web credentials, so the setting has
    // the form the agent keeps.
    EncryptEncodeAttributeSize(0, plain.c_str(), stored, sizeof stored);
    return stored;
}

ConsoleFixture::ConsoleFixture(const ConsoleProfile& profile, const char* logPrefix, const std::string& credentials,
                               bool tls)
    : console(agent, profile)
{
    ZdpLogOpen(&agent.log, (folder / "log").c_str(), 0, logPrefix, 10, 30, nullptr, 1, 1, nullptr, 0, nullptr);
    agent.settings.webPort = FreePort();
    agent.settings.useSnmp = true;
    if (!credentials.empty()) agent.settings.credentials = StoredCredentials(credentials);
    // The SSL flag and its kernel are set together or not at all: if no temporary certificate can
    // be made, the console stays on plain HTTP.
    if (tls && ZdpHttpMakeTempSSL(&ssl) == 0) {
        agent.settings.webSsl = true;
        agent.settings.sslKernel = ssl;
    }
}

ConsoleFixture::~ConsoleFixture()
{
    // The console goes first because it may still be using the SSL kernel and the log that are
    // released next.
    console.Stop();
    if (ssl) ZdpHttpSSLCleanup(&ssl);
    ZdpLogClose(&agent.log);
}

std::string ConsoleFixture::LogText()
{
    // Lines still buffered would be missing from the files read below. With several log files
    // their order in the text is not fixed.
    ZdpLogFlush(agent.log);
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "log")) all += ReadFile(entry.path());
    return all;
}

PluginFixture::PluginFixture(uint16_t port)
{
    if (ZdpHttpCreate(&engine_, "127.0.0.1", port, 1, 20, 4, "", "", nullptr, nullptr, nullptr, nullptr) != 0) return;
    // Registered before the start so that no request can arrive unrecorded. The handler gets this
    // object's address as a number, so the fixture must stay in place while the engine runs.
    ZdpHttpRegisterURIHandler(engine_, Record, reinterpret_cast<uintptr_t>(this), nullptr, ZDPHTTP_URI_DEFAULT);
    // The port is asked from the engine once it runs; if creating or starting fails, port_ keeps
    // its initial value.
    if (ZdpHttpServerStart(engine_, 1, 0, "plugin") == 0) ZdpHttpGetStatistics(engine_, nullptr, nullptr, &port_);
}

PluginFixture::~PluginFixture()
{
    if (engine_) ZdpHttpCleanup(&engine_);
}

std::vector<std::string> PluginFixture::Requests()
{
    // Handlers add to the list on the server's threads, so a copy is made under the lock.
    std::lock_guard g(lock_);
    return requests_;
}

uint32_t PluginFixture::Record(HTTPCONTEXT_ENG* context, uintptr_t self)
{
    auto* fixture = reinterpret_cast<PluginFixture*>(self);
    {
        std::lock_guard g(fixture->lock_);
        // Noted before the reply is sent, so a client that has its answer will find its request in
        // the list. A request for /a that accepts XML is noted as "/a [xml]".
        fixture->requests_.push_back(context->url.text + ((context->accept & HTTP_ACCEPT_XML) ? " [xml]" : ""));
    }
    ZdpHttpStream(context, "ok", 2);
    return 0;
}

std::string FormTokenOf(const std::string& page)
{
    // Matches only this spelling and attribute order. A page with value="ab12" gives ab12; a
    // missing field or closing quote gives an empty string.
    const std::string field = "name=\"FormToken\" value=\"";
    const size_t at = page.find(field);
    if (at == std::string::npos) return "";
    const size_t start = at + field.size();
    const size_t end = page.find('"', start);
    return end == std::string::npos ? "" : page.substr(start, end - start);
}

namespace {

// A strict reader of the subset of XML the agent writes: declaration, elements with quoted attributes,
// text and the five predefined or numeric entities. Anything else is an error.
class XmlChecker {
public:
    explicit XmlChecker(const std::string& text) : t_(text) {}
    // Accepts an optional declaration and exactly one root element, with white space around them.
    // Each reading step moves p_ past what it has read, and the first failure ends the whole
    // check.
    bool Check(std::string* error)
    {
        Space();
        if (t_.compare(p_, 5, "<?xml") == 0) {
            const size_t end = t_.find("?>", p_);
            if (end == std::string::npos) return Fail(error, "unterminated declaration");
            p_ = end + 2;
        }
        Space();
        if (!Element(error)) return false;
        Space();
        return p_ == t_.size() || Fail(error, "text after the root element");
    }

private:
    // Returns false so that a caller can report and leave in one statement; the offset is where
    // reading stopped.
    bool Fail(std::string* error, const std::string& what)
    {
        if (error) *error = what + " at byte " + std::to_string(p_);
        return false;
    }
    void Space()
    {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }
    std::string Name()
    {
        const size_t start = p_;
        while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_' || t_[p_] == '-' ||
                                  t_[p_] == ':' || t_[p_] == '.'))
            ++p_;
        return t_.substr(start, p_ - start);
    }
    bool Entity(std::string* error)
    {
        const size_t end = t_.find(';', p_);
        // Allows at most 9 characters between "&" and ";", so a stray "&" is not paired with a
        // semicolon far on in the text.
        if (end == std::string::npos || end - p_ > 10) return Fail(error, "bad entity");
        const std::string name = t_.substr(p_ + 1, end - p_ - 1);
        static const char* known[] = {"amp", "lt", "gt", "quot", "apos"};
        bool ok = name.size() > 1 && name[0] == '#';
        for (const char* k : known) ok = ok || name == k;
        if (!ok) return Fail(error, "unknown entity &" + name + ";");
        p_ = end + 1;
        return true;
    }
    // Expects p_ at the "<" and on success leaves it just past the element. Children are read by
    // recursion, so the call depth follows the nesting of the text.
    bool Element(std::string* error)
    {
        if (p_ >= t_.size() || t_[p_] != '<') return Fail(error, "element expected");
        ++p_;
        const std::string name = Name();
        if (name.empty()) return Fail(error, "element name expected");
        std::vector<std::string> seen;
        for (;;) {
            Space();
            if (p_ >= t_.size()) return Fail(error, "unterminated start tag");
            if (t_.compare(p_, 2, "/>") == 0) {
                p_ += 2;
                return true;
            }
            if (t_[p_] == '>') break;
            const std::string attribute = Name();
            if (attribute.empty()) return Fail(error, "attribute name expected");
            // XML forbids the same attribute twice in one tag; the list belongs to this call, so a
            // child may use the name again.
            for (const std::string& s : seen)
                if (s == attribute) return Fail(error, "repeated attribute " + attribute);
            seen.push_back(attribute);
            Space();
            if (p_ >= t_.size() || t_[p_] != '=') return Fail(error, "= expected");
            ++p_;
            Space();
            if (p_ >= t_.size() || (t_[p_] != '"' && t_[p_] != '\'')) return Fail(error, "quote expected");
            const char quote = t_[p_++];
            // Only the quote that opened the value ends it, so the other kind may appear inside.
            while (p_ < t_.size() && t_[p_] != quote) {
                if (t_[p_] == '<') return Fail(error, "< in attribute value");
                if (t_[p_] == '&') {
                    if (!Entity(error)) return false;
                } else {
                    ++p_;
                }
            }
            if (p_ >= t_.size()) return Fail(error, "unterminated attribute value");
            ++p_;
        }
        ++p_;
        for (;;) {
            if (p_ >= t_.size()) return Fail(error, "unterminated element " + name);
            // Must be tested before the plain "<" below, or an end tag would be read as a child
            // and fail for want of a name.
            if (t_.compare(p_, 2, "</") == 0) {
                p_ += 2;
                // In <a><b></a> the inner call for b meets the name a and fails here, which
                // catches crossed and forgotten end tags.
                if (Name() != name) return Fail(error, "mismatched end tag for " + name);
                Space();
                if (p_ >= t_.size() || t_[p_] != '>') return Fail(error, "> expected");
                ++p_;
                return true;
            }
            if (t_[p_] == '<') {
                if (!Element(error)) return false;
            } else if (t_[p_] == '&') {
                if (!Entity(error)) return false;
            } else {
                ++p_;
            }
        }
    }

    // A reference, so the text must outlive the checker; XmlParses uses it within a single
    // expression.
    const std::string& t_;
    size_t p_ = 0;
};

}  // namespace

bool XmlParses(const std::string& text, std::string* error)
{
    return XmlChecker(text).Check(error);
}

std::string ValueOf(const std::string& xml, const std::string& name)
{
    const size_t at = xml.find("<" + name + " value=\"");
    // A marker instead of an empty string, so that a missing element differs from one with
    // value="".
    if (at == std::string::npos) return "(missing)";
    // The 9 is the "<" plus the 8 characters of the value attribute's opening: for <Port
    // value="80" the value starts 4 + 9 = 13 characters on. Entities in the value are returned
    // undecoded.
    const size_t start = at + name.size() + 9;
    return xml.substr(start, xml.find('"', start) - start);
}

}  // namespace consoletest
