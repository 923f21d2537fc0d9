#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wktest {

// A certificate with its private key, both PEM.
struct TestCredential {
    std::string certPem;
    std::string keyPem;
};

// Certificates made at test time, so that no key ships with the project and only the tests
// trust the CA.
class TestPki {
public:
    struct Leaf {
        std::string commonName = "localhost";
        std::vector<std::string> subjectAltNames = {"IP:127.0.0.1", "IP:::1", "DNS:localhost"};
        long validFromSeconds = -3600; // relative to now
        long validToSeconds = 86400;
    };

    static TestCredential MakeCa(const std::string& commonName);
    static TestCredential Issue(const TestCredential& ca, const Leaf& leaf);
    static TestCredential SelfSigned(const Leaf& leaf);

    // The file name OpenSSL looks a root up by in a hashed certificate directory.
    static std::string HashedName(const std::string& certPem);
};

// A hashed certificate directory holding the given roots, as OpenSSL looks roots up in the
// system's; removed with the object.
class HashedRootDirectory {
public:
    explicit HashedRootDirectory(const std::vector<std::string>& rootPems);
    ~HashedRootDirectory();
    HashedRootDirectory(const HashedRootDirectory&) = delete;
    HashedRootDirectory& operator=(const HashedRootDirectory&) = delete;
    std::string Path() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};

} // namespace wktest
