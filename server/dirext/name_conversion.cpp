// Dotted-name conversion over the session of the LDAP client library: the name goes out as one OCTET
// STRING of big-endian 16-bit units, the DN comes back as one OCTET STRING. libldap (whose session
// handle the client library hands out) is reached privately through ldap_runtime.h.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dirclient/ldap_runtime.h"
#include "server/dirext/ber_calls.h"
#include "server/dirext/dirext.h"

#define QP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace qpdirext;

constexpr char kRequestOid[] = "2.16.840.1.187253.1.27.100.1";
constexpr char kResponseOid[] = "2.16.840.1.187253.1.27.100.2";

}  // namespace

QP_EXPORT size_t x_unilen(const uint16_t* s)
{
    size_t length = 0;
    while (s && s[length] != 0)
        ++length;
    return length;
}

QP_EXPORT uint16_t getint16(uint16_t num)
{
    return static_cast<uint16_t>((num << 8) | (num >> 8));
}

QP_EXPORT void dirext_memfree(void* mem)
{
    std::free(mem);
}

QP_EXPORT int ldap_arx_to_ldap(LDAP* ld, const uint16_t* dn, char** ldapName)
{
    if (!ld || !dn || !ldapName) return LDAP_PARAM_ERROR;
    const Ber& ber = Calls();
    if (!ber.complete()) return LDAP_NOT_SUPPORTED;

    BerPtr request(ber.alloc(kUseDer));
    if (!request) return LDAP_NO_MEMORY;
    const size_t units = x_unilen(dn);
    std::vector<char> bytes;
    try {
        bytes.resize(units * 2 + 2);
    } catch (const std::bad_alloc&) {
        return LDAP_NO_MEMORY;
    }
    // Every unit goes out big-endian, whatever the host order.
    for (size_t i = 0; i < units; ++i) {
        bytes[i * 2] = static_cast<char>(dn[i] >> 8);
        bytes[i * 2 + 1] = static_cast<char>(dn[i] & 0xFF);
    }
    if (ber.printf(request.get(), "o", bytes.data(), static_cast<unsigned long>(bytes.size())) < 0)
        return LDAP_ENCODING_ERROR;
    berval* flat = nullptr;
    if (ber.flatten(request.get(), &flat) != 0 || !flat) return LDAP_NO_MEMORY;
    BervalPtr request_value(flat);

    BervalPtr response_value;
    const int rc = ExtendedCall(ld, kRequestOid, request_value.get(), kResponseOid, response_value);
    if (rc != LDAP_SUCCESS)
        return rc;
    if (!response_value)
        return LDAP_OPERATIONS_ERROR;

    // liblber's scan takes any tag; the value must be an OCTET STRING.
    constexpr char kOctetString = 0x04;
    if (response_value->bv_len == 0 || response_value->bv_val[0] != kOctetString) return LDAP_ENCODING_ERROR;
    BerPtr reply(ber.init(response_value.get()));
    if (!reply) return LDAP_NO_MEMORY;
    berval text{0, nullptr};
    if (ber.scanf(reply.get(), "o", &text) == kBerError) return LDAP_ENCODING_ERROR;
    LberText text_owner(text.bv_val);
    auto* copy = static_cast<char*>(std::malloc(text.bv_len + 1));
    if (!copy) return LDAP_NO_MEMORY;
    if (text.bv_len) std::memcpy(copy, text.bv_val, text.bv_len);
    copy[text.bv_len] = '\0';
    *ldapName = copy;
    return LDAP_SUCCESS;
}
