// The administrative extended operations of the directory server: partitions, replicas and their
// synchronisation, identity and rights queries, the replication filter and the background-process
// triggers. Each export encodes its arguments, sends one synchronous extended request, checks the
// response's OID and decodes what the member returns.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/dirext/ber_calls.h"
#include "server/dirext/dirext.h"

// Turns C calls into synchronous LDAP extended operations. An export checks its pointers and hands
// Operation a request number, a response number and small functions that write the arguments and
// read the reply. Operation encodes, sends and decodes through the table from Calls and returns an
// LDAP code. Arguments travel without names, so the order in which an export writes and reads them
// is the protocol itself. Most replies bear the number after their request.
#define QP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace qpdirext;

constexpr unsigned long kIntegerTag = 0x02;
constexpr unsigned long kOctetStringTag = 0x04;
constexpr unsigned long kSequenceTag = 0x30;

using Encoder = std::function<bool(BerElement*)>;
using Decoder = std::function<int(BerElement*)>;  // an LDAP code

// The common pattern: encode (null encoder: no request value), send request n, expect response m
// (0: any OID), and decode the value when a decoder is given.
int OperationOnce(LDAP* ld, int request, int response, const Encoder& encode, const Decoder& decode)
{
    // The request passes through fixed stages, and the first one that fails decides the returned
    // code. The owning pointers release whatever was built up to then.
    if (!ld)
        return LDAP_PARAM_ERROR;
    const Ber& ber = Calls();
    if (!ber.complete())
        return LDAP_NOT_SUPPORTED;
    // Declared outside the block because the flattened request must outlive its encoder until the
    // extended call has returned. Without an encoder it stays null and no value is sent.
    BervalPtr request_value;
    if (encode) {
        BerPtr encoder(ber.alloc(kUseDer));
        if (!encoder)
            return LDAP_NO_MEMORY;
        if (!encode(encoder.get()))
            return LDAP_ENCODING_ERROR;
        berval* flat = nullptr;
        if (ber.flatten(encoder.get(), &flat) != 0 || !flat)
            return LDAP_NO_MEMORY;
        request_value.reset(flat);
    }
    const std::string response_oid = OperationOid(response);
    BervalPtr value;
    const int rc = ExtendedCall(ld, OperationOid(request), request_value.get(), response ? response_oid.c_str() : nullptr,
                                value);
    // An operation without a decoder ends here, even if the server sent a value along.
    if (rc != LDAP_SUCCESS || !decode)
        return rc;
    // A decoder needs a value, so a successful reply without one is reported as an error and the
    // caller's output is not written.
    if (!value)
        return LDAP_OPERATIONS_ERROR;
    BerPtr decoder(ber.init(value.get()));
    if (!decoder)
        return LDAP_NO_MEMORY;
    return decode(decoder.get());
}

// The exports have C linkage, so an allocation failure in the encoding or decoding functions is
// turned into a result code here instead of leaving as an exception.
int Operation(LDAP* ld, int request, int response, const Encoder& encode, const Decoder& decode = {})
{
    try {
        return OperationOnce(ld, request, response, encode, decode);
    } catch (const std::bad_alloc&) {
        return LDAP_NO_MEMORY;
    }
}

// The next element's tag is `tag` (liblber's scans accept any tag).
bool NextIs(BerElement* ber, unsigned long tag)
{
    // Peeking leaves the element in place, so the scan that follows still reads it from its start.
    unsigned long length = 0;
    return Calls().peek_tag(ber, &length) == tag;
}

int ScanInteger(BerElement* ber, int* out)
{
    // The tag is checked before scanning, so an element of another type leaves the output
    // untouched.
    if (!NextIs(ber, kIntegerTag) || Calls().scanf(ber, "i", out) == kBerError)
        return LDAP_ENCODING_ERROR;
    return LDAP_SUCCESS;
}

// An OCTET STRING as a text (at most `limit` bytes kept).
int ScanText(BerElement* ber, std::string& out, size_t limit = std::string::npos)
{
    berval text{0, nullptr};
    if (!NextIs(ber, kOctetStringTag) || Calls().scanf(ber, "o", &text) == kBerError)
        return LDAP_ENCODING_ERROR;
    // The "o" scan allocates the bytes, and this owner frees them even if the assignment below
    // throws.
    LberText owner(text.bv_val);
    // Copying by length keeps zero bytes, and a text longer than the limit is cut without an
    // error.
    out.assign(text.bv_val ? text.bv_val : "", std::min<size_t>(text.bv_len, limit));
    return LDAP_SUCCESS;
}

