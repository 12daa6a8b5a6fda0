// The system settings file: settings that every deliverable of the system must share, chiefly the text
// cipher's keys. Each setting has a built-in default that a "name = value" line of the file overrides.
//
// File: QpSystemPath("/etc/opt/varden/quillpost/quillpost.conf") on Linux,
// "%ProgramData%\Varden\Quillpost\quillpost.conf" on Windows. Lines are "name = value"; "#" starts a
// comment; blank lines are skipped. Settings (values in hexadecimal, two digits a byte, no zero byte):
//   cipher.key0         7 bytes    the agents' own secrets
//   cipher.key1         16 bytes   credentials sent by clients
//   cipher.key2         16 bytes   conversation files queued for archiving
//   cipher.defaultkey   36 bytes   the default key text of a Blowfish session
//   tls.cafile          text       a PEM file of root certificates that clients trust beside the system's
//   ftp.password        text       the password of the installer's anonymous FTP login (an e-mail
//                                  address by custom; default "installer@localhost")
// and two client engine settings (the text after "=", blanks around it cut off):
//   client.agentcertificates       a PEM file of the certificates the client engine trusts for the agents
//   client.plainconnections        "allow": an agent that offers no TLS is used over plain TCP (default:
//                                  refused)
// A missing file keeps every default. A refused entry keeps its default and is reported as a problem,
// never with its value.
//
// The file is read once, at the first use, and cached. Every routine here may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Key material copied out of the settings for the duration of one use; wiped when it goes out of scope.
class QpSecretBytes {
  public:
    static constexpr size_t kCapacity = 36;

    QpSecretBytes() = default;
    QpSecretBytes(const uint8_t* bytes, size_t size);
    QpSecretBytes(const QpSecretBytes& other);
    QpSecretBytes& operator=(const QpSecretBytes& other);
    ~QpSecretBytes();

    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    std::array<uint8_t, kCapacity> bytes_{};
    size_t size_ = 0;
};

// An entry of the file that was refused, or a fault of the file as a whole (empty name, line 0).
struct QpSettingProblem {
    std::string name;    // the setting's name as written, or empty
    int line = 0;        // line number in the file, from 1
    std::string reason;  // what is wrong; never the value
};

// Key number 0, 1 or 2 of the text cipher (7, 16 or 16 bytes); empty for any other number.
QpSecretBytes QpCipherKey(unsigned number);
// The default key text that BlowFishClearKey installs (36 bytes).
QpSecretBytes QpCipherDefaultKeyText();

// The "tls.cafile" path as written; empty when the file names none.
std::string QpTrustedCaFile();
// The "ftp.password" text (1 to 120 characters), or its default.
std::string QpFtpPassword();

// The names of the two client engine settings, for texts that tell a user which entry to change.
inline constexpr std::string_view kQpTrustedAgentsSetting = "client.agentcertificates";
inline constexpr std::string_view kQpPlainConnectionsSetting = "client.plainconnections";

// The path of the client engine's trusted agent certificates; empty when the file names none.
std::string QpTrustedAgentCertificates();

// True when the file allows the client engine plain TCP to an agent that offers no TLS.
bool QpClientPlainConnectionsAllowed();

// The problems of the cached read (reading the file first when it has not been read), in file order.
std::vector<QpSettingProblem> QpSystemSettingsProblems();
// Reads the file again and replaces the cached settings (for tests and for a program that re-reads its
// configuration); returns the problems of this read.
std::vector<QpSettingProblem> QpSystemSettingsReload();
// The path the file is read from, as it is now (QP_ROOT or %ProgramData% taken into account).
std::string QpSystemSettingsPath();
