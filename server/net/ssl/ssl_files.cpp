// Loading the SSL identity from files: whole files are read into memory-manager blocks and handed to
// the in-memory loader.
#include <algorithm>
#include <memory>

#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace {

// The largest count that fits the 16-bit length KtrioRead is given. A file of 150000 bytes is read
// as 65535, 65535 and 18930.
constexpr uint64_t kPiece = 65535;

// Frees by data address, so ReadWhole need not keep the block's handle.
struct BlockFreer {
    void operator()(void* data) const
    {
        if (data != nullptr) KtrmmFreeLocked(data);
    }
};
using Block = std::unique_ptr<char, BlockFreer>;

// Closes the file but does not delete the KTRIO_HANDLE, which is a local of SSLLoad_iopath
// declared before its owner.
struct FileCloser {
    void operator()(KTRIO_HANDLE* file) const
    {
        if (KtrioIsFileOpen(file)) KtrioClose(file);
    }
};
using OpenFile = std::unique_ptr<KTRIO_HANDLE, FileCloser>;

// Reads the whole file from its start into a new locked block (at least one byte) of `*size` bytes.
RESULT ReadWhole(KTRIO_HANDLE* file, Block* block, uint32_t* size)
{
    *size = 0;
    uint64_t length = 0;
    RESULT rc = KtrioSize(file, &length);
    if (rc != QP_OK) return rc;
    // Compared in 64 bits, before the casts to 32 bits below: a length of 0x100000001 would
    // otherwise be cut to 1.
    if (length >= 0xFFFFFFF0u) return KTRMM_ERR_MEMORY;
    MM_VOID handle = nullptr;
    // An empty file still gets one byte, so a null block can only mean that the allocation failed.
    // Its size stays 0, which SSLLoad_mem refuses for a certificate and takes as "no separate key"
    // for a key.
    block->reset(static_cast<char*>(KtrmmAllocLocked(uint32_t(std::max<uint64_t>(length, 1)), &handle)));
    if (!*block) return KTRMM_ERR_MEMORY;
    uint64_t done = 0;
    while (done < length) {
        const auto piece = static_cast<uint16_t>(std::min(kPiece, length - done));
        uint16_t got = 0;
        rc = KtrioRead(file, int64_t(done), piece, block->get() + done, &got);
        // Counted before the result is examined, so bytes delivered together with end-of-file are
        // kept.
        done += got;
        if (rc == KTRIO_ERR_EOF || got == 0) break;  // the file shrank meanwhile: take what came
        if (rc != QP_OK) return rc;
    }
    *size = uint32_t(done);
    return QP_OK;
}

}  // namespace

// The files stay open and belong to the caller. The blocks are freed on return, which is possible
// because SSLLoad_mem has finished with the data by then. A null key means the certificate file
// holds the key too.
RESULT SSLLoad_iofile(MM_VOID sslKernel, KTRIO_HANDLE* key, KTRIO_HANDLE* certificate, const char* passPhrase)
{
    if (certificate == nullptr || !KtrioIsFileOpen(certificate)) return SSL_ERR_NO_CERTIFICATE;
    Block certData;
    uint32_t certSize = 0;
    RESULT rc = ReadWhole(certificate, &certData, &certSize);
    if (rc != QP_OK) return rc;
    if (key == nullptr) return SSLLoad_mem(sslKernel, nullptr, 0, certData.get(), certSize, passPhrase);
    Block keyData;
    uint32_t keySize = 0;
    rc = ReadWhole(key, &keyData, &keySize);
    if (rc != QP_OK) return rc;
    return SSLLoad_mem(sslKernel, keyData.get(), keySize, certData.get(), certSize, passPhrase);
}

RESULT SSLLoad_iopath(MM_VOID sslKernel, const char* keyPath, const char* certificatePath,
                      const char* passPhrase)
{
    if (certificatePath == nullptr || *certificatePath == '\0') return SSL_ERR_NO_CERTIFICATE;
    KTRIO_HANDLE certFile{};
    RESULT rc = _KtrioOpen(certificatePath, KTRIO_OPEN_READ, &certFile, 1);
    if (rc != QP_OK) return rc;
    // Ownership starts only after a successful open, and from here each return closes the file,
    // including a failed open of the key file.
    OpenFile certOwner(&certFile);
    if (keyPath == nullptr) return SSLLoad_iofile(sslKernel, nullptr, &certFile, passPhrase);
    KTRIO_HANDLE keyFile{};
    rc = _KtrioOpen(keyPath, KTRIO_OPEN_READ, &keyFile, 1);
    if (rc != QP_OK) return rc;
    OpenFile keyOwner(&keyFile);
    return SSLLoad_iofile(sslKernel, &keyFile, &certFile, passPhrase);
}
