#pragma once

// What webhook-send's tests share: the program run as a user runs it, a child process against the
// loopback server, trusting the test CA the way it trusts the system's roots; and the answers and
// proxies they script.

#include "../client/client_fixture.h"
#include "checks.h"
#include "child_process.h"
#include "http_client.h"
#include "outcome.h"
#include "redact.h"
#include "retry.h"
#include "sample_card.h"
#include "url_target.h"
#ifdef _WIN32
#include "user_root_store.h"
#endif

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace wktest {

inline const std::string kProgram = WK_SEND_PROGRAM;

inline ChildResult Send(const std::vector<std::string>& args,
                        std::vector<std::pair<std::string, std::string>> env = {},
                        const std::string& input = {}) {
#ifdef _WIN32
    static const UserRootStore roots({Pki::Get().ca.certPem});
    env.insert(env.begin(), {{"WEBHOOK_URL", ""}});
#else
    static const HashedRootDirectory roots({Pki::Get().ca.certPem});
    env.insert(env.begin(), {{"SSL_CERT_DIR", roots.Path()}, {"WEBHOOK_URL", ""}});
#endif
    return RunChild(kProgram, args, env, input);
}

// A workflow trigger's path and query, on whatever host serves it.
inline const std::string kWorkflowPath = "/powerautomate/automations/direct/workflows/0a1b2c3d4e5f/"
                                         "triggers/manual/paths/invoke?api-version=1&sig=s1gnature";

inline std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

inline std::string AfterFirstLine(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

inline std::string ClosedUrl(bool https) {
    const LoopbackServer gone(ServerOptions(https));
    return gone.Url();
}

inline std::string Answer(const std::string& status, const std::string& body,
                          const std::string& extraHeaders = {}) {
    return "HTTP/1.1 " + status + "\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A proxy that answers the first CONNECT with 407 and this challenge, then relays the next one,
// on the same connection, to the port.
inline LoopbackServer::Script DemandingProxy(std::uint16_t port, std::string challenge) {
    return [port, challenge](ServerConnection& connection) {
        if (!connection.ReadRequest())
            return;
        connection.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
                         challenge + "\r\nContent-Length: 0\r\n\r\n");
        if (connection.ReadRequest())
            connection.RelayTo(port);
    };
}

inline std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// One parameter of a Digest header line: name="value" or name=value.
inline std::string DigestParameter(const std::string& line, const std::string& name) {
    const std::regex pattern("[ ,]" + name + "=(\"([^\"]*)\"|([^,\r\n]*))");
    std::smatch match;
    if (!std::regex_search(line, match, pattern))
        return {};
    return match[2].matched ? match[2].str() : match[3].str();
}

// A workflow URL's shape; nothing is ever sent to it.
inline const std::string kWorkflowUrl =
    "https://default0a1b2c.3d.environment.api.powerplatform.com/powerautomate/automations/direct/"
    "workflows/0123456789abcdef/triggers/manual/paths/invoke?api-version=1&sig=SECRETsig123";

} // namespace wktest
