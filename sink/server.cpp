#include "server.h"

#include "arrivals.h"
#include "ascii.h"
#include "embedded_files.h"
#include "output.h"

// GCC 12 sees a possible null dereference in Asio's scheduler when it inlines it: a false alarm
// of its per-thread bookkeeping, which holds for the whole of this file's handlers.
#pragma GCC diagnostic ignored "-Wnull-dereference"
// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <list>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace wksink {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;
using Response = http::response<http::string_body>;
using TlsStream = asio::ssl::stream<tcp::socket>;

// What one read may bring into a connection's buffer: a head is at most kLargestHead of it, and
// a body's bytes pass through on their way into the body.
constexpr std::size_t kReadBuffer = 64 * 1024;
// After its answer a connection reads what the client still sends, so that closing it does not
// reset the answer away before the client has read it; this long and this much at most.
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kLingerBytes = 1024 * 1024;
// Accepting again after the system had no descriptor left for a connection.
constexpr std::chrono::milliseconds kAcceptPause{50};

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

// The path as the service reads it: %XX escapes decoded ("+" stays itself in a path).
std::string DecodedPath(std::string_view path) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 &&
            hex(path[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    return decoded;
}

std::string_view View(beast::string_view text) {
    return {text.data(), text.size()};
}

Response TextAnswer(http::status status, std::string_view text) {
    Response response(status, 11);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text;
    return response;
}

// Where a parse stopped, as the answer the client gets; nothing for a client that went away.
std::optional<Response> AnswerToParseError(const ErrorCode& error) {
    if (error.category() != http::make_error_code(http::error::end_of_stream).category() ||
        error == http::error::end_of_stream || error == http::error::partial_message)
        return std::nullopt;
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return TextAnswer(http::status::request_header_fields_too_large,
                          "The request's line and headers are over " +
                              std::to_string(SinkServer::kLargestHead / 1024) + " KiB.\n");
    if (error == http::error::body_limit)
        return TextAnswer(http::status::payload_too_large,
                          "The body is over " +
                              std::to_string(SinkServer::kLargestBody / (1024 * 1024)) +
                              " MiB: not taken.\n");
    return TextAnswer(http::status::bad_request,
                      "The request is not well-formed HTTP/1.1: " + error.message() + ".\n");
}

// The request's framing, checked beyond what the parser checks: what the sink would otherwise
// read otherwise than the client meant is refused, never taken.
std::optional<Response> AnswerToHead(const http::request_parser<http::string_body>& parser) {
    const auto& request = parser.get();
    if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) >
        SinkServer::kMostHeaderLines)
        return TextAnswer(http::status::request_header_fields_too_large,
                          "The request has over " + std::to_string(SinkServer::kMostHeaderLines) +
                              " header lines.\n");
    if (request.version() >= 11 && request.count(http::field::host) != 1)
        return TextAnswer(http::status::bad_request, "An HTTP/1.1 request names one Host.\n");
    if (request.count(http::field::transfer_encoding) > 0) {
        std::size_t codings = 0;
        bool other = false;
        const auto [first, last] = request.equal_range(http::field::transfer_encoding);
        for (auto field = first; field != last; ++field)
            for (const auto coding : http::token_list(field->value())) {
                ++codings;
                other = other || !wknet::AsciiEqualsIgnoringCase(View(coding), "chunked");
            }
        if (other)
            return TextAnswer(http::status::not_implemented,
                              "The sink reads no transfer coding but chunked.\n");
        if (codings != 1 || !parser.chunked())
            return TextAnswer(http::status::bad_request, "The body's framing is unclear.\n");
    }
    if (request.method() == http::verb::post && !parser.chunked() && !parser.content_length())
        return TextAnswer(http::status::length_required,
                          "A post says its length (Content-Length) or comes chunked.\n");
    if (const auto expect = request.find(http::field::expect);
        expect != request.end() &&
        !wknet::AsciiEqualsIgnoringCase(View(expect->value()), "100-continue"))
        return TextAnswer(http::status::expectation_failed,
                          "The sink meets no expectation but 100-continue.\n");
    return std::nullopt;
}

class Connection;

} // namespace

struct SinkServer::State : std::enable_shared_from_this<State> {
    State(Service& posts, std::chrono::milliseconds answerDelay, Bounds limits)
        : service(posts)
        , delay(answerDelay)
        , bounds(limits)
        , store(limits.keptBytes)
        , cap(limits.connections) {}

    void Accept();
    void Stop();
    Response Page(const http::request<http::string_body>& request) const;

