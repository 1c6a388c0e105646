# The platform layer: the embedded page (orvane_assets), the local web server
# (orvane_web) and the window (orvane_window: GTK/WebKit on Linux, or a stub
# when ORVANE_WINDOW is OFF). All of them join ORVANE_PLATFORM_LIBS.

orvane_library(orvane_assets SOURCES desktop/assets.cpp)
# The generated table is pure data; it is not subject to our warning flags.
add_library(orvane_assets_data OBJECT "${ORVANE_ASSETS_SOURCE}")
target_include_directories(orvane_assets_data PRIVATE "${PROJECT_SOURCE_DIR}")
target_sources(orvane_assets PRIVATE $<TARGET_OBJECTS:orvane_assets_data>)

# The server is libmicrohttpd: one event loop for every connection, so idle
# or slow clients hold no thread. cpp-httplib remains the tests' client.
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
orvane_library(orvane_web SOURCES desktop/serve.cpp
  DEPS orvane_assets nlohmann_json::nlohmann_json Threads::Threads)
# Brotli and zlib for compressing large command replies.
pkg_check_modules(ORVANE_COMPRESS REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec zlib)
target_link_libraries(orvane_web PRIVATE PkgConfig::MICROHTTPD PkgConfig::ORVANE_COMPRESS)

if(ORVANE_WINDOW)
  # The window is a module of its own (orvane-window.so), loaded with dlopen
  # when a window opens: the program itself links no GTK or WebKit. It sits
  # beside the program in the build folder and in libexec/orvane/ when installed.
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_library(orvane_window_module MODULE window/window_gtk.cpp)
  set_target_properties(orvane_window_module PROPERTIES
    OUTPUT_NAME orvane-window PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(orvane_window_module PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(orvane_window_module PRIVATE PkgConfig::WEBKIT Threads::Threads)
  target_link_options(orvane_window_module PRIVATE -Wl,--no-undefined)
  orvane_warnings(orvane_window_module)

  # Not below lib/: the module is no library for other programs (and needs no ldconfig).
  set(ORVANE_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBEXECDIR}/orvane" CACHE STRING
      "Where the window module is installed (below the prefix)")
  file(RELATIVE_PATH _orvane_module_reldir "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${ORVANE_MODULE_INSTALL_DIR}")
  orvane_library(orvane_window SOURCES window/window_loader.cpp DEPS orvane_assets ${CMAKE_DL_LIBS})
  target_compile_definitions(orvane_window PUBLIC ORVANE_HAVE_WINDOW=1
                             PRIVATE ORVANE_WINDOW_MODULE_RELDIR="${_orvane_module_reldir}")
  # Whatever links the loader gets the module built too.
  add_dependencies(orvane_window orvane_window_module)
else()
  orvane_library(orvane_window SOURCES window/window_none.cpp)
endif()

list(APPEND ORVANE_PLATFORM_LIBS orvane_window orvane_web orvane_assets)
