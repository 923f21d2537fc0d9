/*
 * Builds the HTTP exceptions so that what() and Message() carry the same text: valid UTF-8, with a
 * fixed phrase in place of an empty message.
 */
#include "http_errors.h"

#include "text_codec.h"

namespace wknet {
namespace {

std::string Shown(std::string_view message) {
    return message.empty() ? std::string("Unknown failure") : TextCodec::ValidUtf8(message);
}

} // namespace

HttpError::HttpError(std::string_view message, FailureKind kind)
    : std::runtime_error(Shown(message))
    , FMessage(Shown(message))
    , FKind(kind) {}

HttpStatusError::HttpStatusError(std::string_view statusLine, long errorCode)
    : HttpError(statusLine)
    , FErrorCode(errorCode) {}

} // namespace wknet
