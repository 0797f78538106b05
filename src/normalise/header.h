// The header normalisation of one rules file: alignment, then canonical labels.
#pragma once

#include <string>
#include <vector>

namespace tagmend {

struct TagLabelPair {
  const char* variant;
  const char* canonical;
};

// What NormaliseHeader did to a file's lines.
struct NormalisedHeader {
  bool changed = false;
  // One entry for each unknown-line report of the alignment, in order: the
  // line as it stood when it was reported.
  std::vector<std::string> unknownLines;
  bool tagReplaced = false;  // a variant label became its canonical one
};

// Aligns the header region of `lines` (the first 20 lines, or all of a
// shorter file) line by line, then replaces the variant labels in it.
NormalisedHeader NormaliseHeader(std::vector<std::string>& lines);

// Replaces every `variantLabel` in `line` by `canonicalLabel`; true when
// there was one.
bool ReplaceTagLabel(std::string& line, const std::string& variantLabel,
                     const std::string& canonicalLabel);

}  // namespace tagmend
