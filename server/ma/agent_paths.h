// The agent's fixed paths (relocated under $QP_ROOT by QpSystemPath).
#pragma once

// Supplies the shell profile's error and PID files and the folders that AppSetDefaultPaths puts
// into the settings first, before directory values and switches are applied.
inline constexpr const char QPMA_ERROR_FILE[] = "/var/opt/varden/log/quillpost/qpma.err";
inline constexpr const char QPMA_PID_FILE[] = "/var/opt/varden/quillpost/temp/qpma.pid";
inline constexpr const char QPMA_CERT_PATH[] = "/opt/varden/quillpost/certs";
inline constexpr const char QPMA_WORK_PATH[] = "/var/opt/varden/quillpost/temp";
inline constexpr const char QPMA_SOFTWARE_PATH[] = "/opt/varden/quillpost/software";
// Becomes fileTransferPath, which the agent object's vqpFileTransferPath can replace.
inline constexpr const char QPMA_UPLOAD_PATH[] = "/var/opt/varden/quillpost/upload";
inline constexpr const char QPMA_QUEUE_PATH[] = "/var/opt/varden/quillpost/ma/queue";
inline constexpr const char QPMA_LOG_PATH[] = "/var/opt/varden/log/quillpost/ma";
