// Reader and cache of the system settings file, with the built-in defaults of the cipher keys.
#include "server/base/system_settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>

#include "server/base/blowfish.h"
#include "server/base/system_paths.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// Built-in defaults: the values every deliverable uses when the file does not override them.
constexpr uint8_t kDefaultKey0[] = {0x13, 0x3F, 0xE4, 0x86, 0x9D, 0x60, 0x8A};
constexpr uint8_t kDefaultKey1[] = {0x1E, 0x1E, 0xF8, 0x4D, 0x71, 0x81, 0x52, 0x0D,
                                    0xAE, 0xB4, 0xF3, 0xA9, 0x03, 0xCE, 0xB2, 0xE5};
constexpr uint8_t kDefaultKey2[] = {0x2D, 0x6A, 0xC0, 0xC5, 0xAC, 0x11, 0x1E, 0xBB,
                                    0x93, 0x91, 0x1C, 0xDE, 0x55, 0xA6, 0xCF, 0x93};
constexpr char kDefaultKeyText[] = "*cagkdy0FMJECJY4pTCGZ1$&=sBvy=TXHK9S";
// Without its NUL the text fills QpSecretBytes::kCapacity exactly. A longer text would be cut
// short by the clamp in the QpSecretBytes constructor.
static_assert(sizeof(kDefaultKeyText) - 1 == 36);

// One row serves both as the default and as the rule for an override: ParseKey accepts only a
// value of the same `length`, so a configured key is always as long as the built-in one.
struct SecretSetting {
    std::string_view name;
    const void* fallback;  // the built-in bytes
    size_t length;
};

// Index 0-2 are the key numbers; 3 is the default key text.
constexpr size_t kDefaultKeyTextIndex = 3;
// The position is the key number: Load stores row i in Settings::secrets[i], and QpCipherKey
// indexes that array directly. Reordering the rows would hand out the wrong key, and a new row
// must not push the key text off kDefaultKeyTextIndex.
constexpr SecretSetting kSecretSettings[] = {
    {"cipher.key0", kDefaultKey0, sizeof(kDefaultKey0)},
    {"cipher.key1", kDefaultKey1, sizeof(kDefaultKey1)},
    {"cipher.key2", kDefaultKey2, sizeof(kDefaultKey2)},
    {"cipher.defaultkey", kDefaultKeyText, sizeof(kDefaultKeyText) - 1},
};
constexpr size_t kSecretCount = std::size(kSecretSettings);

// Text settings that are no secrets (kept as written).
constexpr std::string_view kCaFileSetting = "tls.cafile";
constexpr std::string_view kTrustedAgentsSetting = kQpTrustedAgentsSetting;
constexpr std::string_view kPlainSetting = kQpPlainConnectionsSetting;
constexpr std::string_view kFtpPasswordSetting = "ftp.password";
constexpr std::string_view kFtpPasswordDefault = "installer@localhost";

// One complete reading of the file. Load fills it and it is shared as const afterwards, so the
// getters can read it without holding the lock.
struct Settings {
    std::array<QpSecretBytes, kSecretCount> secrets;
    std::string caFile;
    std::string trustedAgents;
    bool plainAllowed = false;
    std::string ftpPassword{kFtpPasswordDefault};
    std::vector<QpSettingProblem> problems;
};

