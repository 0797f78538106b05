// Writes a synthetic FastEcho system for timing TAGMEND on a large rules
// folder: TAGMEND.CFG, RULELIST.FE, FIDOGER.BBS and N rules files in a mix of
// states (aligned, misaligned, German labels, small-letter tags, no header).
//
//   tagmend_make_system [options] DIR [N]     (N defaults to 3000, the table's capacity)
//
//   --list-mib M        pad FIDOGER.BBS to about M MiB with lines for other
//                       files; the lines of the generated files come last, so
//                       every lookup reads the list through to its end
//   --mend-list FILE    write to FILE the names of the rules files that a
//                       FILE run rewrites, one a line (no path)
//   --body-lines L      lines of rules text behind each header (default 40)
//
// bench/run.sh builds its systems with this and times TAGMEND against plain
// reads and copies of the same files. By hand, time a run from inside DIR:
//   (cd DIR && /usr/bin/time -v tagmend FILE /Q)
// Each FILE run mends what it can, so copy DIR afresh for every timed run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--list-mib M] [--mend-list FILE] [--body-lines L] DIR [N]\n",
               program);
  std::exit(2);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

std::string Body(int n, int lines) {
  std::string body;
  for (int line = 0; line < lines; ++line) {
    body += "Rule " + std::to_string(line) + " of area " + std::to_string(n) +
            ": be kind, quote little, stay on topic.\r\n";
  }
  return body;
}

// Every state but the first makes a FILE run rewrite the file.
bool NeedsMending(int n) {
  return n % 5 != 0;
}

std::string Header(int n) {
  const std::string tag = "GER.AREA" + std::to_string(n);
  switch (n % 5) {
    case 0:  // already in FastEcho's layout
      return "Area        : " + tag + "\r\nDescription : Area " + std::to_string(n) +
             "\r\nModerator   : Sysop, 2:240/" + std::to_string(n) + "\r\n\r\n";
    case 1:  // misaligned
      return "Area: " + tag + "\r\nDescription:   Area " + std::to_string(n) +
             "\r\n  Moderator  :  Sysop\r\n\r\n";
    case 2:  // German labels, tabs
      return "AREA        : " + tag + "\r\nThema:\tArea " + std::to_string(n) +
             "\r\nSprache   : Deutsch\r\nCoModerator: Someone\r\n\r\n";
    case 3:  // small letters in the tag
      return "Area        : ger.area" + std::to_string(n) + "\r\nTopic       : Area\r\n\r\n";
    default:  // no header: the area list has a line for it
      return "";
  }
}

// Lines for rules files that are not in the folder (names that the generated
// ones never take), as a big list of a whole network would have them.
void AppendFillerLines(std::string* list, size_t targetBytes) {
  char line[160];
  for (long k = 0; list->size() < targetBytes; ++k) {
    if (k % 1000 == 0) {
      std::snprintf(line, sizeof line, "\r\n; Group %ld\r\n\r\n", k / 1000);
    } else {
      std::snprintf(line, sizeof line,
                    "X%07ld.RUL [U] NET.AREA%ld - Filler area %ld of a large network list\r\n", k,
                    k, k);
    }
    list->append(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double listMib = 0;
  const char* mendListPath = nullptr;
  int bodyLines = 40;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (arg + 1 >= argc) Usage(argv[0]);
    if (std::strcmp(argv[arg], "--list-mib") == 0) {
      listMib = std::atof(argv[++arg]);
    } else if (std::strcmp(argv[arg], "--mend-list") == 0) {
      mendListPath = argv[++arg];
    } else if (std::strcmp(argv[arg], "--body-lines") == 0) {
      bodyLines = std::atoi(argv[++arg]);
    } else {
      Usage(argv[0]);
    }
  }
  if (arg >= argc || argc - arg > 2) Usage(argv[0]);
  const std::filesystem::path dir = argv[arg];
  const int count = arg + 1 < argc ? std::atoi(argv[arg + 1]) : 3000;

  std::filesystem::create_directories(dir / "rules");
  std::filesystem::create_directories(dir / "fe");
  WriteFile(dir / "TAGMEND.CFG", "RulesPath rules\\\r\nFEPath   fe\\\r\n");
  WriteFile(dir / "fe" / "RULELIST.FE", std::string(64, '\0'));
  std::string areaList = "Synthetic area list\r\n\r\n";
  std::string ownLines;
  std::string mendList;
  for (int n = 0; n < count; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "R%07d.RUL", n);
    WriteFile(dir / "rules" / name, Header(n) + Body(n, bodyLines));
    if (NeedsMending(n)) mendList += std::string(name) + "\n";
    std::string key = name;
    key.resize(12, ' ');
    ownLines += key + " [U] GER.AREA" + std::to_string(n) + " - Synthetic area " +
                std::to_string(n) + "\r\n";
  }
  const size_t listBytes = static_cast<size_t>(listMib * 1024 * 1024);
  if (listBytes > areaList.size() + ownLines.size()) {
    AppendFillerLines(&areaList, listBytes - ownLines.size());
  }
  WriteFile(dir / "rules" / "FIDOGER.BBS", areaList + ownLines);
  if (mendListPath != nullptr) WriteFile(mendListPath, mendList);
  return 0;
}
