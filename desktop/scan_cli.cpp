/*
 * Implements `orvane scan`. run_scan_cli parses the arguments into a ScanConfig and runs the scan.
 * During the scan, InterruptScope routes Ctrl+C to the scan's cancel flag and, when stderr is a
 * terminal, ProgressLine redraws a status line from its own thread. The report is then filtered, a
 * plan is built, and the result is printed either as one line of JSON or, through
 * print_scan_response, as a table read back from the JSON form. Exit codes are 0 for success or
 * help, 2 for bad arguments, 1 for a failed scan and 130 for a scan that ended after cancellation.
 */
#include "desktop/scan_cli.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "core/listing_pool.h"
#include "core/models.h"
#include "core/localize.h"
#include "core/planner.h"
#include "core/scanner.h"
#include "core/text.h"

namespace orvane {

namespace {

constexpr const char* kUsage =
    "usage: orvane scan [--demo] [--json] [--all] [--max-depth N] [--older-than DAYS] [--lang CODE] "
    "[--threads N] [ROOT...]\n"
    "  --demo         demo thresholds; without ROOTs, scan the demo workspace\n"
    "  --json         print {\"report\":...,\"plan\":...} as one line of JSON\n"
    "  --all          plan every finding (safe mode off)\n"
    "  --max-depth N  deepest level below a root that is examined (default 8, 10 with --demo)\n"
    "  --older-than DAYS  keep only findings untouched for DAYS days\n"
    "  --lang CODE    language of the texts (default: the stored language)\n"
    "  --threads N    folders listed at once (default: from the machine, or ORVANE_SCAN_THREADS)\n"
    "  --show-llm-request\n"
    "                 print the request the explanation rewrite would send (nothing is sent)\n"
    "Your own folders and exclusions (orvane folders, orvane exclusions) apply.\n";

// Always returns 2, the exit code for bad arguments.
int usage(std::string_view problem) {
  std::cerr << "orvane scan: " << problem << "\n" << kUsage;
  return 2;
}

// Width is counted in scalars, not bytes, so non-ASCII names line up. Text already at or over the
// width is returned unchanged.
std::string pad(std::string text, std::size_t width) {
  std::size_t len = count_scalars(text);
  if (len < width) text.append(width - len, ' ');
  return text;
}

// The scan a Ctrl+C cancels (the handler only sets its flag).
std::atomic<ScanProgress*> g_interruptible{nullptr};

void on_interrupt(int) {
  if (ScanProgress* p = g_interruptible.load()) request_cancel(*p);
}

// Catches SIGINT for the scan's duration. The handler resets itself, so a
// second Ctrl+C ends the process at once if the first is not enough.
struct InterruptScope {
  // The disposition that was in place before; the destructor puts it back.
  struct sigaction previous {};
  explicit InterruptScope(ScanProgress& progress) {
    g_interruptible = &progress;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action after the first delivery, which is what lets a
    // second Ctrl+C end the process.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, &previous);
  }
  ~InterruptScope() {
    sigaction(SIGINT, &previous, nullptr);
    g_interruptible = nullptr;
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// Falls back to 80 columns when stderr is not a terminal or reports no width.
std::size_t terminal_width() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Writes the descriptor directly and retries after EINTR, which a Ctrl+C during the scan can
// cause. It gives up quietly on any other error or on a zero-byte write.
void write_stderr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Redraws the progress line ten times a second until stopped, then clears it.
struct ProgressLine {
  // Borrowed, so the progress object must outlive this line.
  const ScanProgress& progress;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;

  explicit ProgressLine(const ScanProgress& p) : progress(p) {
    thread = std::thread([this] {
      std::unique_lock lock(mutex);
      bool drawn = false;
      // wait_for with a predicate returns false on each 100 ms timeout while stop is unset, so
      // each timeout draws one frame.
      while (!wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop; })) {
        // "\r\033[K" returns to the start of the line and erases it. One column is left free so
        // the cursor never lands in the last column.
        write_stderr("\r\033[K" + progress_line(read_progress(progress), terminal_width() - 1));
        drawn = true;
      }
      // Clears the line only if something was drawn, so a scan that finishes within 100 ms leaves
      // stderr untouched.
      if (drawn) write_stderr("\r\033[K");
    });
  }
  // stop is set under the mutex before the notify, so the thread cannot miss the wake-up between
  // checking the predicate and waiting. join then waits for the final clear.
  ~ProgressLine() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_one();
    thread.join();
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
};

// "12,345"
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string progress_line(const ScanProgressSnapshot& p, std::size_t width) {
  std::string line = "Scanning";
  if (p.targets_total > 0) {
    // Appended piece by piece: GCC 12's -Wrestrict misreads `" " + to_string(...)` in Release builds.
    line += ' ';
    // The clamp keeps the shown position from exceeding the total, for example once the index has
    // moved past the last target.
    line += std::to_string(std::min(p.target_index + 1, p.targets_total));
    line += '/';
    line += std::to_string(p.targets_total);
    if (!p.target_label.empty()) {
      line += ' ';
      line += p.target_label;
    }
  }
  char seconds[32];
  // For example, 1234 ms becomes "1.2 s".
  std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(p.elapsed_ms) / 1000.0);
  line += ": " + grouped(p.entries) + " entries, " + human_size(p.bytes) + ", " + grouped(p.findings) +
          (p.findings == 1 ? " finding, " : " findings, ") + seconds;
  if (p.cancelling) line += " (cancelling)";
  // Cut at a character boundary so the line never wraps.
  std::size_t chars = 0;
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so chars counts characters. The line is cut
  // just before the lead byte of character number width + 1; with a width of 0 the result is
  // empty.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (chars++ == width) return line.substr(0, i);
  }
  return line;
}

