// The release check: the maker's release feed first, then GitHub's latest
// release. Nothing is downloaded or installed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/models.h"

namespace orvane {

inline constexpr std::string_view kVersion = "1.0.1";

struct ReleaseConfig {
  std::string feed_base_url;   // feed at <base>/releases/latest.json
  std::string github_api_url;  // <api>/repos/<owner>/<repo>/releases/latest
  std::string github_web_url;  // <web>/<owner>/<repo>/releases
  std::string owner;
  std::string repo;
  std::chrono::milliseconds timeout{12000};
};

// Build-time defaults, overridden by ORVANE_RELEASE_FEED_URL,
// ORVANE_GITHUB_API_URL and ORVANE_GITHUB_WEB_URL.
ReleaseConfig load_release_config();

Result<UpdateStatus> check_for_updates(std::string_view language, const ReleaseConfig& config);

// Trims white space, then drops every leading lower-case "v".
std::string normalize_tag(std::string_view tag);

}  // namespace orvane
