// Captured screen and log text as lines.
#pragma once

#include <string>
#include <vector>

namespace tagmend::testing {

// `text` cut at every `end`; a last piece without one counts as a line too.
inline std::vector<std::string> SplitAt(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(end, from);
    if (at == std::string::npos) {
      if (from < text.size()) lines.push_back(text.substr(from));
      return lines;
    }
    lines.push_back(text.substr(from, at - from));
    from = at + end.size();
  }
}

}  // namespace tagmend::testing
