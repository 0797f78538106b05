// Reads a RULELIST.FE image back, as FastEcho would, so tests can check what
// the writer produced without counting bytes by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tagmend::testing {

struct DecodedIndex {
  bool valid = false;  // the header is there and the length fits the count
  int byte0 = -1;
  int byte1 = -1;
  uint16_t count = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  bool reservedZero = false;
  std::vector<std::pair<std::string, std::string>> entries;  // (area tag, file name)
};

// Each field is taken up to its first NUL.
DecodedIndex DecodeRulesIndex(const std::string& bytes);

// An index as FastEcho keeps it, put together byte by byte without the
// program's writer: 0, 1, the count, the stamp words (time, then date), 56
// zeros, then per record the tag and the name, each NUL-filled to its field.
std::string MakeIndexImage(const std::vector<std::pair<std::string, std::string>>& records,
                           uint16_t time = 0, uint16_t date = 0);

}  // namespace tagmend::testing