    Service& service; // the records thread's alone
    const std::chrono::milliseconds delay;
    const Bounds bounds;
    ArrivalStore store;
    std::vector<std::string> hosts; // the Host values the page answers to
    std::atomic<bool> outputLost{false};

    // The loop thread's alone: every connection open, those reading their request (or
    // lingering after their answer) oldest first, what they hold, and the cap on their number.
    std::unordered_set<Connection*> open;
    std::list<Connection*> readers;
    std::size_t held = 0;
    std::size_t cap;

    // Declared after what the connections use, so that connections still owned by a handler
    // go before it does.
    asio::io_context loop{1};
    // The service and the page's records, in the order the posts arrived.
    asio::io_context records{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> recordsWork;
    std::thread recordsThread;
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor{loop};
    asio::steady_timer acceptPause{loop};
    std::unique_ptr<OutputQueue> output;
};

namespace {

// What the registry of open connections knows of one: when it began, whether it is reading,
// what it holds; and that it can be cut.
class Connection {
public:
    explicit Connection(SinkServer::State& state)
        : FState(state) {
        FState.open.insert(this);
    }
    virtual ~Connection() { Release(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes the socket: every operation under way ends, and the connection counts no more.
    virtual void Cut() = 0;

protected:
    // Whether the connection may be cut to make room: reading its request, or lingering.
    void Reading(bool reading, bool first = false) {
        if (FReleased)
            return;
        if (FReading)
            FState.readers.erase(FReaderAt);
        FReading = reading;
        if (reading)
            FReaderAt =
                FState.readers.insert(first ? FState.readers.begin() : FState.readers.end(), this);
    }
    // What it holds now. Past the bound, the connections reading longest are cut until what
    // all hold fits; this one too, when it is the oldest.
    void Hold(std::size_t bytes) {
        if (FReleased)
            return;
        FState.held = FState.held - FHeld + bytes;
        FHeld = bytes;
        while (FState.held > FState.bounds.heldBytes && !FState.readers.empty())
            FState.readers.front()->Cut();
    }
    // Out of the registry: from the moment it is cut, not when its last handler lets it go.
    void Release() {
        if (FReleased)
            return;
        Reading(false);
        Hold(0);
        FReleased = true;
        FState.open.erase(this);
    }

    SinkServer::State& FState;

private:
    bool FReleased = false;
    bool FReading = false;
    std::list<Connection*>::iterator FReaderAt;
    std::size_t FHeld = 0;
};

// One post between the loop and the records thread: whichever of them claims it first decides,
// the records thread by taking it, the loop by refusing it as waited too long.
struct PostJob {
    Arrival arrival;
    std::string head;
    std::atomic<int> claim{0}; // 0 waiting, 1 taken, 2 refused
};

enum class Phase { Head, Body, Service, Delay, Answer, Linger };

template <class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>> {
public:
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

    template <class... Layers>
    explicit Session(SinkServer::State& state, Layers&&... layers)
        : Connection(state)
        , FStream(std::forward<Layers>(layers)...)
        , FBuffer(kReadBuffer)
        , FTimer(state.loop)
        , FStart(Clock::now()) {
        FParser.header_limit(static_cast<std::uint32_t>(SinkServer::kLargestHead));
        FParser.body_limit(SinkServer::kLargestBody);
    }

    void Start() {
        Reading(true);
        FPhase = Phase::Head;
        FPhaseEnd = FStart + FState.bounds.head;
        if constexpr (kTls) {
            Arm(FPhaseEnd);
            FStream.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](const ErrorCode& error) {
                                        if (self->FClosed)
                                            return;
                                        if (error)
                                            return self->Close();
                                        self->Read();
                                    });
        } else {
            Read();
        }
    }

    void Cut() override { Close(); }

private:
    void Arm(Clock::time_point when) {
        FTimer.expires_at(when);
        FTimer.async_wait(
            [self = this->shared_from_this(), armed = ++FArmed](const ErrorCode& error) {
                if (!error && !self->FClosed && armed == self->FArmed)
                    self->OnTimer();
            });
    }
    void Disarm() {
        ++FArmed;
        FTimer.cancel();
    }

    void OnTimer() {
        switch (FPhase) {
        case Phase::Head:
        case Phase::Body: {
            FTimedOut = true;
            ErrorCode ignored;
            FStream.lowest_layer().cancel(ignored);
            break;
        }
        case Phase::Service: {
            int waiting = 0;
            if (FJob->claim.compare_exchange_strong(waiting, 2)) {
                Response busy = TextAnswer(http::status::service_unavailable,
                                           "The sink is busy: this post waited its turn too long "
                                           "and was not taken.\n");
                busy.set(http::field::retry_after, "1");
                Write(std::move(busy));
            }
            break;
        }
        case Phase::Delay:
            FPhase = Phase::Answer;
            Send();
            break;
        case Phase::Answer:
        case Phase::Linger:
            Close();
            break;
        }
    }

