# Tests of the platform layer. The window test needs a display: CTest runs it
# under xvfb-run with its own time limit and the label e2e.
orvane_test(assets orvane_assets)
if(TARGET assets_test)
  target_compile_definitions(assets_test PRIVATE ORVANE_PAGE_DIR="${ORVANE_PAGE_DIR}")
  target_link_libraries(assets_test PRIVATE PkgConfig::ORVANE_COMPRESS)
endif()
orvane_test(serve orvane_web)
if(TARGET serve_test)
  target_link_libraries(serve_test PRIVATE PkgConfig::CPP_HTTPLIB PkgConfig::ORVANE_COMPRESS)
endif()

if(ORVANE_WINDOW AND EXISTS "${PROJECT_SOURCE_DIR}/tests/window_test.cpp")
  add_executable(window_test "${PROJECT_SOURCE_DIR}/tests/window_test.cpp")
  target_link_libraries(window_test PRIVATE orvane_window nlohmann_json::nlohmann_json PkgConfig::CPP_HTTPLIB
                                            orvane_test_support GTest::gtest_main)
  orvane_warnings(window_test)
  find_program(ORVANE_XVFB_RUN xvfb-run)
  if(ORVANE_XVFB_RUN)
    add_test(NAME window_e2e COMMAND "${ORVANE_XVFB_RUN}" -a $<TARGET_FILE:window_test>
             --gtest_filter=-WindowWithoutDisplay.*)
    set_tests_properties(window_e2e PROPERTIES LABELS e2e TIMEOUT 180)
  endif()
  add_test(NAME window_without_display COMMAND window_test --gtest_filter=WindowWithoutDisplay.*)
  set_tests_properties(window_without_display PROPERTIES LABELS unit TIMEOUT 60
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
endif()
