// The layers of the source tree, read from the files themselves: no file of
// src/ includes a header of a folder above its own (platform < runtime <
// files < lines < output < app < main.cpp and tools/), the host code under
// platform/host/ builds on platform/ alone and on its own rooms in their
// order (sys < console < dos < the files directly in platform/host/),
// nothing but the host, main.cpp and the tools includes a host header, and
// no file includes itself through any chain of includes. The system calls
// are the sys room's alone: no other file reads errno, and no other host
// file calls a function of the global namespace (::poll(), ::read(), the
// way this tree writes its system calls; a call written without the :: is
// not seen).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLayers[] = {"platform", "runtime", "files", "lines", "output", "app"};
// main.cpp and the tools stand above every layer.
constexpr int kTop = static_cast<int>(std::size(kLayers));
constexpr std::string_view kRooms[] = {"sys", "console", "dos"};
// The files directly in platform/host/ stand above every room.
constexpr int kHostTop = static_cast<int>(std::size(kRooms));

// Where a file of src/ stands: its layer and, for host code, its room.
struct Place {
  static constexpr int kNoRoom = -1;
  int layer = 0;
  int room = kNoRoom;
  bool host() const { return room != kNoRoom; }
};

template <size_t N>
std::optional<int> index_in(const std::string_view (&names)[N], const std::string& name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

// The place of a path relative to src/; none for one outside every layer.
std::optional<Place> place_of(const fs::path& relative) {
  const std::vector<std::string> parts(relative.begin(), relative.end());
  if (parts.size() == 1) return parts[0] == "main.cpp" ? std::optional(Place{kTop, Place::kNoRoom}) : std::nullopt;
  if (parts[0] == "tools") return Place{kTop, Place::kNoRoom};
  const std::optional<int> layer = index_in(kLayers, parts[0]);
  if (!layer) return std::nullopt;
  if (parts[0] != "platform" || parts[1] != "host") return Place{*layer, Place::kNoRoom};
  if (parts.size() == 3) return Place{*layer, kHostTop};
  const std::optional<int> room = index_in(kRooms, parts[2]);
  if (!room) return std::nullopt;
  return Place{*layer, *room};
}

std::string name_of(const Place& place) {
  if (place.host()) {
    return place.room == kHostTop ? "platform/host" : "platform/host/" + std::string(kRooms[place.room]);
  }
  return place.layer == kTop ? "main.cpp and tools" : std::string(kLayers[place.layer]);
}

// Why `from` may not include a header at `to`; none when it may.
std::optional<std::string> refusal(const Place& from, const Place& to) {
  if (to.host()) {
    if (!from.host() && from.layer != kTop) return "a host header, which only the host, main.cpp and the tools include";
    if (from.host() && to.room > from.room) return "a header of " + name_of(to) + ", a room above " + name_of(from);
    return std::nullopt;
  }
  if (from.host()) {
    if (to.layer != 0) return "a header of " + name_of(to) + ": the host builds on platform/ alone";
    return std::nullopt;
  }
  if (to.layer > from.layer) return "a header of " + name_of(to) + ", a folder above " + name_of(from);
  return std::nullopt;
}

bool is_source(const fs::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".h" || extension == ".hpp" || extension == ".inc" || extension == ".cc" || extension == ".cpp";
}

// The quoted includes of a file, as written.
std::vector<std::string> quoted_includes(const fs::path& file) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::ifstream in(file);
  std::vector<std::string> out;
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, kInclude)) out.push_back(match[1]);
  }
  return out;
}

struct Layering {
  std::vector<std::string> faults;
  std::map<std::string, int> files_by_place;  // how many files each place holds
  size_t includes = 0;                        // quoted includes resolved in src/
};

// Reports a cycle of includes for each include that leads back into the chain
// that reached it.
void find_cycles(const std::map<std::string, std::vector<std::string>>& graph, const std::string& file,
                 std::map<std::string, int>& state, std::vector<std::string>& chain, std::vector<std::string>& faults) {
  enum { unseen, on_chain, done };
  state[file] = on_chain;
  chain.push_back(file);
  const auto edges = graph.find(file);
  if (edges != graph.end()) {
    for (const std::string& header : edges->second) {
      if (state[header] == on_chain) {
        std::string text;
        for (auto it = std::find(chain.begin(), chain.end(), header); it != chain.end(); ++it) text += *it + " -> ";
        faults.push_back("an include cycle: " + text + header);
      } else if (state[header] == unseen) {
        find_cycles(graph, header, state, chain, faults);
      }
    }
  }
  chain.pop_back();
  state[file] = done;
}

