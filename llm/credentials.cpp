/*
 * Resolves and stores the language-model base URL and API key. Reads go through read_small_file,
 * which refuses symbolic links, non-regular files and oversized files, and reports a missing file
 * as absent rather than as an error. Writes go through write_private_file: make_private_dir
 * secures the folder, then a synced temporary file is renamed over the target. find_api_key tries
 * the environment, the key file, the secret service and llm.json's "apiKey", in that order.
 * save_api_key and forget_api_key keep the keyring, the key file and llm.json consistent. llm.json
 * is always read and rewritten whole, so its other keys survive.
 */
#include "llm/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/localize.h"
#include "core/paths.h"
#include "llm/keyring.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";
constexpr std::size_t kMaxKeyLength = 1024;
// The size cap for any file read here (64 KiB), checked against fstat and again while reading.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string os_error(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// The whole of a small regular file; nullopt when it does not exist.
Result<std::optional<std::string>> read_small_file(const fs::path& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link in the last component, so a link is reported
  // as an error instead of being followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing file, or a missing folder on its path, means "not there" (an empty optional), not
    // a failure.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(os_error("cannot open", path, errno));
  }
  struct stat st {};
  // fstat on the open descriptor checks the very file that will be read, not a path that could be
  // swapped between check and read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    ::close(fd);
    return fail("not a small regular file: " + path.string());
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(os_error("cannot read", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The file may grow after fstat; reading stops once the cap is passed, so the text returned is
    // at most one 4096-byte buffer over it, and no error is given.
    if (text.size() > kMaxFileBytes) break;
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// Creates `dir` (and missing parents); the last level, when made here, is
// private to the user.
Status make_private_dir(const fs::path& dir) {
  std::error_code ec;
  struct stat st {};
  // lstat does not follow links, so a symbolic link at `dir` is not a directory and is refused.
  if (::lstat(dir.c_str(), &st) == 0) {
    // A folder others own or can change could have the key swapped or read.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(os_error("cannot use", dir, EACCES));
    // An existing folder of this user with any group or other bits is tightened to 0700 rather
    // than rejected.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(os_error("cannot protect", dir, errno));
    return Ok{};
  }
  // Parents get default permissions; only the last level is created with 0700, which the umask can
  // only narrow.
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail(ec.message() + ": " + dir.parent_path().string());
  // EEXIST is tolerated so that a folder made by another process between the lstat and here does
  // not fail the save.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("cannot create", dir, errno));
  return Ok{};
}

// Replaces `target` atomically by a file readable only by the user: the new
// text goes to a fresh 0600 file beside it, is synced, then renamed over.
Status write_private_file(const fs::path& target, std::string_view contents) {
  const fs::path dir = target.parent_path();
  if (auto made = make_private_dir(dir); !made) return made;
  // For a target ".../orvane/api-key" the pattern is ".../orvane/.api-key.XXXXXX"; mkostemp fills
  // in the X's. Keeping it in the same folder lets rename replace the target in one step.
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string pattern = (dir / name).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) return fail(os_error("cannot create a file in", dir, errno));
  const fs::path temp = pattern;
  // Each later failure goes through give_up, so a failed write leaves no temporary file behind.
  auto give_up = [&](const std::string& message) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(message);
  };
  if (::fchmod(fd, 0600) != 0) return give_up(os_error("cannot protect", temp, errno));
  std::size_t written = 0;
  // write may accept only part of the buffer or be interrupted, so it is retried until every byte
  // is out.
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(os_error("cannot write", temp, errno));
    written += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so after a crash the target is either the old file or
  // the complete new one.
  if (::fsync(fd) != 0) return give_up(os_error("cannot write", temp, errno));
  // close can report a delayed write error, so its result counts as a failed write.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error("cannot write", temp, err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error("cannot replace", target, err));
  }
  // Syncing the folder makes the rename itself durable; a failure here is ignored because the new
  // file is already in place.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok{};
}

Status remove_file(const fs::path& path) {
  // A file that is already gone counts as removed, so removing twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error("cannot remove", path, errno));
  return Ok{};
}

