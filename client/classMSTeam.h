#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace wknet {
struct ConnectReport;
struct HttpExchange;
struct Url;
struct UrlTarget;
class HttpClient;
class TlsSettings;
} // namespace wknet

// Posts JSON documents to one incoming-webhook URL and hands back one text: the service's
// answer when the post succeeds, the failure's message when it does not. Never throws for a
// failed post; logs, shows and stores nothing.
//
// Its interface speaks UTF-16, as the window does; each send converts once at this edge, and
// everything below it is UTF-8. A caller that is UTF-8 itself and has read the URL once for its
// run (webhook-send) uses the overloads that take the read URL, and nothing is converted.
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
    // The same to a URL read by the caller, the card and the result in UTF-8; WebhookUrl is not
    // used.
    std::string SendCard(const wknet::Url& pUrl, std::string_view pCard,
                         wknet::HttpExchange& pRecord);

    // Every send is bounded: its connection with the TLS handshake at 30 s, the whole exchange
    // at 150 s (a workflow that answers through its own Response action may take up to 120 s).
    // This sets the whole exchange's bound; the connection's becomes the smaller of the two.
    void SetTimeout(std::chrono::milliseconds pWhole);

    // Sends through this HTTP proxy from now on (CONNECT; TLS still checked end to end); empty
    // for none. Environment variables are never read.
    void SetProxy(std::string pProxyUrl);

    // Connects to the URL's host with the TLS handshake and its checks, as a send would, then
    // closes without posting anything. Empty when it got through, else the failure's text.
    std::string Reach(const wknet::Url& pUrl, wknet::ConnectReport& pReport);

    // The document SendMessage posts.
    static std::u16string MessageDocument(const std::u16string& pMsg);
    static std::string MessageDocument(std::string_view pMsg);

private:
    // Runs a step of the layer; empty when it succeeded, else the failure's text.
    template <typename Action> std::string Guarded(Action action);
    std::string Send(const wknet::UrlTarget& pTarget, std::string_view pDocument,
                     wknet::HttpExchange* pRecord);
    // The one conversion of a UTF-16 send: the URL and the document in, the result out.
    std::u16string SendUtf16(const std::u16string& pDocument, wknet::HttpExchange* pRecord);

    std::u16string FWebhookUrl;
    std::unique_ptr<wknet::HttpClient> FHTTP;
    std::unique_ptr<wknet::TlsSettings> FSSL;

    // Lets tests reach the TLS transport to trust their own CA.
    friend struct TwkMSTeamTestPeer;
};
