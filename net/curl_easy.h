#pragma once

#include "curl_library.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>

namespace wknet {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const noexcept { CurlLibrary::Get().easy_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const noexcept { CurlLibrary::Get().slist_free_all(list); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const noexcept { CurlLibrary::Get().url_cleanup(url); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Appends one line to a header list; libcurl copies the text.
void CurlSlistAppend(CurlSlistPtr& list, const std::string& line);

// One libcurl easy handle with its error buffer. Every call's result goes through Check, and
// a transfer's through Perform; both throw HttpError with the failure's text.
class CurlEasy {
public:
    CurlEasy();

    template <typename T> void Set(CURLoption option, T value) {
        Check(CurlLibrary::Get().easy_setopt(FState->handle.get(), option, value));
    }
    // For a destructor, which must not throw: puts an option back to its off value (null for a
    // pointer), which cannot fail.
    template <typename T = std::nullptr_t> void Unset(CURLoption option, T off = nullptr) noexcept {
        (void)CurlLibrary::Get().easy_setopt(FState->handle.get(), option, off);
    }
    template <typename T> T Info(CURLINFO info) const {
        T value{};
        Check(CurlLibrary::Get().easy_getinfo(FState->handle.get(), info, &value));
        return value;
    }
    // Bounds the next transfers: the connection with its TLS handshake (at most `whole`), and
    // the whole exchange.
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds whole);
    void Perform();
    void Check(CURLcode code) const;

private:
    // The failure's text: the transfer's own detail when there is one, else libcurl's text for
    // the code.
    [[noreturn]] static void Throw(CURLcode code, std::string_view detail);

    // On the heap, so that the address handed to libcurl as error buffer never moves.
    struct State {
        CurlEasyPtr handle;
        std::array<char, CURL_ERROR_SIZE> error{};
        std::chrono::milliseconds connectTimeout{0};
        std::chrono::milliseconds timeout{0};
    };
    // A timeout's text, which says which bound ran out and how long it was.
    [[noreturn]] void ThrowTimeout() const;
    std::unique_ptr<State> FState;
};

} // namespace wknet