// llm.json as an object; nullopt when the file does not exist.
Result<std::optional<Json>> read_llm_file() {
  auto text = read_small_file(llm_file_path());
  if (!text) return fail(text.error());
  if (!*text) return std::optional<Json>();
  auto parsed = parse_json(**text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail(llm_file_path().string() + ": expected a JSON object");
  return std::optional<Json>(std::move(*parsed));
}

// Pretty-printed with two-space indents and a final newline.
Status write_llm_file(const Json& object) { return write_private_file(llm_file_path(), object.dump(2) + "\n"); }

std::string legacy_key() {
  auto file = read_llm_file();
  // Any read or parse error of llm.json just means there is no legacy key.
  if (!file || !*file) return {};
  const auto it = (*file)->find("apiKey");
  return it != (*file)->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes "apiKey" out of llm.json, if it is there.
Status remove_legacy_key() {
  auto file = read_llm_file();
  // Unlike legacy_key, a read or parse error is reported, so a broken llm.json is never rewritten.
  if (!file) return fail(file.error());
  if (!*file || !(*file)->contains("apiKey")) return Ok{};
  Json object = std::move(**file);
  object.erase("apiKey");
  return write_llm_file(object);
}

std::string file_key() {
  // Only whether a problem exists matters here; the language of the message is irrelevant. A key
  // file with any problem yields no key.
  if (key_file_problem("en")) return {};
  auto text = read_small_file(key_file_path());
  if (!text || !*text) return {};
  std::string key = std::move(**text);
  // Trailing newlines, carriage returns, spaces and tabs are stripped: "sk-abc\n" as written by
  // save_api_key gives "sk-abc".
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ' || key.back() == '\t'))
    key.pop_back();
  return key;
}

bool has_control_or_space(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string_view to_string(KeyLocation location) {
  switch (location) {
    case KeyLocation::environment:
      return "environment";
    case KeyLocation::keyring:
      return "keyring";
    case KeyLocation::file:
      return "file";
    case KeyLocation::legacy_file:
      return "legacy_file";
    case KeyLocation::none:
      break;
  }
  // Also reached for none and for any value outside the enumeration.
  return "none";
}

fs::path config_dir() {
  const std::string xdg = env_text("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored.
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return fs::path(xdg) / "orvane";
  if (auto home = home_dir()) return *home / ".config" / "orvane";
  // With no home known, the path is relative and so resolves against the working directory.
  return fs::path(".config") / "orvane";
}

fs::path key_file_path() { return config_dir() / "api-key"; }

std::optional<std::string> key_file_problem(std::string_view language) {
  const fs::path file = key_file_path();
  struct stat st {};
  // lstat, so a symbolic link is seen as a link: it is not a regular file and is reported below.
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  auto say = [&](const char* key, const fs::path& path) { return trf(language, key, {{"path", path.string()}}); };
  for (const fs::path& folder : {file.parent_path(), file.parent_path().parent_path()}) {
    struct stat dir {};
    // A folder that cannot be examined is skipped.
    if (::stat(folder.c_str(), &dir) != 0) continue;
    // Group- or other-writable counts as a problem, except on the upper folder when it is sticky:
    // mode 01777 passes as the upper folder but not as the key's own folder.
    const bool others_write = (dir.st_mode & 0022) != 0 && !(folder != file.parent_path() && (dir.st_mode & S_ISVTX));
    // Folders must belong to this user or to root.
    if (dir.st_uid != ::geteuid() && dir.st_uid != 0) return say("llm.key.openFolder", folder);
    if (others_write) return say("llm.key.openFolder", folder);
  }
  if (st.st_uid != ::geteuid()) return say("llm.key.foreignOwner", file);
  // Any group or other bit, or a file that is not regular (a link included), gives this message.
  if ((st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) return say("llm.key.readableByOthers", file);
  return std::nullopt;
}

fs::path llm_file_path() { return data_dir() / "llm.json"; }

bool base_url_from_environment() { return !env_text("ORVANE_LLM_BASE_URL").empty(); }

std::string configured_base_url() {
  if (auto url = env_text("ORVANE_LLM_BASE_URL"); !url.empty()) return url;
  // A missing or unreadable llm.json, or a "baseUrl" that is not a string, falls through to the
  // default.
  if (auto file = read_llm_file(); file && *file) {
    if (const auto it = (*file)->find("baseUrl"); it != (*file)->end() && it->is_string())
      return it->get<std::string>();
  }
  return std::string(kDefaultBaseUrl);
}

ApiKey find_api_key() {
  if (auto key = env_text("ORVANE_LLM_API_KEY"); !key.empty()) return {std::move(key), KeyLocation::environment};
  // The file before the secret service: a key saved while the service was
  // away lives there, and then it is the newer one.
  if (auto key = file_key(); !key.empty()) return {std::move(key), KeyLocation::file};
  if (keyring_present()) {
    // A lookup error, an absent secret or an empty one all fall through to the legacy place.
    if (auto found = keyring_lookup(); found && *found && !(*found)->empty())
      return {std::move(**found), KeyLocation::keyring};
  }
  if (auto key = legacy_key(); !key.empty()) return {std::move(key), KeyLocation::legacy_file};
  return {};
}

LlmConfig load_llm_config() {
  LlmConfig config;
  config.base_url = configured_base_url();
  // The location is dropped; only the key text is kept.
  config.api_key = find_api_key().value;
  return config;
}

Status check_base_url(std::string_view url, std::string_view language) {
  // Rejects an empty URL, more than 2048 bytes, spaces or control bytes, and any scheme or host
  // that endpoint_allowed refuses.
  if (url.empty() || url.size() > 2048 || has_control_or_space(url) || !endpoint_allowed(url))
    return fail(std::string(tr(language, "llm.error.baseUrl")));
  return Ok{};
}

Status check_api_key(std::string_view key, std::string_view language) {
  if (key.empty() || key.size() > kMaxKeyLength || has_control_or_space(key))
    return fail(std::string(tr(language, "llm.error.apiKey")));
  // Together with the check above, this leaves printable ASCII 0x21 to 0x7E only.
  for (unsigned char c : key)
    if (c > 0x7E) return fail(std::string(tr(language, "llm.error.apiKey")));
  return Ok{};
}

Status save_base_url(std::string_view url, std::string_view language) {
  if (auto valid = check_base_url(url, language); !valid) return valid;
  auto file = read_llm_file();
  // A read or parse error stops the save, so an unreadable llm.json is not replaced by one holding
  // only "baseUrl".
  if (!file) return fail(file.error());
  Json object = *file ? std::move(**file) : Json::object();
  object["baseUrl"] = std::string(url);
  return write_llm_file(object);
}

Result<KeyLocation> save_api_key(std::string_view key, std::string_view language) {
  if (auto valid = check_api_key(key, language); !valid) return fail(valid.error());
  KeyLocation location = KeyLocation::file;
  // A failing keyring_store is not reported; the key then goes to the file.
  if (keyring_present() && keyring_store(key)) {
    location = KeyLocation::keyring;
    // The key file is removed because find_api_key looks there before the keyring and would
    // otherwise return an older key.
    if (auto removed = remove_file(key_file_path()); !removed) return fail(removed.error());
  } else {
    std::string text(key);
    text += '\n';
    if (auto written = write_private_file(key_file_path(), text); !written) return fail(written.error());
  }
  // The legacy copy is removed last; if that fails the call fails even though the key was already
  // stored.
  if (auto moved = remove_legacy_key(); !moved) return fail(moved.error());
  return location;
}

Status forget_api_key() {
  // Every removal is attempted regardless of earlier failures; only the first error is returned.
  std::optional<std::string> first_error;
  if (keyring_present()) {
    // A service that cannot be reached holds nothing that a scan could
    // find; a failure to remove a key it does hold is reported.
    if (auto cleared = keyring_clear(); !cleared) {
      // A failed clear counts only when a lookup afterwards still finds a key; if the service
      // cannot be reached or holds nothing, the failure is dropped.
      if (auto found = keyring_lookup(); found && *found) first_error = cleared.error();
    }
  }
  if (auto removed = remove_file(key_file_path()); !removed && !first_error) first_error = removed.error();
  if (auto moved = remove_legacy_key(); !moved && !first_error) first_error = moved.error();
  if (first_error) return fail(*first_error);
  return Ok{};
}

}  // namespace orvane
