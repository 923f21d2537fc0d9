/*
 * Runs one libcurl transfer handle and turns its failures into HttpError, each with a text and a
 * FailureKind. Options go in through Set, then Perform runs the transfer and reads its outcome.
 * SetTimeouts also keeps the bounds in the shared State, because a later timeout message has to
 * name the one that ran out.
 */
#include "curl_easy.h"

#include "http_errors.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace wknet {
void CurlSlistAppend(CurlSlistPtr& list, const std::string& line) {
    // A failed append leaves the old list intact and still owned by the caller's pointer.
    curl_slist* grown = CurlLibrary::Get().slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        throw std::bad_alloc();
    (void)list.release();
    // Appending to a non-empty list returns the same head, so the old pointer is released first:
    // reset would otherwise free the list just grown.
    list.reset(grown);
}

CurlEasy::CurlEasy()
    : FState(std::make_unique<State>()) {
    FState->handle.reset(CurlLibrary::Get().easy_init());
    if (!FState->handle)
        throw HttpError("The HTTP library could not create a transfer handle");
    Set(CURLOPT_ERRORBUFFER, FState->error.data());
}

// The error buffer speaks only of the transfer that just ran: it is cleared before and read
// only for that transfer's result.
void CurlEasy::Perform() {
    FState->error.fill('\0');
    const CURLcode code = CurlLibrary::Get().easy_perform(FState->handle.get());
    // Copied out before the buffer is cleared again, since the exception text is built from it
    // afterwards.
    const std::string detail(FState->error.data(), strnlen(FState->error.data(), CURL_ERROR_SIZE));
    FState->error.fill('\0');
    // Without a bound from SetTimeouts there is no duration to name, so such a timeout falls
    // through to libcurl's own text.
    if (code == CURLE_OPERATION_TIMEDOUT && FState->timeout.count() > 0)
        ThrowTimeout();
    if (code != CURLE_OK)
        Throw(code, detail);
}

void CurlEasy::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds whole) {
    // The connection is part of the exchange: its bound is never the longer one.
    connect = std::min(connect, whole);
    Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    Set(CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
    // Recorded only once libcurl has accepted both values.
    FState->connectTimeout = connect;
    FState->timeout = whole;
}

namespace {
// "30 s", "0.25 s".
std::string Seconds(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros: 50 ms gives "1050", then "050", then "05", so "0.05
        // s". The remainder is not zero, so the trimming loop always stops at a digit.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}
} // namespace

void CurlEasy::ThrowTimeout() const {
    // Until the connection and its TLS handshake are made, the connection's bound is the one
    // that ran out.
    curl_off_t connected = 0;
    (void)CurlLibrary::Get().easy_getinfo(FState->handle.get(), CURLINFO_PRETRANSFER_TIME_T,
                                          &connected);
    // The time stays 0 if the query fails too, which then reads as still connecting.
    const bool connecting = connected == 0;
    throw HttpError(connecting ? "Timed out after " + Seconds(FState->connectTimeout) +
                                     " while connecting: no connection and TLS handshake within "
                                     "that time"
                               : "Timed out after " + Seconds(FState->timeout) +
                                     ": the exchange did not end within that time",
                    FailureKind::TimedOut);
}

void CurlEasy::Check(CURLcode code) const {
    if (code != CURLE_OK)
        Throw(code, {});
}

namespace {
FailureKind KindOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return FailureKind::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return FailureKind::TimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return FailureKind::ConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
        return FailureKind::Verification;
    case CURLE_SSL_CACERT_BADFILE:
        return FailureKind::NoTrustStore;
    default:
        return FailureKind::Other;
    }
}
} // namespace

void CurlEasy::Throw(CURLcode code, std::string_view detail) {
    throw HttpError(detail.empty() ? std::string_view(CurlLibrary::Get().easy_strerror(code))
                                   : detail,
                    KindOf(code));
}

} // namespace wknet
