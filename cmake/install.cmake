# `cmake --install`: the program, its window module, the desktop entry, icons,
# AppStream metadata, the manual page and shell completions, all below the
# prefix. The program needs nothing else: the page and the demo workspace are
# built in, and data goes to the user's data folder.

set(ORVANE_APP_ID app.orvane.Orvane)
set(_orvane_pkg "${PROJECT_SOURCE_DIR}/packaging")
set(_orvane_gen "${PROJECT_BINARY_DIR}/packaging")

install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvane_window_module)
  install(TARGETS orvane_window_module LIBRARY DESTINATION ${ORVANE_MODULE_INSTALL_DIR})
endif()

install(FILES "${_orvane_pkg}/${ORVANE_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${_orvane_pkg}/${ORVANE_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES "${_orvane_pkg}/${ORVANE_APP_ID}.svg" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# PNG icons drawn from the SVG at build time (librsvg2-bin).
find_program(ORVANE_RSVG_CONVERT rsvg-convert)
if(ORVANE_RSVG_CONVERT)
  set(_orvane_pngs "")
  foreach(size 48 128 256)
    set(png "${_orvane_gen}/icons/${size}x${size}/${ORVANE_APP_ID}.png")
    add_custom_command(
      OUTPUT "${png}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${_orvane_gen}/icons/${size}x${size}"
      COMMAND "${ORVANE_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${_orvane_pkg}/${ORVANE_APP_ID}.svg"
      DEPENDS "${_orvane_pkg}/${ORVANE_APP_ID}.svg"
      COMMENT "Drawing the ${size}x${size} icon"
      VERBATIM)
    list(APPEND _orvane_pngs "${png}")
    install(FILES "${png}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(orvane_icons ALL DEPENDS ${_orvane_pngs})
else()
  message(STATUS "rsvg-convert not found: only the SVG icon is installed")
endif()

# The manual page, with the project's version, compressed as Debian wants it.
configure_file("${_orvane_pkg}/orvane.1" "${_orvane_gen}/man/orvane.1" @ONLY)
find_program(ORVANE_GZIP gzip)
if(ORVANE_GZIP)
  add_custom_command(
    OUTPUT "${_orvane_gen}/man/orvane.1.gz"
    COMMAND "${ORVANE_GZIP}" -9 -n -f -k "${_orvane_gen}/man/orvane.1"
    DEPENDS "${_orvane_gen}/man/orvane.1"
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(orvane_man ALL DEPENDS "${_orvane_gen}/man/orvane.1.gz")
  install(FILES "${_orvane_gen}/man/orvane.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES "${_orvane_gen}/man/orvane.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES "${_orvane_pkg}/orvane.bash" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME orvane)
set(ORVANE_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Where the zsh completion is installed (below the prefix)")
install(FILES "${_orvane_pkg}/_orvane" DESTINATION ${ORVANE_ZSH_COMPLETION_DIR})

# The automatic care's systemd user units, shipped disabled (nothing enables
# them; `orvane auto enable` installs the user's own copy). The program
# writes them, naming the installed program, so their text has one source.
install(CODE "
  execute_process(
    COMMAND \"$<TARGET_FILE:orvane>\" auto units
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\"
            --exec \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvane\"
    RESULT_VARIABLE orvane_units_result)
  if(NOT orvane_units_result EQUAL 0)
    message(FATAL_ERROR \"writing the systemd user units failed\")
  endif()
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/orvane-auto.{service,timer}\")
")
