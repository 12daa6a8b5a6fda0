// The directory server plug-in: its two init functions, named on olcPlugin lines of the frontend
// database, register the name-conversion extended operation and the bind check.
#include <memory>
#include <string>

#include "platform/slapd_plugin/bind_texts.h"
#include "platform/slapd_plugin/dotted_name.h"
#include "platform/slapd_plugin/name_conversion.h"
#include "platform/slapd_plugin/plugin_config.h"
#include "platform/slapd_plugin/slapi.h"

#define QP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct BerFree {
    void operator()(BerElement* ber) const { ber_free(ber, 1); }
};

// The response value: the DN as one BER OCTET STRING, allocated the way the server frees it.
berval* EncodeDn(const std::string& dn)
{
    std::unique_ptr<BerElement, BerFree> ber(ber_alloc_t(LBER_USE_DER));
    if (!ber || ber_printf(ber.get(), "o", dn.data(), static_cast<ber_len_t>(dn.size())) < 0) return nullptr;
    berval* value = nullptr;
    if (ber_flatten(ber.get(), &value) != 0) return nullptr;
    return value;
}

// Sends a failure of the operation with its text; the server sends nothing more.
int Fail(Slapi_PBlock* pb, int rc, const char* text)
{
    slapi_send_ldap_result(pb, rc, nullptr, const_cast<char*>(text), 0, nullptr);
    return SLAPI_PLUGIN_EXTENDED_SENT_RESULT;
}

int ConvertNameUnguarded(Slapi_PBlock* pb)
{
    const char* oid = nullptr;
    berval* request = nullptr;
    if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) != 0 || !oid ||
        std::string(oid) != qpslapi::kNameRequestOid)
        return SLAPI_PLUGIN_EXTENDED_NOT_HANDLED;
    slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &request);
    if (!request || !request->bv_val)
        return Fail(pb, LDAP_PROTOCOL_ERROR, "name conversion request without a value");
    const auto name = qpslapi::DecodeNameRequest(std::string_view(request->bv_val, request->bv_len));
    if (!name) return Fail(pb, LDAP_PROTOCOL_ERROR, "malformed name conversion request");
    std::string dn;
    const int rc = qpslapi::ResolveDottedName(*name, &dn);
    if (rc != LDAP_SUCCESS) return Fail(pb, rc, "name cannot be converted");
    berval* value = EncodeDn(dn);
    if (!value) return Fail(pb, LDAP_OTHER, "response cannot be encoded");
    slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, slapi_ch_strdup(qpslapi::kNameResponseOid));
    slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, value);
    return LDAP_SUCCESS;
}

// The server calls these; no exception may reach it.
int ConvertName(Slapi_PBlock* pb)
{
    try {
        return ConvertNameUnguarded(pb);
    } catch (...) {
        return Fail(pb, LDAP_OTHER, "name conversion failed");
    }
}

int BindCheck(Slapi_PBlock* pb)
{
    try {
        return qpslapi::CheckBind(pb);
    } catch (...) {
        return SLAPI_BIND_SUCCESS;  // the server's own check still runs
    }
}

bool ReadArguments(Slapi_PBlock* pb)
{
    int argc = 0;
    char** argv = nullptr;
    try {
        if (slapi_pblock_get(pb, SLAPI_PLUGIN_ARGC, &argc) == 0 &&
            slapi_pblock_get(pb, SLAPI_PLUGIN_ARGV, &argv) == 0)
            qpslapi::ReadPluginArguments(argc, argv);
        return true;
    } catch (...) {
        return false;
    }
}

char* g_oids[] = {const_cast<char*>(qpslapi::kNameRequestOid), nullptr};

}  // namespace

QP_EXPORT int qp_slapd_extop_init(Slapi_PBlock* pb)
{
    if (!ReadArguments(pb) ||
        slapi_pblock_set(pb, SLAPI_PLUGIN_VERSION, const_cast<char*>(SLAPI_PLUGIN_VERSION_01)) != 0 ||
        slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, g_oids) != 0 ||
        slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(&ConvertName)) != 0)
        return -1;
    return 0;
}

QP_EXPORT int qp_slapd_bind_init(Slapi_PBlock* pb)
{
    if (!ReadArguments(pb) ||
        slapi_pblock_set(pb, SLAPI_PLUGIN_VERSION, const_cast<char*>(SLAPI_PLUGIN_VERSION_01)) != 0 ||
        slapi_pblock_set(pb, SLAPI_PLUGIN_PRE_BIND_FN, reinterpret_cast<void*>(&BindCheck)) != 0)
        return -1;
    return 0;
}
