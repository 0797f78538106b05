#include "rulesfile/area_list.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "base/text.h"
#include "platform/text_file.h"

namespace tagmend {
namespace {

constexpr int kKeyLength = 12;
constexpr int kEntryColumn = 14;
constexpr int kEntryLength = 120;
constexpr int kDescriptionLength = 80;

// Flags the list keeps in front of an area tag (or anywhere in the entry).
constexpr const char* kEntryMarkers[] = {"[U] ", "[C] ", "[R] "};

// A first look at a line's key before the set of wanted keys is asked: one
// bit for each wanted key's hash, so that most lines of a large list cost a
// few instructions.
class KeyFilter {
 public:
  void Add(const char* key) {
    const uint32_t slot = Slot(key);
    bits_[slot >> 6] |= uint64_t{1} << (slot & 63);
  }
  bool MayHold(const char* key) const {
    const uint32_t slot = Slot(key);
    return (bits_[slot >> 6] >> (slot & 63) & 1) != 0;
  }

 private:
  static uint32_t Slot(const char* key) {
    uint64_t front;
    uint32_t back;
    std::memcpy(&front, key, sizeof front);
    std::memcpy(&back, key + sizeof front, sizeof back);
    uint64_t h = front * 0x9E3779B97F4A7C15u ^ back * 0xC2B2AE3D27D4EB4Fu;
    h ^= h >> 29;
    return static_cast<uint32_t>(h >> 48);  // 16 bits
  }

  std::array<uint64_t, 1024> bits_{};
};
static_assert(kKeyLength == 12, "KeyFilter reads keys of 8 + 4 bytes");

}  // namespace

std::string AreaListKey(const std::string& storedName) {
  std::string key = LeftText(BareName(storedName), kKeyLength);
  key.append(static_cast<size_t>(kKeyLength) - key.size(), ' ');
  return key;
}

bool ParseAreaListLine(const std::string& line, AreaListLine* parsed) {
  parsed->key = LeftText(line, kKeyLength);
  std::string entry = MidText(line, kEntryColumn, kEntryLength);
  for (const char* marker : kEntryMarkers) entry = RemoveAll(entry, marker);
  parsed->entry = entry;
  const int dash = FindText(entry, "-");
  // Without a dash, or with the dash first, the tag would have a negative length.
  if (dash <= 1) return false;
  parsed->areaTag = LeftText(entry, dash - 2);
  parsed->description = MidText(entry, dash + 2, kDescriptionLength);
  return true;
}

std::vector<std::string> AutoCreatedHeader(const AreaListLine& line) {
  return {
      "Area        : " + line.areaTag,
      "Description : " + line.description,
      "Rulesfile   : " + line.key,
      std::string("Comment     : Auto-Created by TAGMEND v") + kProgramVersion,
      std::string(78, '-'),
  };
}

AreaList AreaList::Read(Platform& platform, const std::string& path, const RulesFileTable& table) {
  AreaList list;
  std::unordered_set<std::string> wanted;
  KeyFilter filter;
  for (const RulesFileEntry& entry : table.entries) {
    filter.Add(wanted.insert(AreaListKey(entry.name)).first->data());
  }

  TextLineReader reader(platform);
  if (reader.Open(path).ok()) {
    std::string_view line;
    std::string key;
    while (reader.NextLineView(&line)) {
      if (line.size() < static_cast<size_t>(kKeyLength) || !filter.MayHold(line.data())) continue;
      key.assign(line.data(), static_cast<size_t>(kKeyLength));
      // The first line for a name decides; later ones are never seen.
      if (wanted.count(key) != 0) list.lines_.emplace(key, std::string(line));
    }
  }
  if (!reader.error().ok()) {
    list.failure_ = reader.error();
    list.lines_.clear();
  }
  return list;
}

const std::string* AreaList::LineOf(const std::string& key) const {
  const auto listed = lines_.find(key);
  return listed == lines_.end() ? nullptr : &listed->second;
}

AreaListAnswer AreaList::HeaderFor(const std::string& storedName) const {
  AreaListAnswer answer;
  if (!failure_.ok()) {
    answer.kind = AreaListAnswer::Kind::Unreadable;
    answer.code = failure_.code;
    return answer;
  }
  AreaListLine found;
  const std::string* listed = LineOf(AreaListKey(storedName));
  if (listed == nullptr || !ParseAreaListLine(*listed, &found)) return answer;
  answer.kind = AreaListAnswer::Kind::Header;
  answer.header = AutoCreatedHeader(found);
  return answer;
}

}  // namespace tagmend
