# Installing like a desktop application:
#   <prefix>/lib/brennic/bin/Brennic                 the program
#   <prefix>/lib/brennic/Helpers/VelunorPluginScanner the scanner (found as ../Helpers from bin/)
#   <prefix>/lib/brennic/Helpers/BrennicRackHost     the rack process (found the same way)
#   <prefix>/bin/brennic                             the launcher on the PATH
#   <prefix>/share/applications/brennic.desktop      the desktop menu entry
#   <prefix>/share/icons/hicolor/256x256/apps/brennic.png
#   <prefix>/bin/brennic-bridge                      the bridge's command-line tool (with the tools)
#   <prefix>/share/man/man1/brennic.1.gz, brennic-bridge.1.gz
#   <prefix>/share/doc/brennic/                      copyright, changelog, the typefaces' licence
# For example: cmake --install build/release --prefix ~/.local
# The same rules feed the Debian package (cpack -G DEB, see scripts/package-deb.sh), under /usr.

include(GNUInstallDirs)

set(BRENNIC_INSTALL_APP_DIR lib/brennic)

install(TARGETS Brennic RUNTIME DESTINATION ${BRENNIC_INSTALL_APP_DIR}/bin)
install(TARGETS VelunorPluginScanner BrennicRackHost RUNTIME DESTINATION ${BRENNIC_INSTALL_APP_DIR}/Helpers)

configure_file(${PROJECT_SOURCE_DIR}/cmake/brennic-launcher.in ${CMAKE_BINARY_DIR}/install/brennic @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/brennic DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/resources/brennic.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/brennic.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

if(TARGET brennic-bridge)
    install(TARGETS brennic-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages and the changelog are installed compressed, as Debian keeps them; gzip -n leaves
# out the time stamp so the same sources give the same package. Made at configure time, which
# runs again when one of the sources changes.
set(BRENNIC_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/brennic)
function(brennic_compressed source output)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${source} ${CMAKE_BINARY_DIR}/install/${source} @ONLY)
    execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/install/${source}
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/install/${output}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip could not compress packaging/${source}")
    endif()
endfunction()
brennic_compressed(brennic.1 brennic.1.gz)
brennic_compressed(brennic-bridge.1 brennic-bridge.1.gz)
brennic_compressed(changelog changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/install/brennic.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET brennic-bridge)
    install(FILES ${CMAKE_BINARY_DIR}/install/brennic-bridge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_BINARY_DIR}/install/changelog.gz
              ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_SOURCE_DIR}/resources/fonts/Onest-OFL.txt
        DESTINATION ${BRENNIC_INSTALL_DOC_DIR})

# What was installed, so it can be removed again: xargs rm < build/release/install_manifest.txt

# The Debian package: brennic_<version>_amd64.deb, installed under /usr. Its run-time
# dependencies are computed from the binaries (dpkg-shlibdeps); added to them are the libraries
# JUCE opens itself at run time, which no binary names: the X11 extensions of its window code,
# and libjack, from jackd2 or from PipeWire's JACK library (which pw-jack puts first).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brennic)
set(CPACK_PACKAGE_VENDOR Velunor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live guitar host for VST3 effect racks")
# cpack puts the summary first and indents every line of this text itself; an empty line
# becomes Debian's paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brennic runs the guitar through VST3 effects in up to three racks; each rack
holds the same plug-in twice. A preset change goes to the silent slot and the
rack crossfades to it once it has taken effect, while the old slot's tail
rings out. A companion application drives it over a loopback bridge; the
brennic-bridge command sends that bridge one request from a terminal.

Audio goes through JACK (jackd or PipeWire) or ALSA. The interface is in
Russian.")
set(CPACK_PACKAGE_CONTACT "Velunor <maintainers@users.noreply.c-seed-73bafb08.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "jackd2 | pipewire-jack, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS zam-plugins)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
