#pragma once

#include "checks.h"

#include <string>
#include <string_view>

namespace wksend {

// One HTML file that draws the document as the channel would, with the verdict of a workflow's
// default flow: the page of webhook-sink with the renderer inlined and the document in it, so
// that it opens anywhere without a server and loads nothing from elsewhere.
std::string PreviewPage(std::string_view document, const Run& run);

// Writes the page to the file (its UTF-8 name), replacing it. Throws UsageError when it cannot.
void WritePreview(const std::string& file, const std::string& page);

} // namespace wksend