// Every fault of the layering of the tree `src`.
Layering layering_of(const fs::path& src) {
  Layering out;
  std::map<std::string, std::vector<std::string>> graph;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const fs::path relative = entry.path().lexically_relative(src);
    const std::string name = relative.generic_string();
    const std::optional<Place> from = place_of(relative);
    if (!from) {
      out.faults.push_back(name + " lies in no layer");
      continue;
    }
    ++out.files_by_place[name_of(*from)];
    std::vector<std::string>& edges = graph[name];
    for (const std::string& include : quoted_includes(entry.path())) {
      // As the compiler looks: beside the file first, then from src/.
      fs::path target = (entry.path().parent_path() / include).lexically_normal();
      if (!fs::is_regular_file(target)) target = (src / include).lexically_normal();
      const fs::path header = target.lexically_relative(src);
      if (!fs::is_regular_file(target) || header.empty() || *header.begin() == "..") {
        out.faults.push_back(name + " includes \"" + include + "\", which is not in src/");
        continue;
      }
      ++out.includes;
      edges.push_back(header.generic_string());
      const std::optional<Place> to = place_of(header);
      if (!to) continue;  // told as lying in no layer
      if (const std::optional<std::string> why = refusal(*from, *to)) {
        out.faults.push_back(name + " includes \"" + include + "\": " + *why);
      }
    }
  }
  std::map<std::string, int> state;
  std::vector<std::string> chain;
  for (const auto& [file, edges] : graph) {
    if (state[file] == 0) find_cycles(graph, file, state, chain, out.faults);
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The text of a source file without its comments and the contents of its
// string and character literals, so that a word there is code.
std::string code_of(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
      out += ' ';
    } else if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i];
      out += quote;
      for (++i; i < text.size() && text[i] != quote; ++i) {
        if (text[i] == '\\') ++i;
      }
      out += quote;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every use of a system call outside the sys room of the tree `src`.
std::vector<std::string> system_calls_outside_their_room(const fs::path& src) {
  static const std::regex kErrno(R"re(\berrno\b)re");
  static const std::regex kGlobalCall(R"re((^|[^A-Za-z0-9_:>])::\s*([A-Za-z_][A-Za-z0-9_]*)\s*\()re");
  std::vector<std::string> out;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const fs::path relative = entry.path().lexically_relative(src);
    const std::optional<Place> place = place_of(relative);
    if (place && place->host() && place->room == 0) continue;
    std::ifstream in(entry.path());
    const std::string code = code_of(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::string name = relative.generic_string();
    if (std::regex_search(code, kErrno)) out.push_back(name + " reads errno");
    if (!place || !place->host()) continue;
    std::set<std::string> calls;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), kGlobalCall); it != std::sregex_iterator(); ++it) {
      calls.insert((*it)[2]);
    }
    for (const std::string& call : calls) out.push_back(name + " calls ::" + call + "()");
  }
  return out;
}

TEST(Layering, SystemCallsAndErrnoStayInTheirRoom) {
  const std::vector<std::string> faults = system_calls_outside_their_room(fs::path(VERIDER_SOURCE_DIR) / "src");
  EXPECT_TRUE(faults.empty()) << joined(faults);

  testing::TempDir tree;
  const fs::path src = tree.path() / "src";
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((src / name).parent_path());
    std::ofstream(src / name) << text;
  };
  write("platform/host/sys/calls.cc", "int f() { return ::read(0, b, 1) < 0 ? errno : 0; }\n");
  write("platform/host/console/modes.cc",
        "// errno and ::poll() in a comment are no calls\n"
        "const char* t = \"errno ::close(\";\n"
        "int g(Fd& fd) { fd.read(b); std::abort(); abi::__cxa_demangle(n); return ::poll(p, 1, 0); }\n");
  write("platform/host/dos/open.cc", "/* ::open( */ int h() { if (errno == EINTR) :: close (3); }\n");
  write("platform/host/top.cc", "void e() { ::_exit(1); }\n");
  write("app/run.cc", "int r() { return errno_of(x) + ::memrchr(p, 1, 2) + errno; }\n");
  const std::vector<std::string> told = system_calls_outside_their_room(src);
  const std::set<std::string> expected = {
      "platform/host/console/modes.cc calls ::poll()",
      "platform/host/dos/open.cc reads errno",
      "platform/host/dos/open.cc calls ::close()",
      "platform/host/top.cc calls ::_exit()",
      "app/run.cc reads errno",
  };
  EXPECT_EQ(std::set<std::string>(told.begin(), told.end()), expected) << joined(told);
}

