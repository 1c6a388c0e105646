// A developer's home built from scratch, with what can go and what must
// stay, scanned with the default targets and settings: how much of what is
// reclaimable the scan finds, how much of what may move it preselects, and
// that it preselects nothing that must stay. Then a purge of a hard-linked
// tree on a small file system of its own, against the disk's own figures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <fstream>
#include <random>
#include <thread>

#include "core/planner.h"
#include "core/purge.h"
#include "core/scanner.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::TempDir;
using testing::age_tree;
using testing::set_age_days;
using testing::Sleeper;
using testing::write_text;

constexpr std::uint64_t MiB = 1024 * 1024;

// A file of `size` bytes that starts with `head` and is a hole after it.
void sparse(const fs::path& p, std::uint64_t size, std::string_view head = {}) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << head;
  }
  fs::resize_file(p, size);
}

// Real bytes (not a hole), different for every seed.
void filled(const fs::path& p, std::size_t size, unsigned seed) {
  fs::create_directories(p.parent_path());
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}


// A zip whose entries are stored, their bytes left as holes: the listing is
// real, the size is large, the disk space small. (Contents are never read.)
void sparse_zip(const fs::path& p, std::vector<std::pair<std::string, std::uint32_t>> entries) {
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_TRUE(f);
  auto u16 = [&](unsigned v) { std::fputc(v & 0xff, f), std::fputc((v >> 8) & 0xff, f); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  std::vector<std::uint32_t> offsets;
  for (const auto& [name, size] : entries) {
    offsets.push_back(static_cast<std::uint32_t>(std::ftell(f)));
    u32(0x04034b50), u16(20), u16(0), u16(0), u16(0), u16(0x21), u32(0), u32(size), u32(size);
    u16(static_cast<unsigned>(name.size())), u16(0);
    std::fwrite(name.data(), 1, name.size(), f);
    std::fseek(f, static_cast<long>(size), SEEK_CUR);
  }
  const auto cd = static_cast<std::uint32_t>(std::ftell(f));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, size] = entries[i];
    u32(0x02014b50), u16(0x031e), u16(20), u16(0), u16(0), u16(0), u16(0x21), u32(0), u32(size), u32(size);
    u16(static_cast<unsigned>(name.size())), u16(0), u16(0), u16(0), u16(0), u32(0100644u << 16), u32(offsets[i]);
    std::fwrite(name.data(), 1, name.size(), f);
  }
  const auto end = static_cast<std::uint32_t>(std::ftell(f));
  u32(0x06054b50), u16(0), u16(0), u16(static_cast<unsigned>(entries.size())),
      u16(static_cast<unsigned>(entries.size())), u32(end - cd), u32(cd), u16(0);
  std::fclose(f);
}

int sh(const std::string& command) { return std::system(command.c_str()); }

enum class Kind {
  moves,   // reclaimable and may be moved: preselected
  guided,  // reclaimable through its tool's command: found, not moved by us
  listed,  // must be listed (a VM disk), never counted as reclaimable
  stays,   // must never be preselected
};

struct Item {
  std::string path;  // absolute
  Kind kind;
  std::uint64_t bytes;  // apparent size
  std::optional<FindingStatus> status = std::nullopt;  // when it is listed held back
};

struct Home {
  std::vector<Item> manifest;
  std::optional<Sleeper> in_project;
  std::optional<Sleeper> holding_vm;
};

