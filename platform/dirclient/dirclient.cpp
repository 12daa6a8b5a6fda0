// libdirclient.so.0: the LDAP C interface of dirclient_sdk.h over OpenLDAP's libldap, which is loaded
// privately (ldap_runtime.h). Most calls pass straight through, as the types and numbers of both agree;
// the referral option and the rebind procedure are translated, and a simple bind with a DN but no
// password is refused.
#include "platform/dirclient/dirclient_sdk.h"

#include "platform/dirclient/dirclient_schema.h"
#include "platform/dirclient/ldap_runtime.h"

// Forwards LDAP calls to libldap functions that are looked up by name on first use and then kept
// in a function-local static, so a failed lookup is kept too. Result codes of directory operations
// pass through ToInterfaceCode on the way out, and ldap_err2string maps such numbers back before
// asking libldap for the text. When a function is missing, the fallback follows the return type:
// an error code, a null pointer, a zero count or no action. The schema code uses these same
// exports for its searches, writes and clean-up, so their refusals and ownership rules apply there
// as well.
#define QP_EXPORT extern "C" __attribute__((visibility("default")))

// The libldap function of the same name as the enclosing export, or a fallback result when it is missing.
#define QP_REAL(name) static auto* const real = qpdir::LdapRuntime<decltype(name)>(#name)

namespace {

// libldap's forms of the two calls whose types differ from ours.
using LdapRebindProc = int(LDAP* ld, const char* url, unsigned long request, int msgid, void* params);
using LdapSetRebindProc = int(LDAP* ld, LdapRebindProc* proc, void* params);

// libldap calls this with the session of a referral; the caller's one-argument procedure travels in params.
int RebindThroughCaller(LDAP* ld, const char*, unsigned long, int, void* params)
{
    // The procedure's address was stored as a data pointer by ldap_set_rebind_proc and is cast
    // back to the same type here.
    const auto callback = reinterpret_cast<LDAP_REBINDPROC_CALLBACK>(params);
    return callback ? callback(ld) : LDAP_SUCCESS;
}

// libldap takes the referral switch as a pointer that is null for off; ours is the address of an int.
const void* ReferralSwitch(const void* value)
{
    // Static because its address leaves the function. An int of 1 or 5 gives &kOn; an int of 0 or
    // a null pointer gives null, which means off.
    static const int kOn = 1;
    return value && *static_cast<const int*>(value) ? &kOn : nullptr;
}

}  // namespace

QP_EXPORT int ldap_set_option(LDAP* ld, int option, const void* value)
{
    // The schema identity belongs to the process, not to a session, so these two options are
    // accepted only with a null ld. They are handled before the lookup because libldap has no part
    // in them; ldap_schema_save later binds with the stored values.
    if (option == LDAP_OPT_SCHEMA_BIND_DN || option == LDAP_OPT_SCHEMA_BIND_PASSWORD)
        return ld ? -1 : qpdir::SetSchemaIdentityOption(option, value);
    QP_REAL(ldap_set_option);
    if (!real) return -1;
    if (option == LDAP_OPT_REFERRALS) return real(ld, option, ReferralSwitch(value));
    return real(ld, option, value);
}

QP_EXPORT int ldap_get_option(LDAP* ld, int option, void* value)
{
    QP_REAL(ldap_get_option);
    if (!real) return -1;
    const int rc = real(ld, option, value);
    // Only a successful call has filled the int, so it is translated in place only then. Other
    // options come back as libldap wrote them, and strings among them are released with
    // ldap_memfree.
    if (rc == 0 && option == LDAP_OPT_RESULT_CODE && value)
        *static_cast<int*>(value) = qpdir::ToInterfaceCode(*static_cast<int*>(value));
    return rc;
}

QP_EXPORT LDAP* ldap_init(const char* host, int port)
{
    QP_REAL(ldap_init);
    return real ? real(host, port) : nullptr;
}

QP_EXPORT int ldap_simple_bind_s(LDAP* ld, const char* who, const char* passwd)
{
    QP_REAL(ldap_simple_bind_s);
    if (!real) return LDAP_NOT_SUPPORTED;
    // A DN with an empty password is an unauthenticated bind, which some servers answer with success
    // although nothing was proven; callers take a successful bind as a checked password.
    if (who && *who && (!passwd || !*passwd)) {
        // Taken from libldap directly, because no request is sent on this path and the session
        // would otherwise keep the result of an earlier call. Storing the refusal lets a later
        // read of LDAP_OPT_RESULT_CODE agree with the returned code. An empty or null DN does not
        // come here: it goes on as an anonymous bind.
        static auto* const set_option = qpdir::LdapRuntime<decltype(ldap_set_option)>("ldap_set_option");
        const int refused = LDAP_INVALID_CREDENTIALS;
        if (set_option && ld) set_option(ld, LDAP_OPT_RESULT_CODE, &refused);
        return refused;
    }
    return qpdir::ToInterfaceCode(real(ld, who, passwd));
}

