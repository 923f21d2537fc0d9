#include "server.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

namespace wksink {

SinkServer::SinkServer(Service& service, std::function<void(const Arrival&)> arrived,
                       std::chrono::milliseconds delay, const std::optional<Tls>& tls)
    : FService(service)
    , FArrived(std::move(arrived))
    , FDelay(delay) {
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
    FServer->set_read_timeout(kStalledClient);
    FServer->set_write_timeout(kStalledClient);
    FServer->set_keep_alive_timeout(kStalledClient.count());
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        Arrival arrival;
        arrival.time = std::chrono::system_clock::now();
        arrival.post = {request.method, request.path, {}, request.body};
        if (const std::size_t query = request.target.find('?'); query != std::string::npos)
            arrival.post.query = request.target.substr(query + 1);
        {
            const std::lock_guard lock(FMutex);
            std::tie(arrival.answer, arrival.run) = FService.Take(arrival.post);
        }
        if (FDelay.count() > 0)
            std::this_thread::sleep_for(FDelay);
        response.status = arrival.answer.status;
        response.reason = arrival.answer.reason;
        if (arrival.answer.retryAfter)
            response.set_header("Retry-After", std::to_string(*arrival.answer.retryAfter));
        if (!arrival.answer.contentType.empty())
            response.set_content(arrival.answer.body, arrival.answer.contentType.c_str());
        FArrived(arrival);
    };
    FServer->Post(R"(/.*)", handle);
    FServer->Get(R"(/.*)", handle);
}

SinkServer::~SinkServer() = default;

int SinkServer::Bind(const std::string& address, int port) {
    const bool bound = port == 0 ? (port = FServer->bind_to_any_port(address)) > 0
                                 : FServer->bind_to_port(address.c_str(), port);
    if (!bound)
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
    return port;
}

void SinkServer::Serve() {
    FServer->listen_after_bind();
}

void SinkServer::Stop() {
    FServer->stop();
}

} // namespace wksink