// The copy comes from malloc because it is handed to C callers, who release it with free. Null
// means that memory ran out.
char* MallocCopy(const std::string& text)
{
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Writes one OCTET STRING per text in list order, with no SEQUENCE around them. The texts must not
// be null, which the callers check beforehand.
bool Texts(BerElement* ber, std::initializer_list<const char*> texts)
{
    for (const char* text : texts)
        if (Calls().printf(ber, "s", text) < 0)
            return false;
    return true;
}
// An empty list writes nothing and succeeds, which the operations without flags rely on.
bool Integers(BerElement* ber, std::initializer_list<int> numbers)
{
    for (const int n : numbers)
        if (Calls().printf(ber, "i", n) < 0)
            return false;
    return true;
}

bool AnyNull(std::initializer_list<const void*> arguments)
{
    for (const void* argument : arguments)
        if (!argument)
            return true;
    return false;
}

// Flags and texts, in that order.
int FlagsAndTexts(LDAP* ld, int request, std::initializer_list<int> numbers, std::initializer_list<const char*> texts)
{
    // Null texts are refused before anything is encoded, so exports that only forward their
    // arguments need no check of their own.
    for (const char* text : texts)
        if (!text)
            return LDAP_PARAM_ERROR;
    // The lists are captured by reference, which holds because the operation is synchronous and
    // finishes before the caller's lists go away.
    return Operation(ld, request, request + 1, [&](BerElement* ber) { return Integers(ber, numbers) && Texts(ber, texts); });
}

// One group of a replication filter text per SEQUENCE { class, SEQUENCE { attribute ... } }.
struct FilterGroup {
    std::string className;
    std::vector<std::string> attributes;
};
// Parses "class$attr$...$$...$"; false for a malformed text.
bool ParseFilter(std::string_view text, std::vector<FilterGroup>& groups)
{
    size_t at = 0;
    // A "$" where a class name would start ends the filter. "User$cn$sn$$$" gives the class User
    // with cn and sn: the "$" after sn ends that name, the next closes the group and the last ends
    // the loop. An empty text also succeeds, with no groups.
    while (at < text.size() && text[at] != '$') {
        const size_t end = text.find('$', at);
        if (end == std::string_view::npos)
            return false;
        FilterGroup group{std::string(text.substr(at, end - at)), {}};
        at = end + 1;
        while (true) {
            const size_t next = text.find('$', at);
            // Each name must be ended by a "$"; a text that breaks off inside a group is
            // malformed.
            if (next == std::string_view::npos)
                return false;
            // Directly after the class name this gives a group without attributes, as in
            // "User$$$".
            if (next == at) {  // "$$" closes the group
                ++at;
                break;
            }
            group.attributes.emplace_back(text.substr(at, next - at));
            at = next + 1;
        }
        groups.push_back(std::move(group));
    }
    return true;
}

// Neither a request value nor a decoder is used, so the result code is all the caller learns.
int Trigger(LDAP* ld, int request) { return Operation(ld, request, request + 1, {}); }

}  // namespace

QP_EXPORT int ldap_split_partition(LDAP* ld, const char* dn, int flags) { return FlagsAndTexts(ld, 3, {flags}, {dn}); }
QP_EXPORT int ldap_create_naming_context(LDAP* ld, const char* dn, int flags) { return ldap_split_partition(ld, dn, flags); }
QP_EXPORT int ldap_merge_partitions(LDAP* ld, const char* dn, int flags) { return FlagsAndTexts(ld, 5, {flags}, {dn}); }
QP_EXPORT int ldap_merge_naming_contexts(LDAP* ld, const char* dn, int flags) { return ldap_merge_partitions(ld, dn, flags); }

QP_EXPORT int ldap_add_replica(LDAP* ld, const char* dn, const char* serverDN, LDAP_REPLICA_TYPE replicaType, int flags)
{
    // The server's DN goes out before the replica's, the reverse of the parameter order. Swapping
    // them would still encode, as both are plain texts.
    return FlagsAndTexts(ld, 7, {flags, static_cast<int>(replicaType)}, {serverDN, dn});
}

QP_EXPORT int ldap_refresh_server(LDAP* ld) { return Trigger(ld, 9); }

QP_EXPORT int ldap_remove_replica(LDAP* ld, const char* dn, const char* serverDN, int flags)
{
    return FlagsAndTexts(ld, 11, {flags}, {serverDN, dn});
}

