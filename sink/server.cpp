#include "server.h"

#include "embedded_files.h"
#include "platform.h"
#include "preview.h"
#include "redact.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <future>
#include <stdexcept>
#include <thread>

namespace wksink {
namespace {

std::string_view ContentType(std::string_view name) {
    if (name.ends_with(".html"))
        return "text/html; charset=utf-8";
    if (name.ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (name.ends_with(".css"))
        return "text/css; charset=utf-8";
    if (name.ends_with(".svg"))
        return "image/svg+xml";
    return "text/plain; charset=utf-8";
}

} // namespace

std::string ArrivalClock(std::chrono::system_clock::time_point time) {
    const std::tm local = wkgate::LocalTime(std::chrono::system_clock::to_time_t(time));
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

SinkServer::SinkServer(Service& service, std::function<void(const Arrival&)> arrived,
                       std::chrono::milliseconds delay, const std::optional<Tls>& tls,
                       Patience patience)
    : FService(service)
    , FArrived(std::move(arrived))
    , FDelay(delay)
    , FPatience(patience)
    , FGuard({kLargestBody + kLargestHead, 2 * patience.stalled + patience.request + delay,
              patience.stalled}) {
    if (tls) {
        auto secure = std::make_unique<httplib::SSLServer>(tls->certificateFile.c_str(),
                                                           tls->keyFile.c_str());
        if (!secure->is_valid())
            throw std::runtime_error("the certificate or the key cannot be read, or they do not "
                                     "belong together");
        FServer = std::move(secure);
    } else {
        FServer = std::make_unique<httplib::Server>();
    }
    FServer->set_payload_max_length(kLargestBody);
    FServer->set_read_timeout(FPatience.stalled);
    FServer->set_write_timeout(FPatience.stalled);
    // A second request on a connection would be read with no deadline of ours: the one-request
    // connection ends once its answer is written.
    FServer->set_keep_alive_max_count(1);
    // A body declared too large is refused before the library would read it through to skip it.
    FServer->set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            if (!request.has_header("Content-Length") ||
                request.get_header_value<std::uint64_t>("Content-Length") <= kLargestBody)
                return httplib::Server::HandlerResponse::Unhandled;
            response.status = 413;
            return httplib::Server::HandlerResponse::Handled;
        });
    const auto post = [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& read) {
        // The head has arrived; the body must follow within the request's time. The library
        // bounds each read, not the whole, so a client that trickles is cut here.
        const auto deadline = std::chrono::steady_clock::now() + FPatience.request;
        std::string body;
        std::size_t received = 0;
        bool tooLarge = false;
        // The library hands a form's parts over without their framing: no body as sent, which
        // the service, like the sink, then finds is not JSON.
        const bool form = request.is_multipart_form_data();
        // A chunked body, or one without a length, is bounded here alone.
        const auto take = [&](const char* data, std::size_t length) {
            received += length;
            tooLarge = received > kLargestBody;
            if (tooLarge)
                return false;
            if (!form)
                body.append(data, length);
            return std::chrono::steady_clock::now() < deadline;
        };
        const bool whole =
            form ? read([](const httplib::MultipartFormData&) { return true; }, take) : read(take);
        if (!whole) {
            // Too large, cut or too slow: nothing arrived to keep.
            response.status = tooLarge ? 413 : 408;
            return;
        }
        Arrival arrival;
        arrival.time = std::chrono::system_clock::now();
        arrival.post = {request.method,
                        request.path,
                        {},
                        std::move(body),
                        request.get_header_value("Content-Type")};
        if (const std::size_t query = request.target.find('?'); query != std::string::npos)
            arrival.post.query = request.target.substr(query + 1);
        {
            const std::lock_guard lock(FMutex);
            std::tie(arrival.answer, arrival.run) = FService.Take(arrival.post);
        }
        if (arrival.run.verdict != Verdict::None)
            arrival.conversion = wkcards::ConvertMessageCard(arrival.post.body);
        if (FDelay.count() > 0)
            std::this_thread::sleep_for(FDelay);
        response.status = arrival.answer.status;
        response.reason = arrival.answer.reason;
        if (arrival.answer.retryAfter)
            response.set_header("Retry-After", std::to_string(*arrival.answer.retryAfter));
        if (!arrival.answer.contentType.empty())
            response.set_content(arrival.answer.body, arrival.answer.contentType.c_str());
        std::string head = request.method + " " + request.target + " " + request.version + "\n";
        for (const auto& [name, value] : request.headers)
            if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_"))
                head += name + ": " + value + "\n";
        Keep(arrival, head);
        FArrived(arrival);
    };
    const auto page = [this](const httplib::Request& request, httplib::Response& response) {
        ServePage(request, response);
    };
    FServer->Get("/", page);
    FServer->Get("/arrivals", page);
    FServer->Get(R"(/[a-z-]+\.(js|css|svg))", page);
    FServer->Get(R"(/vendor/[a-z.-]+)", page);
    // Posts are the service's; a browser's other asks (its icon) are no arrival.
    FServer->Post(R"(/.*)", post);
}

SinkServer::~SinkServer() = default;

int SinkServer::Bind(const std::string& address, int port) {
    port = FGuard.Bind(address, port);
    FServerPort = FServer->bind_to_any_port("127.0.0.1");
    if (FServerPort <= 0)
        throw std::runtime_error("cannot listen on 127.0.0.1 behind the sink's port");
    const std::string suffix = ":" + std::to_string(port);
    FHosts = {(address.find(':') != std::string::npos ? "[" + address + "]" : address) + suffix,
              "localhost" + suffix};
    return port;
}

void SinkServer::Serve() {
    std::promise<void> listened;
    std::future<void> ended = listened.get_future();
    std::thread server([this, &listened] {
        FServer->listen_after_bind();
        listened.set_value();
        // A server that has ended, however, ends the serving: the guard would relay to nothing.
        FGuard.Stop();
    });
    FGuard.Serve(FServerPort);
    // The library's stop does nothing before its listening has begun: asked until it ends.
    do
        FServer->stop();
    while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    server.join();
}

void SinkServer::Stop() {
    FGuard.Stop();
}

bool SinkServer::HostAllowed(const std::string& host) const {
    return std::find(FHosts.begin(), FHosts.end(), host) != FHosts.end();
}

// The arrival as the page shows it, with the secrets of the URL it came to hidden (the sink's
// own signature, or one a poster sent by mistake).
void SinkServer::Keep(const Arrival& arrival, const std::string& head) {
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
    const nlohmann::json record = wkcards::PageRecord(
        {ArrivalClock(arrival.time), arrival.post.method, secrets.Apply(target),
         secrets.Apply(head), secrets.Apply(arrival.post.body), arrival.post.body.size(),
         std::to_string(arrival.answer.status) + " " + arrival.answer.reason, arrival.answer.body,
         std::move(run), std::move(conversion)});
    // Text that is not UTF-8 is shown with replacement characters rather than refused.
    const std::string fields =
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(1);
    const std::lock_guard lock(FMutex);
    FKept.push_back("{\"seq\":" + std::to_string(++FSequence) + "," + fields);
    if (FKept.size() > kKeptArrivals)
        FKept.pop_front();
}

void SinkServer::ServePage(const httplib::Request& request, httplib::Response& response) {
    // A page that a name other than the sink's own reaches is another site's (DNS rebinding).
    if (!HostAllowed(request.get_header_value("Host"))) {
        response.status = 403;
        response.set_content("This page answers only to its own address.\n",
                             "text/plain; charset=utf-8");
        return;
    }
    response.set_header("Content-Security-Policy", kContentSecurityPolicy);
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-store");
    if (request.path == "/arrivals") {
        std::size_t after = 0;
        const std::string given = request.get_param_value("after");
        std::from_chars(given.data(), given.data() + given.size(), after);
        std::string list = "{\"arrivals\":[";
        std::size_t dropped = 0;
        {
            const std::lock_guard lock(FMutex);
            dropped = FSequence - FKept.size();
            bool first = true;
            for (std::size_t i = std::max(after, dropped) - dropped; i < FKept.size(); ++i) {
                list += (first ? "" : ",") + FKept[i];
                first = false;
            }
        }
        list += "],\"dropped\":" + std::to_string(dropped) +
                ",\"kept\":" + std::to_string(kKeptArrivals) + "}";
        response.set_content(list, "application/json; charset=utf-8");
        return;
    }
    const std::string_view name = request.path == "/" ? std::string_view("index.html")
                                                      : std::string_view(request.path).substr(1);
    if (const std::string_view file = wkpage::File(name); !file.empty()) {
        response.set_content(std::string(file), std::string(ContentType(name)).c_str());
        return;
    }
    response.status = 404;
    response.set_content("No such page.\n", "text/plain; charset=utf-8");
}

} // namespace wksink
