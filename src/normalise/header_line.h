// Aligning one header line of a rules file: label in columns 1-12, colon in 13.
#pragma once

#include <array>
#include <cstdint>

#include "run/context.h"

namespace tagmend {

struct TagWord {
  const char* word;
  int16_t lineLimit;  // 0: every line of the header region; else the last line
};

extern const std::array<TagWord, 37> TagWordTable;

// Tries every tag word of TagWordTable on line ctx.headerScan.lineIndex.
void NormaliseHeaderLine(RunContext& ctx);
// Aligns line ctx.headerScan.lineIndex for the tag word ctx.headerScan.tagWord.
void AlignTagLine(RunContext& ctx, int16_t lineLimit);

}  // namespace tagmend