// The result is a view into the argument, so it lives only as long as the caller's line. "\r"
// counts as blank because the file is opened in binary mode, where a CRLF line keeps its "\r"
// after getline.
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a key value; on refusal returns the reason (never mentioning the value) and leaves `out` alone.
std::string ParseKey(std::string_view value, size_t length, QpSecretBytes& out)
{
    const std::string expected = "must be " + std::to_string(length) + " bytes in hexadecimal";
    // This check keeps the index 2 * i + 1 in range below. A 7-byte key needs exactly 14 digits,
    // with no blanks or prefix between them.
    if (value.size() != 2 * length) return expected;
    // The digits go into a scratch buffer first, so that `out` changes only when the whole value
    // has passed.
    std::array<uint8_t, QpSecretBytes::kCapacity> bytes{};
    for (size_t i = 0; i < length; ++i) {
        const int high = HexDigit(value[2 * i]);
        const int low = HexDigit(value[2 * i + 1]);
        if (high < 0 || low < 0) return expected;
        // "4A" gives 4 << 4 | 10 = 0x4A.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
        if (bytes[i] == 0) {
            // A plain array is not cleared when it goes out of scope, so the part of the key
            // parsed so far is wiped before leaving.
            BlowFishWipe(bytes.data(), bytes.size());
            return "contains a zero byte";
        }
    }
    out = QpSecretBytes(bytes.data(), length);
    BlowFishWipe(bytes.data(), bytes.size());
    return {};
}

#if !defined(_WIN32)
// The keys are secrets of the whole system: a file that others may read or change is reported.
void CheckProtection(const std::string& path, std::vector<QpSettingProblem>& problems)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return;
    // Mode 0644 is reported and 0640 is not. The report does not stop the load; the entries of the
    // file still apply.
    if (info.st_mode & (S_IROTH | S_IWOTH))
        problems.push_back({"", 0, "the file is open to every user; only its owner should read it"});
}
#endif

// The built-in values go in first and the file only overrides them, so an early return or a
// refused line still leaves a complete set of settings. Faults are collected as problems rather
// than ending the read.
std::unique_ptr<Settings> Load()
{
    auto settings = std::make_unique<Settings>();
    for (size_t i = 0; i < kSecretCount; ++i)
        settings->secrets[i] = QpSecretBytes(static_cast<const uint8_t*>(kSecretSettings[i].fallback),
                                             kSecretSettings[i].length);

    const std::string path = QpSystemSettingsPath();
    std::ifstream file(path, std::ios::binary);
    if (!file) return settings;  // no file: every default stands
#if !defined(_WIN32)
    CheckProtection(path, settings->problems);
#endif

    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::string_view text = line;
        // The cut is made before the line is split, so "#" ends a value too: "ftp.password = a#b"
        // sets "a".
        if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
        text = Trim(text);
        if (text.empty()) continue;
        const auto equals = text.find('=');
        // Only the first "=" splits the line, so a value may contain more of them: "ftp.password =
        // a=b" sets "a=b".
        const std::string_view name = equals == std::string_view::npos ? text : Trim(text.substr(0, equals));
        // A line without "=" must leave here: npos + 1 wraps to 0, and the substr calls below
        // would take the whole line as the value.
        if (equals == std::string_view::npos || name.empty()) {
            settings->problems.push_back({"", number, "not a line of the form name = value"});
            continue;
        }
        if (name == kCaFileSetting) {
            settings->caFile = std::string(Trim(text.substr(equals + 1)));
            continue;
        }
        if (name == kTrustedAgentsSetting) {
            settings->trustedAgents = std::string(Trim(text.substr(equals + 1)));
            continue;
        }
        if (name == kPlainSetting) {
            const std::string_view value = Trim(text.substr(equals + 1));
            // The comparison is exact, so "Allow" is reported and plain TCP stays refused. When
            // the setting is repeated, the last line decides, even if its value is not a valid
            // one.
            settings->plainAllowed = value == "allow";
            if (!settings->plainAllowed && value != "refuse")
                settings->problems.push_back({std::string(name), number, "must be allow or refuse; plain TCP stays refused"});
            continue;
        }
        if (name == kFtpPasswordSetting) {
            const std::string_view value = Trim(text.substr(equals + 1));
            // A refused password leaves the member as it was, and the problem names the setting
            // without quoting the text.
            if (value.empty() || value.size() > 120)
                settings->problems.push_back({std::string(name), number, "not 1 to 120 characters"});
            else
                settings->ftpPassword = std::string(value);
            continue;
        }
        const auto known = std::find_if(std::begin(kSecretSettings), std::end(kSecretSettings),
                                        [&](const SecretSetting& s) { return s.name == name; });
        if (known == std::end(kSecretSettings)) {
            settings->problems.push_back({std::string(name), number, "unknown setting"});
            continue;
        }
        const size_t index = static_cast<size_t>(known - std::begin(kSecretSettings));
        const std::string reason =
            ParseKey(Trim(text.substr(equals + 1)), known->length, settings->secrets[index]);
        if (!reason.empty())
            settings->problems.push_back(
                {std::string(name), number, reason + "; the built-in value is kept"});
    }
    BlowFishWipe(line.data(), line.size());
    // Reaching the end of the file sets only eof and fail; bad means a real read error. The
    // entries read before it remain in force.
    if (file.bad()) settings->problems.push_back({"", 0, "the file could not be read to its end"});
    return settings;
}

