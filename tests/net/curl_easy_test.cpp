#include "curl_easy.h"
#include "http_errors.h"
#include "loopback_server.h"

#include <gtest/gtest.h>

using wknet::CurlEasy;
using wknet::HttpError;

namespace {

std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HttpError& e) {
        return e.what();
    }
    return "<no failure>";
}

} // namespace

// A failing call after a failed transfer says what went wrong with that call, not what the
// transfer's error buffer still held.
TEST(CurlEasy, EachFailureCarriesItsOwnText) {
    std::string closedUrl;
    {
        const wktest::LoopbackServer gone;
        closedUrl = gone.Url();
    }
    CurlEasy easy;
    easy.Set(CURLOPT_URL, closedUrl.c_str());
    easy.Set(CURLOPT_PROXY, "");
    const std::string transfer = FailureOf([&] { easy.Perform(); });
    EXPECT_NE(transfer.find("onnect"), std::string::npos) << transfer;
    EXPECT_NE(transfer.find("127.0.0.1"), std::string::npos) << transfer;

    EXPECT_EQ(FailureOf([&] { easy.Set(CURLOPT_SSLVERSION, 1000L); }),
              "A libcurl function was given a bad argument");
    EXPECT_EQ(FailureOf([&] { (void)easy.Info<long>(static_cast<CURLINFO>(CURLINFO_LONG + 999)); }),
              "An unknown option was passed in to libcurl");
}
