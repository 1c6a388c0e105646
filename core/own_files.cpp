/*
 * Creates, reads and renames files inside folders that are held open as descriptors, so every name
 * is resolved relative to a folder that was already checked. open_own_folder opens or creates one
 * folder level without following a link and only when it belongs to the effective user. The two
 * write_file_durably overloads create a new file exclusively, stream text into it, sync it and
 * remove it on any failure; the text-only overload feeds the piecewise one. The file also provides
 * exclusive file creation, link-refusing reads, a rename that never overwrites, and UUID and
 * hexadecimal text checks and conversions.
 */
#include "core/own_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane {

namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

}  // namespace

Fd open_own_folder(int parent, const std::string& name, bool create, mode_t mode) {
  // Only a single component is accepted, so a name like "a/b" cannot step through an intermediate
  // folder that was never checked.
  if (name.empty() || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return Fd();
  }
  // An existing entry is fine here: the open and ownership checks below decide whether it may be
  // used.
  if (create && ::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) return Fd();
  // With O_NOFOLLOW, a link in place of the folder makes the open fail instead of leading
  // elsewhere.
  Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.ok()) return folder;
  struct stat st {};
  if (::fstat(folder.fd, &st) != 0) return Fd();
  if (st.st_uid != ::geteuid()) {
    errno = EACCES;
    return Fd();
  }
  return folder;
}

Status write_file_durably(int dir, const std::string& name, std::string_view text) {
  bool given = false;
  // The callback hands over the whole text on its first call and reports that nothing is left on
  // the next one.
  return write_file_durably(dir, name, [&](std::string& buffer) {
    if (given) return false;
    given = true;
    buffer.append(text);
    return true;
  });
}

Status write_file_durably(int dir, const std::string& name, const std::function<bool(std::string&)>& more) {
  // The first piece (a header) is made before the file exists and written
  // as soon as it does: a file cut short by a kill still says what it is.
  // The rest goes as the buffer fills.
  std::string buffer;
  bool going = more(buffer);
  // O_EXCL makes an existing name fail before give_up exists, so a file this call did not create
  // is never unlinked.
  Fd file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.ok()) return fail(errno_text(errno));
  // A file left half-written is of no use to anyone: the one made here goes.
  auto give_up = [&](int code) {
    ::unlinkat(dir, name.c_str(), 0);
    errno = code;
    return fail(errno_text(code));
  };
  auto write_all = [&](std::string_view text) -> int {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes would make no progress and is reported as ENOSPC.
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  };
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    if (int err = write_all(buffer); err != 0) return give_up(err);
    buffer.clear();
    if (!going) break;
    while (going && buffer.size() < kChunk) going = more(buffer);
  }
  // fdatasync makes the contents durable, and fsync on the folder makes the new name durable.
  // Without the second call, a crash could lose the file even though its data was written.
  if (::fdatasync(file.fd) != 0 || ::fsync(dir) != 0) return give_up(errno);
  return Ok{};
}

Result<std::string> read_file_at(int dir, const std::string& name) {
  // O_NONBLOCK keeps the open from hanging on a named pipe; the S_ISREG check below then refuses
  // it.
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.ok()) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(errno_text(EINVAL));
  std::string text;
  // The size is only a hint: reading goes on until end of file, so a file that grows meanwhile is
  // still read whole.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<std::string> set_aside(int dir, const std::string& name) {
  // At most 99 names are tried: ".unreadable", then ".unreadable-2" up to ".unreadable-99". After
  // that the result is nullopt.
  for (int n = 1; n < 100; ++n) {
    std::string aside = name + ".unreadable";
    if (n > 1) {
      aside += '-';
      aside += std::to_string(n);
    }
#ifdef __linux__
    if (::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    // EINVAL or ENOSYS means the no-replace flag is unsupported, so the code falls through to the
    // link-and-unlink method.
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
#endif
    // Without a no-replace rename: a second name, then the first one removed.
    if (::linkat(dir, name.c_str(), dir, aside.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    ::unlinkat(dir, name.c_str(), 0);
    return aside;
  }
  return std::nullopt;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only lower-case digits are accepted, so an upper-case UUID is refused.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // Each byte yields two characters, the high four bits first: byte 0xA7 becomes "a7".
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

}  // namespace orvane
