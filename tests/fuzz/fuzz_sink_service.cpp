// webhook-sink's service on whole posts: any query and body, to its own trigger and elsewhere.
// Whatever arrives, the answer is one the service gives, a run follows exactly the posts it
// takes (202), and an error answer is one JSON object.

#include "service.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

const std::string kId = "0a1b2c3d4e5f0a1b2c3d4e5f0a1b2c3d";
const std::string kSig = "S1gnature";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const bool respond = data.ConsumeBool();
    wksink::Service service(kId, kSig, respond);
    const std::string trigger =
        "/powerautomate/automations/direct/workflows/" + kId + "/triggers/manual/paths/invoke";
    auto now = std::chrono::steady_clock::time_point{};
    while (data.remaining_bytes() > 0) {
        wksink::Post post;
        post.method = data.ConsumeBool() ? "POST" : "GET";
        switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0:
            post.path = trigger;
            break;
        case 1:
            post.path = "/webhookb2/" + data.ConsumeRandomLengthString(40);
            break;
        case 2:
            post.path = "/powerautomate/automations/direct/workflows/" +
                        data.ConsumeRandomLengthString(40) + "/triggers/manual/paths/invoke";
            break;
        default:
            post.path = "/" + data.ConsumeRandomLengthString(40);
        }
        post.query =
            data.ConsumeBool() ? "api-version=1&sig=" + kSig : data.ConsumeRandomLengthString(80);
        post.body = data.ConsumeRandomLengthString(4096);
        // Read last, so that a seed's other fields keep their meaning: JSON when it runs out.
        post.contentType =
            data.ConsumeBool() ? data.ConsumeRandomLengthString(60) : "application/json";
        now += std::chrono::seconds(data.ConsumeIntegralInRange(0, 400));
        const auto [answer, run] = service.Take(post, now);
        static const int kStatuses[] = {200, 202, 400, 401, 404, 410, 429, 502, 503};
        if (std::find(std::begin(kStatuses), std::end(kStatuses), answer.status) ==
            std::end(kStatuses))
            std::abort();
        const bool taken =
            answer.status == (respond ? 200 : 202) || (respond && answer.status == 502);
        if (taken != (run.verdict != wksink::Verdict::None))
            std::abort();
        if (!answer.contentType.empty() && answer.status != 200 &&
            !nlohmann::json::parse(answer.body).contains("error"))
            std::abort();
    }
    return 0;
}
