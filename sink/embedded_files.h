#pragma once

#include <cstddef>
#include <string_view>

namespace wksink {

// A file built into the program: the page and the renderer it draws with.
struct EmbeddedFile {
    std::string_view name; // as the page asks for it: "app.js", "vendor/adaptivecards.min.js"
    std::string_view bytes;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

} // namespace wksink
