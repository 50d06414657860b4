#include "market/html_links.h"

#include <climits>
#include <memory>
#include <mutex>

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include "common/errors.h"
#include "common/text.h"

namespace coinwick::market {

namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
};
struct ObjectFree {
  void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};

void collect_texts(const xmlNode* node, std::vector<std::string>& out) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content != nullptr) out.emplace_back(reinterpret_cast<const char*>(child->content));
    } else if (child->type == XML_ELEMENT_NODE) {
      collect_texts(child, out);
    }
  }
}

}  // namespace

std::string HtmlLink::joined_text() const {
  std::string all;
  for (const auto& piece : texts) all += piece;
  return text::strip(all);
}

std::string HtmlLink::trimmed_pieces_text() const {
  std::string all;
  for (const auto& piece : texts) all += text::strip(piece);
  return all;
}

std::vector<HtmlLink> select_links(std::string_view html, const std::string& xpath) {
  std::vector<HtmlLink> links;
  if (html.empty()) return links;
  if (html.size() > static_cast<std::size_t>(INT_MAX)) throw ParseError("page too large to parse");
  // The parser's global set-up is not safe to race with the market-history
  // thread's first parse.
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  // A page of nothing but white space or a comment has no tree: no links.
  if (!doc) return links;
  std::unique_ptr<xmlXPathContext, ContextFree> ctx(xmlXPathNewContext(doc.get()));
  if (!ctx) throw ParseError("could not make an XPath context");
  std::unique_ptr<xmlXPathObject, ObjectFree> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()));
  if (!result) throw ParseError("bad XPath expression: " + xpath);
  if (result->type != XPATH_NODESET || result->nodesetval == nullptr) return links;
  for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
    const xmlNode* node = result->nodesetval->nodeTab[i];
    if (node == nullptr || node->type != XML_ELEMENT_NODE) continue;
    HtmlLink link;
    if (xmlChar* href = xmlGetProp(node, reinterpret_cast<const xmlChar*>("href"))) {
      link.href = reinterpret_cast<const char*>(href);
      xmlFree(href);
    }
    collect_texts(node, link.texts);
    links.push_back(std::move(link));
  }
  return links;
}

}  // namespace coinwick::market