// Builds the home: places, stores, project output, VM disks, and decoys of
// each kind. Sizes come from holes, so the whole home takes a few MiB.
void build_home(const IsolatedHome& ih, Home& out, bool with_git) {
  const fs::path h = ih.home, data = ih.root.path / "xdg", config = ih.config;
  auto& m = out.manifest;
  auto item = [&](const fs::path& p, Kind k, std::uint64_t bytes, std::optional<FindingStatus> s = std::nullopt) {
    m.push_back({p.string(), k, bytes, s});
  };

  // Projects in ~/work, untouched for two months.
  write_text(h / "work/oldproj/package.json", "{}");
  write_text(h / "work/oldproj/index.js", "console.log(1)\n");
  sparse(h / "work/oldproj/node_modules/lodash/lodash.js", 300 * MiB);
  item(h / "work/oldproj/node_modules", Kind::moves, 300 * MiB);
  write_text(h / "work/cmakeproj/CMakeLists.txt", "project(x)\n");
  sparse(h / "work/cmakeproj/cmake-build-debug/app.o", 100 * MiB);
  item(h / "work/cmakeproj/cmake-build-debug", Kind::moves, 100 * MiB);
  write_text(h / "work/cproj/CMakeLists.txt", "project(y)\n");
  write_text(h / "work/cproj/obj-release/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Release\n");
  sparse(h / "work/cproj/obj-release/libcore.a", 80 * MiB);
  item(h / "work/cproj/obj-release", Kind::moves, 80 * MiB + 33);
  write_text(h / "work/zigproj/build.zig", "const std = @import(\"std\");\n");
  sparse(h / "work/zigproj/.zig-cache/o/big", 300 * MiB);
  item(h / "work/zigproj/.zig-cache", Kind::moves, 300 * MiB);
  write_text(h / "work/rustproj/Cargo.toml", "[package]\nname = \"r\"\n");
  write_text(h / "work/rustproj/rust-toolchain.toml", "[toolchain]\nchannel = \"1.75.0\"\n");
  sparse(h / "work/rustproj/target/debug/r", 300 * MiB);
  item(h / "work/rustproj/target", Kind::moves, 300 * MiB);
  write_text(h / "work/pyproj/pyproject.toml", "[project]\n");
  write_text(h / "work/pyproj/.venv/pyvenv.cfg", "home = /usr/bin\n");
  sparse(h / "work/pyproj/.venv/lib/torch.so", 100 * MiB);
  item(h / "work/pyproj/.venv", Kind::moves, 100 * MiB + 16);
  std::string core(64, '\0');
  core.replace(0, 4, "\x7f" "ELF");
  core[5] = 1;
  core[16] = 4;
  write_text(h / "work/app/main.c", "int main(void) { return *(int*)0; }\n");
  sparse(h / "work/app/core", 100 * MiB, core);
  item(h / "work/app/core", Kind::moves, 100 * MiB);
  sparse(h / "work/app/server.log", 100 * MiB);
  item(h / "work/app/server.log", Kind::moves, 100 * MiB);

  // Many small caches of one project, together above the folder minimum;
  // a few of another, together below it.
  write_text(h / "work/bigpy/pyproject.toml", "[project]\n");
  for (int i = 0; i < 40; ++i) {
    const fs::path pkg = h / "work/bigpy/src" / ("pkg" + std::to_string(i));
    write_text(pkg / "__init__.py", "\n");
    sparse(pkg / "__pycache__/__init__.cpython-311.pyc", 8 * MiB);
    item(pkg / "__pycache__", Kind::moves, 8 * MiB);
  }
  write_text(h / "work/smallpy/setup.py", "\n");
  for (int i = 0; i < 3; ++i) sparse(h / "work/smallpy" / ("m" + std::to_string(i)) / "__pycache__/x.pyc", MiB);

    // Decoys among the projects: one changed yesterday, one with an edit not
  // committed, one a program is running in.
  write_text(h / "work/active/package.json", "{}");
  sparse(h / "work/active/node_modules/react/index.js", 300 * MiB);
  write_text(h / "work/active/src/app.js", "render()\n");
  item(h / "work/active/node_modules", Kind::stays, 300 * MiB, FindingStatus::in_use);
  write_text(h / "work/running/Cargo.toml", "[package]\nname = \"s\"\n");
  write_text(h / "work/running/src/main.rs", "fn main() {}\n");
  sparse(h / "work/running/target/debug/s", 300 * MiB);
  item(h / "work/running/target", Kind::stays, 300 * MiB, FindingStatus::in_use);
  if (with_git) {
    write_text(h / "work/dirty/package.json", "{}");
    write_text(h / "work/dirty/index.js", "a()\n");
    write_text(h / "work/dirty/.gitignore", "node_modules\n");
    sparse(h / "work/dirty/node_modules/vue/vue.js", 300 * MiB);
    item(h / "work/dirty/node_modules", Kind::stays, 300 * MiB, FindingStatus::in_use);
  }

  // App caches: Flatpak, Electron apps' settings folders, Steam, snap.
  sparse(h / ".var/app/com.slack.Slack/cache/http/data", 100 * MiB);
  item(h / ".var/app/com.slack.Slack/cache", Kind::moves, 100 * MiB);
  sparse(config / "Code/Cache/Cache_Data/data_1", 80 * MiB);
  item(config / "Code/Cache", Kind::moves, 80 * MiB);
  sparse(config / "Code/CachedData/abc/chrome.js", 70 * MiB);
  item(config / "Code/CachedData", Kind::moves, 70 * MiB);
  sparse(config / "discord/Service Worker/CacheStorage/x/data", 70 * MiB);
  item(config / "discord/Service Worker/CacheStorage", Kind::moves, 70 * MiB);
  sparse(config / "google-chrome/Default/History", 300 * MiB);  // a browser profile stays
  item(config / "google-chrome", Kind::stays, 300 * MiB);
  sparse(data / "Steam/steamapps/shadercache/12345/fozpipelinesv6/steam.foz", 100 * MiB);
  item(data / "Steam/steamapps/shadercache/12345", Kind::moves, 100 * MiB);
  sparse(h / "snap/firefox/common/.cache/mozilla/cache2", 100 * MiB);
  item(h / "snap/firefox/common/.cache", Kind::moves, 100 * MiB);
  sparse(h / ".ccache/a/b/obj", 100 * MiB);
  item(h / ".ccache", Kind::moves, 100 * MiB);
  sparse(h / ".cache/go-build/00/obj", 100 * MiB);
  item(h / ".cache/go-build", Kind::moves, 100 * MiB);
  sparse(h / ".vscode/extensions/ms-python.python-2023.1.0/out/big.js", 70 * MiB);
  sparse(h / ".vscode/extensions/ms-python.python-2024.2.0/out/big.js", 70 * MiB);
  item(h / ".vscode/extensions/ms-python.python-2023.1.0", Kind::moves, 70 * MiB);
  item(h / ".vscode/extensions/ms-python.python-2024.2.0", Kind::stays, 70 * MiB);
  sparse(data / "Trash/files/old-video.mkv", 300 * MiB);
  item(data / "Trash", Kind::moves, 300 * MiB);

  // Stores their tools clean.
  write_text(h / ".rustup/settings.toml", "default_toolchain = \"stable-x86_64-unknown-linux-gnu\"\n");
  for (const char* tc : {"stable-x86_64-unknown-linux-gnu", "1.75.0-x86_64-unknown-linux-gnu",
                         "1.70.0-x86_64-unknown-linux-gnu"})
    sparse(h / ".rustup/toolchains" / tc / "lib/librustc_driver.so", 100 * MiB);
  item(h / ".rustup/toolchains/1.70.0-x86_64-unknown-linux-gnu", Kind::guided, 100 * MiB);
  item(h / ".rustup/toolchains/stable-x86_64-unknown-linux-gnu", Kind::stays, 100 * MiB);
  item(h / ".rustup/toolchains/1.75.0-x86_64-unknown-linux-gnu", Kind::stays, 100 * MiB);
  sparse(h / "Android/Sdk/system-images/android-30/google_apis/x86_64/system.img", 100 * MiB);
  item(h / "Android/Sdk/system-images/android-30", Kind::guided, 100 * MiB);
  sparse(h / ".android/avd/Pixel_4.avd/userdata-qemu.img", 100 * MiB);
  item(h / ".android/avd/Pixel_4.avd", Kind::guided, 100 * MiB);
  sparse(h / ".ollama/models/blobs/sha256-aa", 300 * MiB);
  item(h / ".ollama/models", Kind::guided, 300 * MiB);
  sparse(h / "miniconda3/pkgs/numpy-1.26/lib/x.so", 100 * MiB);
  item(h / "miniconda3/pkgs", Kind::guided, 100 * MiB);
  sparse(h / "miniconda3/envs/oldenv/lib/x.so", 100 * MiB);
  item(h / "miniconda3/envs/oldenv", Kind::guided, 100 * MiB);
  sparse(h / "miniconda3/envs/current/lib/x.so", 100 * MiB);
  item(h / "miniconda3/envs/current", Kind::stays, 100 * MiB);

  // Downloads: a stale installer bundle, a personal archive, copies.
  sparse_zip(h / "Downloads/tools-bundle.zip", {{"readme.txt", 100}, {"setup.exe", 600 * MiB}});
  item(h / "Downloads/tools-bundle.zip", Kind::moves, fs::file_size(h / "Downloads/tools-bundle.zip"));
  sparse_zip(h / "Downloads/wedding-photos.zip",
             {{"IMG_0001.JPG", 200 * MiB}, {"IMG_0002.JPG", 200 * MiB}, {"ceremony.mp4", 300 * MiB}});
  item(h / "Downloads/wedding-photos.zip", Kind::stays, fs::file_size(h / "Downloads/wedding-photos.zip"),
       FindingStatus::personal_archive);
  sparse(h / "Downloads/Setup.dmg", 600 * MiB, "koly");
  sparse(h / "Downloads/Setup (1).dmg", 600 * MiB, "koly");
  item(h / "Downloads/Setup (1).dmg", Kind::moves, 600 * MiB);
  item(h / "Downloads/Setup.dmg", Kind::stays, 600 * MiB);
  sparse(h / "Downloads/report.pdf", 600 * MiB, "%PDF-1.7 one");
  sparse(h / "Downloads/report (1).pdf", 600 * MiB, "%PDF-1.7 two");
  item(h / "Downloads/report (1).pdf", Kind::stays, 600 * MiB, FindingStatus::unverified_copy);
  sparse(h / "Downloads/fedora.iso", 600 * MiB);  // downloaded this week
  item(h / "Downloads/fedora.iso", Kind::stays, 600 * MiB);

  // VM disks: a bare-named qcow2 of GNOME Boxes, one held open, a sparse one.
  sparse(data / "gnome-boxes/images/fedora-workstation", 600 * MiB, std::string("QFI\xfb\0\0\0\3", 8));
  item(data / "gnome-boxes/images/fedora-workstation", Kind::listed, 600 * MiB);
  sparse(h / "VirtualBox VMs/held/held.vdi", 600 * MiB);
  item(h / "VirtualBox VMs/held/held.vdi", Kind::stays, 600 * MiB, FindingStatus::in_use);
  sparse(data / "libvirt/images/win.qcow2", 600 * MiB);
  filled(data / "libvirt/images/head", MiB, 7);
  {
    // Its first MiB holds real data: that is all it occupies.
    std::ifstream in(data / "libvirt/images/head", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::fstream out(data / "libvirt/images/win.qcow2", std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::remove(data / "libvirt/images/head");
  }
  item(data / "libvirt/images/win.qcow2", Kind::listed, 600 * MiB);

  // pnpm: a project's node_modules hard-linked into the store.
  for (int i = 0; i < 8; ++i) {
    const fs::path stored = data / "pnpm/store/v3/files" / std::to_string(i);
    filled(stored, 256 * 1024, static_cast<unsigned>(i));
    fs::create_directories(h / "work/pnpmproj/node_modules/.pnpm/pkg" / std::to_string(i));
    fs::create_hard_link(stored, h / "work/pnpmproj/node_modules/.pnpm/pkg" / std::to_string(i) / "index.js");
  }
  sparse(data / "pnpm/store/v3/files/big", 80 * MiB);
  fs::create_hard_link(data / "pnpm/store/v3/files/big", h / "work/pnpmproj/node_modules/.pnpm/pkg/big.wasm");
  write_text(h / "work/pnpmproj/package.json", "{}");
  item(h / "work/pnpmproj/node_modules", Kind::moves, 80 * MiB + 8 * 256 * 1024);
  item(data / "pnpm/store/v3", Kind::moves, 80 * MiB + 8 * 256 * 1024);

  // Ages: everything old, then what is recent.
  for (const char* top : {"work", ".var", ".ccache", ".cache", ".vscode", "snap", ".rustup", "Android", ".android",
                          ".ollama", "miniconda3", "Downloads", "VirtualBox VMs"})
    age_tree(h / top, 60);
  age_tree(config, 60);
  age_tree(data, 60);
  age_tree(h / "miniconda3/envs/oldenv", 200);
  age_tree(h / "miniconda3/envs/current", 5);
  set_age_days(h / "work/active/src/app.js", 1);
  for (const char* recent : {"Downloads/Setup.dmg", "Downloads/Setup (1).dmg", "Downloads/report.pdf",
                             "Downloads/report (1).pdf", "Downloads/fedora.iso"})
    set_age_days(h / recent, 2);

  if (with_git) {
    // Committed two months ago; then an edit of a tracked file, its time set back.
    const std::string git = "git -C '" + (h / "work/dirty").string() +
                            "' -c user.name=t -c user.email=t@t -c commit.gpgsign=false ";
    ASSERT_EQ(sh(git + "init -q && " + git + "add . && " + git + "commit -qm init"), 0);
    write_text(h / "work/dirty/index.js", "a()\nb()\n");
    set_age_days(h / "work/dirty/index.js", 60);
    // A clean repository does not hold its output back.
    const std::string clean = "git -C '" + (h / "work/oldproj").string() +
                              "' -c user.name=t -c user.email=t@t -c commit.gpgsign=false ";
    ASSERT_EQ(sh("printf 'node_modules\\n' > '" + (h / "work/oldproj/.gitignore").string() + "'"), 0);
    set_age_days(h / "work/oldproj/.gitignore", 60);
    ASSERT_EQ(sh(clean + "init -q && " + clean + "add . && " + clean + "commit -qm init"), 0);
  }
  out.in_project.emplace(h / "work/running/src");
  out.holding_vm.emplace(h, h / "VirtualBox VMs/held/held.vdi");
}

bool related(std::string_view a, std::string_view b) {
  auto below = [](std::string_view p, std::string_view base) {
    return p.starts_with(base) && (p.size() == base.size() || p[base.size()] == '/');
  };
  return below(a, b) || below(b, a);
}

TEST(ScanHome, DefaultScanFindsWhatIsReclaimableAndPreselectsNothingThatMustStay) {
  IsolatedHome ih;
  Home home;
  const bool with_git = sh("git --version > /dev/null 2>&1") == 0;
  build_home(ih, home, with_git);
  if (!with_git) std::printf("[ home ] git is not installed: the uncommitted-change decoy is left out\n");

  ScanConfig config;  // what the scan command uses by default
  config.language = "en";
  config.max_depth = 8;
  auto report = scan(config);
  ASSERT_TRUE(report.ok()) << report.error();
  const Plan plan = build_plan(*report, AppSettings{});

  std::map<std::string, const Finding*> by_path;
  for (const Finding& f : report->findings) by_path[f.path] = &f;
  std::map<std::string, bool> preselected;  // plan item path -> preselected
  for (const PlanItem& i : plan.items) preselected[i.path] = i.preselected.value_or(false);

  std::uint64_t reclaimable = 0, found = 0, may_move = 0, moved = 0;
  for (const Item& it : home.manifest) {
    SCOPED_TRACE(it.path);
    const Finding* f = by_path.count(it.path) ? by_path[it.path] : nullptr;
    switch (it.kind) {
      case Kind::moves:
      case Kind::guided:
        reclaimable += it.bytes;
        if (f) found += it.bytes;
        EXPECT_TRUE(f) << "not found";
        if (it.kind == Kind::guided) {
          if (f) {
            EXPECT_EQ(f->action, ActionKind::guided_cleanup);
          }
          if (f) {
            EXPECT_TRUE(f->cleanCommand.has_value());
          }
          break;
        }
        may_move += it.bytes;
        if (preselected[it.path]) moved += it.bytes;
        EXPECT_TRUE(preselected[it.path]) << "not preselected"
                                          << (f && f->statusReason ? ": " + *f->statusReason : std::string());
        break;
      case Kind::listed:
        EXPECT_TRUE(f) << "not listed";
        if (f) {
            EXPECT_EQ(f->action, ActionKind::analyze_only);
          }
        break;
      case Kind::stays:
        for (const auto& [path, chosen] : preselected)
          EXPECT_FALSE(chosen && related(path, it.path)) << "preselected: " << path;
        if (it.status) {
          EXPECT_TRUE(f) << "not listed";
          if (f) {
            EXPECT_EQ(f->status, it.status) << f->statusReason.value_or("");
          }
          if (f) {
            EXPECT_FALSE(f->statusReason.value_or("").empty());
          }
        }
        break;
    }
  }
  // Nothing outside the manifest is preselected either.
  for (const auto& [path, chosen] : preselected) {
    if (!chosen) continue;
    bool known = false;
    for (const Item& it : home.manifest) known = known || (it.kind == Kind::moves && it.path == path);
    EXPECT_TRUE(known) << "unexpected preselection: " << path;
  }

  // Sizes: the pnpm project frees only its folders (its files live in the
  // store too); the sparse disk counts the 1 MiB it occupies.
  const Finding* pnpm = by_path[(ih.home / "work/pnpmproj/node_modules").string()];
  ASSERT_TRUE(pnpm);
  EXPECT_GE(pnpm->expectedBytes, 80 * MiB);
  EXPECT_LT(pnpm->reclaimableBytes.value(), 256 * 1024u);
  const Finding* disk = by_path[(ih.root.path / "xdg/libvirt/images/win.qcow2").string()];
  ASSERT_TRUE(disk);
  EXPECT_GE(disk->reclaimableBytes.value(), MiB);
  EXPECT_LT(disk->reclaimableBytes.value(), 2 * MiB);
  // Hotspots only name what can be moved.
  for (const Hotspot& h : report->hotspots) EXPECT_EQ(by_path[h.path]->action, ActionKind::quarantine) << h.path;

  const double found_share = 100.0 * static_cast<double>(found) / static_cast<double>(reclaimable);
  const double moved_share = 100.0 * static_cast<double>(moved) / static_cast<double>(may_move);
  std::printf("[ home ] %zu manifest items; reclaimable %.0f MiB, found %.0f MiB (%.1f %%); "
              "may move %.0f MiB, preselected %.0f MiB (%.1f %%)\n",
              home.manifest.size(), static_cast<double>(reclaimable) / MiB, static_cast<double>(found) / MiB,
              found_share, static_cast<double>(may_move) / MiB, static_cast<double>(moved) / MiB, moved_share);
  for (const Finding& f : report->findings)
    if (f.status) std::printf("[ home ] held back: %s (%s)\n", f.path.c_str(), f.statusReason->c_str());
  EXPECT_GE(found_share, 90.0);
  EXPECT_GE(moved_share, 90.0);
}

// ---- a purge against the disk's own figures -----------------------------------

std::uint64_t free_bytes(const fs::path& p) {
  struct statvfs v;
  if (::statvfs(p.c_str(), &v) != 0) return 0;
  return static_cast<std::uint64_t>(v.f_bfree) * v.f_frsize;
}

TEST(ScanHome, PurgeOfAHardLinkedTreeFreesWhatWasPredicted) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir tmp;
  const fs::path mnt = tmp.path / "mnt";
  fs::create_directories(mnt);
  if (::mount("orvane-test", mnt.c_str(), "tmpfs", 0, "size=96m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};

  // A pnpm-style tree: the store holds every file; the project's
  // node_modules links most of them and has some files of its own.
  const fs::path store = mnt / "store", project = mnt / "proj";
  std::uint64_t own = 0;
  for (int i = 0; i < 60; ++i) {
    const fs::path stored = store / ("f" + std::to_string(i));
    filled(stored, 64 * 1024 + static_cast<std::size_t>(i) * 1000, static_cast<unsigned>(i));
    const fs::path linked = project / "node_modules/.pnpm" / std::string("pkg").append(std::to_string(i % 7)) /
                            std::string("f").append(std::to_string(i));
    fs::create_directories(linked.parent_path());
    fs::create_hard_link(stored, linked);
    if (i % 3 == 0) {
      const fs::path mine = project / "node_modules" / ("own" + std::to_string(i));
      filled(mine, 200 * 1024 + static_cast<std::size_t>(i), static_cast<unsigned>(1000 + i));
      own += fs::file_size(mine);
    }
  }
  write_text(project / "package.json", "{}");
  // A file linked twice inside the tree and nowhere else: freed once.
  filled(project / "node_modules/twice-a", 300 * 1024, 5);
  fs::create_hard_link(project / "node_modules/twice-a", project / "node_modules/twice-b");
  ::sync();

  ScanConfig c;
  c.language = "en";
  c.roots = std::vector<fs::path>{project};
  c.folder_minimum = 1;  // below 1 MiB counts as 1 MiB
  c.check_use = false;
  auto report = scan(c);
  ASSERT_TRUE(report.ok()) << report.error();
  const Finding* nm = nullptr;
  for (const Finding& f : report->findings)
    if (f.path == (project / "node_modules").string()) nm = &f;
  ASSERT_TRUE(nm) << "node_modules not found";
  const std::uint64_t predicted = nm->reclaimableBytes.value();
  EXPECT_LT(predicted, nm->expectedBytes);  // the linked files do not count

  // Moved into a quarantine folder on the same disk, then purged from there.
  const fs::path quarantine = mnt / ".q";
  fs::create_directories(quarantine / "run");
  fs::rename(project / "node_modules", quarantine / "run/node_modules");
  ::sync();
  const std::uint64_t before = free_bytes(mnt);
  RemovalOutcome outcome = remove_quarantined_entry((quarantine / "run/node_modules").string(), {quarantine});
  ::sync();
  const std::uint64_t after = free_bytes(mnt);
  ASSERT_TRUE(outcome.removed);
  const std::uint64_t freed = after - before;
  std::printf("[ purge ] predicted %llu bytes, purge reported %llu, statvfs freed %llu (own files %llu)\n",
              static_cast<unsigned long long>(predicted), static_cast<unsigned long long>(outcome.freed_bytes),
              static_cast<unsigned long long>(freed), static_cast<unsigned long long>(own));
  EXPECT_NEAR(static_cast<double>(predicted), static_cast<double>(freed), 0.01 * static_cast<double>(freed));
  EXPECT_NEAR(static_cast<double>(outcome.freed_bytes), static_cast<double>(freed), 0.01 * static_cast<double>(freed));
  // The store is whole.
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(fs::exists(store / ("f" + std::to_string(i))));
}

}  // namespace
}  // namespace orvane