QP_EXPORT int ldap_unbind_s(LDAP* ld)
{
    // The session is freed by this call, so ld must not be used afterwards, whatever the result.
    QP_REAL(ldap_unbind_s);
    return real ? qpdir::ToInterfaceCode(real(ld)) : LDAP_NOT_SUPPORTED;
}

QP_EXPORT int ldap_compare_s(LDAP* ld, const char* dn, const char* attr, const char* value)
{
    QP_REAL(ldap_compare_s);
    // A completed comparison answers LDAP_COMPARE_TRUE or LDAP_COMPARE_FALSE, not LDAP_SUCCESS.
    return real ? qpdir::ToInterfaceCode(real(ld, dn, attr, value)) : LDAP_NOT_SUPPORTED;
}

QP_EXPORT int ldap_modify_ext_s(LDAP* ld, const char* dn, LDAPMod** mods, LDAPControl** serverctrls,
                                LDAPControl** clientctrls)
{
    QP_REAL(ldap_modify_ext_s);
    return real ? qpdir::ToInterfaceCode(real(ld, dn, mods, serverctrls, clientctrls)) : LDAP_NOT_SUPPORTED;
}

QP_EXPORT int ldap_add_ext_s(LDAP* ld, const char* dn, LDAPMod** attrs, LDAPControl** serverctrls,
                             LDAPControl** clientctrls)
{
    QP_REAL(ldap_add_ext_s);
    return real ? qpdir::ToInterfaceCode(real(ld, dn, attrs, serverctrls, clientctrls)) : LDAP_NOT_SUPPORTED;
}

QP_EXPORT int ldap_delete_ext_s(LDAP* ld, const char* dn, LDAPControl** serverctrls,
                                LDAPControl** clientctrls)
{
    QP_REAL(ldap_delete_ext_s);
    return real ? qpdir::ToInterfaceCode(real(ld, dn, serverctrls, clientctrls)) : LDAP_NOT_SUPPORTED;
}

QP_EXPORT int ldap_rename_s(LDAP* ld, const char* dn, const char* newrdn, const char* newparent,
                            int deleteoldrdn, LDAPControl** serverctrls, LDAPControl** clientctrls)
{
    QP_REAL(ldap_rename_s);
    if (!real) return LDAP_NOT_SUPPORTED;
    return qpdir::ToInterfaceCode(real(ld, dn, newrdn, newparent, deleteoldrdn, serverctrls, clientctrls));
}

QP_EXPORT int ldap_search_ext_s(LDAP* ld, const char* base, int scope, const char* filter, char** attrs,
                                int attrsonly, LDAPControl** serverctrls, LDAPControl** clientctrls,
                                struct timeval* timeout, int sizelimit, LDAPMessage** res)
{
    QP_REAL(ldap_search_ext_s);
    if (!real) return LDAP_NOT_SUPPORTED;
    // A search that fails, for example at a size limit, can still deliver entries in *res. Callers
    // must free it with ldap_msgfree whatever the code, as Search does by taking ownership before
    // it returns.
    return qpdir::ToInterfaceCode(
        real(ld, base, scope, filter, attrs, attrsonly, serverctrls, clientctrls, timeout, sizelimit, res));
}

QP_EXPORT int ldap_search_ext(LDAP* ld, const char* base, int scope, const char* filter, char** attrs,
                              int attrsonly, LDAPControl** serverctrls, LDAPControl** clientctrls,
                              struct timeval* timeout, int sizelimit, int* msgidp)
{
    QP_REAL(ldap_search_ext);
    if (!real) return LDAP_NOT_SUPPORTED;
    // Success means only that the request was sent; the outcome is fetched with ldap_result under
    // the id in *msgidp.
    return qpdir::ToInterfaceCode(real(ld, base, scope, filter, attrs, attrsonly, serverctrls, clientctrls,
                                       timeout, sizelimit, msgidp));
}

QP_EXPORT int ldap_result(LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** result)
{
    QP_REAL(ldap_result);
    // Not translated, because this is a message type, 0 on timeout or -1 on error, and not a
    // result code.
    return real ? real(ld, msgid, all, timeout, result) : -1;
}

QP_EXPORT LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* chain)
{
    QP_REAL(ldap_first_entry);
    // The entry points into the chain and lives only as long as it does, so it is not freed by
    // itself.
    return real ? real(ld, chain) : nullptr;
}

