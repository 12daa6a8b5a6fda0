/*
 * Resolves the BER and extended-operation functions of the LDAP library into one shared table on
 * first use, and runs through it a synchronous extended request whose answer is accepted only when
 * the result code and the response OID both fit.
 */
#include "server/dirext/ber_calls.h"

#include <cstring>

#include "platform/dirclient/ldap_runtime.h"

namespace qpdirext {

bool Ber::complete() const
{
    return alloc && printf && scanf && flatten && init && free && bvfree && memfree && peek_tag && extended;
}

const Ber& Calls()
{
    // The members are filled by position, so this list must keep the field order of Ber.
    static const Ber calls{
        qpdir::LdapRuntime<Ber::Alloc>("ber_alloc_t"),   qpdir::LdapRuntime<Ber::Printf>("ber_printf"),
        qpdir::LdapRuntime<Ber::Scanf>("ber_scanf"),      qpdir::LdapRuntime<Ber::Flatten>("ber_flatten"),
        qpdir::LdapRuntime<Ber::Init>("ber_init"),        qpdir::LdapRuntime<Ber::Free>("ber_free"),
        qpdir::LdapRuntime<Ber::BvFree>("ber_bvfree"),    qpdir::LdapRuntime<Ber::MemFree>("ber_memfree"),
        qpdir::LdapRuntime<Ber::PeekTag>("ber_peek_tag"),
        qpdir::LdapRuntime<Ber::Extended>("ldap_extended_operation_s"),
    };
    return calls;
}

std::string OperationOid(int n) { return kOidPrefix + std::to_string(n); }

int ExtendedCall(LDAP* ld, const std::string& requestOid, berval* value, const char* responseOid,
                 BervalPtr& response)
{
    char* oid = nullptr;
    berval* data = nullptr;
    const int rc = Calls().extended(ld, requestOid.c_str(), value, nullptr, nullptr, &oid, &data);
    // Both returned blocks get an owner before the result code is looked at, so the early returns
    // need no cleanup.
    LberText response_oid(oid);
    response.reset(data);
    if (rc != LDAP_SUCCESS)
        return qpdir::ToInterfaceCode(rc);
    if (!response_oid || (responseOid && std::strcmp(response_oid.get(), responseOid) != 0))
        return LDAP_NOT_SUPPORTED;
    return LDAP_SUCCESS;
}

}  // namespace qpdirext
