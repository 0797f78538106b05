// Writes a synthetic FastEcho system for timing TAGMEND on a large rules
// folder: TAGMEND.CFG, RULELIST.FE, FIDOGER.BBS and N rules files in a mix of
// states (aligned, misaligned, German labels, small-letter tags, no header).
//
//   tagmend_make_system DIR [N]     (N defaults to 3000, the table's capacity)
//
// Then time a run from inside DIR, for example with /usr/bin/time -v:
//   (cd DIR && /usr/bin/time -v tagmend FILE /Q)
// Each FILE run mends what it can, so copy DIR afresh for every timed run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

std::string Body(int n) {
  std::string body;
  for (int line = 0; line < 40; ++line) {
    body += "Rule " + std::to_string(line) + " of area " + std::to_string(n) +
            ": be kind, quote little, stay on topic.\r\n";
  }
  return body;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [N]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 3000;
  std::filesystem::create_directories(dir / "rules");
  std::filesystem::create_directories(dir / "fe");
  WriteFile(dir / "TAGMEND.CFG", "RulesPath rules\\\r\nFEPath   fe\\\r\n");
  WriteFile(dir / "fe" / "RULELIST.FE", std::string(64, '\0'));
  std::string areaList = "Synthetic area list\r\n\r\n";
  for (int n = 0; n < count; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "R%07d.RUL", n);
    WriteFile(dir / "rules" / name, Header(n) + Body(n));
    std::string key = name;
    key.resize(12, ' ');
    areaList += key + " [U] GER.AREA" + std::to_string(n) + " - Synthetic area " +
                std::to_string(n) + "\r\n";
  }
  WriteFile(dir / "rules" / "FIDOGER.BBS", areaList);
  return 0;
}
