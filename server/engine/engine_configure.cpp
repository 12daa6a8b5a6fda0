// Configuring the engine's directory access: the settings chosen by mode (defaults, current, a merge of
// both, or a given array), translated from the agent's profile attributes into directory settings, and
// the directory access object created from them.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/base/result_codes.h"
#include "server/base/text_cipher.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_settings.h"

using engine_fields::FieldArray;

namespace {

// Bookkeeping bit that Merge sets in the flags of default fields while it runs, marking tags it
// has already dealt with.
constexpr uint8_t kTakenMark = 0x04;

bool TagIs(const FIELD& field, const char* tag)
{
    return IsField(&field, tag) != 0;
}

bool TagIn(const FIELD& field, std::initializer_list<const char*> tags)
{
    for (const char* tag : tags)
        if (TagIs(field, tag)) return true;
    return false;
}

// Flags default to 0, so a number keeps its source field's flags only where the caller passes them
// on.
RESULT AddNumber(FIELD** out, const char* tag, uintptr_t value, uint8_t flags = 0)
{
    return AddField(out, tag, 0, FM_PLAIN, flags, value, 0);
}

// A number field from the decimal text of an attribute; a text that is no number adds nothing.
RESULT AddDecimal(FIELD** out, const char* tag, const FIELD& field)
{
    // A text such as "abc" therefore leaves the setting absent, and any default that
    // QP_EngineConfigure adds for a missing tag applies.
    std::optional<uint32_t> value = engine_fields::ParseDecimal(engine_fields::TextOf(field));
    return value ? AddNumber(out, tag, *value) : QP_OK;
}

// The proxy password: enciphered with key 0 as the system stores its passwords; a value that does not
// decipher is a legacy plain one.
RESULT ProxyPassword(std::string_view stored, std::string* password)
{
    std::string text(stored);
    char* plain = nullptr;
    if (DecodeDecryptAttribute(0, text.c_str(), &plain) == QP_OK && plain != nullptr) {
        *password = plain;
        // The assignment above stopped at the terminator, so the new size of *password is exactly
        // the length of the deciphered text to overwrite before its memory is released.
        std::fill(plain, plain + password->size(), '\0');
        MemFree_t(&plain);
    } else {
        *password = std::move(text);
    }
    std::fill(text.begin(), text.end(), '\0');
    return QP_OK;
}

// What one pass over the settings collects. User and password are held here as well as in the
// field array because DirCreate takes them as separate arguments; when several fields set them,
// the last one in the array wins.
struct Translated {
    FieldArray fields;
    std::string user;
    std::string password;
    uint8_t serverEntries = 0;  // numbers the server groups of "vqpLDAPConnection" values
    // Overwrites the password on every way out of QP_EngineConfigure, including the early error
    // returns.
    ~Translated() { std::fill(password.begin(), password.end(), '\0'); }
};

// Turns one setting into zero or more directory fields by its tag: F_ tags are already directory
// settings and pass through under their own name, while vqp attributes are renamed and, where
// needed, parsed from text. The order of the tests does not matter, as each tag is handled in one
// place.
RESULT TranslateOne(FIELD& field, Translated& out)
{
    FIELD** dst = out.fields.out();
    if (TagIs(field, "vqpLDAPBaseDN"))
        return engine_fields::AddTextField(dst, "F_SZ_DEFAULT_BASE", engine_fields::TextOf(field), FT_SZ);
    if (TagIn(field, {"F_SZ_DEFAULT_BASE", "F_SZ_DEFAULT_USER", "F_SZ_DEFAULT_PASSWORD", "F_SZ_ADDITIONAL_BASE"})) {
        if (TagIs(field, "F_SZ_DEFAULT_USER")) out.user = engine_fields::TextOf(field);
        if (TagIs(field, "F_SZ_DEFAULT_PASSWORD")) out.password = engine_fields::TextOf(field);
        return engine_fields::AddTextField(dst, field.tag, engine_fields::TextOf(field), FT_SZ);
    }
    // Server fields keep their flags, unlike the other settings passed through here, whose flags
    // are not carried over.
    if (TagIn(field, {"F_SZ_SERVER_ADDRESS", "F_SZ_SERVER_SSL_KEYFILE"}))
        return engine_fields::AddTextField(dst, field.tag, engine_fields::TextOf(field), FT_SZ, FM_PLAIN, field.flags);
    if (TagIs(field, "vqpLDAPBaseScope")) return AddDecimal(dst, "F_UB_DEFAULT_SCOPE", field);
    if (TagIn(field, {"F_UB_DEFAULT_SCOPE", "F_UW_MAX_RETURNED_ENTRIES", "F_UW_MAX_INIT_ATTEMPT_WAIT",
                      "F_UW_IDLE_TIMEOUT", "F_UW_MAX_CONNECTIONS", "F_UW_DEFAULT_CONNECTIONS", "F_UD_MAX_ATTEMPTS",
                      "F_UW_ATTEMPT_WAIT", "F_B_DISALLOW_REFERRALS", "F_B_USE_USER_AUTH", "F_UW_POOL_RESET",
                      "F_UW_SERVER_TIMEOUT"}))
        return AddNumber(dst, field.tag, field.value);
    if (TagIn(field, {"F_UW_SERVER_PORT", "F_B_SERVER_USES_SSL", "F_UB_SERVER_WEIGHT"}))
        return AddNumber(dst, field.tag, field.value, field.flags);
    if (TagIs(field, "vqpLDAPQueryMaxResults")) return AddDecimal(dst, "F_UW_MAX_RETURNED_ENTRIES", field);
    if (TagIs(field, "vqpLDAPQueryTimeout")) return AddDecimal(dst, "F_UW_SERVER_TIMEOUT", field);
    if (TagIs(field, "vqpLDAPIdleTimeout")) return AddDecimal(dst, "F_UW_IDLE_TIMEOUT", field);
    if (TagIs(field, "vqpLDAPMaxConnections")) return AddDecimal(dst, "F_UW_MAX_CONNECTIONS", field);
    if (TagIs(field, "vqpLDAPDefaultConnections")) return AddDecimal(dst, "F_UW_DEFAULT_CONNECTIONS", field);
    // The sense is inverted: "0" turns into F_B_DISALLOW_REFERRALS = 1, while any other number, or
    // a text that is no number, adds nothing.
    if (TagIs(field, "vqpLDAPReferral")) {
        std::optional<uint32_t> value = engine_fields::ParseDecimal(engine_fields::TextOf(field));
        return value && *value == 0 ? AddNumber(dst, "F_B_DISALLOW_REFERRALS", 1) : QP_OK;
    }
    if (TagIs(field, "vqpLDAPAuthenticateUser")) return AddDecimal(dst, "F_B_USE_USER_AUTH", field);
    if (TagIs(field, "vqpLDAPAdditionalDNs")) {
        RESULT rc = QP_OK;
        engine_fields::ForEachValue(&field, [&](FIELD& value) {
            rc = engine_fields::AddTextField(dst, "F_SZ_ADDITIONAL_BASE", engine_fields::TextOf(value), FT_SZ);
            return rc != QP_OK;
        });
        return rc;
    }
    if (TagIs(field, "vqpLDAPProxy")) {
        std::string_view proxy = engine_fields::TextOf(field);
        // Only the first colon separates, so the password may contain colons itself:
        // "cn=proxy:ab:cd" gives user "cn=proxy" and stored password "ab:cd". A value without a
        // colon is ignored and is not an error.
        size_t colon = proxy.find(':');
        if (colon == std::string_view::npos) return QP_OK;
        out.user = proxy.substr(0, colon);
        ProxyPassword(proxy.substr(colon + 1), &out.password);
        if (RESULT rc = engine_fields::AddTextField(dst, "F_SZ_DEFAULT_USER", out.user, FT_SZ); rc != QP_OK)
            return rc;
        return engine_fields::AddTextField(dst, "F_SZ_DEFAULT_PASSWORD", out.password, FT_SZ);
    }
    if (TagIs(field, "vqpLDAPConnection")) {
        RESULT rc = QP_OK;
        engine_fields::ForEachValue(&field, [&](FIELD& value) {
            int found = 0;
            std::string text(engine_fields::TextOf(value));
            rc = QP_ParseServerSpec(text.c_str(), out.serverEntries, dst, &found);
            // The number moves on only when the value yielded a server, so a value without one
            // leaves no gap in the numbering.
            if (found != 0) ++out.serverEntries;
            return rc != QP_OK;
        });
        return rc;
    }
    // Tags not known here are dropped without an error, since the settings also carry attributes
    // that do not concern the directory, such as the per-user limits.
    return QP_OK;
}

// Stops at the first failure; `out` may then be partly filled and is to be discarded.
RESULT Translate(FIELD* settings, Translated& out)
{
    for (FIELD* field = settings; field != nullptr && field->tag != nullptr; ++field) {
        if (field->method == FM_IGNORE) continue;
        if (RESULT rc = TranslateOne(*field, out); rc != QP_OK) return rc;
    }
    return QP_OK;
}

// Mode 300: the defaults in order, each tag replaced by every given field of that tag, then the given
// fields the defaults do not know.
RESULT Merge(FIELD* defaults, FIELD* given, FieldArray& out)
{
    // Clears marks that an earlier merge may have left when it returned early on an error; a stale
    // mark would make the loop below skip that default.
    for (FIELD* field = defaults; field != nullptr && field->tag != nullptr; ++field) field->flags &= ~kTakenMark;
    // Parallel to `given`: records which fields replaced a default, so that the last pass appends
    // only the rest. Defaults A=1, B=2 with given B=5, B=6, C=7 result in A=1, B=5, B=6, C=7.
    std::vector<bool> used(CountFields(given), false);
    for (FIELD* field = defaults; field != nullptr && field->tag != nullptr; ++field) {
        if (field->flags & kTakenMark) continue;
        bool replaced = false;
        for (size_t i = 0; given != nullptr && given[i].tag != nullptr; ++i) {
            if (!IsField(&given[i], field->tag)) continue;
            if (RESULT rc = AppendCopyField(out.out(), &given[i]); rc != QP_OK) return rc;
            used[i] = true;
            replaced = true;
        }
        if (!replaced)
            if (RESULT rc = AppendCopyField(out.out(), field); rc != QP_OK) return rc;
        // Marks this field and every later default of the same tag. Without it, a tag occurring
        // twice in the defaults would append the given fields twice. It runs after the copy above,
        // so a copied default does not take the mark along.
        for (FIELD* later = field; later->tag != nullptr; ++later)
            if (IsField(later, field->tag)) later->flags |= kTakenMark;
    }
    for (size_t i = 0; given != nullptr && given[i].tag != nullptr; ++i)
        if (!used[i])
            if (RESULT rc = AppendCopyField(out.out(), &given[i]); rc != QP_OK) return rc;
    for (FIELD* field = defaults; field != nullptr && field->tag != nullptr; ++field) field->flags &= ~kTakenMark;
    for (FIELD* field = out.get(); field != nullptr && field->tag != nullptr; ++field) field->flags &= ~kTakenMark;
    return QP_OK;
}

}  // namespace