    void Read() {
        FTimedOut = false;
        Clock::time_point until = FPhaseEnd;
        if (FPhase == Phase::Body)
            until = std::min(until, Clock::now() + FState.bounds.stalled);
        Arm(until);
        http::async_read_some(FStream, FBuffer, FParser,
                              [self = this->shared_from_this()](
                                  const ErrorCode& error, std::size_t) { self->OnRead(error); });
    }

    void OnRead(ErrorCode error) {
        if (FClosed)
            return;
        Disarm();
        Hold(FBuffer.capacity() + FParser.get().body().capacity());
        if (FClosed)
            return; // cut to make room
        if (error) {
            if (FTimedOut) {
                if (FPhase == Phase::Head)
                    return Close();
                return Write(TextAnswer(http::status::request_timeout,
                                        "The body did not arrive in time.\n"));
            }
            if (std::optional<Response> answer = AnswerToParseError(error))
                return Write(std::move(*answer));
            return Close();
        }
        if (FPhase == Phase::Head && FParser.is_header_done()) {
            if (std::optional<Response> answer = AnswerToHead(FParser))
                return Write(std::move(*answer));
            FPhase = Phase::Body;
            FPhaseEnd = Clock::now() + FState.bounds.body;
            if (!FParser.is_done() && FParser.get().count(http::field::expect) > 0)
                return Continue();
        }
        if (FParser.is_done())
            return Dispatch();
        Read();
    }

    // The client waits for a word before it sends its body.
    void Continue() {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        Arm(FPhaseEnd);
        asio::async_write(FStream, asio::buffer(kContinue.data(), kContinue.size()),
                          AfterWrite(&Session::Read));
    }

    // A write's completion: on to `next`, or the end where the write failed.
    auto AfterWrite(void (Session::*next)()) {
        return [self = this->shared_from_this(), next](const ErrorCode& error, std::size_t) {
            if (self->FClosed)
                return;
            self->Disarm();
            if (error)
                return self->Close();
            ((*self).*next)();
        };
    }

    void Dispatch() {
        Reading(false);
        auto& request = FParser.get();
        switch (request.method()) {
        case http::verb::get:
        case http::verb::head:
            return Write(FState.Page(request), request.method() == http::verb::head);
        case http::verb::post:
            return Take();
        default: {
            Response answer = TextAnswer(http::status::method_not_allowed,
                                         "The sink takes POST, and GET for its page.\n");
            answer.set(http::field::allow, "GET, HEAD, POST");
            return Write(std::move(answer));
        }
        }
    }

    // The post goes to the records thread; the answer comes back to the loop.
    void Take() {
        auto& request = FParser.get();
        const std::string_view target = View(request.target());
        const std::size_t question = target.find('?');
        FJob = std::make_shared<PostJob>();
        Post& post = FJob->arrival.post;
        FJob->arrival.time = std::chrono::system_clock::now();
        post.method = "POST";
        post.path = DecodedPath(target.substr(0, question));
        if (question != std::string_view::npos)
            post.query = target.substr(question + 1);
        // The body goes with the post; what the connection holds still counts it until the
        // answer is written.
        post.body = std::move(request.body());
        if (const auto type = request.find(http::field::content_type); type != request.end())
            post.contentType = View(type->value());
        FJob->head = "POST " + std::string(target) + " HTTP/" +
                     std::to_string(request.version() / 10) + "." +
                     std::to_string(request.version() % 10) + "\n";
        for (const auto& field : request)
            FJob->head += std::string(View(field.name_string())) + ": " +
                          std::string(View(field.value())) + "\n";
        FPhase = Phase::Service;
        Arm(Clock::now() + FState.bounds.stalled);
        SinkServer::State& state = FState;
        asio::post(state.records, [&state, self = this->shared_from_this(), job = FJob]() mutable {
            int waiting = 0;
            const bool taken = job->claim.compare_exchange_strong(waiting, 1);
            Answer answer;
            if (taken) {
                Arrival& arrival = job->arrival;
                try {
                    std::tie(arrival.answer, arrival.run) = state.service.Take(arrival.post);
                    if (arrival.run.verdict != Verdict::None)
                        arrival.conversion = wkcards::ConvertMessageCard(arrival.post.body);
                    state.store.Keep(arrival, job->head);
                    answer = arrival.answer;
                    state.output->Push(std::move(arrival));
                } catch (const std::exception&) {
                    // Out of memory, most likely: this post fails, the sink goes on.
                    answer.status = 500;
                    answer.reason = "Internal Server Error";
                }
            }
            // The connection goes back to the loop, whose alone it is, either way.
            asio::post(state.loop, [self = std::move(self), taken, answer = std::move(answer)] {
                if (taken)
                    self->Answered(answer);
            });
        });
    }

