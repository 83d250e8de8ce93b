# What `cmake --install` puts beside the two programs, and the Debian package made of it.

# Where the project is published, when it is: the metainfo and the package name it.
set(KVARTEON_HOMEPAGE "" CACHE STRING "The project's home page (https://...), if it has one")
set(KVARTEON_SCREENSHOTS_URL "" CACHE STRING
    "The https folder that serves docs/screenshot.png and docs/exercise2.png, if any")
set(KVARTEON_MAINTAINER "Kvarteon maintainers <maintainers@kvarteon.invalid>" CACHE STRING
    "The package's maintainer, Name <address>")

set(KV_APP_ID org.kvarteon.Kvarteon)
set(KV_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(KV_GENERATED ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${KV_GENERATED})

# Debian wants manual pages and changelogs compressed, without a time stamp in the header.
find_program(GZIP gzip REQUIRED)
set(KV_GZIPPED)
foreach(pair "docs/kvarteon-cli.1;kvarteon-cli.1.gz" "docs/kvarteon.1;kvarteon.1.gz"
             "packaging/changelog;changelog.gz")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${KV_GENERATED}/${target}
                     COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/${source} > ${KV_GENERATED}/${target}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND KV_GZIPPED ${KV_GENERATED}/${target})
endforeach()
add_custom_target(kvarteon-docs ALL DEPENDS ${KV_GZIPPED})

install(FILES ${KV_GENERATED}/kvarteon-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KV_PACKAGING}/kvarteon-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kvarteon-cli)
install(FILES ${KV_PACKAGING}/copyright ${KV_GENERATED}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(KVARTEON_WITH_QT)
  # qt_standard_project_setup() gives the installed program a run path beside itself, for a Qt
  # deployed with it; the installed program uses the system's Qt.
  set_target_properties(kvarteon PROPERTIES INSTALL_RPATH "")
  install(FILES ${KV_GENERATED}/kvarteon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(KV_METAINFO_URLS "")
  if(KVARTEON_HOMEPAGE)
    string(APPEND KV_METAINFO_URLS "  <url type=\"homepage\">${KVARTEON_HOMEPAGE}</url>\n")
  endif()
  if(KVARTEON_SCREENSHOTS_URL)
    string(APPEND KV_METAINFO_URLS
           "  <screenshots>\n"
           "    <screenshot type=\"default\">\n"
           "      <caption>The window after exercise 3</caption>\n"
           "      <image>${KVARTEON_SCREENSHOTS_URL}/screenshot.png</image>\n"
           "    </screenshot>\n"
           "    <screenshot>\n"
           "      <caption>The picture of exercise 2</caption>\n"
           "      <image>${KVARTEON_SCREENSHOTS_URL}/exercise2.png</image>\n"
           "    </screenshot>\n"
           "  </screenshots>\n")
  endif()
  configure_file(${KV_PACKAGING}/${KV_APP_ID}.metainfo.xml.in ${KV_GENERATED}/${KV_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${KV_PACKAGING}/${KV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${KV_PACKAGING}/${KV_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${KV_GENERATED}/${KV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KVARTEON_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exercises of a course in mathematical statistics")
set(CPACK_PACKAGE_DESCRIPTION
    "Kvarteon works through the exercises of a course in mathematical\n"
    "statistics: samples of approximately normal, Student and exponential\n"
    "numbers and their moments, histograms, a grouped sample with Pearson's\n"
    "chi-square, the ratio of two variances, and a least-squares line with a\n"
    "normal fit of its residuals. The window program shows each report as text\n"
    "and the picture on a 500 x 300 canvas.\n"
    "\n"
    "The batch command kvarteon-cli runs the same exercises without a window.\n"
    "With a fixed seed it prints the same report and saves the same picture\n"
    "every time, so a teacher can make answer keys for the students' variants.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The canvas finds its font through fontconfig; Qt's translations hold the Russian texts of
# its standard dialogs and buttons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# The SVG plugin draws the window icon built into the program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, libqt6svg6")
if(KVARTEON_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KVARTEON_HOMEPAGE})
endif()
include(CPack)