RESULT QP_EngineConfigure(QP_Engine* engine, uint16_t mode, FIELD* settings)
{
    if (engine == nullptr) return QP_ERR_BAD_PARAMETER;
    // Held until return, across DirCreate too. The mutex is not recursive, so nothing called from
    // here may take the engine's lock again on this thread.
    std::lock_guard guard(engine->lock);

    uint16_t type = mode;
    FIELD* chosen = settings;
    // Declared at function level because `chosen` may point into it until the settings are stored
    // at the end.
    FieldArray defaultsCopy;
    if (mode == QP_CONFIG_DEFAULT) {
        type = engine->defaultServerType;
        if (chosen == nullptr) {
            // Works on a copy because the two connection counts are blanked next, and the engine's
            // own defaults must stay intact for later calls. Given settings are not blanked.
            if (RESULT rc = CopyFieldArray(defaultsCopy.out(), engine->defaultSettings); rc != QP_OK) return rc;
            for (FIELD* field = defaultsCopy.get(); field != nullptr && field->tag != nullptr; ++field)
                if (IsField(field, "F_UW_MAX_CONNECTIONS") || IsField(field, "F_UW_DEFAULT_CONNECTIONS"))
                    BlankField(field);
            chosen = defaultsCopy.get();
        }
    } else if (mode == QP_CONFIG_CURRENT) {
        type = engine->currentServerType;
        if (chosen == nullptr) chosen = engine->currentSettings;
    } else if (mode == QP_CONFIG_MERGE) {
        type = engine->defaultServerType;
        FieldArray merged;
        // Built completely before the current settings are freed: a failed merge leaves them as
        // they were, and `settings` may even be the current array itself.
        if (RESULT rc = Merge(engine->defaultSettings, settings, merged); rc != QP_OK) return rc;
        FreeFields(&engine->currentSettings);
        engine->currentSettings = merged.release();
        chosen = engine->currentSettings;
    } else if (chosen == nullptr) {
        return QP_ERR_BAD_PARAMETER;
    }

    QpEngineDirectory& dir = engine->directory;
    // A change of back-end type drops the directory object first and its library after it, as the
    // object depends on that library's code. The default library belongs to the agent reader, so
    // it is only forgotten here, not unloaded.
    if (type != engine->currentServerType) {
        DirDestroy(&dir.dir);
        if (engine->currentLibrary != engine->defaultLibrary)
            DirUnloadLibrary(engine->currentServerType, &engine->currentLibrary);
        engine->currentLibrary = nullptr;
    }
    if (type == engine->defaultServerType && engine->currentLibrary == nullptr)
        engine->currentLibrary = engine->defaultLibrary;
    // An object of the same type is kept as it is, and the chosen settings are not applied to it.
    // In merge mode the stored current settings have already been replaced by then.
    if (dir.dir != nullptr) return QP_OK;

    Translated translated;
    if (RESULT rc = Translate(chosen, translated); rc != QP_OK) return rc;
    FIELD** out = translated.fields.out();
    // Passes the address of the already loaded library as the field's number value.
    if (engine->currentLibrary != nullptr)
        if (RESULT rc = AddNumber(out, "F_UD_LIB_COPY", reinterpret_cast<uintptr_t>(engine->currentLibrary));
            rc != QP_OK)
            return rc;
    // Success without a directory object: this happens when no setting translates to anything and
    // no library is loaded, so a result of 0 does not prove that dir.dir is set.
    if (translated.fields.empty()) return QP_OK;
    // Added only when the translation produced no such field, so a configured value takes
    // precedence over 100.
    if (LocateFieldExact("F_UW_MAX_RETURNED_ENTRIES", translated.fields.get()) == nullptr)
        if (RESULT rc = AddNumber(out, "F_UW_MAX_RETURNED_ENTRIES", 100); rc != QP_OK) return rc;
    if (LocateFieldExact("F_UW_SERVER_INIT_TIMEOUT", translated.fields.get()) == nullptr)
        if (RESULT rc = AddNumber(out, "F_UW_SERVER_INIT_TIMEOUT", 10); rc != QP_OK) return rc;

    // An empty user or password is passed as null rather than as an empty string.
    RESULT rc = DirCreate(type, translated.user.empty() ? nullptr : translated.user.c_str(),
                          translated.password.empty() ? nullptr : translated.password.c_str(), translated.fields.get(), 1,
                          engine->callback, engine->callbackContext, &dir.dir);
    if (rc != QP_OK) return rc;
    // Recorded only after success; after a failed creation the old type stays, and the next call
    // compares against that.
    engine->currentServerType = type;
    // Keeps the settings as chosen, before translation, because QP_CONFIG_CURRENT sends them
    // through Translate again. In merge mode, or when the current settings were chosen, they are
    // already in place. The old array is freed only once the copy has succeeded.
    if (chosen != engine->currentSettings) {
        FieldArray copy;
        if (CopyFieldArrayBlanks(copy.out(), chosen, 0) == QP_OK) {
            FreeFields(&engine->currentSettings);
            engine->currentSettings = copy.release();
        }
    }
    return QP_OK;
}
