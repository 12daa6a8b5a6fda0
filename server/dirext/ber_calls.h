// liblber and libldap calls of the directory extension library, reached privately through
// ldap_runtime.h (the session handles come from libdirclient, which wraps the same libldap), with owners
// for what they hand out and the one synchronous extended request every function makes.
#pragma once

#include <memory>
#include <string>

#include "platform/dirclient/dirclient_sdk.h"

namespace qpdirext {

inline constexpr int kUseDer = 0x01;              // LBER_USE_DER
inline constexpr unsigned long kBerError = ~0UL;  // LBER_ERROR / LBER_DEFAULT
inline constexpr char kOidPrefix[] = "2.16.840.1.187253.1.27.100.";

struct Ber {
    using Alloc = BerElement*(int options);
    using Printf = int(BerElement* ber, const char* format, ...);
    using Scanf = unsigned long(BerElement* ber, const char* format, ...);
    using Flatten = int(BerElement* ber, berval** value);
    using Init = BerElement*(berval* value);
    using Free = void(BerElement* ber, int freebuf);
    using BvFree = void(berval* value);
    using MemFree = void(void* p);
    using PeekTag = unsigned long(BerElement* ber, unsigned long* length);
    using Extended = int(LDAP* ld, const char* oid, berval* value, LDAPControl** serverctrls,
                         LDAPControl** clientctrls, char** retoid, berval** retdata);

    Alloc* alloc;
    Printf* printf;
    Scanf* scanf;
    Flatten* flatten;
    Init* init;
    Free* free;
    BvFree* bvfree;
    MemFree* memfree;
    PeekTag* peek_tag;
    Extended* extended;

    bool complete() const;
};
// The calls, resolved once.
const Ber& Calls();

struct BerElementFree {
    void operator()(BerElement* ber) const { Calls().free(ber, 1); }
};
struct BervalFree {
    void operator()(berval* value) const { Calls().bvfree(value); }
};
struct LberMemFree {
    void operator()(void* p) const { Calls().memfree(p); }
};
using BerPtr = std::unique_ptr<BerElement, BerElementFree>;
using BervalPtr = std::unique_ptr<berval, BervalFree>;
using LberText = std::unique_ptr<char, LberMemFree>;

// The OID of the directory server's extended operation number n.
std::string OperationOid(int n);

// Sends the extended request `requestOid` with `value` (null: none) and checks the response's OID: it must
// equal `responseOid` byte for byte, or (null `responseOid`) merely be present. 0 with *response set to the
// response value (null when there is none); the request's own result code; 92 for a missing or other OID.
int ExtendedCall(LDAP* ld, const std::string& requestOid, berval* value, const char* responseOid,
                 BervalPtr& response);

}  // namespace qpdirext
