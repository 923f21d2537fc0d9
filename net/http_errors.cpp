#include "http_errors.h"

#include "text_codec.h"

namespace wknet {
namespace {

std::u16string NonEmpty(std::u16string message) {
    return message.empty() ? std::u16string(u"Unknown failure") : message;
}

} // namespace

HttpError::HttpError(std::u16string message, FailureKind kind)
    : std::runtime_error(TextCodec::Utf16ToUtf8(NonEmpty(message)))
    , FMessage(NonEmpty(std::move(message)))
    , FKind(kind) {}

HttpStatusError::HttpStatusError(std::u16string statusLine, long errorCode)
    : HttpError(std::move(statusLine))
    , FErrorCode(errorCode) {}

} // namespace wknet
