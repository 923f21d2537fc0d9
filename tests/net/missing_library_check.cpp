// Run with a library path whose libcurl is missing or not a usable libcurl: each send must fail
// with a text that says why, not crash, and leave nothing of the library loaded. CTest sets the
// path and matches the text.
#include "classMSTeam.h"
#include "text_codec.h"

#ifdef _WIN32
#include <windows.h>
// Its ANSI/wide macro would otherwise rename the client's method below.
#undef SendMessage
#else
#include <dlfcn.h>
#endif

#include <cstdio>

namespace {

bool LibraryStillLoaded() {
#ifdef _WIN32
    return GetModuleHandleA("libcurl-4.dll") != nullptr ||
           GetModuleHandleA("libcurl.dll") != nullptr;
#else
    void* stillOpen = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (stillOpen != nullptr)
        dlclose(stillOpen);
    return stillOpen != nullptr;
#endif
}

} // namespace

int main() {
    std::u16string results[2];
    for (std::u16string& result : results) {
        TwkMSTeam client;
        client.SetWebhookUrl(u"http://127.0.0.1:9/webhook");
        result = client.SendMessage(u"Meine Nachricht");
        if (LibraryStillLoaded()) {
            std::puts("the library stayed loaded after a failed load");
            return 1;
        }
    }
    if (results[0].empty() || results[0] != results[1]) {
        std::puts("the two sends failed differently");
        return 1;
    }
    std::printf("%s\n", wknet::TextCodec::Utf16ToUtf8(results[0]).c_str());
    return 0;
}
