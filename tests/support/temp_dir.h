// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace tagmend::testing {

class TempDir {
 public:
  TempDir();
#ifndef _WIN32
  // A fresh folder below `base` (another file system, for instance).
  explicit TempDir(const std::string& base);
#endif
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const {
    return path_;
  }
  // path() + "/" + relative
  std::string At(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;

 private:
  std::string path_;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace tagmend::testing