// Binary units with their binary names, one decimal below 10 and whole
// numbers from 10, rounded half up: the page's formatBytes gives the same
// figure for the same bytes.
std::string human_size(std::uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Below 1024 the count stays in whole bytes with no decimal.
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Stops at index 6, EiB, the last unit in the table.
  while (value >= 1024 && unit < 6) {
    value /= 1024;
    ++unit;
  }
  // Rounding happens before the choice of format, so a value that rounds to 10.0 switches to whole
  // numbers. For example, 1536 bytes gives 15 tenths, "1.5 KiB"; 9.96 MiB gives 100 tenths, so
  // floor(10.46) = 10 and the result is "10 MiB".
  const auto tenths = static_cast<std::uint64_t>(std::floor(value * 10 + 0.5));
  std::string number = tenths < 100 ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10)
                                    : std::to_string(static_cast<std::uint64_t>(std::floor(value + 0.5)));
  return number + " " + units[unit];
}

void print_scan_response(const Json& response, std::ostream& out, std::string_view language) {
  const Json& report = response.at("report");
  const Json& plan = response.at("plan");
  std::vector<std::vector<std::string>> rows;
  // Index 0 belongs to the header row, so notes[r] always lines up with rows[r].
  std::vector<std::string> notes{""};  // per row: what follows it
  rows.push_back({std::string(tr(language, "cli.col.size")), std::string(tr(language, "cli.col.frees")),
                  std::string(tr(language, "cli.col.risk")), std::string(tr(language, "cli.col.action")),
                  std::string(tr(language, "cli.col.name")), std::string(tr(language, "cli.col.path"))});
  // A missing or non-string value reads as an empty string.
  auto text_of = [](const Json& f, const char* key) {
    const Json& v = f.contains(key) ? f.at(key) : Json();
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  for (const Json& f : report.at("findings")) {
    const std::uint64_t size = f.at("expectedBytes").get<std::uint64_t>();
    // When reclaimableBytes is absent or not an unsigned number, the Frees column repeats the
    // size.
    const Json& frees = f.contains("reclaimableBytes") ? f.at("reclaimableBytes") : Json();
    rows.push_back({human_size(size), human_size(frees.is_number_unsigned() ? frees.get<std::uint64_t>() : size),
                    f.at("risk").get<std::string>(), f.at("action").get<std::string>(),
                    f.at("name").get<std::string>(), f.at("path").get<std::string>()});
    std::string note;
    const std::string status = text_of(f, "status");
    // Only these three statuses add a note line under the row, with the localized status name and
    // the reason.
    if (status == "in_use" || status == "personal_archive" || status == "unverified_copy") {
      const char* key = status == "in_use"             ? "status.inUse"
                        : status == "personal_archive" ? "status.personalArchive"
                                                       : "status.unverifiedCopy";
      note += "    " + std::string(tr(language, key)) + ": " + text_of(f, "statusReason") + "\n";
    }
    if (std::string command = text_of(f, "cleanCommand"); !command.empty()) note += "    $ " + command + "\n";
    notes.push_back(std::move(note));
  }
  constexpr std::size_t kPadded = 5;  // columns before the path
  std::size_t widths[kPadded] = {};
  for (const auto& row : rows)
    for (std::size_t i = 0; i < kPadded; ++i) widths[i] = std::max(widths[i], count_scalars(row[i]));
  // The table is printed only when there is at least one finding. A header on its own is never
  // shown.
  if (rows.size() > 1) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto& row = rows[r];
      std::string line;
      // The two size columns are right-aligned.
      for (std::size_t i = 0; i < 2; ++i)
        line += (i ? "  " : "") + std::string(widths[i] - count_scalars(row[i]), ' ') + row[i];
      // Text columns are left-aligned with padding. The path comes last and is not padded, so long
      // paths cannot push the other columns.
      for (std::size_t i = 2; i < kPadded; ++i) line += "  " + pad(row[i], widths[i]);
      line += "  " + row[kPadded];
      out << line << "\n" << notes[r];
    }
    out << "\n";
  }
  // The header row is not counted, hence rows.size() - 1.
  out << trf_isolated(language, "cli.scan.findings",
                      {{"total", std::to_string(rows.size() - 1)},
                       {"size", human_size(report.at("totalBytes").get<std::uint64_t>())},
                       {"reclaimable", human_size(report.at("reclaimableBytes").get<std::uint64_t>())}})
      << "\n";
  out << trf_isolated(language, "cli.scan.plan",
                      {{"items", trf(language, "cli.items", {{"count", std::to_string(plan.at("items").size())}})},
                       {"size", human_size(plan.at("totalRecoverableBytes").get<std::uint64_t>())}})
      << "\n";
  std::size_t walked = 0;
  // Counts only the targets that existed, shown next to the total number of targets.
  for (const Json& t : report.at("scanTargets")) walked += t.at("exists").get<bool>() ? 1 : 0;
  out << trf_isolated(language, "cli.scan.targets",
                      {{"total", std::to_string(report.at("scanTargets").size())},
                       {"present", format_count(language, walked)}})
      << "\n";
  for (const Json& w : report.at("warnings"))
    out << trf(language, "cli.warning", {{"text", w.get<std::string>()}}) << "\n";
}

