#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace wknet {
struct ConnectReport;
struct HttpExchange;
class HttpClient;
class TlsSettings;
} // namespace wknet

// Posts JSON documents to one incoming-webhook URL and hands back one text: the service's
// answer when the post succeeds, the failure's message when it does not. Never throws for a
// failed post; logs, shows and stores nothing.
class TwkMSTeam {
public:
    TwkMSTeam();
    virtual ~TwkMSTeam();

    const std::u16string& WebhookUrl() const noexcept { return FWebhookUrl; }
    void SetWebhookUrl(const std::u16string& pValue) { FWebhookUrl = pValue; }

    // Posts {"text": "<pMsg>"}.
    std::u16string SendMessage(const std::u16string& pMsg);
    // Posts pCard as it is: not parsed, validated or reformatted.
    std::u16string SendCard(const std::u16string& pCard);
    // The same, for a caller that shows more of the exchange than the result: pRecord gets the
    // request head as sent and the answer, as far as the exchange got.
    std::u16string SendCard(const std::u16string& pCard, wknet::HttpExchange& pRecord);

    // Every send is bounded: its connection with the TLS handshake at 30 s, the whole exchange
    // at 150 s (a workflow that answers through its own Response action may take up to 120 s).
    // This sets the whole exchange's bound; the connection's becomes the smaller of the two.
    void SetTimeout(std::chrono::milliseconds pWhole);

    // Sends through this HTTP proxy from now on (CONNECT; TLS still checked end to end); empty
    // for none. Environment variables are never read.
    void SetProxy(const std::u16string& pProxyUrl);

    // Connects to the webhook's host with the TLS handshake and its checks, as a send would,
    // then closes without posting anything. Empty when it got through, else the failure's text.
    std::u16string Reach(wknet::ConnectReport& pReport);

    // The document SendMessage posts.
    static std::u16string MessageDocument(const std::u16string& pMsg);

private:
    // Runs a step of the layer; empty when it succeeded, else the failure's text.
    template <typename Action> std::u16string Guarded(Action action);
    std::u16string Send(const std::u16string& pDocument, wknet::HttpExchange* pRecord);

    std::u16string FWebhookUrl;
    std::unique_ptr<wknet::HttpClient> FHTTP;
    std::unique_ptr<wknet::TlsSettings> FSSL;

    // Lets tests reach the TLS transport to trust their own CA.
    friend struct TwkMSTeamTestPeer;
};
