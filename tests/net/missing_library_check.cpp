// Run with a library path whose libcurl.so.4 is not libcurl: the send must fail with a text that
// says so, not crash. CTest sets the path and matches the text.
#include "classMSTeam.h"
#include "text_codec.h"

#include <cstdio>

int main() {
    TwkMSTeam client;
    client.SetWebhookUrl(u"http://127.0.0.1:9/webhook");
    const std::u16string result = client.SendMessage(u"Meine Nachricht");
    std::printf("%s\n", wknet::TextCodec::Utf16ToUtf8(result).c_str());
    return result.empty() ? 1 : 0;
}
