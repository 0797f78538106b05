/*
 * Reads a rules file line by line until one yields an area tag, and hands back either that tag or
 * the read failure.
 */
#include "index/index_mode_tag.h"

#include <new>
#include <string_view>

#include "base/cp437.h"
#include "base/text.h"
#include "platform/text_file.h"

namespace tagmend {

std::optional<std::string> IndexModeAreaTag(const std::string& line) {
  const std::string upper = UpperText(line);
  if (FindText(upper, "AREA") == 0) return std::nullopt;
  // "Area: my area" gives "MY"; a bare "AREA:" gives an empty tag, which still ends the search.
  return RemoveAll(RemoveAll(RemoveAll(upper, " "), ":"), "AREA");
}

IndexModeTag ReadIndexModeAreaTag(Platform& platform, const std::string& path) {
  IndexModeTag found;
  TextLineReader reader(platform);
  if (reader.Open(path, ReadFor::Tag).ok()) {
    try {
      std::string_view line;
      while (!found.tag && reader.NextLineView(&line))
        found.tag = IndexModeAreaTag(std::string(line));
    } catch (const std::bad_alloc&) {
      return IndexModeTag{std::nullopt, IoResult::OutOfMemory()};
    }
  }
  found.failure = reader.error();
  // A failure outranks a tag already found, so callers never get both.
  if (!found.failure.ok()) found.tag.reset();
  return found;
}

}  // namespace tagmend
