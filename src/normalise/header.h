// The header normalisation of one rules file: alignment, then canonical labels.
#pragma once

#include <array>
#include <string>

#include "run/context.h"

namespace tagmend {

struct TagLabelPair {
  const char* variant;
  const char* canonical;
};

extern const std::array<TagLabelPair, 14> TagLabelPairs;

void NormaliseHeader(RunContext& ctx);
void ReplaceTagLabel(RunContext& ctx, const std::string& variantLabel,
                     const std::string& canonicalLabel);

}  // namespace tagmend