QP_EXPORT int ldap_partition_entry_count(LDAP* ld, const char* dn, unsigned long* count)
{
    if (AnyNull({dn, count}))
        return LDAP_PARAM_ERROR;
    return Operation(ld, 13, 14, [&](BerElement* ber) { return Texts(ber, {dn}); },
                     [&](BerElement* ber) {
                         int n = 0;
                         const int rc = ScanInteger(ber, &n);
                         // The count is stored only on success. Passing through unsigned int keeps
                         // it within 32 bits: a scanned -1 becomes 4294967295 and is not
                         // sign-extended where long has 64 bits.
                         if (rc == LDAP_SUCCESS)
                             *count = static_cast<unsigned long>(static_cast<unsigned int>(n));
                         return rc;
                     });
}
QP_EXPORT int ldap_naming_context_entry_count(LDAP* ld, const char* dn, unsigned long* count)
{
    return ldap_partition_entry_count(ld, dn, count);
}

QP_EXPORT int ldap_change_replica_type(LDAP* ld, const char* dn, const char* serverName, LDAP_REPLICA_TYPE replicaType,
                                       int flags)
{
    return FlagsAndTexts(ld, 15, {flags, static_cast<int>(replicaType)}, {serverName, dn});
}

QP_EXPORT int ldap_get_replica_info(LDAP* ld, const char* dn, const char* serverDN, LDAPReplicaInfo* replicaInfo)
{
    if (AnyNull({dn, serverDN, replicaInfo}))
        return LDAP_PARAM_ERROR;
    return Operation(ld, 17, 18, [&](BerElement* ber) { return Texts(ber, {serverDN, dn}); },
                     [&](BerElement* ber) {
                         // Filled locally and copied out at the end, so a reply that breaks off
                         // halfway leaves the caller's structure as it was.
                         LDAPReplicaInfo info{};
                         int type = 0;
                         std::string context;
                         int rc = LDAP_SUCCESS;
                         // The fields are listed in the order of the reply, which need not be that
                         // of the structure. After the first failure the remaining scans are
                         // skipped.
                         for (int* field : {&info.rootID, &info.state, &info.modificationTime, &info.purgeTime,
                                            &info.localReplicaID})
                             if (rc == LDAP_SUCCESS)
                                 rc = ScanInteger(ber, field);
                         if (rc == LDAP_SUCCESS)
                             rc = ScanText(ber, context, sizeof info.namingContextDN - 1);
                         if (rc == LDAP_SUCCESS)
                             rc = ScanInteger(ber, &type);
                         if (rc == LDAP_SUCCESS)
                             rc = ScanInteger(ber, &info.flags);
                         if (rc != LDAP_SUCCESS)
                             return rc;
                         // The scan kept at most one byte less than the array holds, so the text
                         // and its terminator fit.
                         std::memcpy(info.namingContextDN, context.c_str(), context.size() + 1);
                         info.replicaType = static_cast<LDAP_REPLICA_TYPE>(type);
                         *replicaInfo = info;
                         return LDAP_SUCCESS;
                     });
}

QP_EXPORT int ldap_list_replicas(LDAP* ld, const char* serverDN, char*** replicaList)
{
    if (AnyNull({serverDN, replicaList}))
        return LDAP_PARAM_ERROR;
    return Operation(ld, 19, 20, [&](BerElement* ber) { return Texts(ber, {serverDN}); },
                     [&](BerElement* ber) {
                         // The "v" scan allocates the array and its strings. On success they pass
                         // to the caller, who has to release them.
                         char** list = nullptr;
                         if (!NextIs(ber, kSequenceTag) || Calls().scanf(ber, "v", &list) == kBerError)
                             return LDAP_ENCODING_ERROR;
                         *replicaList = list;
                         return LDAP_SUCCESS;
                     });
}

QP_EXPORT int ldap_receive_all_updates(LDAP* ld, const char* partitionRoot, const char* toServerDN,
                                       const char* fromServerDN)
{
    if (AnyNull({partitionRoot, toServerDN}))
        return LDAP_PARAM_ERROR;
    // The reply's request always carries three texts; a null source server is replaced by this
    // fixed word to keep the count.
    return FlagsAndTexts(ld, 21, {}, {partitionRoot, toServerDN, fromServerDN ? fromServerDN : "unusedParam"});
}

QP_EXPORT int ldap_send_all_updates(LDAP* ld, const char* partitionRoot, const char* origServerDN)
{
    // A null server is sent as an empty text, while a null partition root is still refused by the
    // shared check.
    return FlagsAndTexts(ld, 23, {}, {partitionRoot, origServerDN ? origServerDN : ""});
}

