# The platform layer: the embedded page (orvane_assets), the local web server
# (orvane_web) and the window (orvane_window: GTK/WebKit on Linux, or a stub
# when ORVANE_WINDOW is OFF). All of them join ORVANE_PLATFORM_LIBS.

orvane_library(orvane_assets SOURCES desktop/assets.cpp)
# The generated table is pure data; it is not subject to our warning flags.
add_library(orvane_assets_data OBJECT "${ORVANE_ASSETS_SOURCE}")
target_include_directories(orvane_assets_data PRIVATE "${PROJECT_SOURCE_DIR}")
target_sources(orvane_assets PRIVATE $<TARGET_OBJECTS:orvane_assets_data>)

pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
orvane_library(orvane_web SOURCES desktop/serve.cpp
  DEPS orvane_assets nlohmann_json::nlohmann_json Threads::Threads)
# Brotli and zlib for compressing large command replies.
pkg_check_modules(ORVANE_COMPRESS REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec zlib)
target_link_libraries(orvane_web PRIVATE PkgConfig::CPP_HTTPLIB PkgConfig::ORVANE_COMPRESS)

if(ORVANE_WINDOW)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  orvane_library(orvane_window SOURCES window/window_gtk.cpp DEPS orvane_assets Threads::Threads)
  target_link_libraries(orvane_window PRIVATE PkgConfig::WEBKIT)
  target_compile_definitions(orvane_window PUBLIC ORVANE_HAVE_WINDOW=1)
else()
  orvane_library(orvane_window SOURCES window/window_none.cpp)
endif()

list(APPEND ORVANE_PLATFORM_LIBS orvane_window orvane_web orvane_assets)
