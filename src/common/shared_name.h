#pragma once
// A name (an item's, as records carry it) whose text is held once and shared
// by every copy: a record that keeps thousands of rows of a few hundred items
// keeps each item's text once. Reads as a `const std::string&`; compares by
// its text. `NameShare` hands out one shared text per distinct name.

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace coinwick {

class SharedName {
 public:
  SharedName() = default;
  SharedName(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedName(const char* text) : SharedName(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : empty_text(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return str().empty(); }

  friend bool operator==(const SharedName& a, const SharedName& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedName& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedName& a, const char* b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const SharedName& a, const SharedName& b) { return a.str() <=> b.str(); }

 private:
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

// One shared text per distinct name, each numbered in the order it was
// first asked for; grows by the names it was asked for.
class NameShare {
 public:
  std::uint32_t number(const std::string& name) {
    if (const auto found = numbers_.find(name); found != numbers_.end()) return found->second;
    const auto next = static_cast<std::uint32_t>(names_.size());
    numbers_.emplace(names_.emplace_back(name).str(), next);
    return next;
  }
  SharedName get(const std::string& name) { return names_[number(name)]; }
  const SharedName& at(std::uint32_t number) const { return names_[number]; }
  std::size_t size() const { return names_.size(); }

 private:
  std::vector<SharedName> names_;
  // Keyed by a view of the shared text itself: the text is not held twice
  // (it stays put while the vector grows).
  std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

}  // namespace coinwick
