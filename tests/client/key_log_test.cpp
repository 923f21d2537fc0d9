// A program of its own, because libcurl reads SSLKEYLOGFILE once, when it is first loaded:
// with the variable set, an https send must write no TLS secrets anywhere.

#include "client_fixture.h"

#include <filesystem>

using namespace wktest;

TEST(KeyLog, SecretsAreNeverWritten) {
    const std::string keyLog = (std::filesystem::temp_directory_path() /
                                ("wk-keylog-" + std::to_string(::getpid()) + ".txt"))
                                   .string();
    std::filesystem::remove(keyLog);
    {
        const ScopedEnv variable("SSLKEYLOGFILE", keyLog.c_str());
        LoopbackServer server(TlsOptions());
        EXPECT_EQ(Client(server.Url())->SendMessage(u"Meine Nachricht"), u"");
        EXPECT_EQ(Client(server.Url())->SendMessage(u"Meine Nachricht"), u"");
        // The variable is the user's: it is still there for whatever else reads it.
        EXPECT_STREQ(std::getenv("SSLKEYLOGFILE"), keyLog.c_str());
    }
    EXPECT_FALSE(std::filesystem::exists(keyLog))
        << std::filesystem::file_size(keyLog) << " bytes of TLS secrets in " << keyLog;
    std::filesystem::remove(keyLog);
}
