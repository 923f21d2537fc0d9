#pragma once

#include <cstddef>
#include <string_view>

namespace wkpage {

// The page that draws cards as the channel does, and the renderer it draws with, built into the
// program by cmake/EmbedFiles.cmake.
struct EmbeddedFile {
    std::string_view name; // as the page asks for it: "app.js", "vendor/adaptivecards.min.js"
    std::string_view bytes;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

// The file of that name; empty when there is none.
std::string_view File(std::string_view name);

} // namespace wkpage
