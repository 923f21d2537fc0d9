#include "classMSTeam.h"

#include "http_client.h"
#include "http_errors.h"
#include "text_codec.h"
#include "tls_settings.h"
#include "url_target.h"

#include <nlohmann/json.hpp>

// libcurl's headers bring in windows.h, whose ANSI/wide macro would rename the method below.
#undef SendMessage

using wknet::TextCodec;

namespace {

// Where a URL that the caller read posts to; the reading's own failure when nothing can.
const wknet::UrlTarget& TargetOf(const wknet::Url& url) {
    if (!url.Target)
        throw wknet::HttpError(url.Failure);
    return *url.Target;
}

} // namespace

TwkMSTeam::TwkMSTeam()
    : FHTTP(std::make_unique<wknet::HttpClient>())
    , FSSL(std::make_unique<wknet::TlsSettings>()) {
    FSSL->SSLOptions().Mode = wknet::TlsMode::Client;
    FHTTP->SetTlsSettings(FSSL.get());
}

// The HTTP client goes first: it refers to the transport, which must outlive it.
TwkMSTeam::~TwkMSTeam() {
    FHTTP.reset();
    FSSL.reset();
}

// The text as the contents of a JSON string, by the JSON library: quotation mark, reverse solidus
// and the controls below U+0020 escaped, every other character as it is (a lone surrogate, which
// UTF-8 cannot carry, as U+FFFD on the way in; bytes that are not UTF-8, as U+FFFD).
std::string TwkMSTeam::MessageDocument(std::string_view pMsg) {
    const std::string text = nlohmann::json(std::string(pMsg))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\"text\": " + text + "}";
}

std::u16string TwkMSTeam::MessageDocument(const std::u16string& pMsg) {
    return TextCodec::Utf8ToUtf16(MessageDocument(TextCodec::Utf16ToUtf8(pMsg)));
}

void TwkMSTeam::SetTimeout(std::chrono::milliseconds pWhole) {
    FHTTP->SetTimeouts(wknet::HttpClient::kDefaultConnectTimeout, pWhole);
}

void TwkMSTeam::SetProxy(std::string pProxyUrl) {
    FHTTP->SetProxy(std::move(pProxyUrl));
}

std::string TwkMSTeam::Reach(const wknet::Url& pUrl, wknet::ConnectReport& pReport) {
    return Guarded([&] { FHTTP->Connect(TargetOf(pUrl), pReport); });
}

std::u16string TwkMSTeam::SendMessage(const std::u16string& pMsg) {
    return SendUtf16(MessageDocument(pMsg), nullptr);
}

std::u16string TwkMSTeam::SendCard(const std::u16string& pCard) {
    return SendUtf16(pCard, nullptr);
}

std::u16string TwkMSTeam::SendCard(const std::u16string& pCard, wknet::HttpExchange& pRecord) {
    return SendUtf16(pCard, &pRecord);
}

std::string TwkMSTeam::SendCard(const wknet::Url& pUrl, std::string_view pCard,
                                wknet::HttpExchange& pRecord) {
    std::string result;
    const std::string failure = Guarded([&] { result = Send(TargetOf(pUrl), pCard, &pRecord); });
    return failure.empty() ? result : failure;
}

template <typename Action> std::string TwkMSTeam::Guarded(Action action) {
    try {
        action();
        return {};
    } catch (const wknet::HttpError& e) {
        return e.Message();
    } catch (const std::exception& e) {
        // Through the layer's failure type, which never leaves the text empty.
        return wknet::HttpError(e.what()).Message();
    }
}

std::u16string TwkMSTeam::SendUtf16(const std::u16string& pDocument, wknet::HttpExchange* pRecord) {
    const std::string body = TextCodec::Utf16ToUtf8(pDocument);
    std::string result;
    const std::string failure = Guarded([&] {
        const wknet::UrlTarget target =
            wknet::UrlTarget::Parse(TextCodec::Utf16ToUtf8(FWebhookUrl));
        result = Send(target, body, pRecord);
    });
    return TextCodec::Utf8ToUtf16(failure.empty() ? result : failure);
}

std::string TwkMSTeam::Send(const wknet::UrlTarget& pTarget, std::string_view pDocument,
                            wknet::HttpExchange* pRecord) {
    std::string result;
    std::string failure = Guarded([&] {
        // Set on every send, so that one instance can send any number of times.
        wknet::HttpRequestFields& request = FHTTP->Request();
        request.UserAgent = "PostmanRuntime/7.1.1";
        request.ContentType = "application/json";
        request.CharSet = "utf-8";
        result = FHTTP->Post(pTarget, pDocument, pRecord);
    });
    return failure.empty() ? result : failure;
}
