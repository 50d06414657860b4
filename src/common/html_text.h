#pragma once
// Text placed into an HTML page.

#include <string>
#include <string_view>

namespace coinwick {

// Replaces & < > " ' with &amp; &lt; &gt; &quot; &#x27; (the ampersand first);
// nothing else changes. Safe in element content and in quoted attributes.
std::string html_escape(std::string_view text);

}  // namespace coinwick