QP_EXPORT int ldap_request_partition_sync(LDAP* ld, const char* serverName, const char* partitionRoot, int delay)
{
    if (AnyNull({serverName, partitionRoot}))
        return LDAP_PARAM_ERROR;
    // The delay follows the texts here, so the shared helper, which writes numbers first, cannot
    // be used.
    return Operation(ld, 25, 26, [&](BerElement* ber) { return Texts(ber, {serverName, partitionRoot}) && Integers(ber, {delay}); });
}
QP_EXPORT int ldap_request_naming_context_sync(LDAP* ld, const char* serverName, const char* partitionRoot, int delay)
{
    return ldap_request_partition_sync(ld, serverName, partitionRoot, delay);
}

QP_EXPORT int ldap_request_schema_sync(LDAP* ld, const char* partitionDN, int delay)
{
    if (!partitionDN)
        return LDAP_PARAM_ERROR;
    // As with the partition synchronisation, the number comes after the text.
    return Operation(ld, 27, 28, [&](BerElement* ber) { return Texts(ber, {partitionDN}) && Integers(ber, {delay}); });
}

QP_EXPORT int ldap_abort_partition_operation(LDAP* ld, const char* dn, int flags)
{
    return FlagsAndTexts(ld, 29, {flags}, {dn});
}
QP_EXPORT int ldap_abort_naming_context_operation(LDAP* ld, const char* dn, int flags)
{
    return ldap_abort_partition_operation(ld, dn, flags);
}

QP_EXPORT int ldap_get_bind_dn(LDAP* ld, char** identity)
{
    if (!identity)
        return LDAP_PARAM_ERROR;
    return Operation(ld, 31, 32, {}, [&](BerElement* ber) {
        std::string text;
        // At most 770 bytes of the name are kept; a longer one is cut and still counts as success.
        const int rc = ScanText(ber, text, 770);
        if (rc != LDAP_SUCCESS)
            return rc;
        // The caller owns this copy and releases it with free. Its pointer is set only once the
        // copy exists.
        char* copy = MallocCopy(text);
        if (!copy)
            return LDAP_NO_MEMORY;
        *identity = copy;
        return LDAP_SUCCESS;
    });
}
QP_EXPORT int ldap_get_context_identity_name(LDAP* ld, char** identity) { return ldap_get_bind_dn(ld, identity); }

QP_EXPORT int ldap_get_effective_privileges(LDAP* ld, const char* dn, const char* trusteeDN, const char* attrName,
                                            int* privileges)
{
    if (AnyNull({dn, trusteeDN, attrName, privileges}))
        return LDAP_PARAM_ERROR;
    // The privileges are scanned straight into the caller's variable, which keeps its value when
    // the reply holds no INTEGER.
    return Operation(ld, 33, 34, [&](BerElement* ber) { return Texts(ber, {dn, trusteeDN, attrName}); },
                     [&](BerElement* ber) { return ScanInteger(ber, privileges); });
}

QP_EXPORT int ldap_set_replication_filter(LDAP* ld, const char* serverDN, const char* filter)
try {
    // Parsing allocates before Operation and its own handler are reached, hence the handler around
    // the whole function body.
    std::vector<FilterGroup> groups;
    // The null test must come first, because the parser's string view cannot be made from a null
    // pointer.
    if (AnyNull({serverDN, filter}) || !ParseFilter(filter, groups))
        return LDAP_PARAM_ERROR;
    // After the server's DN comes one SEQUENCE holding a SEQUENCE per group, each with the class
    // name and an inner SEQUENCE of attributes. A group without attributes still writes its empty
    // inner one.
    return Operation(ld, 35, 36, [&](BerElement* ber) {
        const Ber& calls = Calls();
        if (!Texts(ber, {serverDN}) || calls.printf(ber, "{") < 0)
            return false;
        for (const auto& group : groups) {
            if (calls.printf(ber, "{s{", group.className.c_str()) < 0)
                return false;
            for (const auto& attribute : group.attributes)
                if (calls.printf(ber, "s", attribute.c_str()) < 0)
                    return false;
            // Closes the attribute list and the group that "{s{" opened; the outer SEQUENCE stays
            // open for the next group.
            if (calls.printf(ber, "}}") < 0)
                return false;
        }
        return calls.printf(ber, "}") >= 0;
    });
} catch (const std::bad_alloc&) {
    return LDAP_NO_MEMORY;
}

