#pragma once

#include <string>
#include <string_view>

namespace wknet {

// Turns the body of a successful answer into UTF-8 text by its Content-Type value:
// - the charset parameter when iconv knows it, else ISO-8859-1 (also when none is named);
// - application XML types and non-text "+xml" types: byte-order mark, else the XML
//   declaration's encoding, else UTF-8;
// - text XML types without a charset: US-ASCII;
// - JSON types (application/json and every "+json" subtype) without a charset: UTF-8.
class ResponseText {
public:
    static std::string Decode(std::string_view body, std::string_view contentType);
};

} // namespace wknet
