/*
 * Creates a uniquely named folder, gives access to files by paths relative to it, and deletes the
 * tree on destruction. The constructors set path_ only once the folder exists and throw otherwise,
 * so At and the calls built on it have a real folder to start from. Contents are read and written
 * in binary mode, which keeps CRLF line ends as given.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tagmend::testing {

#ifdef _WIN32
// The system's folder for temporary files, and a name in it that nobody
// else has taken.
TempDir::TempDir() {
  static std::mt19937 random{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Eight digits always, as mkdtemp's six letters are always six: a test
    // that needs a path of some length gets it from every folder.
    const std::string digits = std::to_string(100000000u + random() % 100000000u).substr(1);
    // A remainder of 42 gives 100000042 and, without its first digit, "00000042".
    const std::filesystem::path candidate = base / ("tagmend-test-" + digits);
    std::error_code error;
    // True only when this call made the folder, so a name already taken leads to another attempt.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}
#else
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, hence the writable
  // buffer, which then holds the real name.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tagmend-test-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/tagmend-test-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  // Make everything writable again so that read-only fixtures go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // An entry is visited before the walk descends into it, so a folder without read permission is
    // opened up in time.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::At(const std::string& relative) const {
  return path_ + "/" + relative;
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  WriteWholeFile(At(relative), bytes);
}

std::string TempDir::Read(const std::string& relative) const {
  return ReadWholeFile(At(relative));
}

bool TempDir::Exists(const std::string& relative) const {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(At(relative), error));
}

void TempDir::MakeDir(const std::string& relative) const {
  std::filesystem::create_directories(At(relative));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failed open, as for a missing parent folder, leaves the stream failed through the write, so
  // this check catches it too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tagmend::testing
