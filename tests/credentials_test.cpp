// Where the provider's key lives: environment, secret service, private file,
// the old llm.json. Every test runs in its own home with no session bus; the
// SecretService tests run only inside tests/secret_service.sh, which starts a
// private bus and keyring daemon.
#include "llm/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/localize.h"
#include "llm/keyring.h"
#include "tests/test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::read_text;
using testing::ScopedEnv;

const std::string kKey = "sk-orvDISTINCTIVEkey0123456789abcdefghijklmnopqrstu";

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every file below `root` whose bytes contain `needle`.
std::vector<fs::path> files_containing(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && read_text(entry.path()).find(needle) != std::string::npos)
      found.push_back(entry.path());
  return found;
}

// No key or address from the environment, and the secret service switched
// on but pointed at a session bus that does not exist (never the user's).
struct NoEnvKey {
  explicit NoEnvKey(const IsolatedHome& home)
      : bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root.path / "no-bus").string()) {}
  ScopedEnv key{"ORVANE_LLM_API_KEY", std::nullopt};
  ScopedEnv url{"ORVANE_LLM_BASE_URL", std::nullopt};
  ScopedEnv keyring{"ORVANE_KEYRING", std::nullopt};
  ScopedEnv bus;
};

TEST(Credentials, WithoutSecretServiceTheKeyGoesToAPrivateFile) {
  IsolatedHome home;
  NoEnvKey no_env(home);
  EXPECT_EQ(find_api_key().location, KeyLocation::none);

  auto saved = save_api_key(kKey, "en");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, KeyLocation::file);
  EXPECT_EQ(key_file_path(), home.config / "orvane" / "api-key");
  EXPECT_EQ(mode_of(key_file_path()), 0600u);
  EXPECT_EQ(mode_of(home.config / "orvane"), 0700u);
  EXPECT_EQ(files_containing(home.root.path, kKey), std::vector<fs::path>{key_file_path()});

  ApiKey found = find_api_key();
  EXPECT_EQ(found.location, KeyLocation::file);
  EXPECT_EQ(found.value, kKey);

  // Saving again replaces the file, still private, and leaves no temporary file.
  ASSERT_TRUE(save_api_key(kKey + "2", "en"));
  EXPECT_EQ(find_api_key().value, kKey + "2");
  EXPECT_EQ(mode_of(key_file_path()), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.config / "orvane"), fs::directory_iterator()), 1);

  {
    ScopedEnv env("ORVANE_LLM_API_KEY", "from-env");
    found = find_api_key();
    EXPECT_EQ(found.location, KeyLocation::environment);
    EXPECT_EQ(found.value, "from-env");
  }

  ASSERT_TRUE(forget_api_key());
  EXPECT_FALSE(fs::exists(key_file_path()));
  EXPECT_EQ(find_api_key().location, KeyLocation::none);
  EXPECT_TRUE(forget_api_key()) << "forgetting twice is fine";
}

// A key file others can read, that is not the user's, or in a folder others
// can change is never used, and the status says why instead of calling it
// private. Saving again makes it private.
TEST(Credentials, AKeyFileThatIsNotPrivateIsNotUsed) {
  IsolatedHome home;
  NoEnvKey no_env(home);
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& file);
    const char* problem;  // the text key, or "" when the file is used
  };
  const Case cases[] = {
      {"private", [](const fs::path&) {}, ""},
      {"readable by others", [](const fs::path& f) { ::chmod(f.c_str(), 0644); }, "llm.key.readableByOthers"},
      {"readable by the group", [](const fs::path& f) { ::chmod(f.c_str(), 0640); }, "llm.key.readableByOthers"},
      {"owned by another user", [](const fs::path& f) { (void)::chown(f.c_str(), 4242, 4242); }, "llm.key.foreignOwner"},
      {"folder open to everyone", [](const fs::path& f) { ::chmod(f.parent_path().c_str(), 0777); },
       "llm.key.openFolder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_api_key(kKey, "en"));
    c.spoil(key_file_path());
    const auto problem = key_file_problem("ko");
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, std::nullopt);
      EXPECT_EQ(find_api_key().location, KeyLocation::file);
      continue;
    }
    const fs::path named = std::string(c.problem) == "llm.key.openFolder" ? key_file_path().parent_path() : key_file_path();
    EXPECT_EQ(problem, trf("ko", c.problem, {{"path", named.string()}}));
    EXPECT_EQ(find_api_key().location, KeyLocation::none);
    // Saving again puts a private file in a private folder.
    ASSERT_TRUE(save_api_key(kKey, "en"));
    EXPECT_EQ(key_file_problem("en"), std::nullopt);
    EXPECT_EQ(find_api_key().value, kKey);
  }
}

TEST(Credentials, ConfigFolderFollowsXdgThenHome) {
  IsolatedHome home;
  EXPECT_EQ(config_dir(), home.config / "orvane");
  {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(config_dir(), home.home / ".config" / "orvane");
  }
  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(config_dir(), home.home / ".config" / "orvane");
}

