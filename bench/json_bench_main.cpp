// Times reading wide JSON: objects of many keys, as a hostile release feed,
// language-model reply, plan file or request body may hold. Each case is read
// (or refused) through the program's one JSON reader; prints the median wall
// and processor time and whether the text was read or refused.
// Then the records on the hot paths: M recovery items written (directly and
// as JSON values) and read back, as a recovery listing does, and a scan
// answer with M folders in its size tree written and read, as the stored
// last scan is.
//
//   json_bench [--keys N] [--items M] [--rounds R] [--only TEXT]   (cases whose name holds TEXT)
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
  // Each member after the first takes 21 bytes: a 12-byte quoted key, a colon, a 7-digit value and
  // a comma. Values keep seven digits below 9,000,000 keys, and the 64 spare bytes cover the
  // appended last key.
  text.reserve(keys * 21 + 64);
  char buf[48];
  for (std::size_t i = 0; i < keys; ++i) {
    // The first member gets no leading comma, so i=0 writes "key0000000":1000000 and i=1 writes
    // ,"key0000001":1000001.
    const int n = std::snprintf(buf, sizeof buf, "%s\"key%07zu\":%zu", i == 0 ? "" : ",", i, 1000000 + i);
    text.append(buf, static_cast<std::size_t>(n));
  }
  // A non-empty last_key adds one more member with value 1. Passing a name already used gives the
  // text a duplicate key, which is what the repeated-key cases hand to the readers.
  if (!last_key.empty()) text += ",\"" + last_key + "\":1";
  return text;
}

// One plan item with every field set. extra is spliced in before the closing brace, so a non-empty
// extra must begin with a comma.
std::string plan_item(const std::string& extra) {
  return R"({"id":"i","findingId":"f","name":"n","path":"/home/u/x","expectedBytes":1,"action":"quarantine",)"
         R"("risk":"safe","requiresElevation":false,"recoverable":true,"explanation":"e")" +
         extra + "}";
}

// A plan holding item as its only entry, with extra spliced in after the last known field. As in
// plan_item, a non-empty extra must start with a comma.
std::string plan_with(const std::string& extra, const std::string& item) {
  return R"({"id":"p","reportId":"r","generatedAt":"2026-01-01T00:00:00Z","items":[)" + item +
         R"(],"totalRecoverableBytes":1,"safeItemCount":1,"guidedItemCount":0)" + extra + "}";
}

// Only id differs between runs; the rest follows from i. Paths spread over 97 project folders, and
// items expire 14 days after deletion. Every third item sets allocatedBytes: i=3 gives 12288, i=51
// gives 4096 and i=0 gives 0.
RecoveryItem recovery_item(std::size_t i) {
  RecoveryItem r;
  r.id = new_uuid();
  r.sourceRunId = "6f1c2d3e-0000-4000-8000-000000000001";
  r.displayName = "build-" + std::to_string(i);
  r.originalPath = "/home/u/code/project-" + std::to_string(i % 97) + "/target/build-" + std::to_string(i);
  r.quarantinePath = "/home/u/.local/share/orvane/quarantine/run-1/" + r.id;
  r.sizeBytes = 1000 + i;
  r.deletedAt = *parse_timestamp("2026-12-15T04:33:00.123Z");
  r.expiresAt = r.deletedAt + std::chrono::days{14};
  if (i % 3 == 0) r.allocatedBytes = 4096 * (i % 50);
  return r;
}

// A scan answer whose size tree holds about `folders` folders, 10 children a
// folder, and one finding for every 20 folders.
ScanResponse scan_with_folders(std::size_t folders) {
  ScanResponse s;
  s.report.scanId = new_uuid();
  s.report.startedAt = *parse_timestamp("2026-12-15T04:33:00Z");
  s.report.completedAt = s.report.startedAt + std::chrono::seconds{3};
  std::size_t made = 0;
  // Each folder gets up to ten children, and recursion stops at depth 3. One top-level entry
  // therefore carries at most 10+100+1000+10000 = 11,110 folders below it, so 50,000 folders
  // become about five top-level entries. made counts every pushed folder and ends the pushing once
  // it reaches folders.
  const auto grow = [&](auto& self, FolderSize& f, int depth) -> void {
    for (int k = 0; k < 10 && made < folders; ++k, ++made) {
      f.children.push_back({"folder-" + std::to_string(made), 4096 * made, {}});
      if (depth < 3) self(self, f.children.back(), depth + 1);
    }
  };
  // Each top-level entry counts as one folder before its subtree is grown.
  while (made < folders) {
    s.report.folderSizes.push_back({"/home/u/target-" + std::to_string(made), made, {}});
    ++made;
    grow(grow, s.report.folderSizes.back(), 0);
  }
  // One finding per 20 folders, rounded down: 50,000 give 2,500, and fewer than 20 give none.
  for (std::size_t i = 0; i < folders / 20; ++i) {
    Finding f;
    f.id = new_uuid();
    f.name = "node_modules";
    f.path = "/home/u/code/p" + std::to_string(i) + "/node_modules";
    f.category = FindingCategory::build_artifact;
    f.reason = "Rebuildable dependencies.";
    f.impact = "Reinstall with npm ci.";
    f.expectedBytes = 1 << 20;
    f.confidence = 0.9f;
    f.tags = {"node", "deps"};
    f.modifiedAt = s.report.startedAt;
    f.entryType = EntryType::folder;
    f.project = "/home/u/code/p" + std::to_string(i);
    s.report.findings.push_back(std::move(f));
  }
  // The plan only names its report and holds no items, so the size tree and the findings make up
  // the text.
  s.plan.id = new_uuid();
  s.plan.reportId = s.report.scanId;
  s.plan.generatedAt = s.report.completedAt;
  return s;
}

