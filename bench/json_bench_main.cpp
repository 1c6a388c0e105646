// Times reading wide JSON: objects of many keys, as a hostile release feed,
// language-model reply, plan file or request body may hold. Each case is read
// (or refused) through the program's one JSON reader; prints the median wall
// and processor time and whether the text was read or refused.
//
//   json_bench [--keys N] [--rounds R] [--only TEXT]   (cases whose name holds TEXT)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/models.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

// {"key0000000":1234567,...}: 22 bytes a key, 4.2 MiB for 200,000 keys.
std::string wide_members(std::size_t keys, const std::string& last_key = {}) {
  std::string text;
  text.reserve(keys * 21 + 64);
  char buf[48];
  for (std::size_t i = 0; i < keys; ++i) {
    const int n = std::snprintf(buf, sizeof buf, "%s\"key%07zu\":%zu", i == 0 ? "" : ",", i, 1000000 + i);
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!last_key.empty()) text += ",\"" + last_key + "\":1";
  return text;
}

std::string plan_item(const std::string& extra) {
  return R"({"id":"i","findingId":"f","name":"n","path":"/home/u/x","expectedBytes":1,"action":"quarantine",)"
         R"("risk":"safe","requiresElevation":false,"recoverable":true,"explanation":"e")" +
         extra + "}";
}

std::string plan_with(const std::string& extra, const std::string& item) {
  return R"({"id":"p","reportId":"r","generatedAt":"2026-01-01T00:00:00Z","items":[)" + item +
         R"(],"totalRecoverableBytes":1,"safeItemCount":1,"guidedItemCount":0)" + extra + "}";
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t keys = 200000;
  int rounds = 5;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--keys")
      keys = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    else if (flag == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (flag == "--only")
      only = argv[i + 1];
  }
  const std::string members = wide_members(keys);
  struct Case {
    const char* name;
    std::string text;
    std::function<bool(const std::string&)> read;  // true: read, false: refused
  };
  const auto parse = [](const std::string& t) { return static_cast<bool>(parse_json(t)); };
  const auto plan = [](const std::string& t) { return static_cast<bool>(read_plan(std::string_view(t))); };
  const auto settings = [](const std::string& t) {
    return static_cast<bool>(read_app_settings(std::string_view(t)));
  };
  std::vector<Case> cases;
  cases.push_back({"object of N keys (a release feed's shape)", "{" + members + "}", parse});
  cases.push_back(
      {"the same, last key repeating the first", "{" + wide_members(keys, "key0000000") + "}", parse});
  cases.push_back({"object of N keys inside an array (a reply's choice)",
                   R"({"choices":[{"message":{"content":"x",)" + members + "}}]}", parse});
  cases.push_back({"plan file with N extra keys", plan_with("," + members, plan_item("")), plan});
  cases.push_back({"plan item with N extra keys", plan_with("", plan_item("," + members)), plan});
  cases.push_back({"settings with N extra keys", "{" + members + ",\"language\":\"de\"}", settings});
  cases.push_back({"settings with N extra keys and a repeated one",
                   "{\"language\":\"de\"," + wide_members(keys, "language") + "}", settings});

  std::printf("%zu keys, %d rounds, median\n", keys, rounds);
  for (const Case& c : cases) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    std::vector<double> wall, cpu;
    bool ok = false;
    for (int r = 0; r < rounds; ++r) {
      const auto began = Clock::now();
      const double cpu_began = cpu_ms();
      ok = c.read(c.text);
      cpu.push_back(cpu_ms() - cpu_began);
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    std::printf("  %-55s %5.2f MiB  %9.1f ms wall %9.1f ms cpu  %s\n", c.name,
                static_cast<double>(c.text.size()) / (1 << 20), median(wall), median(cpu),
                ok ? "read" : "refused");
  }
  return 0;
}
