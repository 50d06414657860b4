#pragma once
// Links of a web page, picked out with libxml2's HTML parser and an XPath
// expression, for the statistics sites' result pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coinwick::market {

struct HtmlLink {
  // The href attribute; empty when the element has none.
  std::optional<std::string> href;
  // The element's text nodes (its descendants' included), in document
  // order, exactly as they stand.
  std::vector<std::string> texts;

  // The texts joined without a separator, then trimmed.
  std::string joined_text() const;
  // Every text trimmed, then joined without a separator.
  std::string trimmed_pieces_text() const;
};

// The elements that `xpath` selects in the page `html` (UTF-8), in document
// order. The parse is lenient: broken markup is repaired, nothing is fetched
// from the network. An empty page has no links. Throws ParseError when the
// expression cannot be evaluated or the page cannot be parsed at all.
std::vector<HtmlLink> select_links(std::string_view html, const std::string& xpath);

}  // namespace coinwick::market