// Counts the processor time of the calling thread only, in milliseconds, so other load on the
// machine does not enter it.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sorts a copy and takes the upper middle value: five rounds give the third smallest, and four
// give the third. v must not be empty, so rounds must be at least 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t keys = 200000;
  std::size_t items = 50000;
  int rounds = 5;
  std::string only;
  // Flags come in flag-value pairs. An unknown flag skips its value, and a flag left without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--keys")
      keys = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    else if (flag == "--items")
      items = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    else if (flag == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (flag == "--only")
      only = argv[i + 1];
  }
  // Built once and reused by the cases below. It has no braces, so it can be placed inside other
  // objects.
  const std::string members = wide_members(keys);
  struct Case {
    const char* name;
    std::string text;
    std::function<bool(const std::string&)> read;  // true: read, false: refused
  };
  // Each reader reports only whether its result holds a value, and that is what the read or
  // refused column prints.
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
  // The extra keys sit at plan level here and inside the single item in the next case.
  cases.push_back({"plan file with N extra keys", plan_with("," + members, plan_item("")), plan});
  cases.push_back({"plan item with N extra keys", plan_with("", plan_item("," + members)), plan});
  // The known key comes after the extra ones here. In the next case it comes first, and the last
  // member repeats it.
  cases.push_back({"settings with N extra keys", "{" + members + ",\"language\":\"de\"}", settings});
  cases.push_back({"settings with N extra keys and a repeated one",
                   "{\"language\":\"de\"," + wide_members(keys, "language") + "}", settings});

  std::printf("%zu keys, %d rounds, median\n", keys, rounds);
  for (const Case& c : cases) {
    // Without --only, only is empty and find returns 0, so every case runs.
    if (std::string(c.name).find(only) == std::string::npos) continue;
    std::vector<double> wall, cpu;
    bool ok = false;
    for (int r = 0; r < rounds; ++r) {
      const auto began = Clock::now();
      const double cpu_began = cpu_ms();
      // Each round reads the same text afresh; ok keeps the last round's outcome.
      ok = c.read(c.text);
      cpu.push_back(cpu_ms() - cpu_began);
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    std::printf("  %-55s %5.2f MiB  %9.1f ms wall %9.1f ms cpu  %s\n", c.name,
                static_cast<double>(c.text.size()) / (1 << 20), median(wall), median(cpu),
                ok ? "read" : "refused");
  }

  // Items and their texts are built before any timing, so the read case times reading alone.
  std::vector<RecoveryItem> recovery;
  std::vector<std::string> recovery_texts;
  for (std::size_t i = 0; i < items; ++i) {
    recovery.push_back(recovery_item(i));
    recovery_texts.push_back(to_json_text(recovery.back()));
  }
  // --items sets both the number of recovery items and the folder count of the scan answer.
  const ScanResponse scan = scan_with_folders(items);
  const std::string scan_text = to_json_text(scan);
  struct Work {
    const char* name;
    std::function<std::size_t()> run;  // bytes written or read
  };
  // Each run returns a byte count, which is printed as MiB beside its times.
  const std::vector<Work> work = {
      {"recovery items written as text",
       [&] {
         std::size_t n = 0;
         for (const auto& r : recovery) n += to_json_text(r).size();
         return n;
       }},
      {"recovery items written through JSON values",
       [&] {
         std::size_t n = 0;
         for (const auto& r : recovery) n += to_json(r).dump().size();
         return n;
       }},
      {"recovery items read from text",
       [&] {
         std::size_t n = 0;
         // A text that fails to read adds nothing, so a refusal shows as fewer MiB than were
         // written.
         for (const auto& t : recovery_texts) n += read_recovery_item(std::string_view(t)) ? t.size() : 0;
         return n;
       }},
      {"scan answer with folder sizes written", [&] { return to_json_text(scan).size(); }},
      {"scan answer with folder sizes read",
       [&] { return read_scan_response(scan_text) ? scan_text.size() : std::size_t{0}; }},
  };
  std::printf("%zu recovery items, a scan answer of %zu folders, %d rounds, median\n", items, items, rounds);
  for (const Work& w : work) {
    if (std::string(w.name).find(only) == std::string::npos) continue;
    std::vector<double> wall, cpu;
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      const auto began = Clock::now();
      const double cpu_began = cpu_ms();
      // Every round does the same work; bytes keeps the last round's count.
      bytes = w.run();
      cpu.push_back(cpu_ms() - cpu_began);
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    std::printf("  %-55s %5.2f MiB  %9.1f ms wall %9.1f ms cpu\n", w.name, static_cast<double>(bytes) / (1 << 20),
                median(wall), median(cpu));
  }
  return 0;
}
