#include "classMSTeam.h"

#include "http_client.h"
#include "http_errors.h"
#include "text_codec.h"
#include "tls_settings.h"

#include <nlohmann/json.hpp>

using wknet::TextCodec;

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
// UTF-8 cannot carry, as U+FFFD).
std::u16string TwkMSTeam::MessageDocument(const std::u16string& pMsg) {
    const std::string text = nlohmann::json(wknet::TextCodec::Utf16ToUtf8(pMsg))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return wknet::TextCodec::Utf8ToUtf16("{\"text\": " + text + "}");
}

void TwkMSTeam::SetTimeout(std::chrono::milliseconds pWhole) {
    FHTTP->SetTimeouts(wknet::HttpClient::kDefaultConnectTimeout, pWhole);
}

void TwkMSTeam::SetProxy(const std::u16string& pProxyUrl) {
    FHTTP->SetProxy(TextCodec::Utf16ToUtf8(pProxyUrl));
}

std::u16string TwkMSTeam::Reach(wknet::ConnectReport& pReport) {
    return Guarded([&] { FHTTP->Connect(FWebhookUrl, pReport); });
}

std::u16string TwkMSTeam::SendMessage(const std::u16string& pMsg) {
    return Send(MessageDocument(pMsg), nullptr);
}

std::u16string TwkMSTeam::SendCard(const std::u16string& pCard) {
    return Send(pCard, nullptr);
}

std::u16string TwkMSTeam::SendCard(const std::u16string& pCard, wknet::HttpExchange& pRecord) {
    return Send(pCard, &pRecord);
}

template <typename Action> std::u16string TwkMSTeam::Guarded(Action action) {
    try {
        action();
        return {};
    } catch (const wknet::HttpError& e) {
        return e.Message();
    } catch (const std::exception& e) {
        // Through the layer's failure type, which never leaves the text empty.
        return wknet::HttpError(TextCodec::Utf8ToUtf16(e.what())).Message();
    }
}

std::u16string TwkMSTeam::Send(const std::u16string& pDocument, wknet::HttpExchange* pRecord) {
    std::u16string result;
    const std::string body = TextCodec::Utf16ToUtf8(pDocument);
    std::u16string failure = Guarded([&] {
        // Set on every send, so that one instance can send any number of times.
        wknet::HttpRequestFields& request = FHTTP->Request();
        request.UserAgent = u"PostmanRuntime/7.1.1";
        request.ContentType = u"application/json";
        request.CharSet = u"utf-8";
        result = FHTTP->Post(FWebhookUrl, body, pRecord);
    });
    return failure.empty() ? result : failure;
}
