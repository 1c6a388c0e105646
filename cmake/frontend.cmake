# The page embedded in the program. With npm and an installed frontend/
# (index.html, package.json, node_modules) the build runs `npm run build`
# into this build folder, then frontend/scripts/precompress.mjs (versioned
# asset URLs, .br and .gz copies); otherwise it embeds the stand-in page of
# desktop/fallback/. Either way cmake/embed_assets.cmake turns the files into
# ORVANE_ASSETS_SOURCE, compiled into orvane_assets (cmake/platform.cmake).

option(ORVANE_BUILD_FRONTEND "Build the page with npm (else embed desktop/fallback)" ON)
find_program(ORVANE_NPM npm)
find_program(ORVANE_NODE node)

set(_orvane_fe "${PROJECT_SOURCE_DIR}/frontend")
set(ORVANE_ASSETS_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/orvane_assets_data.cpp")

if(ORVANE_BUILD_FRONTEND AND ORVANE_NPM AND ORVANE_NODE AND EXISTS "${_orvane_fe}/index.html"
   AND EXISTS "${_orvane_fe}/package.json" AND IS_DIRECTORY "${_orvane_fe}/node_modules")
  # Each build folder gets its own output, so parallel builds never share one dist/.
  set(ORVANE_PAGE_DIR "${CMAKE_CURRENT_BINARY_DIR}/frontend-dist")
  set(_orvane_page_stamp "${CMAKE_CURRENT_BINARY_DIR}/frontend-dist.stamp")
  file(GLOB_RECURSE _orvane_fe_inputs CONFIGURE_DEPENDS
    "${_orvane_fe}/src/*" "${_orvane_fe}/public/*"
    "${_orvane_fe}/*.json" "${_orvane_fe}/*.ts" "${_orvane_fe}/*.js" "${_orvane_fe}/*.mjs"
    "${_orvane_fe}/scripts/*")
  list(FILTER _orvane_fe_inputs EXCLUDE REGEX "/node_modules/|/dist/|/e2e/|\\.test\\.tsx?$")
  list(APPEND _orvane_fe_inputs "${_orvane_fe}/index.html")
  # The text catalogue the page imports (texts/*.json).
  file(GLOB _orvane_text_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/texts/*.json")
  list(APPEND _orvane_fe_inputs ${_orvane_text_files})
  add_custom_command(
    OUTPUT "${_orvane_page_stamp}"
    COMMAND "${ORVANE_NPM}" run build --silent -- --outDir "${ORVANE_PAGE_DIR}" --emptyOutDir
    # Versioned asset URLs and Brotli/gzip copies, made once here rather than per request.
    COMMAND "${ORVANE_NODE}" scripts/precompress.mjs "${ORVANE_PAGE_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${_orvane_page_stamp}"
    WORKING_DIRECTORY "${_orvane_fe}"
    DEPENDS ${_orvane_fe_inputs}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(_orvane_page_deps "${_orvane_page_stamp}")
  message(STATUS "Orvane page: frontend/ built with npm")
else()
  set(ORVANE_PAGE_DIR "${PROJECT_SOURCE_DIR}/desktop/fallback")
  file(GLOB_RECURSE _orvane_page_deps CONFIGURE_DEPENDS "${ORVANE_PAGE_DIR}/*")
  message(STATUS "Orvane page: stand-in page from desktop/fallback (no frontend/index.html, npm or node_modules)")
endif()

add_custom_command(
  OUTPUT "${ORVANE_ASSETS_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" -DPAGE_DIR=${ORVANE_PAGE_DIR} -DOUT=${ORVANE_ASSETS_SOURCE}
          -P "${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake"
  DEPENDS ${_orvane_page_deps} "${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake"
  COMMENT "Embedding the page files"
  VERBATIM)