std::mutex g_settingsLock;
std::shared_ptr<const Settings> g_settings;  // guarded by g_settingsLock; replaced whole on reload

// The first load runs under the lock, so threads that arrive together wait for one read of the
// file. The returned pointer keeps its snapshot alive even when a reload replaces g_settings
// meanwhile.
std::shared_ptr<const Settings> Current()
{
    std::lock_guard lock(g_settingsLock);
    if (!g_settings) g_settings = Load();
    return g_settings;
}

}  // namespace

// More than kCapacity bytes are cut off, and the unused rest of the array stays zero. `bytes` must
// point to at least the clamped number of readable bytes.
QpSecretBytes::QpSecretBytes(const uint8_t* bytes, size_t size) : size_(std::min(size, kCapacity))
{
    std::memcpy(bytes_.data(), bytes, size_);
}

// With the copy operations declared there is no implicit move: a value handed on is copied, and
// each copy wipes its own bytes in its destructor.
QpSecretBytes::QpSecretBytes(const QpSecretBytes& other) : bytes_(other.bytes_), size_(other.size_) {}

QpSecretBytes& QpSecretBytes::operator=(const QpSecretBytes& other)
{
    bytes_ = other.bytes_;
    size_ = other.size_;
    return *this;
}

QpSecretBytes::~QpSecretBytes()
{
    BlowFishWipe(bytes_.data(), bytes_.size());
}

QpSecretBytes QpCipherKey(unsigned number)
{
    // Index 3 exists in the table but holds the key text, so it is refused here as a key number.
    if (number >= kDefaultKeyTextIndex) return {};
    // The temporary pointer lasts until the return value has been copied, so a reload in another
    // thread cannot free the snapshot too early.
    return Current()->secrets[number];
}

QpSecretBytes QpCipherDefaultKeyText()
{
    return Current()->secrets[kDefaultKeyTextIndex];
}

std::string QpTrustedCaFile()
{
    return Current()->caFile;
}

std::string QpTrustedAgentCertificates()
{
    return Current()->trustedAgents;
}

bool QpClientPlainConnectionsAllowed()
{
    return Current()->plainAllowed;
}

std::string QpFtpPassword()
{
    return Current()->ftpPassword;
}

std::vector<QpSettingProblem> QpSystemSettingsProblems()
{
    return Current()->problems;
}

// The file is read before the lock is taken, so other threads go on with the old snapshot during
// the read. The local pointer ensures that the problems returned belong to this read, even if
// another reload replaces it at once.
std::vector<QpSettingProblem> QpSystemSettingsReload()
{
    std::shared_ptr<const Settings> fresh = Load();
    {
        std::lock_guard lock(g_settingsLock);
        g_settings = fresh;
    }
    return fresh->problems;
}

// The environment is looked up on each call, but the cached settings do not follow a change of it
// until QpSystemSettingsReload runs.
std::string QpSystemSettingsPath()
{
#if defined(_WIN32)
    const char* programData = std::getenv("ProgramData");
    std::string path = programData && *programData ? programData : "C:\\ProgramData";
    return path + "\\Varden\\Quillpost\\quillpost.conf";
#else
    return QpSystemPath("/etc/opt/varden/quillpost/quillpost.conf");
#endif
}