    void Answered(const Answer& given) {
        if (FClosed)
            return;
        Disarm();
        Response answer(static_cast<http::status>(given.status), 11);
        answer.reason(given.reason);
        if (given.retryAfter)
            answer.set(http::field::retry_after, std::to_string(*given.retryAfter));
        if (!given.contentType.empty()) {
            answer.set(http::field::content_type, given.contentType);
            answer.body() = given.body;
        }
        FAnswer = std::move(answer);
        FAnswer->keep_alive(false);
        FAnswer->prepare_payload();
        if (FState.delay.count() > 0) {
            FPhase = Phase::Delay;
            Arm(Clock::now() + FState.delay);
            return;
        }
        FPhase = Phase::Answer;
        Send();
    }

    // The answer, then the end: each connection carries one request.
    void Write(Response answer, bool headOnly = false) {
        Reading(false);
        FAnswer = std::move(answer);
        FAnswer->keep_alive(false);
        FAnswer->prepare_payload();
        if (headOnly)
            FAnswer->body().clear(); // its Content-Length stays the GET's
        FPhase = Phase::Answer;
        Send();
    }

    void Send() {
        Arm(Clock::now() + FState.bounds.stalled);
        http::async_write(FStream, *FAnswer, AfterWrite(&Session::Linger));
    }

    void Linger() {
        FAnswer.reset();
        FJob.reset();
        FBuffer = beast::flat_buffer();
        Hold(0);
        Reading(true, true); // the first to go when room is needed
        FPhase = Phase::Linger;
        Arm(Clock::now() + kLinger);
        if constexpr (kTls) {
            FStream.async_shutdown(
                [self = this->shared_from_this()](const ErrorCode&) { self->Close(); });
        } else {
            ErrorCode ignored;
            FStream.shutdown(tcp::socket::shutdown_send, ignored);
            Discard();
        }
    }

    void Discard() {
        FStream.async_read_some(
            asio::buffer(FDiscard),
            [self = this->shared_from_this()](const ErrorCode& error, std::size_t size) {
                if (self->FClosed)
                    return;
                self->FDiscarded += size;
                if (error || self->FDiscarded > kLingerBytes)
                    return self->Close();
                self->Discard();
            });
    }

    void Close() {
        if (FClosed)
            return;
        FClosed = true;
        Disarm();
        ErrorCode ignored;
        FStream.lowest_layer().close(ignored);
        Release();
    }

    Stream FStream;
    beast::flat_buffer FBuffer;
    http::request_parser<http::string_body> FParser;
    asio::steady_timer FTimer;
    const Clock::time_point FStart;
    Phase FPhase = Phase::Head;
    Clock::time_point FPhaseEnd;
    std::uint64_t FArmed = 0; // the timer's current arming; a completion of an older one is stale
    bool FTimedOut = false;
    bool FClosed = false;
    std::shared_ptr<PostJob> FJob;
    std::optional<Response> FAnswer;
    std::array<char, 4096> FDiscard{};
    std::size_t FDiscarded = 0;
};

} // namespace

void SinkServer::State::Accept() {
    acceptor.async_accept([this](const ErrorCode& error, tcp::socket socket) {
        if (!acceptor.is_open())
            return;
        if (error) {
            // No descriptor left: the longest reader makes room, and accepting waits a moment
            // rather than spin on a queue it cannot take from.
            if (!readers.empty())
                readers.front()->Cut();
            acceptPause.expires_after(kAcceptPause);
            acceptPause.async_wait([this](const ErrorCode& paused) {
                if (!paused)
                    Accept();
            });
            return;
        }
        if (open.size() >= cap) {
            if (readers.empty()) {
                // Every connection is being answered: the new one is refused at once.
                ErrorCode ignored;
                socket.close(ignored);
                return Accept();
            }
            readers.front()->Cut();
        }
        ErrorCode ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls)
            std::make_shared<Session<TlsStream>>(*this, std::move(socket), *tls)->Start();
        else
            std::make_shared<Session<tcp::socket>>(*this, std::move(socket))->Start();
        Accept();
    });
}

void SinkServer::State::Stop() {
    ErrorCode ignored;
    acceptor.close(ignored);
    acceptPause.cancel();
    for (Connection* connection : std::vector<Connection*>(open.begin(), open.end()))
        connection->Cut();
    loop.stop();
}

