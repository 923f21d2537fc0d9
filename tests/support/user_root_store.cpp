/*
 * Puts PEM roots into the current user's Windows root store for as long as an object lives. The
 * constructor opens the store, decodes and adds each root, then commits; destruction deletes the
 * added certificates first and then commits and closes the store.
 */
#include "user_root_store.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <stdexcept>

namespace wktest {
namespace {

void Require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error("user root store: " + std::string(what) + ", error " +
                                 std::to_string(GetLastError()));
}

// Called twice on the same input: first without a buffer to learn the size, then to decode.
std::vector<BYTE> PemToDer(const std::string& pem) {
    DWORD size = 0;
    Require(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                 CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr),
            "measure a certificate");
    std::vector<BYTE> der(size);
    Require(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                 CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr),
            "decode a certificate");
    der.resize(size);
    return der;
}

} // namespace

// Wine keeps changes to the store in memory until they are committed; Windows writes them at
// once, and there committing does nothing.
void UserRootStore::Closer::operator()(void* store) const noexcept {
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
}

void UserRootStore::Remover::operator()(const void* certificate) const noexcept {
    // This call also frees the certificate context, even when it fails, so no separate free
    // follows.
    CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(certificate));
}

UserRootStore::UserRootStore(const std::vector<std::string>& rootPems)
    : FStore(
          CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root")) {
    Require(FStore != nullptr, "open");
    for (const std::string& pem : rootPems) {
        const std::vector<BYTE> der = PemToDer(pem);
        PCCERT_CONTEXT added = nullptr;
        // CERT_STORE_ADD_NEW fails if the certificate is already there, so the object never
        // adopts, and later deletes, a root the user had before.
        Require(CertAddEncodedCertificateToStore(FStore.get(), X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW,
                                                 &added),
                "add a root");
        FAdded.emplace_back(added);
    }
    Require(CertControlStore(FStore.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr), "commit");
}

} // namespace wktest
