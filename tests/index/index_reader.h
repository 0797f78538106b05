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

}  // namespace tagmend::testing
