#include "preview.h"

#include "ascii.h"
#include "compose.h"
#include "embedded_files.h"

#include <nlohmann/json.hpp>

namespace wkcards {
namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() &&
           wknet::AsciiEqualsIgnoringCase(text.substr(0, start.size()), start);
}

// Text inside a <script> or <style> element ends at the first "</script" or "</style", and
// "<!--" changes how what follows is read. With a backslash after the "<" they mean the same to
// JavaScript and CSS (in strings, templates and regular expressions, the only places they stand)
// and nothing to HTML.
std::string InElement(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        out += text[i];
        if (StartsWithIgnoringCase(rest, "</script") || StartsWithIgnoringCase(rest, "</style") ||
            rest.starts_with("<!--"))
            out += '\\';
    }
    return out;
}

// The sink's icon, inline: a data: URL is all that the file's policy lets an image be.
std::string IconUrl() {
    std::string url = "data:image/svg+xml,";
    for (const char c : wkpage::File("favicon.svg")) {
        if (c == '\n')
            continue;
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '<' || c == '>' || c == '#' || c == '%' || byte >= 0x80)
            url += {'%', kHex[byte >> 4], kHex[byte & 15]};
        else
            url += c;
    }
    return url;
}

} // namespace

nlohmann::json PageRecord(const PageArrival& arrival) {
    nlohmann::json record = {
        {"time", arrival.time},
        {"method", arrival.method},
        {"target", arrival.target},
        {"head", arrival.head},
        {"body", arrival.body},
        {"bytes", arrival.bytes},
        {"answer", arrival.answer},
        {"answerBody", arrival.answerBody},
        {"verdict", VerdictName(arrival.run.verdict)},
        {"reason", arrival.run.reason},
        {"flowError", arrival.run.flowError},
    };
    if (arrival.conversion)
        record["conversion"] = {{"document", arrival.conversion->document
                                                 ? nlohmann::json(*arrival.conversion->document)
                                                 : nlohmann::json()},
                                {"notes", arrival.conversion->notes}};
    return record;
}

std::string PreviewPage(std::string_view document, const Run& run,
                        const std::optional<PageConversion>& conversion) {
    nlohmann::json arrival =
        PageRecord({"preview", "POST", "(not sent)", "(not sent)", std::string(document),
                    document.size(), "none: a preview sends nothing", "", run, conversion});
    arrival["seq"] = 1;
    // "<" as \u003c: the document cannot end its element, whatever it holds.
    std::string json = arrival.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    for (const char c : json)
        escaped += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n"
           "<title>webhook-send preview</title>\n"
           "<link rel=\"icon\" type=\"image/svg+xml\" href=\"" +
           IconUrl() +
           "\">\n"
           // Inline scripts and styles only, images from the card only as data: URLs: the file
           // asks no server for anything.
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
           "<style>" +
           InElement(wkpage::File("vendor/adaptivecards.css")) + "</style>\n<style>" +
           InElement(wkpage::File("page.css")) + "</style>\n<script>" +
           InElement(wkpage::File("vendor/markdown-it.min.js")) + "</script>\n<script>" +
           InElement(wkpage::File("vendor/adaptivecards.min.js")) +
           "</script>\n</head>\n<body>\n<header>\n<h1>webhook-send preview</h1>\n"
           "<p id=\"status\"></p>\n<p id=\"dropped\" hidden></p>\n"
           "<p id=\"announce\" class=\"visually-hidden\" role=\"status\" "
           "aria-live=\"polite\"></p>\n</header>\n"
           "<main id=\"arrivals\"></main>\n"
           "<script type=\"application/json\" id=\"arrival\">" +
           escaped + "</script>\n<script>" + InElement(wkpage::File("app.js")) +
           "</script>\n</body>\n</html>\n";
}

} // namespace wkcards