QP_EXPORT LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry)
{
    QP_REAL(ldap_next_entry);
    return real ? real(ld, entry) : nullptr;
}

QP_EXPORT int ldap_count_entries(LDAP* ld, LDAPMessage* chain)
{
    QP_REAL(ldap_count_entries);
    return real ? real(ld, chain) : -1;
}

QP_EXPORT char* ldap_get_dn(LDAP* ld, LDAPMessage* entry)
{
    QP_REAL(ldap_get_dn);
    return real ? real(ld, entry) : nullptr;
}

QP_EXPORT char* ldap_first_attribute(LDAP* ld, LDAPMessage* entry, BerElement** ber)
{
    QP_REAL(ldap_first_attribute);
    // *ber keeps the position for ldap_next_attribute and is released with ber_free and a freebuf
    // of 0, since its buffer belongs to the message. Each returned name goes to ldap_memfree.
    return real ? real(ld, entry, ber) : nullptr;
}

QP_EXPORT char* ldap_next_attribute(LDAP* ld, LDAPMessage* entry, BerElement* ber)
{
    QP_REAL(ldap_next_attribute);
    return real ? real(ld, entry, ber) : nullptr;
}

QP_EXPORT void ber_free(BerElement* ber, int freebuf)
{
    QP_REAL(ber_free);
    if (real) real(ber, freebuf);
}

QP_EXPORT char** ldap_get_values(LDAP* ld, LDAPMessage* entry, const char* target)
{
    QP_REAL(ldap_get_values);
    // Values come as C strings, so one with a zero byte looks cut short; ldap_get_values_len keeps
    // the lengths.
    return real ? real(ld, entry, target) : nullptr;
}

QP_EXPORT struct berval** ldap_get_values_len(LDAP* ld, LDAPMessage* entry, const char* target)
{
    QP_REAL(ldap_get_values_len);
    return real ? real(ld, entry, target) : nullptr;
}

QP_EXPORT int ldap_count_values(char** vals)
{
    QP_REAL(ldap_count_values);
    return real ? real(vals) : 0;
}

QP_EXPORT int ldap_count_values_len(struct berval** vals)
{
    QP_REAL(ldap_count_values_len);
    return real ? real(vals) : 0;
}

QP_EXPORT void ldap_value_free(char** vals)
{
    QP_REAL(ldap_value_free);
    // Frees the strings and the array with libldap's allocator, which is why NewValueList
    // allocates through ber_memcalloc.
    if (real) real(vals);
}

QP_EXPORT void ldap_value_free_len(struct berval** vals)
{
    QP_REAL(ldap_value_free_len);
    if (real) real(vals);
}

QP_EXPORT void ldap_memfree(void* p)
{
    QP_REAL(ldap_memfree);
    if (real) real(p);
}

QP_EXPORT int ldap_msgfree(LDAPMessage* lm)
{
    QP_REAL(ldap_msgfree);
    return real ? real(lm) : -1;
}

QP_EXPORT char* ldap_err2string(int err)
{
    QP_REAL(ldap_err2string);
    static char unknown[] = "Unknown error";
    // 0x51 becomes -1 and 0x61 becomes -17; numbers outside the range go through unchanged.
    if (err >= 0x51 && err <= 0x61) err = 0x50 - err;  // libldap's number of the same error
    return real ? real(err) : unknown;
}

QP_EXPORT int ldap_url_parse(const char* url, LDAPURLDesc** ludpp)
{
    QP_REAL(ldap_url_parse);
    // The result has the URL parser's own numbering, so it is not passed through ToInterfaceCode.
    return real ? real(url, ludpp) : -1;
}

QP_EXPORT void ldap_free_urldesc(LDAPURLDesc* ludp)
{
    QP_REAL(ldap_free_urldesc);
    if (real) real(ludp);
}

QP_EXPORT char* ldap_dn2ufn(const char* dn)
{
    QP_REAL(ldap_dn2ufn);
    return real ? real(dn) : nullptr;
}

QP_EXPORT int ldap_set_rebind_proc(LDAP* ld, LDAP_REBINDPROC_CALLBACK rebindproc)
{
    // QP_REAL would take the type of our two-argument declaration, while libldap's function has
    // three parameters.
    static auto* const real = qpdir::LdapRuntime<LdapSetRebindProc>("ldap_set_rebind_proc");
    if (!real) return LDAP_NOT_SUPPORTED;
    // Null has to reach libldap as null to remove the procedure; otherwise RebindThroughCaller
    // would stay installed and answer success without binding.
    if (!rebindproc) return real(ld, nullptr, nullptr);
    return real(ld, &RebindThroughCaller, reinterpret_cast<void*>(rebindproc));
}