// Negative differences also give "just now". The day form starts at 48 hours: 90 minutes is "1
// hour", 2879 minutes is "47 hours", and 2880 minutes is "2 days".
std::string scanned_ago(Timestamp completed, Timestamp now) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - completed).count();
  auto counted = [](long long n, const char* unit) {
    return "Scanned " + std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
  };
  if (minutes < 1) return "Scanned just now";
  if (minutes < 60) return counted(minutes, "minute");
  if (minutes < 48 * 60) return counted(minutes / 60, "hour");
  return counted(minutes / (24 * 60), "day");
}

int run_scan_cli(int argc, char** argv, const UserFolders& folders, ShowLlmRequest show) {
  bool demo = false, json = false, all = false, options_done = false, show_request = false;
  std::optional<unsigned> max_depth;
  unsigned threads = 0;
  std::optional<std::uint32_t> older_than;
  std::string language = folders.language;
  std::vector<std::filesystem::path> roots;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Treated as a root: anything after "--", an empty argument, a lone "-", and any argument not
    // starting with '-'.
    if (options_done || arg.empty() || arg.front() != '-' || arg == "-") {
      roots.emplace_back(argv[i]);
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--all") {
      all = true;
    } else if (arg == "--show-llm-request" && show) {
      show_request = true;
    } else if (arg == "--max-depth" || arg == "--lang" || arg == "--older-than" || arg == "--threads") {
      // Each of these takes the next argument as its value, and a missing value is a usage error.
      if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
      std::string_view value = argv[++i];
      if (arg == "--lang") {
        language = std::string(value);
        continue;
      }
      if (arg == "--older-than") {
        std::uint32_t days = 0;
        // from_chars accepts no sign, space or overflow, and the whole value must be digits. "0"
        // is accepted.
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
        if (ec != std::errc() || end != value.data() + value.size())
          return usage("--older-than needs a whole number of days, not '" + std::string(value) + "'");
        older_than = days;
        continue;
      }
      if (arg == "--threads") {
        unsigned n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size() || n == 0 || n > kMaxScanThreads)
          return usage("--threads needs a whole number from 1 to " + std::to_string(kMaxScanThreads) +
                       ", not '" + std::string(value) + "'");
        threads = n;
        continue;
      }
      unsigned depth = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), depth);
      if (ec != std::errc() || end != value.data() + value.size())
        return usage("--max-depth needs a whole number, not '" + std::string(value) + "'");
      max_depth = depth;
    } else {
      return usage("unknown option '" + std::string(arg) + "'");
    }
  }

  ScanConfig config;
  config.language = language;
  config.demo = demo;
  // An explicit --max-depth wins even with --demo; otherwise the default is 10 with --demo and 8
  // without.
  config.max_depth = max_depth.value_or(demo ? 10 : 8);
  // Explicit roots replace the default roots. The user's extra roots are added only when no roots
  // are given and the scan is not a demo.
  if (!roots.empty()) config.roots = roots;
  if (roots.empty() && !demo) config.extra_roots = folders.extra_roots;
  config.excluded = folders.excluded;
  // 0, the value when --threads is not given, leaves the count to the scanner.
  config.threads = threads;
  config.folder_minimum = folders.folder_minimum;
  config.file_minimum = folders.file_minimum;
  config.active_days = folders.active_days;

  ScanProgress progress;
  config.progress = &progress;
  // A placeholder failure that the scan result always overwrites.
  Result<ScanReport> report = fail("");
  {
    InterruptScope interrupt(progress);
    std::optional<ProgressLine> line;
    if (::isatty(STDERR_FILENO)) line.emplace(progress);
    report = scan(config);
  }
  if (!report) {
    std::cerr << "orvane scan: " << report.error() << "\n";
    // 130 when the failure followed a cancel request, 1 otherwise.
    return cancel_requested(progress) ? 130 : 1;
  }
  if (!demo) drop_engine_storage(*report, folders.engine_storage);
  // Applied to the report before the plan is built, so the plan sees only the kept findings.
  if (older_than) keep_older_than(*report, *older_than, now_utc());
  AppSettings settings;
  // Safe mode is on unless --all was given.
  settings.safeModeOnly = !all;
  settings.language = language;
  ScanResponse response{std::move(*report), {}};
  response.plan = build_plan(response.report, settings);
  // The callback's return value becomes the exit code, and nothing else is printed.
  if (show_request) return show(response, language, json);
  if (json)
    std::cout << to_json_text(response) << "\n";
  else
    print_scan_response(to_json(response), std::cout, language);
  return 0;
}

}  // namespace orvane