TEST(Layering, NoFileIncludesAHeaderAboveItsOwnFolderOrItself) {
  const Layering layering = layering_of(fs::path(VERIDER_SOURCE_DIR) / "src");
  EXPECT_TRUE(layering.faults.empty()) << joined(layering.faults);
  // The tree was read: every layer, the host, main.cpp and the tools hold files.
  for (const std::string place :
       {"platform", "runtime", "files", "lines", "output", "app", "platform/host", "main.cpp and tools"}) {
    EXPECT_GT(layering.files_by_place.count(place) != 0 ? layering.files_by_place.at(place) : 0, 0) << place;
  }
  EXPECT_GT(layering.includes, 100u);
}

TEST(Layering, TellsEveryKindOfFault) {
  testing::TempDir tree;
  const fs::path src = tree.path() / "src";
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((src / name).parent_path());
    std::ofstream(src / name) << text;
  };
  write("platform/dos.h", "#pragma once\n");
  write("runtime/errors.h", "#include \"platform/dos.h\"\n#include <vector>\n");
  write("runtime/up.cc", "#include \"runtime/errors.h\"\n#include \"app/run.h\"\n");
  write("app/run.h", "#include \"output/print.h\"\n");
  write("output/print.h", "  #  include \"output/screen.h\"\n");
  write("output/screen.h", "#include \"print.h\"\n");
  write("files/files.cc", "#include \"platform/host/host_dos.h\"\n");
  write("platform/host/host_dos.h", "#include \"platform/host/dos/calls.h\"\n#include \"platform/dos.h\"\n");
  write("platform/host/dos/calls.h", "#include \"platform/host/sys/sys.h\"\n#include \"runtime/errors.h\"\n");
  write("platform/host/sys/sys.h", "#include \"platform/host/console/console.h\"\n");
  write("platform/host/console/console.h", "#include \"platform/host/sys/sys.h\"\n");
  write("platform/host/attic/old.h", "");
  write("main.cpp", "#include \"platform/host/host_dos.h\"\n#include \"app/run.h\"\n");
  write("tools/names.cpp", "#include \"platform/host/dos/calls.h\"\n#include \"missing.h\"\n");
  write("app/outside.cc", "#include \"../../tests/sim/sim_machine.h\"\n");
  write("../tests/sim/sim_machine.h", "");
  write("extra.cc", "");

  const std::vector<std::string> told = layering_of(src).faults;
  const std::set<std::string> faults(told.begin(), told.end());
  const std::set<std::string> expected = {
      "runtime/up.cc includes \"app/run.h\": a header of app, a folder above runtime",
      "files/files.cc includes \"platform/host/host_dos.h\": a host header, which only the host, main.cpp and the "
      "tools include",
      "platform/host/dos/calls.h includes \"runtime/errors.h\": a header of runtime: the host builds on platform/ "
      "alone",
      "platform/host/sys/sys.h includes \"platform/host/console/console.h\": a header of platform/host/console, a "
      "room above platform/host/sys",
      "tools/names.cpp includes \"missing.h\", which is not in src/",
      "app/outside.cc includes \"../../tests/sim/sim_machine.h\", which is not in src/",
      "platform/host/attic/old.h lies in no layer",
      "extra.cc lies in no layer",
      "an include cycle: output/print.h -> output/screen.h -> output/print.h",
      "an include cycle: platform/host/sys/sys.h -> platform/host/console/console.h -> platform/host/sys/sys.h",
  };
  EXPECT_EQ(faults, expected) << joined(std::vector<std::string>(faults.begin(), faults.end()));
}

}  // namespace
}  // namespace verider
