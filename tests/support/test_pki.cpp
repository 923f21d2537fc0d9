/*
 * Makes keys and certificates in memory with OpenSSL, hands them out as PEM text, and lays roots
 * out on disk as a hashed directory. A credential starts with a fresh P-256 key; for an issued
 * leaf the CA's PEM is parsed back into OpenSSL objects, so the CA has to be made first. One
 * builder fills in and signs the certificate in all cases, and the result is written out as PEM
 * again. Nothing is shared between calls except a counter that keeps directory names apart.
 */
#include "test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace wktest {
namespace {

// The free function is a template argument, so the deleter holds no state and unique_ptr calls it
// only for a non-null pointer.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* p) const noexcept { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

void Require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "key generation");
    return key;
}

KeyPtr ReadKey(const std::string& pem) {
    // The BIO reads straight from the string's memory without copying it, so `pem` has to outlive
    // it.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Require(key != nullptr, "read key");
    return key;
}

CertPtr ReadCert(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Require(cert != nullptr, "read certificate");
    return cert;
}

std::string ToPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Require(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
    char* data = nullptr;
    // `data` points into the BIO's own buffer; the returned string copies it before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string ToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and ReadKey needs no passphrase.
    Require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "write key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Builds one extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE". The
// context names the issuer and subject certificates because the key identifier values are computed
// from them. X509_add_ext stores a copy, so `ext` still frees its own; -1 appends.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    Require(ext != nullptr, "extension");
    Require(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// Signs a new certificate for `key`; a null issuer makes it self-signed.
CertPtr MakeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                 long validFrom, long validTo, bool isCa, const std::vector<std::string>& sans) {
    CertPtr cert(X509_new());
    Require(cert != nullptr, "new certificate");
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    Require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clears the top bit so that the serial fits 16 bytes as a positive DER integer: a first byte
    // of 0x9C becomes 0x1C, where 0x9C would need a zero byte in front.
    serial[0] &= 0x7F;
    std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    // Both offsets are seconds from now: -3600 and 86400 give a certificate valid from an hour ago
    // until a day ahead, and two negative offsets give an expired one.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validTo);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    // The public key has to be in place before the extensions, since the "hash" identifier below
    // is computed from it.
    Require(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509* const signer = issuer ? issuer : cert.get();
    AddExtension(cert.get(), signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE");
    // Comes before the authority identifier: a self-signed certificate is its own signer, and
    // "keyid:always" fails when the signer has no subject key identifier to copy.
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (isCa) {
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    if (!sans.empty()) {
        std::string joined;
        for (const std::string& san : sans)
            joined += (joined.empty() ? "" : ",") + san;
        AddExtension(cert.get(), signer, NID_subject_alt_name, joined);
    }
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's size, hence the test for more than zero.
    Require(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

} // namespace

// The CA is valid for seven days, so it outlasts a leaf with the default one-day validity.
TestCredential TestPki::MakeCa(const std::string& commonName) {
    const KeyPtr key = NewKey();
    const CertPtr cert =
        MakeCert(key.get(), commonName, nullptr, nullptr, -3600, 7 * 86400, true, {});
    return {ToPem(cert.get()), ToPem(key.get())};
}

// The returned PEM holds the leaf alone, without the CA's certificate.
TestCredential TestPki::Issue(const TestCredential& ca, const Leaf& leaf) {
    const KeyPtr key = NewKey();
    const CertPtr caCert = ReadCert(ca.certPem);
    const KeyPtr caKey = ReadKey(ca.keyPem);
    const CertPtr cert =
        MakeCert(key.get(), leaf.commonName, caCert.get(), caKey.get(), leaf.validFromSeconds,
                 leaf.validToSeconds, false, leaf.subjectAltNames);
    return {ToPem(cert.get()), ToPem(key.get())};
}

TestCredential TestPki::SelfSigned(const Leaf& leaf) {
    const KeyPtr key = NewKey();
    const CertPtr cert =
        MakeCert(key.get(), leaf.commonName, nullptr, nullptr, leaf.validFromSeconds,
                 leaf.validToSeconds, false, leaf.subjectAltNames);
    return {ToPem(cert.get()), ToPem(key.get())};
}

// Eight hex digits, zero-padded, then ".0": a hash of 0x1a2b3c gives "001a2b3c.0". The suffix is
// fixed, so roots sharing a directory need different subject names.
std::string TestPki::HashedName(const std::string& certPem) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ReadCert(certPem).get()));
    return name;
}

HashedRootDirectory::HashedRootDirectory(const std::vector<std::string>& rootPems) {
    static std::atomic<int> count{0};
    // The process id keeps parallel test programs apart, and the counter keeps directories within
    // one program apart.
    FPath = std::filesystem::temp_directory_path() /
            ("wk-roots-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    std::filesystem::create_directories(FPath);
    // Each unnamed stream is flushed and closed at the end of its statement, so the files are
    // complete when the constructor returns.
    for (const std::string& pem : rootPems)
        std::ofstream(FPath / TestPki::HashedName(pem)) << pem;
}

HashedRootDirectory::~HashedRootDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

} // namespace wktest