QP_EXPORT int ldap_get_replication_filter(LDAP* ld, const char* serverDN, char** filter)
{
    if (AnyNull({serverDN, filter}))
        return LDAP_PARAM_ERROR;
    // Response number 0 turns off the OID check, so the decoder's tag checks alone decide whether
    // the reply has the right form.
    return Operation(ld, 37, 0, [&](BerElement* ber) { return Texts(ber, {serverDN}); },
                     [&](BerElement* ber) {
                         const Ber& calls = Calls();
                         unsigned long length = 0;
                         if (!NextIs(ber, kSequenceTag) || calls.scanf(ber, "{") == kBerError)
                             return LDAP_DECODING_ERROR;
                         std::string text;
                         while (calls.peek_tag(ber, &length) == kSequenceTag) {
                             char* name = nullptr;
                             char** attributes = nullptr;
                             if (calls.scanf(ber, "{a", &name) == kBerError)
                                 return LDAP_DECODING_ERROR;
                             // Takes over the name at once, so it is freed on the error return
                             // below as well.
                             LberText name_owner(name);
                             // Reads the attribute list and leaves the group, so that the next
                             // peek sees the following group or the end.
                             if (!NextIs(ber, kSequenceTag) || calls.scanf(ber, "v}", &attributes) == kBerError)
                                 return LDAP_DECODING_ERROR;
                             // Rebuilds the text form that ParseFilter reads: each name is
                             // followed by "$", and one more "$" closes the group.
                             text += std::string(name ? name : "") + "$";
                             for (char** a = attributes; a && *a; ++a) {
                                 text += std::string(*a) + "$";
                                 // The strings are freed one by one as they are copied, and the
                                 // array itself after the loop.
                                 calls.memfree(*a);
                             }
                             calls.memfree(attributes);
                             text += "$";
                         }
                         if (calls.peek_tag(ber, &length) != kBerError)
                             return LDAP_DECODING_ERROR;  // something else follows the groups
                         // The last "$" ends the filter. User with cn and sn gives
                         // "User$cn$sn$$$", and a reply without groups gives just "$", which the
                         // setter accepts as an empty filter.
                         char* copy = MallocCopy(text + "$");
                         if (!copy)
                             return LDAP_NO_MEMORY;
                         *filter = copy;
                         return LDAP_SUCCESS;
                     });
}

QP_EXPORT int ldap_split_orphan_partition(LDAP* ld, const char* serverDN, const char* contextName)
{
    return FlagsAndTexts(ld, 39, {}, {serverDN, contextName});
}
QP_EXPORT int ldap_create_orphan_naming_context(LDAP* ld, const char* serverDN, const char* contextName)
{
    return ldap_split_orphan_partition(ld, serverDN, contextName);
}
QP_EXPORT int ldap_remove_orphan_partition(LDAP* ld, const char* serverDN, const char* contextName)
{
    return FlagsAndTexts(ld, 41, {}, {serverDN, contextName});
}
QP_EXPORT int ldap_remove_orphan_naming_context(LDAP* ld, const char* serverDN, const char* contextName)
{
    return ldap_remove_orphan_partition(ld, serverDN, contextName);
}

QP_EXPORT int wrapper_ldap_trigger_backlink(LDAP* ld) { return Trigger(ld, 43); }
QP_EXPORT int wrapper_ldap_trigger_janitor(LDAP* ld) { return Trigger(ld, 47); }
QP_EXPORT int wrapper_ldap_trigger_limber(LDAP* ld) { return Trigger(ld, 49); }
QP_EXPORT int wrapper_ldap_trigger_skulker(LDAP* ld) { return Trigger(ld, 51); }
QP_EXPORT int wrapper_ldap_trigger_schema_sync(LDAP* ld) { return Trigger(ld, 53); }
QP_EXPORT int wrapper_ldap_trigger_partition_purge(LDAP* ld) { return Trigger(ld, 55); }

// The process number is not sent; it only selects the operation: 1 sends request 43, and 2 to 6
// send 47, 49, 51, 53 and 55. Other numbers are refused without contacting the server.
QP_EXPORT int ldap_trigger_back_process(LDAP* ld, int processID)
{
    switch (processID) {
    case 1: return wrapper_ldap_trigger_backlink(ld);
    case 2: return wrapper_ldap_trigger_janitor(ld);
    case 3: return wrapper_ldap_trigger_limber(ld);
    case 4: return wrapper_ldap_trigger_skulker(ld);
    case 5: return wrapper_ldap_trigger_schema_sync(ld);
    case 6: return wrapper_ldap_trigger_partition_purge(ld);
    default: return LDAP_PARAM_ERROR;
    }
}