Response SinkServer::State::Page(const http::request<http::string_body>& request) const {
    // A page that a name other than the sink's own reaches is another site's (DNS rebinding).
    const auto host = request.find(http::field::host);
    if (host == request.end() ||
        std::find(hosts.begin(), hosts.end(), View(host->value())) == hosts.end())
        return TextAnswer(http::status::forbidden, "This page answers only to its own address.\n");
    const std::string_view target = View(request.target());
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string_view query =
        path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};
    Response answer(http::status::ok, 11);
    answer.set("Content-Security-Policy", kContentSecurityPolicy);
    answer.set("X-Content-Type-Options", "nosniff");
    answer.set(http::field::cache_control, "no-store");
    if (path == "/arrivals") {
        std::size_t after = 0;
        const std::string_view given = Parameter(query, "after").value_or("");
        std::from_chars(given.data(), given.data() + given.size(), after);
        answer.set(http::field::content_type, "application/json; charset=utf-8");
        answer.body() = store.Page(after, output->Unprinted());
        return answer;
    }
    const std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
    if (const std::string_view file = wkpage::File(name); !file.empty() && path != "/index.html") {
        answer.set(http::field::content_type, std::string(ContentType(name)));
        answer.body() = file;
        return answer;
    }
    answer.result(http::status::not_found);
    answer.set(http::field::content_type, "text/plain; charset=utf-8");
    answer.body() = "No such page.\n";
    return answer;
}

SinkServer::SinkServer(Service& service, Output output, std::chrono::milliseconds delay,
                       const std::optional<Tls>& tls, Bounds bounds)
    : F(std::make_shared<State>(service, delay, bounds)) {
    if (tls) {
        asio::ssl::context context(asio::ssl::context::tls_server);
        context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
        ErrorCode error;
        context.use_certificate_chain_file(tls->certificateFile, error);
        if (!error)
            context.use_private_key_file(tls->keyFile, asio::ssl::context::pem, error);
        if (error || SSL_CTX_check_private_key(context.native_handle()) != 1)
            throw std::runtime_error("the certificate or the key cannot be read, or they do not "
                                     "belong together");
        F->tls.emplace(std::move(context));
    }
    // The printing thread may outlive the server in a write nobody reads: it reaches the server
    // only while there is one.
    const std::weak_ptr<State> state = F;
    F->output = std::make_unique<OutputQueue>(
        OutputQueue::Printing{std::move(output.arrival), std::move(output.skipped),
                              [state] {
                                  if (const auto live = state.lock()) {
                                      live->outputLost = true;
                                      asio::post(live->loop, [live] { live->Stop(); });
                                  }
                              }},
        bounds.queuedArrivals, bounds.queuedBytes);
}

SinkServer::~SinkServer() {
    F->records.stop();
    if (F->recordsThread.joinable())
        F->recordsThread.join();
}

int SinkServer::Bind(const std::string& address, int port) {
#ifndef _WIN32
    // Each connection is a descriptor: the cap on them stays below what the process may open.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        constexpr rlim_t kSpare = 64; // the process's own files, the listener, the pipes
        if (files.rlim_cur != RLIM_INFINITY)
            F->cap = std::min<std::size_t>(
                F->cap, files.rlim_cur > kSpare * 2 ? files.rlim_cur - kSpare : kSpare);
    }
#endif
    ErrorCode error;
    tcp::resolver resolver(F->loop);
    const auto found =
        resolver.resolve(address, std::to_string(port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || found.empty())
        throw std::runtime_error("cannot listen on " + address + ": " + error.message());
    const tcp::endpoint endpoint = found.begin()->endpoint();
    F->acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
    // On Windows this would let another program take the port too.
    if (!error)
        F->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error)
        F->acceptor.bind(endpoint, error);
    if (!error)
        F->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) +
                                 ": " + error.message());
    const int bound = F->acceptor.local_endpoint().port();
    const std::string suffix = ":" + std::to_string(bound);
    F->hosts = {(address.find(':') != std::string::npos ? "[" + address + "]" : address) + suffix,
                "localhost" + suffix};
    return bound;
}

void SinkServer::Serve() {
    F->recordsWork.emplace(F->records.get_executor());
    F->recordsThread = std::thread([state = F.get()] { state->records.run(); });
    F->Accept();
    F->loop.run();
}

void SinkServer::Stop() {
    asio::post(F->loop, [state = F.get()] { state->Stop(); });
}

bool SinkServer::Flush(std::chrono::milliseconds bound) {
    return F->output->Flush(bound);
}

bool SinkServer::OutputLost() const {
    return F->outputLost;
}

} // namespace wksink
