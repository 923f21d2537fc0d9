// webhook-send: posts one message to a webhook through the same client as the window, then says
// in one line what happened and exits with a code a shell can act on.

#include "curl_library.h"
#include "platform.h"
#include "printer.h"
#include "run.h"
#include "webhook_send.h"

#include <thread>

int main(int argc, char** argv) {
    wknet::CurlLibrary::PrepareProcess();
    wkgate::PrepareProcess();
    wkgate::Printer print;
    const wksend::Surroundings world{wkgate::EnvironmentValue, [](std::chrono::milliseconds wait) {
                                         std::this_thread::sleep_for(wait);
                                     }};
    const int code = wksend::RunWebhookSend(wkgate::Utf8Arguments(argc, argv),
                                            wkgate::EnvironmentValue("WEBHOOK_URL"), print, world);
    return wkgate::Leave(code);
}
