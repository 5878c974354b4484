# Install rules and the Debian package (`cpack -G DEB` in the build folder
# gives ltservice_<version>_amd64.deb). Installing only copies what the build
# made: packaging never rebuilds a program.
include(GNUInstallDirs)

set(LT_PROGRAMS ltservice ltcompanion)
if(TARGET ltclient-sim)
  list(APPEND LT_PROGRAMS ltclient-sim)
endif()
install(TARGETS ${LT_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# <prefix>/share/ltservice beside <prefix>/bin is what makes an installed
# program (its program folder is then the user's data folder, and the voice
# files come from here when the program folder has none).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/gf DESTINATION ${CMAKE_INSTALL_DATADIR}/ltservice
  FILES_MATCHING PATTERN "*.wav")
install(FILES README.md docs/settings.md docs/install.md docs/card-operations.md docs/ledger.md docs/glossary.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES data/package/ltservice.service DESTINATION lib/systemd/system)
if(LT_BUILD_GUI)
  install(FILES data/package/ltservice.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/icons/ltservice.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# A man page per program, made from its --help and --version by help2man
# when the package is made. The copy just installed is run, so the pages
# name the program folder an installed program uses.
find_program(LT_HELP2MAN help2man)
find_program(LT_GZIP gzip)
if(LT_HELP2MAN AND LT_GZIP)
  set(LT_MAN_DESC_ltservice "internet cafe cashier server and console")
  set(LT_MAN_DESC_ltclient-sim "simulated client agents for ltservice")
  set(LT_MAN_DESC_ltcompanion "second cashier desk on the command line for ltservice")
  foreach(p IN LISTS LT_PROGRAMS)
    install(CODE "
      set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
      file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_MANDIR}/man1\")
      execute_process(
        COMMAND \"${CMAKE_COMMAND}\" -E env --unset=XDG_DATA_HOME HOME=~ QT_QPA_PLATFORM=offscreen
                \"${LT_HELP2MAN}\" --no-info --no-discard-stderr --section=1
                \"--name=${LT_MAN_DESC_${p}}\" \"--output=\${root}/${CMAKE_INSTALL_MANDIR}/man1/${p}.1\"
                \"\${root}/${CMAKE_INSTALL_BINDIR}/${p}\"
        RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"help2man failed for ${p}\")
      endif()
      execute_process(COMMAND \"${LT_GZIP}\" -9nf \"\${root}/${CMAKE_INSTALL_MANDIR}/man1/${p}.1\" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"gzip failed for ${p}.1\")
      endif()
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${root}/${CMAKE_INSTALL_MANDIR}/man1/${p}.1.gz\")
    ")
  endforeach()
else()
  message(STATUS "help2man not found: the package will have no man pages (tools/install-deps.sh installs it)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ltservice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ltservice developers <ltservice@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Internet cafe cashier server with its console")
set(CPACK_PACKAGE_DESCRIPTION "Registers every customer PC, bills its time from hourly rate grids,\nruns members, cards, goods, shifts and reports, and controls the PCs.\nThe console starts from the desktop menu; the headless server runs as\nthe systemd service ltservice.service (installed, not enabled).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  unset(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)  # dpkg's own architecture
endif()
# Libraries: from what the programs link (dpkg-shlibdeps) where it exists,
# otherwise the Debian 12 names. Then what no binary names: the platform
# plugins of the console, Chinese fonts, Qt's Chinese texts, adduser for the
# service user.
find_program(LT_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(LT_EXTRA_DEPENDS "adduser, fonts-noto-cjk | fonts-wqy-microhei")
if(LT_BUILD_GUI)
  string(APPEND LT_EXTRA_DEPENDS ", qt6-qpa-plugins, qt6-translations-l10n")
endif()
if(LT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${LT_EXTRA_DEPENDS}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6, libqt6network6, libsqlite3-0, libsodium23, libportaudio2, libsndfile1, zlib1g, libpq5, ${LT_EXTRA_DEPENDS}")
  if(LT_BUILD_GUI)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6gui6, libqt6widgets6, libqt6printsupport6, libqt6charts6, libqrencode4")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/data/package/postinst ${PROJECT_SOURCE_DIR}/data/package/prerm ${PROJECT_SOURCE_DIR}/data/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