TEST(Credentials, TheOldLlmJsonKeyKeepsWorkingAndMovesOnFirstSave) {
  IsolatedHome home;
  NoEnvKey no_env(home);
  fs::create_directories(home.data);
  std::ofstream(home.data / "llm.json")
      << R"({"baseUrl":"https://llm.example/v1","apiKey":")" << kKey << R"(","note":"mine"})";

  ApiKey found = find_api_key();
  EXPECT_EQ(found.location, KeyLocation::legacy_file);
  EXPECT_EQ(found.value, kKey);
  EXPECT_EQ(configured_base_url(), "https://llm.example/v1");

  ASSERT_TRUE(save_api_key(kKey, "en"));
  const std::string rewritten = read_text(home.data / "llm.json");
  EXPECT_EQ(rewritten.find("apiKey"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("\"note\": \"mine\""), std::string::npos) << rewritten;
  EXPECT_EQ(mode_of(home.data / "llm.json"), 0600u);
  EXPECT_EQ(configured_base_url(), "https://llm.example/v1");
  EXPECT_EQ(find_api_key().location, KeyLocation::file);
  EXPECT_EQ(files_containing(home.root.path, kKey), std::vector<fs::path>{key_file_path()});

  // Forgetting also clears an old copy that came back.
  std::ofstream(home.data / "llm.json", std::ios::trunc) << R"({"apiKey":"old"})";
  ASSERT_TRUE(forget_api_key());
  EXPECT_EQ(find_api_key().location, KeyLocation::none);
}

TEST(Credentials, BaseUrlIsStoredAndTheEnvironmentWins) {
  IsolatedHome home;
  NoEnvKey no_env(home);
  EXPECT_EQ(configured_base_url(), "https://api.openai.com/v1");
  ASSERT_TRUE(save_base_url("http://127.0.0.1:8080/v1", "en"));
  EXPECT_EQ(configured_base_url(), "http://127.0.0.1:8080/v1");
  EXPECT_FALSE(base_url_from_environment());
  ScopedEnv env("ORVANE_LLM_BASE_URL", "https://env.example/v1");
  EXPECT_EQ(configured_base_url(), "https://env.example/v1");
  EXPECT_TRUE(base_url_from_environment());
}

TEST(Credentials, RejectsUnsafeKeysAndAddressesWithoutEchoingThem) {
  IsolatedHome home;
  NoEnvKey no_env(home);
  const std::string key_error(tr("en", "llm.error.apiKey"));
  for (const std::string& bad : {std::string(), std::string("sk-with space"), std::string("sk-a\r\nX-Injected: 1"),
                                 std::string("sk-\tTab"), std::string("sk-ключ"), std::string(2000, 'k')}) {
    auto saved = save_api_key(bad, "en");
    ASSERT_FALSE(saved) << bad;
    EXPECT_EQ(saved.error(), key_error);
  }
  EXPECT_EQ(find_api_key().location, KeyLocation::none);
  EXPECT_FALSE(fs::exists(home.config));
  EXPECT_EQ(save_api_key("sk bad", "ja").error(), std::string(tr("ja", "llm.error.apiKey")));

  const std::string url_error(tr("en", "llm.error.baseUrl"));
  for (const char* bad : {"", "http://example.com/v1", "ftp://127.0.0.1/v1", "https://", "https://ok.example/v1 x",
                          "https://ok.example/\nv1", "api.example.com/v1"}) {
    auto saved = save_base_url(bad, "en");
    ASSERT_FALSE(saved) << bad;
    EXPECT_EQ(saved.error(), url_error) << bad;
  }
  EXPECT_FALSE(fs::exists(llm_file_path()));
  for (const char* good : {"https://ok.example/v1", "http://localhost:1234/v1", "http://127.0.0.1:9/v1"})
    EXPECT_TRUE(save_base_url(good, "en")) << good;
}

// --- a real secret service ----------------------------------------------------------

// Set by tests/secret_service.sh to the address of the private bus it started.
const char* test_bus() {
  const char* bus = std::getenv("ORVANE_TEST_SECRET_BUS");
  return bus && *bus ? bus : nullptr;
}

TEST(SecretService, StoresReadsAndRemovesTheKey) {
  if (!test_bus()) GTEST_SKIP() << "no private secret service: run through tests/secret_service.sh "
                                   "(needs dbus-run-session and gnome-keyring-daemon)";
  IsolatedHome home;
  NoEnvKey no_env(home);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", test_bus());
  ASSERT_TRUE(keyring_present());
  ASSERT_TRUE(keyring_clear());

  auto saved = save_api_key(kKey, "en");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, KeyLocation::keyring);
  EXPECT_FALSE(fs::exists(key_file_path()));
  EXPECT_TRUE(files_containing(home.root.path, kKey).empty());
  ApiKey found = find_api_key();
  EXPECT_EQ(found.location, KeyLocation::keyring);
  EXPECT_EQ(found.value, kKey);

  // A file copy left from a time without the service is removed by the next save.
  ASSERT_TRUE(forget_api_key());
  {
    ScopedEnv no_bus("ORVANE_KEYRING", "off");
    ASSERT_EQ(*save_api_key("sk-from-file", "en"), KeyLocation::file);
  }
  EXPECT_EQ(find_api_key().value, "sk-from-file");
  ASSERT_EQ(*save_api_key(kKey, "en"), KeyLocation::keyring);
  EXPECT_FALSE(fs::exists(key_file_path()));

  ASSERT_TRUE(forget_api_key());
  EXPECT_EQ(find_api_key().location, KeyLocation::none);
  auto looked = keyring_lookup();
  ASSERT_TRUE(looked) << looked.error();
  EXPECT_FALSE(looked->has_value());
}

TEST(Credentials, AnUnreachableSecretServiceFallsBackToTheFile) {
  IsolatedHome home;
  NoEnvKey no_env(home);  // the bus address points at nothing
  auto saved = save_api_key(kKey, "en");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, KeyLocation::file);
  EXPECT_EQ(find_api_key().value, kKey);
  EXPECT_TRUE(forget_api_key());
  EXPECT_EQ(find_api_key().location, KeyLocation::none);
}

}  // namespace
}  // namespace orvane
