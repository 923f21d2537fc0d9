// Our loopback server is lenient; a real one catches what it misses. Node's https server, left
// at its defaults, refuses an ALPN offer it does not like and parses requests strictly.

#include "client_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace wktest;

namespace {

// popen's streams must be closed with pclose, which also waits for the child to exit; unique_ptr
// skips the deleter when popen returned null.
struct PipeCloser {
    void operator()(FILE* pipe) const noexcept { pclose(pipe); }
};

// Blocks until a newline, which is dropped, or the pipe's end; a child that exits without printing
// gives an empty string. The int keeps EOF distinct from every byte.
std::string ReadLine(FILE* pipe) {
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF && c != '\n';)
        line += static_cast<char>(c);
    return line;
}

} // namespace

TEST(RealPeer, NodeHttpsServerTakesThePost) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("wk-node-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // node starts.
    std::ofstream(dir / "cert.pem") << Pki::Get().server.certPem;
    std::ofstream(dir / "key.pem") << Pki::Get().server.keyPem;
    const std::string command = "node '" WK_NODE_PEER "' '" + (dir / "cert.pem").string() + "' '" +
                                (dir / "key.pem").string() + "'";
    const std::unique_ptr<FILE, PipeCloser> peer(popen(command.c_str(), "r"));
    ASSERT_TRUE(peer) << command;
    // The peer's first line is its port; the line read after the post is its JSON record of the
    // request.
    const std::string port = ReadLine(peer.get());
    ASSERT_FALSE(port.empty()) << "node did not start: " << command;

    const std::string url = "https://127.0.0.1:" + port + "/webhook/abc?x=1";
    EXPECT_EQ(Client(url)->SendMessage(u"Gr\u00FC\u00DFe"), u"1");
    const auto seen = nlohmann::json::parse(ReadLine(peer.get()));
    // Removed before the assertions, since a failing ASSERT returns at once.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(seen.contains("tlsError")) << seen.dump();
    EXPECT_EQ(seen.at("method"), "POST");
    EXPECT_EQ(seen.at("url"), "/webhook/abc?x=1");
    EXPECT_EQ(seen.at("httpVersion"), "1.0");
    // Node reports false when no protocol was negotiated.
    EXPECT_EQ(seen.at("alpn"), false);
    // Split because a hex escape would take the following "e" as another digit.
    EXPECT_EQ(seen.at("body"), "{\"text\": \"Gr\xC3\xBC\xC3\x9F"
                               "e\"}");
    const std::vector<std::string> headers = seen.at("rawHeaders");
    EXPECT_EQ(headers, (std::vector<std::string>{
                           "Content-Type", "application/json; charset=utf-8", "Content-Length",
                           "19", "Host", "127.0.0.1:" + port, "Accept",
                           "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                           "Accept-Encoding", "identity", "User-Agent", "PostmanRuntime/7.1.1"}));
}
