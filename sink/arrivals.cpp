#include "arrivals.h"

#include "platform.h"
#include "preview.h"
#include "redact.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <vector>

namespace wksink {
namespace {

// The record's fields, without its opening brace: the store puts its number in front.
std::string Fields(const wkcards::PageArrival& arrival) {
    // Text that is not UTF-8 is shown with replacement characters rather than refused.
    return wkcards::PageRecord(arrival)
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        .substr(1);
}

// Where a cut at or before `at` keeps each character's UTF-8 bytes together.
std::size_t CharacterBoundary(const std::string& text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return std::min(at, text.size());
}

} // namespace

std::string ArrivalClock(std::chrono::system_clock::time_point time) {
    const std::tm local = wkgate::LocalTime(std::chrono::system_clock::to_time_t(time));
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

void ArrivalStore::Keep(const Arrival& arrival, const std::string& head) {
    // The sink's own signature, or one a poster sent by mistake, is hidden wherever it shows.
    const std::string target = arrival.post.Target();
    wkgate::Redactor secrets;
    secrets.AddSource(target, false);
    std::optional<wkcards::PageConversion> conversion;
    if (arrival.conversion) {
        conversion = {secrets.Apply(arrival.conversion->document), {}};
        for (const std::string& note : arrival.conversion->notes)
            conversion->notes.push_back(secrets.Apply(note));
    }
    wkcards::Run run = arrival.run;
    run.reason = secrets.Apply(run.reason);
    wkcards::PageArrival record{ArrivalClock(arrival.time),
                                arrival.post.method,
                                secrets.Apply(target),
                                secrets.Apply(head),
                                secrets.Apply(arrival.post.body),
                                arrival.post.body.size(),
                                std::to_string(arrival.answer.status) + " " + arrival.answer.reason,
                                arrival.answer.body,
                                std::move(run),
                                std::move(conversion)};
    std::string fields = Fields(record);
    // JSON escapes make a body of control characters six times its size, and a conversion adds
    // its own copy: past the bound the conversion goes, then the body is cut.
    if (fields.size() > SinkServer::kLargestRecord && record.conversion) {
        record.conversion->document.reset();
        record.conversion->notes.insert(
            record.conversion->notes.begin(),
            "The converted card is " +
                std::to_string(arrival.conversion ? arrival.conversion->document.size() : 0) +
                " bytes, too large to draw here beside the post.");
        fields = Fields(record);
    }
    if (fields.size() > SinkServer::kLargestRecord) {
        constexpr std::size_t kShown = 64 * 1024;
        record.body = record.body.substr(0, CharacterBoundary(record.body, kShown)) +
                      "\n(cut here: the body is " + std::to_string(record.bytes) +
                      " bytes, too large to show whole)";
        fields = Fields(record);
    }
    // Only this thread keeps arrivals: the number it takes next is the one it gets.
    std::string numbered;
    {
        const std::lock_guard lock(FMutex);
        numbered = "{\"seq\":" + std::to_string(FSequence + 1) + ",";
    }
    numbered += fields;
    auto kept = std::make_shared<const std::string>(std::move(numbered));
    const std::lock_guard lock(FMutex);
    ++FSequence;
    FBytes += kept->size();
    FKept.push_back(std::move(kept));
    while (FKept.size() > SinkServer::kKeptArrivals || (FBytes > FKeptBytes && FKept.size() > 1)) {
        FBytes -= FKept.front()->size();
        FKept.pop_front();
    }
}

std::string ArrivalStore::Page(std::size_t after, std::size_t unprinted) const {
    std::vector<std::shared_ptr<const std::string>> page;
    std::size_t dropped = 0, size = 0;
    bool more = false;
    {
        const std::lock_guard lock(FMutex);
        dropped = FSequence - FKept.size();
        for (std::size_t i = std::max(after, dropped) - dropped; i < FKept.size(); ++i) {
            // What the list's frame takes besides the records is well under 1 KiB.
            if (!page.empty() && size + FKept[i]->size() > SinkServer::kLargestPage - 1024) {
                more = true;
                break;
            }
            size += FKept[i]->size() + 1;
            page.push_back(FKept[i]);
        }
    }
    std::string list;
    list.reserve(size + 160);
    list += "{\"arrivals\":[";
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (i > 0)
            list += ',';
        list += *page[i];
    }
    list += "],\"dropped\":" + std::to_string(dropped) +
            ",\"kept\":" + std::to_string(SinkServer::kKeptArrivals) +
            ",\"keptMiB\":" + std::to_string(FKeptBytes / (1024 * 1024)) +
            ",\"more\":" + (more ? "true" : "false") +
            ",\"unprinted\":" + std::to_string(unprinted) + "}";
    return list;
}

} // namespace wksink
