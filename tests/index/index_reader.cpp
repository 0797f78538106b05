/*
 * Builds and decodes index images with nothing but the field widths below, using neither the
 * program's constants nor its encoder, so a mistake in EncodeRulesIndex shows instead of
 * cancelling out. Decoding reads the header words through Word and cuts records with Field;
 * building lays out the same bytes.
 */
#include "index/index_reader.h"

namespace tagmend::testing {
namespace {

// Tag and name fill a record (51 + 13 = 64), and the header is as long, so record k starts at k *
// 64.
constexpr size_t kRecord = 64;
constexpr size_t kTagField = 51;
constexpr size_t kNameField = 13;

uint16_t Word(const std::string& bytes, size_t at) {
  // The casts keep bytes from 80h up from sign-extending into the other half.
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::string Field(const std::string& bytes, size_t at, size_t size) {
  // Without a NUL, find gives npos and the whole field is kept.
  const std::string field = bytes.substr(at, size);
  return field.substr(0, field.find('\0'));
}

}  // namespace

DecodedIndex DecodeRulesIndex(const std::string& bytes) {
  DecodedIndex index;
  if (bytes.size() < kRecord) return index;
  index.byte0 = static_cast<unsigned char>(bytes[0]);
  index.byte1 = static_cast<unsigned char>(bytes[1]);
  index.count = Word(bytes, 2);
  index.time = Word(bytes, 4);
  index.date = Word(bytes, 6);
  index.reservedZero = bytes.substr(8, kRecord - 8) == std::string(kRecord - 8, '\0');
  // The length must match exactly: a count of 2 needs 192 bytes. Otherwise the header fields stay
  // filled, but entries is empty and valid false.
  if (bytes.size() != kRecord * (index.count + 1u)) return index;
  for (size_t k = 1; k <= index.count; ++k) {
    const size_t at = k * kRecord;
    index.entries.emplace_back(Field(bytes, at, kTagField),
                               Field(bytes, at + kTagField, kNameField));
  }
  index.valid = true;
  return index;
}

std::string MakeIndexImage(const std::vector<std::pair<std::string, std::string>>& records,
                           uint16_t time, uint16_t date) {
  std::string image(kRecord, '\0');
  image[1] = '\x01';
  image[2] = static_cast<char>(records.size() & 0xFF);
  image[3] = static_cast<char>(records.size() >> 8);
  image[4] = static_cast<char>(time & 0xFF);
  image[5] = static_cast<char>(time >> 8);
  image[6] = static_cast<char>(date & 0xFF);
  image[7] = static_cast<char>(date >> 8);
  for (const auto& [tag, name] : records) {
    // Appending a whole field of NULs before cutting both fills short text and truncates long
    // text.
    image += (tag + std::string(kTagField, '\0')).substr(0, kTagField);
    image += (name + std::string(kNameField, '\0')).substr(0, kNameField);
  }
  return image;
}

}  // namespace tagmend::testing
